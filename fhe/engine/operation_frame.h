#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "fhe/ckks/ckks_engine_core.h"
#include "fhe/data/long_text.h"
#include "fhe/engine/ckks_engine.h"
#include "fhe/math/limb_cache.h"

namespace korvan::fhe {

// A long text of the given units, which it takes over. Without units the
// units stay with the caller and std::invalid_argument passes on.
template <class Unit>
std::unique_ptr<LongText<Unit>> adopt_units(std::vector<std::unique_ptr<Unit>>&& units) {
  std::vector<Unit*> raw;
  raw.reserve(units.size());
  for (const std::unique_ptr<Unit>& unit : units) raw.push_back(unit.get());
  auto text = std::make_unique<LongText<Unit>>(raw);
  for (std::unique_ptr<Unit>& unit : units) unit.release();
  return text;
}

// The per-unit loop of long-text operations and workers: resets the stream
// index, then for i = 0 .. count - 1 takes the new unit make_unit(i) and
// advances the stream index, so that consecutive units go to the core's
// streams in turn. Returns the units as one new long text. If a unit fails,
// the units made so far are deleted; the work queued for them must then be
// discarded before anything runs it (the frame does that).
template <class MakeUnit>
auto make_long_text(CKKSEngineCore& core, long count, MakeUnit&& make_unit) {
  using Unit = std::remove_pointer_t<std::invoke_result_t<MakeUnit&, int>>;
  std::vector<std::unique_ptr<Unit>> units;
  units.reserve(static_cast<std::size_t>(count));
  core.reset_stream_index();
  for (int i = 0; i < count; ++i) {
    units.emplace_back(make_unit(i));
    core.next_stream_index();
  }
  return adopt_units(std::move(units));
}

// The frame of one labelled engine operation. It is made first, with the
// label, and ends with finish():
//
//   Ciphertext* CKKSEngine::negate_ciphertext(Ciphertext* ciphertext) {
//     OperationFrame frame(*this, "Negate Ciphertext");
//     validate_text(frame.label, *ciphertext, {TextCheck::TwoOrThreePolynomials});
//     frame.prepare({ciphertext});
//     return frame.finish(frame.for_each_unit(ciphertext->get_unit_count(), [&](int i) {
//       return core->negate_unit_ciphertext(ciphertext->get_unit(i));
//     }));
//   }
//
// finish() synchronises, deletes the temporaries this operation recorded and
// hands the result over. Temporaries recorded before the frame was made
// belong to an enclosing operation and are left alone, so a nested public
// operation releases only its own.
//
// A unit operation ends with `return frame.finish(core->...(unit));`. The
// unchecked `_impl` workers have no frame: they run inside their caller's,
// loop over units with make_long_text, and hand a converted copy to
// record_unit_temporary / record_text_temporary when asked to record it.
//
// A frame that ends without finish() belongs to a failed operation: its
// destructor drops the work still queued (performing the pending releases),
// so that no job is left pointing at an object the caller may free, returns
// to stream 0, and deletes this operation's temporaries. Results and partial
// results are held in std::unique_ptr by the operation, so the unwinding
// deletes them; no queued job runs in between. The work dropped includes an
// enclosing operation's, so no operation may carry on after a nested one failed.
class OperationFrame {
 public:
  OperationFrame(CKKSEngine& engine, std::string label);
  ~OperationFrame();

  OperationFrame(const OperationFrame&) = delete;
  OperationFrame& operator=(const OperationFrame&) = delete;

  // The operation's name in words; every message of its checks begins with it.
  const std::string label;

  // Brings the inputs to where the engine reads them, in order (prepare_inputs).
  void prepare(std::initializer_list<CudaData*> inputs) { engine.prepare_inputs(inputs); }

  // make_long_text on the engine's core.
  template <class MakeUnit>
  auto for_each_unit(long count, MakeUnit&& make_unit) {
    return make_long_text(*engine.core, count, std::forward<MakeUnit>(make_unit));
  }

  // Synchronise, release this operation's temporaries, and hand the result
  // (or results) to the caller. If the synchronisation fails, the results are
  // deleted and the frame takes the failure path.
  template <class T>
  T* finish(std::unique_ptr<T> result) {
    complete();
    return result.release();
  }
  // A new unit or key straight from the core.
  template <class T>
  T* finish(T* result) {
    return finish(std::unique_ptr<T>(result));
  }
  template <class T>
  std::vector<T*> finish(std::vector<std::unique_ptr<T>> results) {
    std::vector<T*> released;
    released.reserve(results.size());
    complete();
    for (std::unique_ptr<T>& result : results) released.push_back(result.release());
    return released;
  }
  // For operations whose result is not a new object.
  void finish() { complete(); }

 private:
  void complete();

  // Tells the thread's limb cache which limbs this operation reuses.
  LimbOperationScope limb_scope;
  CKKSEngine& engine;
  std::size_t first_unit_temporary;
  std::size_t first_text_temporary;
  bool finished = false;
};

// Drops everything staged or queued on the core without running it (pending
// releases are performed) and returns to stream 0.
void discard_queued_work(CKKSEngineCore& core) noexcept;

}  // namespace korvan::fhe
