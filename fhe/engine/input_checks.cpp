/*
 * Implements the engine's input checks against the parameter record held by InputChecks. Each
 * check either returns or throws std::runtime_error whose text begins with the operation label.
 * Compatibility compares four parameter fields of a data object, and wrapper keys are judged
 * through the switching keys they hold. Level rules compare back-end indices mapped to main
 * indices, where a larger index is a lower level. The target-level checks range-check a level
 * first, then walk a key list through one shared template.
 */
#include "fhe/engine/input_checks.h"

#include <stdexcept>

#include "fhe/ckks/text_utilities.h"
#include "fhe/data/bootstrap_key.h"
#include "fhe/data/conjugation_key.h"
#include "fhe/data/fixed_rotation_key.h"
#include "fhe/data/key_switching_key.h"
#include "fhe/data/linear_transform_plan.h"
#include "fhe/data/lossy_bootstrap_key.h"
#include "fhe/data/public_key.h"
#include "fhe/data/relinearization_key.h"
#include "fhe/data/rotation_key.h"
#include "fhe/data/secret_key.h"
#include "fhe/data/small_bootstrap_key.h"
#include "fhe/engine/operation_label.h"

namespace korvan::fhe {

namespace {

// Marked noreturn so callers need no return path after a failed test; label_message joins the
// label and the reason into the thrown text.
[[noreturn]] void fail(const std::string& label, std::string_view reason) {
  throw std::runtime_error(label_message(label, reason));
}

// Shared by the single-key compatibility checks: it tests one data object and fails with the
// caller's reason, so each key type keeps its own message.
void check_compatible(const InputChecks& checks, const std::string& label, const DataInterface& data,
                      std::string_view reason) {
  if (!checks.is_compatible_with_engine(data)) fail(label, reason);
}

// "<label>: the level of the input <type> is greater than that of <tail>"
[[noreturn]] void fail_key_level(const std::string& label, const TextInterface& text, const std::string& tail) {
  // The tail carries its own final period, as in "<label>: the level of the input <type> is
  // greater than that of the input secret key." for a secret key.
  throw std::runtime_error(label + ": the level of the input " + text.get_type_name() + " is greater than that of " +
                           tail);
}

}  // namespace

bool InputChecks::is_compatible_with_engine(const DataInterface& data) const {
  // All four fields must match, and a mismatch in any one, such as the log slot count, rejects the
  // data. The data stores its preset as a byte, so the parameter's preset is cast to std::uint8_t
  // before the comparison.
  return data.get_scheme_preset() == static_cast<std::uint8_t>(parameters.get_scheme_preset()) &&
         data.get_log_slot_count() == parameters.get_log_slot_count() &&
         data.get_log_coefficient_count() == parameters.get_log_coeff_count() &&
         data.get_special_prime_count() == parameters.get_special_prime_count();
}

bool InputChecks::is_key_level_sufficient(const DataInterface& text, const Data& key) const {
  // A power-of-two-modulus key lives at the NTT form of its level's wide
  // index, past the main index of a text of the same level: compare the
  // main indices (elsewhere each index is its own).
  const int text_index = parameters.main_index(text.get_backend_index());
  // Both sides go through main_index so that a key stored at another index form of the same level
  // maps to a number comparable with the text's.
  const int key_index = parameters.main_index(key.get_backend_index());
  // A larger index is a lower level, so text index 3 with key index 2 passes. Text index 1 with
  // key index 2 falls through to the one exception below, which passes only for a switching key
  // paired with a text on the extra top level.
  if (text_index >= key_index) return true;
  // Switching keys never live on the extra top level; texts there use the
  // keys of the level below.
  return key.get_type() == DataType::KeySwitchingKey && parameters.has_one_more_level() && text_index == 0 &&
         key_index == parameters.level_to_index(parameters.get_computed_max_level() - 1);
}

bool InputChecks::has_small_bootstrap_key_levels(const SmallBootstrapKey& key) const {
  // Raw back-end indices are compared here, not main indices, against the indices the parameters
  // give key level 0 and the default key level.
  return key.get_to_sparse_key()->get_backend_index() == parameters.key_index_of_level(0) &&
         key.get_from_sparse_key()->get_backend_index() ==
             parameters.key_index_of_level(parameters.get_default_key_level());
}

void InputChecks::check_bootstrap_supported(const std::string& label) const {
  // Capability checks read only the parameters, not any input.
  if (!parameters.supports_bootstrap()) fail(label, "this engine does not support the bootstrap operation.");
}

void InputChecks::check_multiparty_supported(const std::string& label) const {
  if (!parameters.supports_multiparty()) fail(label, "this engine does not support multiparty operations.");
}

void InputChecks::check_secret_key_compatible(const std::string& label, const SecretKey& key) const {
  // Plain keys are tested directly; the wrapper keys below test the switching key returned by
  // get_key, so only that inner object's fields decide.
  check_compatible(*this, label, key, "the input secret key is not compatible with this engine.");
}

void InputChecks::check_public_key_compatible(const std::string& label, const PublicKey& key) const {
  check_compatible(*this, label, key, "the input public key is not compatible with this engine.");
}

void InputChecks::check_public_key_a_compatible(const std::string& label, const PublicKeyA& key) const {
  check_compatible(*this, label, key, "the input public key a is not compatible with this engine.");
}

void InputChecks::check_fixed_rotation_key_compatible(const std::string& label, const FixedRotationKey& key) const {
  check_compatible(*this, label, *key.get_key(), "the input fixed rotation key is not compatible with this engine.");
}

void InputChecks::check_conjugation_key_compatible(const std::string& label, const ConjugationKey& key) const {
  check_compatible(*this, label, *key.get_key(), "the input conjugation key is not compatible with this engine.");
}

void InputChecks::check_relinearization_key_compatible(const std::string& label,
                                                       const RelinearizationKey& key) const {
  check_compatible(*this, label, *key.get_key(),
                   "the input relinearization key is not compatible with this engine.");
}

void InputChecks::check_rotation_key_compatible(const std::string& label, const RotationKey& key) const {
  // Each fixed rotation key inside is tested in order, and the first incompatible one throws; a
  // rotation key holding none passes.
  for (const FixedRotationKey* fixed : key.get_keys()) {
    check_compatible(*this, label, *fixed->get_key(), "the input rotation key is not compatible with this engine.");
  }
}

void InputChecks::check_small_bootstrap_key_compatible(const std::string& label, const SmallBootstrapKey& key) const {
  constexpr std::string_view reason = "the input small bootstrap key is not compatible with this engine.";
  // Both switching keys are tested for compatibility before their placement. All three tests share
  // one reason, so the message does not tell which of them failed.
  check_compatible(*this, label, *key.get_to_sparse_key(), reason);
  check_compatible(*this, label, *key.get_from_sparse_key(), reason);
  if (!has_small_bootstrap_key_levels(key)) fail(label, reason);
}

bool InputChecks::is_bootstrap_key_compatible(const BootstrapKeyBase& key) const {
  // Returns false instead of throwing so the bootstrap and lossy checks can share it with their
  // own messages. Rotation keys come first, then every diagonal of both plan lists, then the small
  // key; the first mismatch ends the walk.
  for (const auto& [delta, entry] : key.get_rotation_keys()) {
    if (!is_compatible_with_engine(*entry.first->get_key())) return false;
  }
  // Iterating over the addresses of the two plan lists lets a single loop nest walk both of them.
  for (const auto* plans : {&key.get_coefficients_to_slots_plans(), &key.get_slots_to_coefficients_plans()}) {
    for (const LinearTransformPlan* plan : *plans) {
      for (const auto& [giant, row] : plan->get_diagonals()) {
        for (const auto& [baby, diagonal] : row) {
          if (!is_compatible_with_engine(*diagonal)) return false;
        }
      }
    }
  }
  // The small key is dereferenced without a null test, so a bootstrap key must hold one.
  const SmallBootstrapKey& small = *key.get_small_key();
  return is_compatible_with_engine(*small.get_to_sparse_key()) &&
         is_compatible_with_engine(*small.get_from_sparse_key()) && has_small_bootstrap_key_levels(small);
}

void InputChecks::check_bootstrap_key_compatible(const std::string& label, const BootstrapKey& key) const {
  if (!is_bootstrap_key_compatible(key)) fail(label, "the input bootstrap key is not compatible with this engine.");
}

void InputChecks::check_lossy_bootstrap_key_compatible(const std::string& label,
                                                       const LossyBootstrapKey& key) const {
  if (!is_bootstrap_key_compatible(key)) {
    fail(label, "the input lossy bootstrap key is not compatible with this engine.");
  }
}

void InputChecks::check_conjugation_key_level(const std::string& label, const ConjugationKey& key,
                                              int min_level) const {
  // Compatibility comes first, so a foreign key is reported as incompatible even when its level is
  // also too low.
  check_conjugation_key_compatible(label, key);
  // The key's own level is compared with the minimum: min_level 5 with a key at level 4 fails,
  // while an equal level passes.
  if (key.get_level() < min_level) fail(label, "the level of the input conjugation key is too low.");
}

void InputChecks::check_relinearization_key_level(const std::string& label, const RelinearizationKey& key,
                                                  int min_level) const {
  check_relinearization_key_compatible(label, key);
  if (key.get_level() < min_level) fail(label, "the level of the input relinearization key is too low.");
}

void InputChecks::check_rotation_key_level(const std::string& label, const RotationKey& key, int min_level) const {
  check_rotation_key_compatible(label, key);
  if (key.get_level() < min_level) fail(label, "the level of the input rotation key is too low.");
}

void InputChecks::check_target_level(const std::string& label, int level) const {
  // For example, with a max level of 10, levels 0 through 10 pass and both -1 and 11 fail.
  if (level < 0 || level > parameters.get_max_level()) {
    fail(label, "the target level cannot be reached with the current engine parameters.");
  }
}

void InputChecks::check_key_target_level(const std::string& label, int level) const {
  // Uses the default key level as the ceiling instead of the max level.
  if (level < 0 || level > parameters.get_default_key_level()) {
    fail(label, "the target level cannot be reached with the current engine parameters.");
  }
}

void InputChecks::check_level_down_target(const std::string& label, int target, int current_level) const {
  // The target may only lower the level: a target equal to the current level passes, while one
  // above it or below zero fails.
  if (target < 0 || target > current_level) fail(label, "the target level cannot be reached.");
}

namespace {

// Every key's level against the target; `level_of` reads the level a key states.
template <class Keys, class LevelOf>
void check_key_levels(const std::string& label, const Keys& keys, int level, LevelOf level_of) {
  // Each key's stated level must reach the target, and the first key below it throws. An empty
  // list passes, after the caller's range check.
  for (const auto* key : keys) {
    if (level_of(*key) < level) fail(label, "the target level cannot be reached with the provided keys.");
  }
}

}  // namespace

void InputChecks::check_target_level_with_keys(const std::string& label, std::initializer_list<const Data*> keys,
                                               int level) const {
  // The range check runs first, so an out-of-range level reports the parameter message rather than
  // the key message.
  check_target_level(label, level);
  // Each lambda adapts one key type's level getter to the shared template.
  check_key_levels(label, keys, level, [](const Data& key) { return int{key.get_level()}; });
}

void InputChecks::check_target_level_with_public_key_bs(const std::string& label,
                                                        const std::vector<PublicKeyB*>& keys, int level) const {
  check_target_level(label, level);
  check_key_levels(label, keys, level, [](const PublicKeyB& key) { return int{key.get_level()}; });
}

void InputChecks::check_target_level_with_relinearization_keys(const std::string& label,
                                                               const std::vector<RelinearizationKey*>& keys,
                                                               int level) const {
  check_target_level(label, level);
  check_key_levels(label, keys, level, [](const RelinearizationKey& key) { return key.get_level(); });
}

void InputChecks::check_target_level_with_conjugation_keys(const std::string& label,
                                                           const std::vector<ConjugationKey*>& keys,
                                                           int level) const {
  check_target_level(label, level);
  check_key_levels(label, keys, level, [](const ConjugationKey& key) { return key.get_level(); });
}

void InputChecks::check_target_level_with_fixed_rotation_keys(const std::string& label,
                                                              const std::vector<FixedRotationKey*>& keys,
                                                              int level) const {
  check_target_level(label, level);
  check_key_levels(label, keys, level, [](const FixedRotationKey& key) { return key.get_level(); });
}

void InputChecks::check_target_level_with_rotation_keys(const std::string& label,
                                                        const std::vector<RotationKey*>& keys, int level) const {
  check_target_level(label, level);
  check_key_levels(label, keys, level, [](const RotationKey& key) { return key.get_level(); });
}

void InputChecks::check_depth_for_target_level(const std::string& label, const TextInterface& text,
                                               int level) const {
  check_target_level(label, level);
  // A text below the target fails: a target of 4 with a text at level 3 throws, while a text at
  // level 4 passes.
  if (text.get_level() < level) {
    throw std::runtime_error(label + ": the level of the input " + text.get_type_name() +
                             " is less than the target level.");
  }
}

void InputChecks::check_key_multiparty_state(const std::string& label, const TextInterface& text,
                                             const Data& key) const {
  // Only the multiparty flag is compared, so a multiparty text with a single-party key fails, and
  // the reverse fails too.
  if (is_multiparty(text.get_flags()) != is_multiparty(key.get_flags())) {
    fail(label, "the multiparty state of the inputs does not match.");
  }
}

void InputChecks::check_level_against_secret_key(const std::string& label, const TextInterface& text,
                                                 const SecretKey& key) const {
  // Secret and public keys get the level test only; the multiparty match is applied only to
  // switching keys below.
  if (!is_key_level_sufficient(text, key)) fail_key_level(label, text, "the input secret key.");
}

void InputChecks::check_level_against_public_key(const std::string& label, const TextInterface& text,
                                                 const PublicKey& key) const {
  if (!is_key_level_sufficient(text, key)) fail_key_level(label, text, "the input public key.");
}

void InputChecks::check_level_against_relinearization_key(const std::string& label, const TextInterface& text,
                                                          const RelinearizationKey& key, bool allowance) const {
  const KeySwitchingKey& switching_key = *key.get_key();
  // With allowance, a text exactly one level above the switching key also passes; for example, a
  // text at level 6 passes with a key at level 5, but a text at level 7 still needs the index
  // rule.
  const bool one_above = allowance && text.get_level() == switching_key.get_level() + 1;
  if (!is_key_level_sufficient(text, switching_key) && !one_above) {
    fail_key_level(label, text, "the input relinearization key.");
  }
  // The multiparty match runs after the level test, so a level failure is the one reported.
  check_key_multiparty_state(label, text, switching_key);
}

void InputChecks::check_level_against_fixed_rotation_key(const std::string& label, const TextInterface& text,
                                                         const FixedRotationKey& key) const {
  if (!is_key_level_sufficient(text, *key.get_key())) fail_key_level(label, text, "the input fixed rotation key.");
  check_key_multiparty_state(label, text, *key.get_key());
}

void InputChecks::check_level_against_fixed_rotation_keys(const std::string& label, const TextInterface& text,
                                                          const std::vector<FixedRotationKey*>& keys) const {
  // An empty vector is refused outright instead of passing through an empty loop.
  if (keys.empty()) fail(label, "the input fixed rotation key vector is empty.");
  const int count = static_cast<int>(keys.size());
  for (int i = 0; i < count; ++i) {
    // The loop counts with an int so that append_ordinal gets the position and the total, and the
    // message can name which key failed.
    const KeySwitchingKey& switching_key = *keys[static_cast<std::size_t>(i)]->get_key();
    if (!is_key_level_sufficient(text, switching_key)) {
      fail_key_level(label, text, append_ordinal("the", count, i) + " input fixed rotation key.");
    }
    check_key_multiparty_state(label, text, switching_key);
  }
}

void InputChecks::check_level_against_rotation_key(const std::string& label, const TextInterface& text,
                                                   const RotationKey& key) const {
  // Each fixed rotation key inside gets the level test and then the multiparty test before the
  // next one is visited; an empty rotation key passes.
  for (const FixedRotationKey* fixed : key.get_keys()) {
    if (!is_key_level_sufficient(text, *fixed->get_key())) fail_key_level(label, text, "the input rotation key.");
    check_key_multiparty_state(label, text, *fixed->get_key());
  }
}

void InputChecks::check_level_against_conjugation_key(const std::string& label, const TextInterface& text,
                                                      const ConjugationKey& key) const {
  if (!is_key_level_sufficient(text, *key.get_key())) fail_key_level(label, text, "the input conjugation key.");
  check_key_multiparty_state(label, text, *key.get_key());
}

}  // namespace korvan::fhe
