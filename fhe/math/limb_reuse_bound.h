#pragma once

#include <cstddef>

namespace korvan::fhe {

// How many bytes of freed limbs a thread's cache may keep: what its
// operations reuse, not whatever they once held. A limb an operation frees
// before it ends (a temporary) is wanted again by the next operation of its
// kind, and so are the results of the last operation, which a caller
// typically frees before the next; a key freed long after it was made is
// not, and keeping it would hold its whole size for the life of the thread.
//
// The engine marks its operations (begin_operation / end_operation, nested
// calls count once). With `reuse` the most temporaries any of the last
// kRemembered operations held at its peak (its peak live bytes less what was
// still live at its end), and `results` what the last operation left live,
// the bound is
//   - between operations: reuse + results;
//   - inside an operation: that, or what the operation's own limbs have
//     added to the live bytes so far if that is more.
// A thread that never ran an operation (a worker) keeps what keeps its
// footprint at its own peak: the peak live bytes less the bytes live now.
//
// The window is long enough for a run of one operation between others (a
// loop of additions between products): shorter, the run forgets the
// products' temporaries, the cache sheds them, and every product after the
// run allocates them anew.
class LimbReuseBound {
 public:
  static constexpr int kRemembered = 64;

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
  std::size_t results = 0;
};

}  // namespace korvan::fhe
