// Forms and levels: NTT, INTT, rescale, level down and clone, with their unit
// forms and the unchecked workers the other families bring operands with.

#include <memory>
#include <utility>
#include <vector>

#include "fhe/ckks/ckks_engine_core.h"
#include "fhe/engine/ckks_engine.h"
#include "fhe/engine/operation_frame.h"
#include "fhe/engine/text_workers.h"

namespace korvan::fhe {

namespace {

// The core's steps by unit class.
UnitPlaintext* core_ntt(CKKSEngineCore& core, const UnitPlaintext* t) { return core.ntt_unit_plaintext(t); }
UnitCiphertext* core_ntt(CKKSEngineCore& core, const UnitCiphertext* t) { return core.ntt_unit_ciphertext(t); }
UnitPlaintext* core_intt(CKKSEngineCore& core, const UnitPlaintext* t) { return core.intt_unit_plaintext(t); }
UnitCiphertext* core_intt(CKKSEngineCore& core, const UnitCiphertext* t) { return core.intt_unit_ciphertext(t); }
UnitPlaintext* core_rescale(CKKSEngineCore& core, const UnitPlaintext* t) { return core.rescale_unit_plaintext(t); }
UnitCiphertext* core_rescale(CKKSEngineCore& core, const UnitCiphertext* t) { return core.rescale_unit_ciphertext(t); }
UnitPlaintext* core_level_down_rescaled(CKKSEngineCore& core, const UnitPlaintext* t, int level) {
  return core.level_down_rescaled_unit_plaintext(t, level);
}
UnitCiphertext* core_level_down_rescaled(CKKSEngineCore& core, const UnitCiphertext* t, int level) {
  return core.level_down_rescaled_unit_ciphertext(t, level);
}
UnitPlaintext* core_level_down(CKKSEngineCore& core, const UnitPlaintext* t, int level) {
  return core.level_down_unit_plaintext(t, level);
}
UnitCiphertext* core_level_down(CKKSEngineCore& core, const UnitCiphertext* t, int level) {
  return core.level_down_unit_ciphertext(t, level);
}

// The public clones, each a complete labelled operation.
UnitPlaintext* public_clone(CKKSEngine& engine, UnitPlaintext* t) { return engine.clone_unit_plaintext(t); }
UnitCiphertext* public_clone(CKKSEngine& engine, UnitCiphertext* t) { return engine.clone_unit_ciphertext(t); }
Plaintext* public_clone(CKKSEngine& engine, Plaintext* t) { return engine.clone_plaintext(t); }
Ciphertext* public_clone(CKKSEngine& engine, Ciphertext* t) { return engine.clone_ciphertext(t); }

enum class Step { Ntt, Intt, Rescale, LevelDown };

// Whether a text in this state is already in the step's form or at its level.
bool nothing_to_do(Step step, const DataInterface& state, int level) {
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
  return false;
}

// The step on one unit, with the branch chosen by `state` (the first unit of
// a long text). Returns a new unit owned by the caller.
template <class Unit>
Unit* convert_unit(CKKSEngine& engine, Step step, Unit* t, const DataInterface& state, int level) {
  CKKSEngineCore& core = engine.get_core();
  if (step == Step::Ntt) return core_ntt(core, t);
  if (step == Step::Intt) return core_intt(core, t);
  if (step == Step::LevelDown && is_rescaled(state.get_flags())) return core_level_down_rescaled(core, t, level);
  // The core rescales coefficient form only: an NTT-form text goes through a
  // coefficient-form copy and comes back to NTT form. Both intermediates are
  // recorded at once, so that they live until the calling operation's
  // synchronisation whatever happens next.
  const bool ntt = is_ntt_form(state.get_flags());
  Unit* source = ntt ? intt_borrowed(engine, t) : t;
  Unit* moved = step == Step::Rescale ? core_rescale(core, source) : core_level_down(core, source, level);
  if (!ntt) return moved;
  engine.record_unit_temporary(moved);
  return core_ntt(core, moved);
}

template <class Unit>
Unit* unit_worker(CKKSEngine& engine, Step step, Unit* t, int level, bool record_temporary) {
  if (nothing_to_do(step, *t, level)) return record_temporary ? t : public_clone(engine, t);
  Unit* result = convert_unit(engine, step, t, *t, level);
  if (record_temporary) engine.record_unit_temporary(result);
  return result;
}

template <class Unit>
LongText<Unit>* long_worker(CKKSEngine& engine, Step step, LongText<Unit>* t, int level, bool record_temporary) {
  const Unit& first = *t->get_unit(0);
  if (nothing_to_do(step, first, level)) return record_temporary ? t : public_clone(engine, t);
  std::unique_ptr<LongText<Unit>> result = make_long_text(engine.get_core(), t->get_unit_count(), [&](int i) {
    return convert_unit(engine, step, t->get_unit(i), first, level);
  });
  if (!record_temporary) return result.release();
  LongText<Unit>* borrowed = result.release();
  engine.record_text_temporary(borrowed);
  return borrowed;
}

}  // namespace

// ---------------------------------------------------------------------------
// Workers
// ---------------------------------------------------------------------------

UnitPlaintext* CKKSEngine::ntt_unit_plaintext_impl(UnitPlaintext* plaintext, bool record_temporary) {
  return unit_worker(*this, Step::Ntt, plaintext, 0, record_temporary);
}

UnitCiphertext* CKKSEngine::ntt_unit_ciphertext_impl(UnitCiphertext* ciphertext, bool record_temporary) {
  return unit_worker(*this, Step::Ntt, ciphertext, 0, record_temporary);
}

Plaintext* CKKSEngine::ntt_plaintext_impl(Plaintext* plaintext, bool record_temporary) {
  return long_worker(*this, Step::Ntt, plaintext, 0, record_temporary);
}

Ciphertext* CKKSEngine::ntt_ciphertext_impl(Ciphertext* ciphertext, bool record_temporary) {
  return long_worker(*this, Step::Ntt, ciphertext, 0, record_temporary);
}

UnitPlaintext* CKKSEngine::intt_unit_plaintext_impl(UnitPlaintext* plaintext, bool record_temporary) {
  return unit_worker(*this, Step::Intt, plaintext, 0, record_temporary);
}

UnitCiphertext* CKKSEngine::intt_unit_ciphertext_impl(UnitCiphertext* ciphertext, bool record_temporary) {
  return unit_worker(*this, Step::Intt, ciphertext, 0, record_temporary);
}

Plaintext* CKKSEngine::intt_plaintext_impl(Plaintext* plaintext, bool record_temporary) {
  return long_worker(*this, Step::Intt, plaintext, 0, record_temporary);
}

Ciphertext* CKKSEngine::intt_ciphertext_impl(Ciphertext* ciphertext, bool record_temporary) {
  return long_worker(*this, Step::Intt, ciphertext, 0, record_temporary);
}

UnitPlaintext* CKKSEngine::rescale_unit_plaintext_impl(UnitPlaintext* plaintext, bool record_temporary) {
  return unit_worker(*this, Step::Rescale, plaintext, 0, record_temporary);
}

UnitCiphertext* CKKSEngine::rescale_unit_ciphertext_impl(UnitCiphertext* ciphertext, bool record_temporary) {
  return unit_worker(*this, Step::Rescale, ciphertext, 0, record_temporary);
}

Plaintext* CKKSEngine::rescale_plaintext_impl(Plaintext* plaintext, bool record_temporary) {
  return long_worker(*this, Step::Rescale, plaintext, 0, record_temporary);
}

Ciphertext* CKKSEngine::rescale_ciphertext_impl(Ciphertext* ciphertext, bool record_temporary) {
  return long_worker(*this, Step::Rescale, ciphertext, 0, record_temporary);
}

UnitPlaintext* CKKSEngine::level_down_unit_plaintext_impl(UnitPlaintext* plaintext, int level, bool record_temporary) {
  return unit_worker(*this, Step::LevelDown, plaintext, level, record_temporary);
}

UnitCiphertext* CKKSEngine::level_down_unit_ciphertext_impl(UnitCiphertext* ciphertext, int level,
                                                            bool record_temporary) {
  return unit_worker(*this, Step::LevelDown, ciphertext, level, record_temporary);
}

Plaintext* CKKSEngine::level_down_plaintext_impl(Plaintext* plaintext, int level, bool record_temporary) {
  return long_worker(*this, Step::LevelDown, plaintext, level, record_temporary);
}

Ciphertext* CKKSEngine::level_down_ciphertext_impl(Ciphertext* ciphertext, int level, bool record_temporary) {
  return long_worker(*this, Step::LevelDown, ciphertext, level, record_temporary);
}

// ---------------------------------------------------------------------------
// Long texts. NTT, INTT and clone also bring their input to the device: the
// work reads its device copies in "gpu" mode.
// ---------------------------------------------------------------------------

Plaintext* CKKSEngine::ntt_plaintext(Plaintext* plaintext) {
  OperationFrame frame(*this, "NTT Plaintext");
  validate_text(frame.label, *plaintext, {});
  frame.prepare({plaintext});
  return frame.finish(owned(ntt_plaintext_impl(plaintext, false)));
}

Ciphertext* CKKSEngine::ntt_ciphertext(Ciphertext* ciphertext) {
  OperationFrame frame(*this, "NTT Ciphertext");
  validate_text(frame.label, *ciphertext, {});
  frame.prepare({ciphertext});
  return frame.finish(owned(ntt_ciphertext_impl(ciphertext, false)));
}

Plaintext* CKKSEngine::intt_plaintext(Plaintext* plaintext) {
  OperationFrame frame(*this, "INTT Plaintext");
  validate_text(frame.label, *plaintext, {});
  frame.prepare({plaintext});
  return frame.finish(owned(intt_plaintext_impl(plaintext, false)));
}

Ciphertext* CKKSEngine::intt_ciphertext(Ciphertext* ciphertext) {
  OperationFrame frame(*this, "INTT Ciphertext");
  validate_text(frame.label, *ciphertext, {});
  frame.prepare({ciphertext});
  return frame.finish(owned(intt_ciphertext_impl(ciphertext, false)));
}

Plaintext* CKKSEngine::rescale_plaintext(Plaintext* plaintext) {
  OperationFrame frame(*this, "Rescale Plaintext");
  validate_text(frame.label, *plaintext, {TextCheck::PositiveLevel});
  frame.prepare({plaintext});
  return frame.finish(owned(rescale_plaintext_impl(plaintext, false)));
}

Ciphertext* CKKSEngine::rescale_ciphertext(Ciphertext* ciphertext) {
  OperationFrame frame(*this, "Rescale Ciphertext");
  validate_text(frame.label, *ciphertext, {TextCheck::TwoOrThreePolynomials, TextCheck::PositiveLevel});
  frame.prepare({ciphertext});
  return frame.finish(owned(rescale_ciphertext_impl(ciphertext, false)));
}

Plaintext* CKKSEngine::level_down_plaintext(Plaintext* plaintext, int level) {
  OperationFrame frame(*this, "Level Down Plaintext");
  validate_text(frame.label, *plaintext, {});
  check_level_down_target(frame.label, level, plaintext->get_level());
  frame.prepare({plaintext});
  return frame.finish(owned(level_down_plaintext_impl(plaintext, level, false)));
}

Ciphertext* CKKSEngine::level_down_ciphertext(Ciphertext* ciphertext, int level) {
  OperationFrame frame(*this, "Level Down Ciphertext");
  validate_text(frame.label, *ciphertext, {TextCheck::TwoOrThreePolynomials});
  check_level_down_target(frame.label, level, ciphertext->get_level());
  frame.prepare({ciphertext});
  return frame.finish(owned(level_down_ciphertext_impl(ciphertext, level, false)));
}

Plaintext* CKKSEngine::clone_plaintext(Plaintext* plaintext) {
  OperationFrame frame(*this, "Clone Plaintext");
  validate_text(frame.label, *plaintext, {});
  frame.prepare({plaintext});
  return frame.finish(frame.for_each_unit(plaintext->get_unit_count(),
                                          [&](int i) { return core->clone_unit_plaintext(plaintext->get_unit(i)); }));
}

// All units go to the current stream: copies gain nothing from spreading.
Ciphertext* CKKSEngine::clone_ciphertext(Ciphertext* ciphertext) {
  OperationFrame frame(*this, "Clone Ciphertext");
  validate_text(frame.label, *ciphertext, {});
  frame.prepare({ciphertext});
  std::vector<std::unique_ptr<UnitCiphertext>> copies;
  copies.reserve(static_cast<std::size_t>(ciphertext->get_unit_count()));
  for (UnitCiphertext* unit : ciphertext->get_units()) copies.emplace_back(core->clone_unit_ciphertext(unit));
  return frame.finish(adopt_units(std::move(copies)));
}

// ---------------------------------------------------------------------------
// Unit forms
// ---------------------------------------------------------------------------

UnitPlaintext* CKKSEngine::ntt_unit_plaintext(UnitPlaintext* plaintext) {
  OperationFrame frame(*this, "NTT Unit Plaintext");
  validate_text(frame.label, *plaintext, {});
  frame.prepare({plaintext});
  return frame.finish(owned(ntt_unit_plaintext_impl(plaintext, false)));
}

UnitCiphertext* CKKSEngine::ntt_unit_ciphertext(UnitCiphertext* ciphertext) {
  OperationFrame frame(*this, "NTT Unit Ciphertext");
  validate_text(frame.label, *ciphertext, {});
  frame.prepare({ciphertext});
  return frame.finish(owned(ntt_unit_ciphertext_impl(ciphertext, false)));
}

UnitPlaintext* CKKSEngine::intt_unit_plaintext(UnitPlaintext* plaintext) {
  OperationFrame frame(*this, "INTT Unit Plaintext");
  validate_text(frame.label, *plaintext, {});
  frame.prepare({plaintext});
  return frame.finish(owned(intt_unit_plaintext_impl(plaintext, false)));
}

UnitCiphertext* CKKSEngine::intt_unit_ciphertext(UnitCiphertext* ciphertext) {
  OperationFrame frame(*this, "INTT Unit Ciphertext");
  validate_text(frame.label, *ciphertext, {});
  frame.prepare({ciphertext});
  return frame.finish(owned(intt_unit_ciphertext_impl(ciphertext, false)));
}

UnitPlaintext* CKKSEngine::rescale_unit_plaintext(UnitPlaintext* plaintext) {
  OperationFrame frame(*this, "Rescale Unit Plaintext");
  validate_text(frame.label, *plaintext, {TextCheck::PositiveLevel});
  frame.prepare({plaintext});
  return frame.finish(owned(rescale_unit_plaintext_impl(plaintext, false)));
}

UnitCiphertext* CKKSEngine::rescale_unit_ciphertext(UnitCiphertext* ciphertext) {
  OperationFrame frame(*this, "Rescale Unit Ciphertext");
  validate_text(frame.label, *ciphertext, {TextCheck::TwoOrThreePolynomials, TextCheck::PositiveLevel});
  frame.prepare({ciphertext});
  return frame.finish(owned(rescale_unit_ciphertext_impl(ciphertext, false)));
}

UnitPlaintext* CKKSEngine::level_down_unit_plaintext(UnitPlaintext* plaintext, int level) {
  OperationFrame frame(*this, "Level Down Unit Plaintext");
  validate_text(frame.label, *plaintext, {});
  check_level_down_target(frame.label, level, plaintext->get_level());
  frame.prepare({plaintext});
  return frame.finish(owned(level_down_unit_plaintext_impl(plaintext, level, false)));
}

UnitCiphertext* CKKSEngine::level_down_unit_ciphertext(UnitCiphertext* ciphertext, int level) {
  OperationFrame frame(*this, "Level Down Unit Ciphertext");
  validate_text(frame.label, *ciphertext, {TextCheck::TwoOrThreePolynomials});
  check_level_down_target(frame.label, level, ciphertext->get_level());
  frame.prepare({ciphertext});
  return frame.finish(owned(level_down_unit_ciphertext_impl(ciphertext, level, false)));
}

// The copy jobs read the input's device copies in "gpu" mode, so the input
// goes there first, as for every other operation.
UnitPlaintext* CKKSEngine::clone_unit_plaintext(UnitPlaintext* plaintext) {
  OperationFrame frame(*this, "Clone Unit Plaintext");
  validate_text(frame.label, *plaintext, {});
  frame.prepare({plaintext});
  return frame.finish(core->clone_unit_plaintext(plaintext));
}

UnitCiphertext* CKKSEngine::clone_unit_ciphertext(UnitCiphertext* ciphertext) {
  OperationFrame frame(*this, "Clone Unit Ciphertext");
  validate_text(frame.label, *ciphertext, {});
  frame.prepare({ciphertext});
  return frame.finish(core->clone_unit_ciphertext(ciphertext));
}

}  // namespace korvan::fhe
