#pragma once

#include <cstddef>

namespace korvan::fhe {

// How many bytes of freed limbs a thread's cache may keep: what its
// operations reuse, not what they leave behind. A limb an operation frees
// before it ends (a temporary) is wanted again by the next operation of its
// kind; a result freed later, a key say, is not, and keeping it would hold
// the key's whole size for the life of the thread.
//
// The engine marks its operations (begin_operation / end_operation, nested
// calls count once). The bound is then
//   - inside an operation: the most its own limbs have added to the live
//     bytes so far, or the reuse below if that is more;
//   - between operations: the reuse, the most temporaries any of the last
//     kRemembered operations held at its peak (its peak live bytes less what
//     was still live at its end).
// A thread that never ran an operation (a worker) keeps what keeps its
// footprint at its own peak: the peak live bytes less the bytes live now.
class LimbReuseBound {
 public:
  static constexpr int kRemembered = 8;

  void taken(std::size_t bytes) noexcept;
  // Bytes given back that this thread did not take (made on another thread)
  // are not counted below zero.
  void given(std::size_t bytes) noexcept;

  void begin_operation() noexcept;
  void end_operation() noexcept;

  std::size_t bound() const noexcept;
  std::size_t live_bytes() const noexcept { return live; }

 private:
  std::size_t live = 0;
  std::size_t highest = 0;  // of `live`, over the thread's life
  int depth = 0;
  bool operations_seen = false;
  std::size_t operation_base = 0;  // live bytes when the operation began
  std::size_t operation_high = 0;  // and their most since
  std::size_t recent[kRemembered] = {};
  int next_recent = 0;
  std::size_t reuse = 0;
};

}  // namespace korvan::fhe
