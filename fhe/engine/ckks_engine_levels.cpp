// Forms and levels: NTT, INTT, rescale, level down and clone, with their unit
// forms and the unchecked workers the other families bring operands with.

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fhe/ckks/ckks_engine_core.h"
#include "fhe/engine/ckks_engine.h"
#include "fhe/engine/operation_frame.h"
#include "fhe/engine/text_workers.h"

namespace korvan::fhe {

namespace {

using Code = TextCheck;

// The core's steps by unit class.
UnitPlaintext* core_ntt(CKKSEngineCore& core, const UnitPlaintext* t) { return core.ntt_unit_plaintext(t); }
// Each step has one overload per unit class, so the templates below call one name and overload
// resolution picks the core method.
UnitCiphertext* core_ntt(CKKSEngineCore& core, const UnitCiphertext* t) { return core.ntt_unit_ciphertext(t); }
UnitPlaintext* core_intt(CKKSEngineCore& core, const UnitPlaintext* t) { return core.intt_unit_plaintext(t); }
UnitCiphertext* core_intt(CKKSEngineCore& core, const UnitCiphertext* t) { return core.intt_unit_ciphertext(t); }
UnitPlaintext* core_rescale(CKKSEngineCore& core, const UnitPlaintext* t) { return core.rescale_unit_plaintext(t); }
UnitCiphertext* core_rescale(CKKSEngineCore& core, const UnitCiphertext* t) { return core.rescale_unit_ciphertext(t); }
// The variant for a text whose flags are already marked rescaled. convert_unit chooses it before
// any form conversion.
UnitPlaintext* core_level_down_rescaled(CKKSEngineCore& core, const UnitPlaintext* t, int level) {
  return core.level_down_rescaled_unit_plaintext(t, level);
}
UnitCiphertext* core_level_down_rescaled(CKKSEngineCore& core, const UnitCiphertext* t, int level) {
  return core.level_down_rescaled_unit_ciphertext(t, level);
}
// The plain level down. In convert_unit it runs on coefficient form, and NTT-form inputs are
// converted around it.
UnitPlaintext* core_level_down(CKKSEngineCore& core, const UnitPlaintext* t, int level) {
  return core.level_down_unit_plaintext(t, level);
}
UnitCiphertext* core_level_down(CKKSEngineCore& core, const UnitCiphertext* t, int level) {
  return core.level_down_unit_ciphertext(t, level);
}

// The public clones, each a complete labelled operation.
UnitPlaintext* public_clone(CKKSEngine& engine, UnitPlaintext* t) { return engine.clone_unit_plaintext(t); }
// Used when a step has nothing to do but the caller needs an object it owns. Each call opens its
// own labelled clone inside the current operation.
UnitCiphertext* public_clone(CKKSEngine& engine, UnitCiphertext* t) { return engine.clone_unit_ciphertext(t); }
Plaintext* public_clone(CKKSEngine& engine, Plaintext* t) { return engine.clone_plaintext(t); }
Ciphertext* public_clone(CKKSEngine& engine, Ciphertext* t) { return engine.clone_ciphertext(t); }

// LevelDown is the only step that reads the level argument. The other steps are given 0, and that
// value is ignored.
enum class Step { Ntt, Intt, Rescale, LevelDown };

// Whether a text in this state is already in the step's form or at its level.
bool nothing_to_do(Step step, const DataInterface& state, int level) {
  // The Rescale case tests only the rescaled flag, not the level. Rescaling a text already marked
  // rescaled returns the input or a clone of it, and the level does not drop.
  switch (step) {
    case Step::Ntt:
      return is_ntt_form(state.get_flags());
    case Step::Intt:
      return !is_ntt_form(state.get_flags());
    case Step::Rescale:
      return is_rescaled(state.get_flags());
    case Step::LevelDown:
      return state.get_level() == level;
  }
  // Reached only for a value outside the four enumerators. That case is treated as work to do.
  return false;
}

// The step on one unit, with the branch chosen by `state` (the first unit of
// a long text). Returns a new unit owned by the caller.
template <class Unit>
Unit* convert_unit(CKKSEngine& engine, Step step, Unit* t, const DataInterface& state, int level) {
  // For a long text, `state` is unit 0, so every unit follows the same branch.
  CKKSEngineCore& core = engine.get_core();
  if (step == Step::Ntt) return core_ntt(core, t);
  if (step == Step::Intt) return core_intt(core, t);
  // A rescaled text is levelled down in whatever form it is in, with no NTT round trip.
  if (step == Step::LevelDown && is_rescaled(state.get_flags())) return core_level_down_rescaled(core, t, level);
  // The core rescales coefficient form only: an NTT-form text goes through a
  // coefficient-form copy and comes back to NTT form. Both intermediates are
  // recorded at once, so that they live until the calling operation's
  // synchronisation whatever happens next.
  const bool ntt = is_ntt_form(state.get_flags());
  // Example with an NTT-form unit and Rescale: intt_borrowed gives a coefficient-form copy,
  // core_rescale gives `moved`, `moved` is recorded, and core_ntt(moved) is returned. A
  // coefficient-form unit just returns `moved`.
  Unit* source = ntt ? intt_borrowed(engine, t) : t;
  Unit* moved = step == Step::Rescale ? core_rescale(core, source) : core_level_down(core, source, level);
  if (!ntt) return moved;
  // Only the middle result is recorded here. The coefficient copy is handled inside intt_borrowed.
  engine.record_unit_temporary(moved);
  return core_ntt(core, moved);
}

template <class Unit>
Unit* step_worker(CKKSEngine& engine, Step step, Unit* t, int level, bool record_temporary) {
  // With record_temporary set, an already converted input is returned as the same pointer and is
  // still the caller's. Without it, the caller always gets a new clone to own.
  if (nothing_to_do(step, *t, level)) return record_temporary ? t : public_clone(engine, t);
  // The unit serves as its own state.
  Unit* result = convert_unit(engine, step, t, *t, level);
  // A recorded result lives until the operation's synchronisation. The worker's callers use it as
  // a borrowed operand.
  if (record_temporary) engine.record_unit_temporary(result);
  return result;
}

template <class Unit>
LongText<Unit>* step_worker(CKKSEngine& engine, Step step, LongText<Unit>* t, int level, bool record_temporary) {
  // Unit 0's flags and level decide for the whole text, so the other units are taken to be in the
  // same state.
  const Unit& first = *t->get_unit(0);
  if (nothing_to_do(step, first, level)) return record_temporary ? t : public_clone(engine, t);
  // make_long_text builds get_unit_count() units, each converted with unit 0 as state.
  std::unique_ptr<LongText<Unit>> result = make_long_text(engine.get_core(), t->get_unit_count(), [&](int i) {
    return convert_unit(engine, step, t->get_unit(i), first, level);
  });
  // Unrecorded results go to the caller as owned objects. Recorded ones are handed to the engine
  // and returned as borrowed pointers.
  if (!record_temporary) return result.release();
  LongText<Unit>* borrowed = result.release();
  engine.record_text_temporary(borrowed);
  return borrowed;
}

// A labelled step: the text's checks (and the target level's for a level
// down), the input to the device (the work reads its device copies in "gpu"
// mode), then the worker's new text.
template <class Text>
Text* labelled_step(CKKSEngine& engine, std::string label, Step step, Text* text, int level,
                    std::initializer_list<TextCheck> codes) {
  OperationFrame frame(engine, std::move(label));
  // The check codes differ per operation, for example PositiveLevel for a rescale. Validation runs
  // before anything is prepared.
  engine.validate_text(frame.label, *text, codes);
  // Only a level down has a target level. It is checked against the text's current level.
  if (step == Step::LevelDown) engine.check_level_down_target(frame.label, level, text->get_level());
  frame.prepare({text});
  // record_temporary is false, so the result is always a new text owned by the caller, even when
  // nothing needed doing.
  return frame.finish(owned(step_worker(engine, step, text, level, false)));
}

// Copies by text class. All units of a long ciphertext go to the current
// stream: copies gain nothing from spreading.
UnitPlaintext* copy_of(CKKSEngineCore& core, OperationFrame&, UnitPlaintext* t) { return core.clone_unit_plaintext(t); }
UnitCiphertext* copy_of(CKKSEngineCore& core, OperationFrame&, UnitCiphertext* t) {
  return core.clone_unit_ciphertext(t);
}
std::unique_ptr<Plaintext> copy_of(CKKSEngineCore& core, OperationFrame& frame, Plaintext* t) {
  // Plaintext units are copied through frame.for_each_unit. Ciphertext units are copied one by one
  // in the next overload.
  return frame.for_each_unit(t->get_unit_count(), [&](int i) { return core.clone_unit_plaintext(t->get_unit(i)); });
}
std::unique_ptr<Ciphertext> copy_of(CKKSEngineCore& core, OperationFrame&, Ciphertext* t) {
  std::vector<std::unique_ptr<UnitCiphertext>> copies;
  // The reserve counts are taken from get_unit_count(), which matches the units iterated for a
  // well-formed text.
  copies.reserve(static_cast<std::size_t>(t->get_unit_count()));
  for (UnitCiphertext* unit : t->get_units()) copies.emplace_back(core.clone_unit_ciphertext(unit));
  // adopt_units turns the unit copies, in order, into one long ciphertext.
  return adopt_units(std::move(copies));
}

// The copy jobs read the input's device copies in "gpu" mode, so the input
// goes there first, as for every other operation.
template <class Text>
Text* labelled_clone(CKKSEngine& engine, std::string label, Text* text) {
  OperationFrame frame(engine, std::move(label));
  // No extra check codes: any valid text can be cloned.
  engine.validate_text(frame.label, *text, {});
  frame.prepare({text});
  return frame.finish(copy_of(engine.get_core(), frame, text));
}

}  // namespace

// ---------------------------------------------------------------------------
// Workers
// ---------------------------------------------------------------------------

UnitPlaintext* CKKSEngine::ntt_unit_plaintext_impl(UnitPlaintext* plaintext, bool record_temporary) {
  // Level 0 is passed only to fill the parameter. The NTT step never reads it.
  return step_worker(*this, Step::Ntt, plaintext, 0, record_temporary);
}

UnitCiphertext* CKKSEngine::ntt_unit_ciphertext_impl(UnitCiphertext* ciphertext, bool record_temporary) {
  return step_worker(*this, Step::Ntt, ciphertext, 0, record_temporary);
}

Plaintext* CKKSEngine::ntt_plaintext_impl(Plaintext* plaintext, bool record_temporary) {
  return step_worker(*this, Step::Ntt, plaintext, 0, record_temporary);
}

Ciphertext* CKKSEngine::ntt_ciphertext_impl(Ciphertext* ciphertext, bool record_temporary) {
  return step_worker(*this, Step::Ntt, ciphertext, 0, record_temporary);
}

UnitPlaintext* CKKSEngine::intt_unit_plaintext_impl(UnitPlaintext* plaintext, bool record_temporary) {
  return step_worker(*this, Step::Intt, plaintext, 0, record_temporary);
}

UnitCiphertext* CKKSEngine::intt_unit_ciphertext_impl(UnitCiphertext* ciphertext, bool record_temporary) {
  return step_worker(*this, Step::Intt, ciphertext, 0, record_temporary);
}

Plaintext* CKKSEngine::intt_plaintext_impl(Plaintext* plaintext, bool record_temporary) {
  return step_worker(*this, Step::Intt, plaintext, 0, record_temporary);
}

Ciphertext* CKKSEngine::intt_ciphertext_impl(Ciphertext* ciphertext, bool record_temporary) {
  return step_worker(*this, Step::Intt, ciphertext, 0, record_temporary);
}

UnitPlaintext* CKKSEngine::rescale_unit_plaintext_impl(UnitPlaintext* plaintext, bool record_temporary) {
  // A unit already marked rescaled comes back unchanged, as the same pointer or a clone, and is
  // not rescaled again.
  return step_worker(*this, Step::Rescale, plaintext, 0, record_temporary);
}

UnitCiphertext* CKKSEngine::rescale_unit_ciphertext_impl(UnitCiphertext* ciphertext, bool record_temporary) {
  return step_worker(*this, Step::Rescale, ciphertext, 0, record_temporary);
}

Plaintext* CKKSEngine::rescale_plaintext_impl(Plaintext* plaintext, bool record_temporary) {
  return step_worker(*this, Step::Rescale, plaintext, 0, record_temporary);
}

Ciphertext* CKKSEngine::rescale_ciphertext_impl(Ciphertext* ciphertext, bool record_temporary) {
  return step_worker(*this, Step::Rescale, ciphertext, 0, record_temporary);
}

UnitPlaintext* CKKSEngine::level_down_unit_plaintext_impl(UnitPlaintext* plaintext, int level, bool record_temporary) {
  // `level` is not checked here. The labelled form checks it with check_level_down_target before
  // calling the worker.
  return step_worker(*this, Step::LevelDown, plaintext, level, record_temporary);
}

UnitCiphertext* CKKSEngine::level_down_unit_ciphertext_impl(UnitCiphertext* ciphertext, int level,
                                                            bool record_temporary) {
  return step_worker(*this, Step::LevelDown, ciphertext, level, record_temporary);
}

Plaintext* CKKSEngine::level_down_plaintext_impl(Plaintext* plaintext, int level, bool record_temporary) {
  return step_worker(*this, Step::LevelDown, plaintext, level, record_temporary);
}

Ciphertext* CKKSEngine::level_down_ciphertext_impl(Ciphertext* ciphertext, int level, bool record_temporary) {
  return step_worker(*this, Step::LevelDown, ciphertext, level, record_temporary);
}

// ---------------------------------------------------------------------------
// Labelled forms, long and unit
// ---------------------------------------------------------------------------

Plaintext* CKKSEngine::ntt_plaintext(Plaintext* plaintext) {
  return labelled_step(*this, "NTT Plaintext", Step::Ntt, plaintext, 0, {});
}

Ciphertext* CKKSEngine::ntt_ciphertext(Ciphertext* ciphertext) {
  return labelled_step(*this, "NTT Ciphertext", Step::Ntt, ciphertext, 0, {});
}

Plaintext* CKKSEngine::intt_plaintext(Plaintext* plaintext) {
  return labelled_step(*this, "INTT Plaintext", Step::Intt, plaintext, 0, {});
}

Ciphertext* CKKSEngine::intt_ciphertext(Ciphertext* ciphertext) {
  return labelled_step(*this, "INTT Ciphertext", Step::Intt, ciphertext, 0, {});
}

Plaintext* CKKSEngine::rescale_plaintext(Plaintext* plaintext) {
  // PositiveLevel is needed because a rescale moves the text down a level. Ciphertexts are also
  // limited to two or three polynomials.
  return labelled_step(*this, "Rescale Plaintext", Step::Rescale, plaintext, 0, {Code::PositiveLevel});
}

Ciphertext* CKKSEngine::rescale_ciphertext(Ciphertext* ciphertext) {
  return labelled_step(*this, "Rescale Ciphertext", Step::Rescale, ciphertext, 0,
                       {Code::TwoOrThreePolynomials, Code::PositiveLevel});
}

Plaintext* CKKSEngine::level_down_plaintext(Plaintext* plaintext, int level) {
  // A plaintext has no polynomial-count check. The ciphertext form requires two or three
  // polynomials.
  return labelled_step(*this, "Level Down Plaintext", Step::LevelDown, plaintext, level, {});
}

Ciphertext* CKKSEngine::level_down_ciphertext(Ciphertext* ciphertext, int level) {
  // A target equal to the current level passes to the worker, which then returns a clone.
  return labelled_step(*this, "Level Down Ciphertext", Step::LevelDown, ciphertext, level,
                       {Code::TwoOrThreePolynomials});
}

Plaintext* CKKSEngine::clone_plaintext(Plaintext* plaintext) {
  // The copy reads the prepared device copies in "gpu" mode, like every other operation.
  return labelled_clone(*this, "Clone Plaintext", plaintext);
}

Ciphertext* CKKSEngine::clone_ciphertext(Ciphertext* ciphertext) {
  return labelled_clone(*this, "Clone Ciphertext", ciphertext);
}

UnitPlaintext* CKKSEngine::ntt_unit_plaintext(UnitPlaintext* plaintext) {
  return labelled_step(*this, "NTT Unit Plaintext", Step::Ntt, plaintext, 0, {});
}

UnitCiphertext* CKKSEngine::ntt_unit_ciphertext(UnitCiphertext* ciphertext) {
  return labelled_step(*this, "NTT Unit Ciphertext", Step::Ntt, ciphertext, 0, {});
}

UnitPlaintext* CKKSEngine::intt_unit_plaintext(UnitPlaintext* plaintext) {
  return labelled_step(*this, "INTT Unit Plaintext", Step::Intt, plaintext, 0, {});
}

UnitCiphertext* CKKSEngine::intt_unit_ciphertext(UnitCiphertext* ciphertext) {
  return labelled_step(*this, "INTT Unit Ciphertext", Step::Intt, ciphertext, 0, {});
}

UnitPlaintext* CKKSEngine::rescale_unit_plaintext(UnitPlaintext* plaintext) {
  // Same rules as the long form. The unit is converted by one convert_unit call.
  return labelled_step(*this, "Rescale Unit Plaintext", Step::Rescale, plaintext, 0, {Code::PositiveLevel});
}

UnitCiphertext* CKKSEngine::rescale_unit_ciphertext(UnitCiphertext* ciphertext) {
  return labelled_step(*this, "Rescale Unit Ciphertext", Step::Rescale, ciphertext, 0,
                       {Code::TwoOrThreePolynomials, Code::PositiveLevel});
}

UnitPlaintext* CKKSEngine::level_down_unit_plaintext(UnitPlaintext* plaintext, int level) {
  return labelled_step(*this, "Level Down Unit Plaintext", Step::LevelDown, plaintext, level, {});
}

UnitCiphertext* CKKSEngine::level_down_unit_ciphertext(UnitCiphertext* ciphertext, int level) {
  return labelled_step(*this, "Level Down Unit Ciphertext", Step::LevelDown, ciphertext, level,
                       {Code::TwoOrThreePolynomials});
}

UnitPlaintext* CKKSEngine::clone_unit_plaintext(UnitPlaintext* plaintext) {
  return labelled_clone(*this, "Clone Unit Plaintext", plaintext);
}

UnitCiphertext* CKKSEngine::clone_unit_ciphertext(UnitCiphertext* ciphertext) {
  return labelled_clone(*this, "Clone Unit Ciphertext", ciphertext);
}

}  // namespace korvan::fhe
