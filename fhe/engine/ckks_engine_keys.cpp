// Key creation: secret, public and switching keys and the small bootstrap key.

#include <memory>
#include <vector>

#include "fhe/ckks/ckks_engine_core.h"
#include "fhe/data/conjugation_key.h"
#include "fhe/data/fixed_rotation_key.h"
#include "fhe/data/key_switching_key.h"
#include "fhe/data/public_key.h"
#include "fhe/data/relinearization_key.h"
#include "fhe/data/rotation_key.h"
#include "fhe/data/secret_key.h"
#include "fhe/data/small_bootstrap_key.h"
#include "fhe/engine/ckks_engine.h"
#include "fhe/engine/operation_frame.h"

namespace korvan::fhe {

namespace {

// The Hamming weight of the sparse secret that bootstrapping switches to.
constexpr int kSparseSecretWeight = 128;

// The checks of a key-switching key made from one secret key.
void check_switching_key_inputs(const CKKSEngine& engine, const std::string& label, const SecretKey* secret_key,
                                int level) {
  // Shared by the conjugation, relinearisation, fixed-rotation and rotation keys made from one
  // secret key. The checks run in a fixed order: compatibility first, then the target level
  // against the key, then the rule for the level of a switching key.
  engine.check_secret_key_compatible(label, *secret_key);
  // The key list holds only the secret key here. The individual variant below passes the public
  // key as well, so both inputs are compared with the target level.
  engine.check_target_level_with_keys(label, {secret_key}, level);
  engine.check_key_target_level(label, level);
}

// The checks of one party's share of a key-switching key.
void check_individual_key_inputs(const CKKSEngine& engine, const std::string& label, const SecretKey* secret_key,
                                 const PublicKey* public_key, int level) {
  // The public key is checked before the secret key. The standalone individual fixed-rotation key
  // checks them in the opposite order, so a pair with two bad keys reports a different first
  // failure there.
  engine.check_public_key_compatible(label, *public_key);
  engine.check_secret_key_compatible(label, *secret_key);
  // Multiparty support is checked only after both keys have passed their compatibility checks.
  engine.check_multiparty_supported(label);
  engine.check_target_level_with_keys(label, {secret_key, public_key}, level);
  engine.check_key_target_level(label, level);
}

}  // namespace

// Secret and public keys default to get_max_level(). Every switching key in this file defaults to
// get_default_key_level() instead.
SecretKey* CKKSEngine::create_secret_key_at_default_level() { return create_secret_key(get_max_level()); }

SecretKey* CKKSEngine::create_secret_key(int level) {
  OperationFrame frame(*this, "Create Secret Key");
  // No key is involved, so only the target level is checked and nothing is prepared before the
  // core call.
  check_target_level(frame.label, level);
  return frame.finish(core->create_secret_key(level));
}

// Forwards at get_max_level(), the same default as the random secret key.
SecretKey* CKKSEngine::create_custom_secret_key_at_default_level(const std::vector<std::int64_t>& coefficients) {
  return create_custom_secret_key(coefficients, get_max_level());
}

// Fewer than N coefficients are extended with zeros; the core reduces each
// one modulo every prime, so any int64 value is a valid coefficient.
SecretKey* CKKSEngine::create_custom_secret_key(const std::vector<std::int64_t>& coefficients, int level) {
  OperationFrame frame(*this, "Create Custom Secret Key");
  // The length is checked on the vector as given, before pad_long_vector extends it to
  // get_coeff_count() entries.
  check_secret_key_coefficients_length(frame.label, coefficients);
  check_target_level(frame.label, level);
  // The padded copy goes to the core, so the caller's vector is not changed.
  return frame.finish(
      core->create_custom_secret_key(core->pad_long_vector(coefficients, core->get_coeff_count()), level));
}

PublicKey* CKKSEngine::create_public_key_at_default_level(SecretKey* secret_key) {
  return create_public_key(secret_key, get_max_level());
}

// The public key is made at `level`, checked against the secret key's level. Compatibility is
// checked first.
PublicKey* CKKSEngine::create_public_key(SecretKey* secret_key, int level) {
  OperationFrame frame(*this, "Create Public Key");
  check_secret_key_compatible(frame.label, *secret_key);
  check_target_level_with_keys(frame.label, {secret_key}, level);
  // prepare runs only after every check, so a rejected call never prepares the secret key.
  frame.prepare({secret_key});
  return frame.finish(core->create_public_key(secret_key, level));
}

PublicKeyA* CKKSEngine::create_public_key_a_at_default_level() { return create_public_key_a(get_max_level()); }

// The A part is made without any secret, so only multiparty support and the level are checked, and
// there is nothing to prepare.
PublicKeyA* CKKSEngine::create_public_key_a(int level) {
  OperationFrame frame(*this, "Create Public Key A");
  check_multiparty_supported(frame.label);
  check_target_level(frame.label, level);
  return frame.finish(core->create_public_key_a(level));
}

PublicKeyB* CKKSEngine::create_public_key_b_at_default_level(SecretKey* secret_key, PublicKeyA* public_key_a) {
  return create_public_key_b(secret_key, public_key_a, get_max_level());
}

// One party's B part: its own secret key applied to a shared A part at `level`.
PublicKeyB* CKKSEngine::create_public_key_b(SecretKey* secret_key, PublicKeyA* public_key_a, int level) {
  OperationFrame frame(*this, "Create Public Key B");
  check_secret_key_compatible(frame.label, *secret_key);
  check_public_key_a_compatible(frame.label, *public_key_a);
  check_multiparty_supported(frame.label);
  check_target_level_with_keys(frame.label, {secret_key, public_key_a}, level);
  // Both inputs are prepared together, after all five checks.
  frame.prepare({secret_key, public_key_a});
  // The core takes the A part first and the secret key second, the reverse of this method's
  // parameters.
  return frame.finish(core->create_public_key_b(public_key_a, secret_key, level));
}

PublicKey* CKKSEngine::create_multiparty_public_key_at_default_level(const std::vector<PublicKeyB*>& public_key_bs,
                                                                     PublicKeyA* public_key_a) {
  return create_multiparty_public_key(public_key_bs, public_key_a, get_max_level());
}

// Joins every party's B part with the single A part they were made against into one public key.
PublicKey* CKKSEngine::create_multiparty_public_key(const std::vector<PublicKeyB*>& public_key_bs,
                                                    PublicKeyA* public_key_a, int level) {
  OperationFrame frame(*this, "Create Multiparty Public Key");
  // The B vector is checked as a whole before the A part. Its levels are then checked through a
  // separate helper from the A part's.
  check_public_key_b_vector(frame.label, public_key_bs);
  check_public_key_a_compatible(frame.label, *public_key_a);
  check_multiparty_supported(frame.label);
  check_target_level_with_public_key_bs(frame.label, public_key_bs, level);
  check_target_level_with_keys(frame.label, {public_key_a}, level);
  // The B parts are prepared through their own vector helper, and the A part through the frame.
  prepare_public_key_b_vector(public_key_bs);
  frame.prepare({public_key_a});
  return frame.finish(core->create_multiparty_public_key(public_key_bs, public_key_a, level));
}

ConjugationKey* CKKSEngine::create_conjugation_key_at_default_level(SecretKey* secret_key) {
  // Switching keys default to get_default_key_level(), not to the maximum level used by secret and
  // public keys.
  return create_conjugation_key(secret_key, get_default_key_level());
}

// Same checks and preparation as the relinearisation and rotation keys. Only the core call
// differs.
ConjugationKey* CKKSEngine::create_conjugation_key(SecretKey* secret_key, int level) {
  OperationFrame frame(*this, "Create Conjugation Key");
  check_switching_key_inputs(*this, frame.label, secret_key, level);
  frame.prepare({secret_key});
  return frame.finish(core->create_conjugation_key(secret_key, level));
}

ConjugationKey* CKKSEngine::create_individual_conjugation_key_at_default_level(SecretKey* secret_key,
                                                                               PublicKey* public_key) {
  return create_individual_conjugation_key(secret_key, public_key, get_default_key_level());
}

// One party's share of a conjugation key, made from its secret key and a public key. The result is
// meant for create_multiparty_conjugation_key.
ConjugationKey* CKKSEngine::create_individual_conjugation_key(SecretKey* secret_key, PublicKey* public_key, int level) {
  OperationFrame frame(*this, "Create Individual Conjugation Key");
  check_individual_key_inputs(*this, frame.label, secret_key, public_key, level);
  frame.prepare({secret_key, public_key});
  return frame.finish(core->create_individual_conjugation_key(secret_key, public_key, level));
}

ConjugationKey* CKKSEngine::create_multiparty_conjugation_key_at_default_level(
    const std::vector<ConjugationKey*>& individual_keys) {
  return create_multiparty_conjugation_key(individual_keys, get_default_key_level());
}

// Combines the individual shares into one conjugation key at `level`.
ConjugationKey* CKKSEngine::create_multiparty_conjugation_key(const std::vector<ConjugationKey*>& individual_keys,
                                                              int level) {
  OperationFrame frame(*this, "Create Multiparty Conjugation Key");
  // The vector check runs first. Then each share's level is compared with the target, and then the
  // switching-key level rule is applied.
  check_conjugation_key_vector(frame.label, individual_keys);
  check_multiparty_supported(frame.label);
  check_target_level_with_conjugation_keys(frame.label, individual_keys, level);
  check_key_target_level(frame.label, level);
  // Every share is prepared before the core reads them.
  prepare_conjugation_key_vector(individual_keys);
  return frame.finish(core->create_multiparty_conjugation_key(individual_keys, level));
}

RelinearizationKey* CKKSEngine::create_relinearization_key_at_default_level(SecretKey* secret_key) {
  return create_relinearization_key(secret_key, get_default_key_level());
}

// A secret-key-only switching key, checked and prepared exactly like the conjugation key.
RelinearizationKey* CKKSEngine::create_relinearization_key(SecretKey* secret_key, int level) {
  OperationFrame frame(*this, "Create Relinearization Key");
  check_switching_key_inputs(*this, frame.label, secret_key, level);
  frame.prepare({secret_key});
  return frame.finish(core->create_relinearization_key(secret_key, level));
}

RelinearizationKey* CKKSEngine::create_individual_relinearization_key_at_default_level(SecretKey* secret_key,
                                                                                       PublicKey* public_key) {
  return create_individual_relinearization_key(secret_key, public_key, get_default_key_level());
}

// One party's relinearisation share. It goes through the same checks as the other individual
// shares.
RelinearizationKey* CKKSEngine::create_individual_relinearization_key(SecretKey* secret_key, PublicKey* public_key,
                                                                      int level) {
  OperationFrame frame(*this, "Create Individual Relinearization Key");
  check_individual_key_inputs(*this, frame.label, secret_key, public_key, level);
  frame.prepare({secret_key, public_key});
  return frame.finish(core->create_individual_relinearization_key(secret_key, public_key, level));
}

RelinearizationKey* CKKSEngine::create_multiparty_relinearization_key_at_default_level(
    const std::vector<RelinearizationKey*>& individual_keys) {
  return create_multiparty_relinearization_key(individual_keys, get_default_key_level());
}

// The shares must pass the vector check and the level check against `level` before they are
// prepared and combined.
RelinearizationKey* CKKSEngine::create_multiparty_relinearization_key(
    const std::vector<RelinearizationKey*>& individual_keys, int level) {
  OperationFrame frame(*this, "Create Multiparty Relinearization Key");
  check_relinearization_key_vector(frame.label, individual_keys);
  check_multiparty_supported(frame.label);
  check_target_level_with_relinearization_keys(frame.label, individual_keys, level);
  check_key_target_level(frame.label, level);
  prepare_relinearization_key_vector(individual_keys);
  return frame.finish(core->create_multiparty_relinearization_key(individual_keys, level));
}

FixedRotationKey* CKKSEngine::create_fixed_rotation_key_at_default_level(SecretKey* secret_key, int delta) {
  return create_fixed_rotation_key(secret_key, delta, get_default_key_level());
}

// Always normalises the delta with use_slot_count set to true.
FixedRotationKey* CKKSEngine::create_fixed_rotation_key(SecretKey* secret_key, int delta, int level) {
  return create_fixed_rotation_key_impl(secret_key, delta, level, true);
}

// The delta is normalised only at the core call, after the checks and preparation. Any int delta
// reaches normalize_rotation_delta, and use_slot_count is passed through to it unchanged.
FixedRotationKey* CKKSEngine::create_fixed_rotation_key_impl(SecretKey* secret_key, int delta, int level,
                                                             bool use_slot_count) {
  OperationFrame frame(*this, "Create Fixed Rotation Key");
  check_switching_key_inputs(*this, frame.label, secret_key, level);
  frame.prepare({secret_key});
  return frame.finish(
      core->create_fixed_rotation_key(secret_key, level, normalize_rotation_delta(delta, use_slot_count)));
}

FixedRotationKey* CKKSEngine::create_individual_fixed_rotation_key_at_default_level(SecretKey* secret_key,
                                                                                    PublicKey* public_key, int delta) {
  return create_individual_fixed_rotation_key(secret_key, public_key, delta, get_default_key_level());
}

// Unlike the other individual keys, the secret key is checked first.
FixedRotationKey* CKKSEngine::create_individual_fixed_rotation_key(SecretKey* secret_key, PublicKey* public_key,
                                                                   int delta, int level) {
  OperationFrame frame(*this, "Create Individual Fixed Rotation Key");
  // The checks match check_individual_key_inputs, except that the secret key goes first.
  check_secret_key_compatible(frame.label, *secret_key);
  check_public_key_compatible(frame.label, *public_key);
  check_multiparty_supported(frame.label);
  check_target_level_with_keys(frame.label, {secret_key, public_key}, level);
  check_key_target_level(frame.label, level);
  frame.prepare({secret_key, public_key});
  // Normalised with use_slot_count true, as in create_fixed_rotation_key.
  return frame.finish(
      core->create_individual_fixed_rotation_key(secret_key, public_key, level, normalize_rotation_delta(delta, true)));
}

FixedRotationKey* CKKSEngine::create_multiparty_fixed_rotation_key_at_default_level(
    const std::vector<FixedRotationKey*>& individual_keys) {
  return create_multiparty_fixed_rotation_key(individual_keys, get_default_key_level());
}

// The combined key carries the one rotation of its shares.
FixedRotationKey* CKKSEngine::create_multiparty_fixed_rotation_key(
    const std::vector<FixedRotationKey*>& individual_keys, int level) {
  OperationFrame frame(*this, "Create Multiparty Fixed Rotation Key");
  // SameDelta makes the vector check reject shares made for different deltas.
  check_fixed_rotation_key_vector(frame.label, individual_keys, {TextCheck::SameDelta});
  check_multiparty_supported(frame.label);
  check_target_level_with_fixed_rotation_keys(frame.label, individual_keys, level);
  check_key_target_level(frame.label, level);
  prepare_fixed_rotation_key_vector(individual_keys);
  return frame.finish(core->create_multiparty_fixed_rotation_key(individual_keys, level));
}

RotationKey* CKKSEngine::create_rotation_key_at_default_level(SecretKey* secret_key) {
  return create_rotation_key(secret_key, get_default_key_level());
}

// The rotation key takes no delta, unlike the fixed rotation key.
RotationKey* CKKSEngine::create_rotation_key(SecretKey* secret_key, int level) {
  OperationFrame frame(*this, "Create Rotation Key");
  check_switching_key_inputs(*this, frame.label, secret_key, level);
  frame.prepare({secret_key});
  return frame.finish(core->create_rotation_key(secret_key, level));
}

RotationKey* CKKSEngine::create_individual_rotation_key_at_default_level(SecretKey* secret_key, PublicKey* public_key) {
  return create_individual_rotation_key(secret_key, public_key, get_default_key_level());
}

// One party's rotation-key share. It has the same input rules as the other individual shares.
RotationKey* CKKSEngine::create_individual_rotation_key(SecretKey* secret_key, PublicKey* public_key, int level) {
  OperationFrame frame(*this, "Create Individual Rotation Key");
  check_individual_key_inputs(*this, frame.label, secret_key, public_key, level);
  frame.prepare({secret_key, public_key});
  return frame.finish(core->create_individual_rotation_key(secret_key, public_key, level));
}

RotationKey* CKKSEngine::create_multiparty_rotation_key_at_default_level(
    const std::vector<RotationKey*>& individual_keys) {
  return create_multiparty_rotation_key(individual_keys, get_default_key_level());
}

// Combines rotation-key shares. It follows the same check, prepare and combine order as the other
// multiparty keys.
RotationKey* CKKSEngine::create_multiparty_rotation_key(const std::vector<RotationKey*>& individual_keys, int level) {
  OperationFrame frame(*this, "Create Multiparty Rotation Key");
  check_rotation_key_vector(frame.label, individual_keys);
  check_multiparty_supported(frame.label);
  check_target_level_with_rotation_keys(frame.label, individual_keys, level);
  check_key_target_level(frame.label, level);
  prepare_rotation_key_vector(individual_keys);
  return frame.finish(core->create_multiparty_rotation_key(individual_keys, level));
}

// Switching keys to a sparse secret at level 0 and back at the default key
// level; the sparse secret never leaves the operation.
SmallBootstrapKey* CKKSEngine::create_small_bootstrap_key(SecretKey* secret_key) {
  OperationFrame frame(*this, "Create Small Bootstrap Key");
  // Bootstrap support is checked before any key is examined.
  check_bootstrap_supported(frame.label);
  check_secret_key_compatible(frame.label, *secret_key);
  // Only the default key level is checked against the secret key. The key into the sparse secret
  // is made at level 0.
  check_target_level_with_keys(frame.label, {secret_key}, get_default_key_level());
  frame.prepare({secret_key});
  // The sparse secret is owned here and is destroyed when the function leaves, normally or by an
  // exception. Only the switching keys made from it survive.
  const std::unique_ptr<SecretKey> sparse(create_sparse_secret_key());
  // From the caller's secret to the sparse one, made at level 0.
  std::unique_ptr<KeySwitchingKey> to_sparse(core->create_key_switching_key(secret_key, sparse.get(), 0));
  // From the sparse secret back to the caller's secret, at the default key level.
  std::unique_ptr<KeySwitchingKey> from_sparse(
      core->create_key_switching_key(sparse.get(), secret_key, get_default_key_level()));
  // The frame finishes with no result. The bootstrap key is assembled only after it.
  frame.finish();
  // If the SmallBootstrapKey cannot be made, the two unique_ptrs still hold the switching keys and
  // free them.
  auto key = std::make_unique<SmallBootstrapKey>(to_sparse.get(), from_sparse.get());
  // The release calls come only after the bootstrap key exists, so ownership of each switching key
  // is never held by nothing.
  to_sparse.release();
  from_sparse.release();
  return key.release();
}

// The sparse secret has kSparseSecretWeight (128) nonzero coefficients and is made at
// get_max_level(), whatever level the caller's secret has.
SecretKey* CKKSEngine::create_sparse_secret_key() {
  std::unique_ptr<SecretKey> sparse(core->create_sparse_secret_key(kSparseSecretWeight, get_max_level()));
  // The core is synchronised before the key is handed to the caller.
  core->synchronize();
  return sparse.release();
}

}  // namespace korvan::fhe
