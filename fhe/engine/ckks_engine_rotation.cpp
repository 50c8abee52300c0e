// Rotation and conjugation.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "fhe/ckks/ckks_engine_core.h"
#include "fhe/data/bootstrap_key.h"
#include "fhe/data/conjugation_key.h"
#include "fhe/data/decomposed_unit_ciphertext.h"
#include "fhe/data/fixed_rotation_key.h"
#include "fhe/data/lossy_bootstrap_key.h"
#include "fhe/data/rotation_key.h"
#include "fhe/engine/ckks_engine.h"
#include "fhe/engine/operation_frame.h"
#include "fhe/engine/operation_label.h"
#include "fhe/engine/text_workers.h"

namespace korvan::fhe {

namespace {

using Code = TextCheck;
using RotationContext = std::pair<FixedRotationKey*, PermutationParameters*>;

// Every failure in these rotations is raised as std::runtime_error, with text that label_message
// builds from the operation label and the reason, so callers see the label of the operation that
// refused.
[[noreturn]] void fail(const std::string& label, std::string_view reason) {
  throw std::runtime_error(label_message(label, reason));
}

// Used when a rotation key's fixed keys cannot add up to a requested amount, both by the
// single-delta chain and by the hoisted plan; the message quotes the reduced amount, not the delta
// the caller passed.
[[noreturn]] void fail_unreachable(const std::string& label, std::int64_t amount) {
  fail(label, "the input rotation key cannot rotate by " + std::to_string(amount) + ".");
}

// The modulus deltas are reduced by.
int rotation_modulus(CKKSEngine& engine, bool use_slot_count) {
  // With use_slot_count false, amounts wrap at half the coefficient count rather than at the slot
  // count. rotation_chain compares its key total against this same modulus.
  return use_slot_count ? engine.get_slot_count() : engine.get_core().get_coeff_count() / 2;
}

// The key switch itself works in coefficient form.
template <class Ct>
Ct* ready_for_key_switch(CKKSEngine& engine, Ct* ct) {
  // The level is lowered first and the inverse NTT runs on that result. Callers must continue with
  // the returned pointer, not with `ct`.
  return intt_borrowed(engine, below_extra_top_level(engine, ct));
}

// Shared by the plaintext rotate and conjugate entry points. Each unit is permuted in whatever
// form the plaintext's flags report, NTT or coefficient, so no form conversion happens.
// Conjugation callers pass delta 0, and the computed amount is then not read.
template <class Pt>
Pt* permute_plaintext(CKKSEngine& engine, OperationFrame& frame, Pt* pt, int delta, bool conjugate) {
  engine.validate_text(frame.label, *pt, {});
  frame.prepare({pt});
  // Plaintext rotations always reduce by the slot count; they have no use_slot_count choice.
  const int amount = engine.normalize_rotation_delta(delta, true);
  const bool ntt = is_ntt_form(pt->get_flags());
  CKKSEngineCore& core = engine.get_core();
  // each_unit applies the lambda to unit indices, and frame.finish gathers the per-unit results
  // into the returned text.
  return frame.finish(each_unit(frame, pt, [&](int i) {
    UnitPlaintext* unit = unit_of(pt, i);
    if (conjugate) return ntt ? core.conjugate_unit_plaintext_in_ntt_form(unit) : core.conjugate_unit_plaintext(unit);
    return ntt ? core.rotate_unit_plaintext_in_ntt_form(unit, amount) : core.rotate_unit_plaintext(unit, amount);
  }));
}

// All three checks run before frame.prepare and the coefficient-form conversion, so an
// incompatible key or a level the key cannot serve throws before any conversion work.
template <class Ct>
Ct* rotate_with_fixed_key(CKKSEngine& engine, OperationFrame& frame, Ct* ct, FixedRotationKey* key) {
  engine.validate_text(frame.label, *ct, {Code::TwoPolynomials});
  engine.check_fixed_rotation_key_compatible(frame.label, *key);
  engine.check_level_against_fixed_rotation_key(frame.label, *ct, *key);
  frame.prepare({ct, key});
  Ct* x = ready_for_key_switch(engine, ct);
  CKKSEngineCore& core = engine.get_core();
  // Every unit is switched with the same fixed key, so all units of the result are rotated by that
  // key's delta.
  return frame.finish(each_unit(frame, x, [&](int i) { return core.rotate_unit_ciphertext(unit_of(x, i), key); }));
}

// Same order as the fixed-key rotation: checks first, then prepare, then conversion to coefficient
// form. The conjugation key replaces the rotation key in the per-unit switch.
template <class Ct>
Ct* conjugate_with_key(CKKSEngine& engine, OperationFrame& frame, Ct* ct, ConjugationKey* key) {
  engine.validate_text(frame.label, *ct, {Code::TwoPolynomials});
  engine.check_conjugation_key_compatible(frame.label, *key);
  engine.check_level_against_conjugation_key(frame.label, *ct, *key);
  frame.prepare({ct, key});
  Ct* x = ready_for_key_switch(engine, ct);
  CKKSEngineCore& core = engine.get_core();
  return frame.finish(each_unit(frame, x, [&](int i) { return core.conjugate_unit_ciphertext(unit_of(x, i), key); }));
}

// Shared by the single-delta rotation and the ciphertext batch. The unit batch entry point skips
// it.
template <class Ct>
void check_rotation_key_inputs(CKKSEngine& engine, const std::string& label, Ct* ct, RotationKey* key) {
  engine.validate_text(label, *ct, {Code::TwoPolynomials});
  engine.check_rotation_key_compatible(label, *key);
  engine.check_level_against_rotation_key(label, *ct, *key);
}

// The fixed keys a chained rotation by `amount` applies: those sharing a bit
// with it, in list order. Their deltas must add up to the amount; a key list
// that misses a bit (or overshoots it) cannot make the rotation, and the
// chain would hand back the input or a text rotated by something else.
std::vector<FixedRotationKey*> rotation_chain(const std::string& label, const RotationKey& key, int amount,
                                              int modulus) {
  std::vector<FixedRotationKey*> chain;
  std::int64_t total = 0;
  for (FixedRotationKey* fixed : key.get_keys()) {
    // Example: amount 5 (binary 101) with keys of delta 1, 2 and 4 picks 1 and 4, for a total of
    // 5. With keys of delta 1 and 3, both share bit 1 with 5, so the total is 4 and the amount is
    // refused.
    if ((amount & fixed->get_delta()) == 0) continue;
    chain.push_back(fixed);
    total += fixed->get_delta();
  }
  // The double modulo maps a negative total into [0, modulus), e.g. -3 with modulus 8 gives 5.
  // Amount 0 yields an empty chain with total 0, which passes.
  if ((total % modulus + modulus) % modulus != amount) fail_unreachable(label, amount);
  return chain;
}

// The chain applied by `step` (a complete fixed-key rotation); each
// superseded intermediate goes at once, its work being complete.
template <class Ct, class Step>
Ct* apply_chain(Ct* input, const std::vector<FixedRotationKey*>& chain, Step&& step) {
  // Holds each intermediate result; the caller's input is never owned here.
  std::unique_ptr<Ct> current;
  // The step builds the new text from the current one before the assignment destroys the current
  // one, so each intermediate lives exactly until its successor exists. An empty chain would
  // return null, but the only caller handles amount 0 beforehand, and any other amount needs at
  // least one key to pass rotation_chain.
  for (FixedRotationKey* fixed : chain) current = owned(step(current ? current.get() : input, fixed));
  return current.release();
}

// One switch of a hoisted walk: the rotation by `partial` made from the one
// by `base` with `key`.
struct RotationStep {
  // The amount the step reads from; 0 means the unit as it came in.
  std::int64_t base;
  // base plus the key's delta: the amount this step produces.
  std::int64_t partial;
  // The fixed key that switches the base rotation into the partial one.
  const FixedRotationKey* key;
};

// The switches that make every target from the rotation by 0, each distinct
// partial amount once, in the order of the hoisted walk: for each target not
// yet made, the fixed keys sharing a bit with it, each applied to the
// rotation by the target's bits below the key's delta. Walking the keys in
// increasing order, that rotation was made by an earlier step. A target the
// walk does not reach is refused before any work.
std::vector<RotationStep> plan_hoisted_rotations(const std::string& label, const RotationKey& key,
                                                 const std::vector<int>& targets) {
  // The input itself counts as the rotation by 0, so targets of 0 need no steps.
  std::set<std::int64_t> made = {0};
  std::vector<RotationStep> steps;
  for (const int target : targets) {
    // A target equal to 0 or to a partial made for an earlier target adds no steps.
    bool reached = made.count(target) != 0;
    for (std::size_t k = 0; !reached && k < key.get_keys().size(); ++k) {
      const FixedRotationKey* fixed = key.get_keys()[k];
      const std::int64_t delta = fixed->get_delta();
      if ((target & delta) == 0) continue;
      // For a power-of-two delta, target & (delta - 1) keeps the target's bits below that delta.
      // Example: target 13 with keys 1, 2, 4, 8 plans 0→1 (key 1), 1→5 (key 4) and 5→13 (key 8). A
      // later target 9 reuses partial 1 and adds only 1→9 (key 8).
      const std::int64_t base = target & (delta - 1);
      const std::int64_t partial = base + delta;
      if (made.count(partial) == 0) {
        // The base was never made, e.g. target 5 when the key list has no delta 1: key 4 would
        // need rotation 1 first. The loop stops and the target is refused below.
        if (made.count(base) == 0) break;
        steps.push_back({base, partial, fixed});
        made.insert(partial);
      }
      // reached becomes true only at the key whose partial equals the whole target. A target with
      // bits no key covers, such as 5 with keys 1 and 2 only, ends the loop unreached.
      reached = partial == target;
    }
    // The plan is built before frame.prepare in the batch path, so an unreachable target throws
    // before any conversion or key switch.
    if (!reached) fail_unreachable(label, target);
  }
  return steps;
}

using OwnedUnits = std::map<const UnitCiphertext*, std::unique_ptr<UnitCiphertext>>;

// Moves the owned unit out of `units` and erases its entry, so the map keeps only units not yet
// claimed.
std::unique_ptr<UnitCiphertext> take(OwnedUnits& units, const UnitCiphertext* unit) {
  return std::move(units.extract(unit).mapped());
}

// Runs the planned switches on one unit, `unit` being its rotation by 0:
// every source is decomposed once and every partial amount switched once.
// Requested amounts go to `results`; the decompositions and the other
// partial rotations become temporaries. Returns the rotations by amount.
std::map<std::int64_t, UnitCiphertext*> run_hoisted_rotations(CKKSEngine& engine, UnitCiphertext* unit,
                                                              const std::vector<RotationStep>& steps,
                                                              const std::set<std::int64_t>& requested,
                                                              OwnedUnits& results) {
  CKKSEngineCore& core = engine.get_core();
  // Entry 0 is the caller's unit, which is not owned here. Every step's base is found in this map
  // because the plan only adds a step once its base exists.
  std::map<std::int64_t, UnitCiphertext*> rotated = {{0, unit}};
  std::map<std::int64_t, DecomposedUnitCiphertext*> decomposed;
  for (const RotationStep& step : steps) {
    UnitCiphertext* source = rotated.at(step.base);
    // A decomposition is cached per base amount. Several keys extending the same base, e.g. 0→1
    // and 0→2, decompose that source only once.
    auto found = decomposed.find(step.base);
    if (found == decomposed.end()) {
      DecomposedUnitCiphertext* made = core.decompose_unit_ciphertext(source);
      // The decomposition goes to the engine's temporaries; it is not returned.
      engine.record_unit_temporary(made);
      found = decomposed.emplace(step.base, made).first;
    }
    auto made = owned(core.rotate_decomposed_unit_ciphertext(source, found->second, step.key));
    rotated[step.partial] = made.get();
    // Requested partials go into `results`, keyed by their own pointer, so the caller can take
    // them by the pointers found in the returned map. `results` is shared across units, and
    // distinct units have distinct pointers.
    if (requested.count(step.partial) != 0) {
      const UnitCiphertext* key = made.get();
      results.emplace(key, std::move(made));
    } else {
      // Partials needed only as bases go to the engine's temporaries instead of `results`.
      engine.record_unit_temporary(made.release());
    }
  }
  // The map holds every amount the plan made plus 0; callers read only the requested targets from
  // it.
  return rotated;
}

// Batch paths always reduce by the slot count, so a batch has no coefficient-count variant.
std::vector<int> reduce_deltas(CKKSEngine& engine, const std::vector<int>& deltas) {
  std::vector<int> reduced;
  reduced.reserve(deltas.size());
  for (const int delta : deltas) reduced.push_back(engine.normalize_rotation_delta(delta, true));
  return reduced;
}

// Looks up an exact match for `delta`. Callers pass an already reduced amount, so an unreduced
// delta such as a negative one would not match here.
template <class Key>
RotationContext find_context(const std::string& label, Key* key, int delta, std::string_view key_name) {
  const auto& contexts = key->get_rotation_keys();
  const auto found = contexts.find(delta);
  if (found == contexts.end()) {
    // The error names the key class through key_name, so bootstrap and lossy bootstrap failures
    // read differently.
    throw std::runtime_error(label + ": the " + std::string(key_name) +
                             " does not contain a rotation context for delta " + std::to_string(delta) + ".");
  }
  // The pair gives the fixed rotation key and its permutation parameters for that amount.
  return found->second;
}

// The public operations by text class, each a complete labelled operation.
UnitCiphertext* public_intt(CKKSEngine& engine, UnitCiphertext* t) { return engine.intt_unit_ciphertext(t); }
Ciphertext* public_intt(CKKSEngine& engine, Ciphertext* t) { return engine.intt_ciphertext(t); }
UnitCiphertext* public_clone(CKKSEngine& engine, UnitCiphertext* t) { return engine.clone_unit_ciphertext(t); }
Ciphertext* public_clone(CKKSEngine& engine, Ciphertext* t) { return engine.clone_ciphertext(t); }
// Going through the public fixed-key entry point means each chain link repeats the key and level
// checks and the coefficient-form conversion under its own label.
UnitCiphertext* public_rotate(CKKSEngine& engine, UnitCiphertext* t, FixedRotationKey* key) {
  return engine.rotate_unit_ciphertext_with_fixed_rotation_key(t, key);
}
Ciphertext* public_rotate(CKKSEngine& engine, Ciphertext* t, FixedRotationKey* key) {
  return engine.rotate_ciphertext_with_fixed_rotation_key(t, key);
}

// Overloads chosen by key type at compile time, so rotate_with_context and the NTT-form path share
// one template for both key classes.
RotationContext context_of(CKKSEngine& engine, const std::string& label, BootstrapKey* key, int delta) {
  return engine.find_rotation_context_in_bootstrap_key(label, key, delta);
}
RotationContext context_of(CKKSEngine& engine, const std::string& label, LossyBootstrapKey* key, int delta) {
  return engine.find_rotation_context_in_lossy_bootstrap_key(label, key, delta);
}

// A text of the units made for it: a unit text is its only unit.
std::unique_ptr<UnitCiphertext> text_of(std::vector<std::unique_ptr<UnitCiphertext>>&& units, const UnitCiphertext*) {
  // The pointer argument only selects the overload by the input's type; its value is not read. The
  // first unit becomes the result.
  return std::move(units.front());
}
std::unique_ptr<Ciphertext> text_of(std::vector<std::unique_ptr<UnitCiphertext>>&& units, const Ciphertext*) {
  // For a full ciphertext, the units collected in order become one multi-unit text.
  return adopt_units(std::move(units));
}

template <class Ct>
Ct* rotate_with_rotation_key(CKKSEngine& engine, OperationFrame& frame, Ct* ct, RotationKey* key, int delta,
                             bool use_slot_count) {
  // The checks and chain planning both run before frame.prepare, so an unreachable amount throws
  // without converting the input.
  check_rotation_key_inputs(engine, frame.label, ct, key);
  const int amount = engine.normalize_rotation_delta(delta, use_slot_count);
  const auto chain = rotation_chain(frame.label, *key, amount, rotation_modulus(engine, use_slot_count));
  frame.prepare({ct, key});
  // A zero amount skips the chain and returns the input converted to coefficient form as a new
  // text from the public intt operation.
  if (amount == 0) return frame.finish(public_intt(engine, ct));
  return frame.finish(
      apply_chain(ct, chain, [&](Ct* text, FixedRotationKey* fixed) { return public_rotate(engine, text, fixed); }));
}

// The hoisted rotations of every unit, one result per delta. Every result is
// a distinct new text: each requested 0 is a copy of the converted input, and
// a repeated amount gives copies to all its positions but the last, which
// keeps the computed units.
template <class Ct>
std::vector<Ct*> batch_rotate_with_rotation_key(CKKSEngine& engine, OperationFrame& frame, Ct* ct, RotationKey* key,
                                                const std::vector<int>& deltas) {
  // An empty list is refused before planning, so no frame work starts.
  if (deltas.empty()) fail(frame.label, "the input delta vector is empty.");
  // Reduce, then plan: duplicates and deltas that differ only by the modulus reduce to the same
  // target and share one planned partial.
  const std::vector<int> targets = reduce_deltas(engine, deltas);
  const std::vector<RotationStep> steps = plan_hoisted_rotations(frame.label, *key, targets);
  frame.prepare({ct, key});
  Ct* source = ready_for_key_switch(engine, ct);
  const int unit_count = static_cast<int>(source->get_unit_count());
  // Counts how many positions share each reduced amount, e.g. deltas {3, 3, 0} give {3: 2, 0: 1}.
  std::map<int, int> counts;
  for (const int target : targets) ++counts[target];
  std::vector<std::vector<std::unique_ptr<UnitCiphertext>>> units(targets.size());
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (targets[i] != 0) continue;
    // Each position requesting 0 gets its own clones of the converted source units.
    for (int u = 0; u < unit_count; ++u) units[i].push_back(owned(engine.clone_unit_ciphertext(unit_of(source, u))));
    --counts[0];
  }
  std::set<std::int64_t> requested;
  // Only nonzero targets are kept by run_hoisted_rotations; a 0 there is the input unit itself.
  for (const int target : targets) {
    if (target != 0) requested.insert(target);
  }
  OwnedUnits made;
  std::vector<std::vector<UnitCiphertext*>> rotated_units(targets.size());
  for (int u = 0; u < unit_count; ++u) {
    // `made` collects the requested partials of every unit, so ownership can be claimed per
    // position afterwards.
    const auto rotated = run_hoisted_rotations(engine, unit_of(source, u), steps, requested, made);
    for (std::size_t i = 0; i < targets.size(); ++i) {
      // Position i records unit u's rotation by its target, in unit order, ready to be assembled
      // into one text.
      if (targets[i] != 0) rotated_units[i].push_back(rotated.at(targets[i]));
    }
    // Consecutive units go to the core's streams in turn.
    if constexpr (std::is_same_v<Ct, Ciphertext>) engine.get_core().next_stream_index();
  }
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (targets[i] == 0) continue;
    // The post-decrement makes every position except the last of an amount take a copy. With {3,
    // 3}, the first position sees 2 and clones, and the second sees 1 and takes the computed
    // units.
    const bool copy = counts[targets[i]]-- > 1;
    for (UnitCiphertext* unit : rotated_units[i])
      units[i].push_back(copy ? owned(engine.clone_unit_ciphertext(unit)) : take(made, unit));
  }
  std::vector<std::unique_ptr<Ct>> results;
  // Results keep the order of `deltas`.
  for (auto& list : units) results.push_back(text_of(std::move(list), ct));
  return frame.finish(std::move(results));
}

// A rotation by one of the contexts a bootstrap key holds; 0 is a copy.
template <class Ct, class Key>
Ct* rotate_with_context(CKKSEngine& engine, OperationFrame& frame, Ct* ct, Key* key, int delta,
                        bool use_slot_count) {
  // The amount is reduced before any lookup, so delta 0 and a delta equal to the modulus both take
  // the copy path.
  const int amount = engine.normalize_rotation_delta(delta, use_slot_count);
  // A zero amount needs no context: the clone runs as its own labelled operation, and this frame
  // prepares nothing.
  if (amount == 0) return frame.finish(public_clone(engine, ct));
  // The lookup throws before frame.prepare when the key holds no context for the amount.
  const RotationContext context = context_of(engine, frame.label, key, amount);
  // Only the key is prepared here; the text is handled by the public fixed-key rotation, which
  // opens its own frame and runs its own checks.
  frame.prepare({key});
  return frame.finish(public_rotate(engine, ct, context.first));
}

template <class Key>
UnitCiphertext* rotate_in_ntt_form_with_context(CKKSEngine& engine, OperationFrame& frame, UnitCiphertext* ct,
                                                DecomposedUnitCiphertext* decomposed, Key* key, int delta) {
  // Unlike the other ciphertext paths, this one requires NTT form and does no conversion; the
  // caller's decomposition must share the text's level.
  engine.validate_text(frame.label, *ct, {Code::TwoPolynomials, Code::NttForm});
  engine.check_decomposed_ciphertext_size(frame.label, *ct, *decomposed, {Code::SameLevel});
  const int amount = engine.normalize_rotation_delta(delta, true);
  // Amount 0 still prepares the decomposition and key before returning a clone of the text.
  if (amount == 0) {
    frame.prepare({ct, decomposed, key});
    return frame.finish(engine.clone_unit_ciphertext(ct));
  }
  const auto [fixed, permutation] = context_of(engine, frame.label, key, amount);
  frame.prepare({ct, decomposed, key});
  // The caller's decomposition is used directly, so one decomposition can serve rotations by
  // several deltas of the same text.
  return frame.finish(engine.get_core().rotate_unit_ciphertext_in_ntt_form(ct, decomposed, fixed, permutation));
}

}  // namespace

// ---------------------------------------------------------------------------
// Plaintexts
// ---------------------------------------------------------------------------

UnitPlaintext* CKKSEngine::rotate_unit_plaintext(UnitPlaintext* plaintext, int delta) {
  // Each entry point opens an OperationFrame under its own label, which the checks and errors
  // inside quote.
  OperationFrame frame(*this, "Rotate Unit Plaintext");
  return permute_plaintext(*this, frame, plaintext, delta, false);
}

Plaintext* CKKSEngine::rotate_plaintext(Plaintext* plaintext, int delta) {
  OperationFrame frame(*this, "Rotate Plaintext");
  return permute_plaintext(*this, frame, plaintext, delta, false);
}

UnitPlaintext* CKKSEngine::conjugate_unit_plaintext(UnitPlaintext* plaintext) {
  OperationFrame frame(*this, "Conjugate Unit Plaintext");
  // Conjugation passes delta 0; only the conjugate flag selects the operation.
  return permute_plaintext(*this, frame, plaintext, 0, true);
}

Plaintext* CKKSEngine::conjugate_plaintext(Plaintext* plaintext) {
  OperationFrame frame(*this, "Conjugate Plaintext");
  return permute_plaintext(*this, frame, plaintext, 0, true);
}

// ---------------------------------------------------------------------------
// Ciphertexts with fixed rotation and conjugation keys
// ---------------------------------------------------------------------------

UnitCiphertext* CKKSEngine::rotate_unit_ciphertext_with_fixed_rotation_key(UnitCiphertext* ciphertext,
                                                                           FixedRotationKey* fixed_rotation_key) {
  // The label names the unit variant, so errors show which entry point refused the key.
  OperationFrame frame(*this, "Rotate Unit Ciphertext With Fixed Rotation Key");
  return rotate_with_fixed_key(*this, frame, ciphertext, fixed_rotation_key);
}

Ciphertext* CKKSEngine::rotate_ciphertext_with_fixed_rotation_key(Ciphertext* ciphertext,
                                                                  FixedRotationKey* fixed_rotation_key) {
  OperationFrame frame(*this, "Rotate Ciphertext With Fixed Rotation Key");
  return rotate_with_fixed_key(*this, frame, ciphertext, fixed_rotation_key);
}

UnitCiphertext* CKKSEngine::conjugate_unit_ciphertext(UnitCiphertext* ciphertext, ConjugationKey* conjugation_key) {
  OperationFrame frame(*this, "Conjugate Unit Ciphertext");
  return conjugate_with_key(*this, frame, ciphertext, conjugation_key);
}

Ciphertext* CKKSEngine::conjugate_ciphertext(Ciphertext* ciphertext, ConjugationKey* conjugation_key) {
  OperationFrame frame(*this, "Conjugate Ciphertext");
  return conjugate_with_key(*this, frame, ciphertext, conjugation_key);
}

std::vector<Ciphertext*> CKKSEngine::batch_rotate_ciphertext_with_fixed_rotation_keys(
    Ciphertext* ciphertext, const std::vector<FixedRotationKey*>& fixed_rotation_keys) {
  OperationFrame frame(*this, "Batch Rotate Ciphertext With Fixed Rotation Keys");
  // All texts, keys and levels are checked before anything is prepared or converted.
  validate_text(frame.label, *ciphertext, {Code::TwoPolynomials});
  check_fixed_rotation_key_vector(frame.label, fixed_rotation_keys, {});
  check_level_against_fixed_rotation_keys(frame.label, *ciphertext, fixed_rotation_keys);
  frame.prepare({ciphertext});
  // Keys are prepared through the vector helper rather than through frame.prepare, which receives
  // only the ciphertext.
  prepare_fixed_rotation_key_vector(fixed_rotation_keys);
  Ciphertext* source = ready_for_key_switch(*this, ciphertext);
  // One decomposition per unit serves every key.
  std::vector<std::vector<std::unique_ptr<UnitCiphertext>>> units(fixed_rotation_keys.size());
  for (int u = 0; u < source->get_unit_count(); ++u) {
    UnitCiphertext* unit = source->get_unit(u);
    // Each unit is decomposed once, and that decomposition serves every key, rather than one
    // decomposition per key.
    DecomposedUnitCiphertext* decomposed = core->decompose_unit_ciphertext(unit);
    record_unit_temporary(decomposed);
    for (std::size_t k = 0; k < fixed_rotation_keys.size(); ++k) {
      // units[k] gathers unit u of result k, so each result keeps the input's unit order.
      units[k].push_back(owned(core->rotate_decomposed_unit_ciphertext(unit, decomposed, fixed_rotation_keys[k])));
    }
    // Moves to the core's next stream before the following unit.
    core->next_stream_index();
  }
  std::vector<std::unique_ptr<Ciphertext>> results;
  // One ciphertext per key, in the order of fixed_rotation_keys.
  for (auto& list : units) results.push_back(adopt_units(std::move(list)));
  return frame.finish(std::move(results));
}

// ---------------------------------------------------------------------------
// Ciphertexts with rotation keys
// ---------------------------------------------------------------------------

UnitCiphertext* CKKSEngine::rotate_unit_ciphertext_with_rotation_key(UnitCiphertext* ciphertext,
                                                                     RotationKey* rotation_key, int delta,
                                                                     bool use_slot_count) {
  OperationFrame frame(*this, "Rotate Unit Ciphertext With Rotation Key");
  return rotate_with_rotation_key(*this, frame, ciphertext, rotation_key, delta, use_slot_count);
}

Ciphertext* CKKSEngine::rotate_ciphertext_with_rotation_key(Ciphertext* ciphertext, RotationKey* rotation_key,
                                                            int delta) {
  OperationFrame frame(*this, "Rotate Ciphertext With Rotation Key");
  // The full-ciphertext form always reduces by the slot count.
  return rotate_with_rotation_key(*this, frame, ciphertext, rotation_key, delta, true);
}

// The unit form leaves the text and key checks to its callers, the engine's
// own transforms.
std::vector<UnitCiphertext*> CKKSEngine::batch_rotate_unit_ciphertext_with_rotation_key(
    UnitCiphertext* ciphertext, RotationKey* rotation_key, const std::vector<int>& deltas) {
  OperationFrame frame(*this, "Batch Rotate Unit Ciphertext With Rotation Key");
  // Without check_rotation_key_inputs, neither the text shape nor the key's compatibility or level
  // is checked before planning.
  return batch_rotate_with_rotation_key(*this, frame, ciphertext, rotation_key, deltas);
}

std::vector<Ciphertext*> CKKSEngine::batch_rotate_ciphertext_with_rotation_key(Ciphertext* ciphertext,
                                                                               RotationKey* rotation_key,
                                                                               const std::vector<int>& deltas) {
  OperationFrame frame(*this, "Batch Rotate Ciphertext With Rotation Key");
  // Checks run once here, before the shared batch code plans or prepares anything.
  check_rotation_key_inputs(*this, frame.label, ciphertext, rotation_key);
  return batch_rotate_with_rotation_key(*this, frame, ciphertext, rotation_key, deltas);
}

// ---------------------------------------------------------------------------
// Ciphertexts with the rotation contexts of bootstrap keys
// ---------------------------------------------------------------------------

RotationContext CKKSEngine::find_rotation_context_in_bootstrap_key(const std::string& label,
                                                                   BootstrapKey* bootstrap_key, int delta) {
  // Quotes "bootstrap key" in the error when the delta has no context.
  return find_context(label, bootstrap_key, delta, "bootstrap key");
}

RotationContext CKKSEngine::find_rotation_context_in_lossy_bootstrap_key(const std::string& label,
                                                                         LossyBootstrapKey* lossy_bootstrap_key,
                                                                         int delta) {
  return find_context(label, lossy_bootstrap_key, delta, "lossy bootstrap key");
}

RotationContext CKKSEngine::find_rotation_context_in_bootstrap_key_forward(const std::string& label,
                                                                           BootstrapKey* bootstrap_key, int delta) {
  // Forwards unchanged: same lookup, same error text.
  return find_rotation_context_in_bootstrap_key(label, bootstrap_key, delta);
}

RotationContext CKKSEngine::find_rotation_context_in_lossy_bootstrap_key_forward(const std::string& label,
                                                                                 LossyBootstrapKey* lossy_bootstrap_key,
                                                                                 int delta) {
  // Forwards unchanged to the lossy lookup.
  return find_rotation_context_in_lossy_bootstrap_key(label, lossy_bootstrap_key, delta);
}

UnitCiphertext* CKKSEngine::rotate_unit_ciphertext_with_bootstrap_key(UnitCiphertext* ciphertext,
                                                                      BootstrapKey* bootstrap_key, int delta,
                                                                      bool use_slot_count) {
  OperationFrame frame(*this, "Rotate Unit Ciphertext with Bootstrap Key");
  // The unit form lets the caller choose the modulus; the ciphertext form below fixes it to the
  // slot count.
  return rotate_with_context(*this, frame, ciphertext, bootstrap_key, delta, use_slot_count);
}

Ciphertext* CKKSEngine::rotate_ciphertext_with_bootstrap_key(Ciphertext* ciphertext, BootstrapKey* bootstrap_key,
                                                             int delta) {
  OperationFrame frame(*this, "Rotate Ciphertext with Bootstrap Key");
  // Passing true reduces delta by the slot count.
  return rotate_with_context(*this, frame, ciphertext, bootstrap_key, delta, true);
}

UnitCiphertext* CKKSEngine::rotate_unit_ciphertext_with_lossy_bootstrap_key(UnitCiphertext* ciphertext,
                                                                            LossyBootstrapKey* lossy_bootstrap_key,
                                                                            int delta, bool use_slot_count) {
  OperationFrame frame(*this, "Rotate Unit Ciphertext with Lossy Bootstrap Key");
  // Same path as the bootstrap-key rotation; only the context lookup differs.
  return rotate_with_context(*this, frame, ciphertext, lossy_bootstrap_key, delta, use_slot_count);
}

Ciphertext* CKKSEngine::rotate_ciphertext_with_lossy_bootstrap_key(Ciphertext* ciphertext,
                                                                   LossyBootstrapKey* lossy_bootstrap_key, int delta) {
  OperationFrame frame(*this, "Rotate Ciphertext with Lossy Bootstrap Key");
  return rotate_with_context(*this, frame, ciphertext, lossy_bootstrap_key, delta, true);
}

UnitCiphertext* CKKSEngine::rotate_unit_ciphertext_in_ntt_form_with_bootstrap_key(UnitCiphertext* ciphertext,
                                                                                  DecomposedUnitCiphertext* decomposed,
                                                                                  BootstrapKey* bootstrap_key,
                                                                                  int delta) {
  OperationFrame frame(*this, "Rotate Unit Ciphertext in NTT Form with Bootstrap Key");
  // The caller supplies the decomposition, typically shared across several rotations of this same
  // NTT-form unit.
  return rotate_in_ntt_form_with_context(*this, frame, ciphertext, decomposed, bootstrap_key, delta);
}

UnitCiphertext* CKKSEngine::rotate_unit_ciphertext_in_ntt_form_with_lossy_bootstrap_key(
    UnitCiphertext* ciphertext, DecomposedUnitCiphertext* decomposed, LossyBootstrapKey* lossy_bootstrap_key,
    int delta) {
  OperationFrame frame(*this, "Rotate Unit Ciphertext in NTT Form with Lossy Bootstrap Key");
  // Same as the bootstrap-key variant, with the lossy key's contexts.
  return rotate_in_ntt_form_with_context(*this, frame, ciphertext, decomposed, lossy_bootstrap_key, delta);
}

}  // namespace korvan::fhe
