/*
 * Exercises the CKKS engine's key-creation calls on small configurations, once for each engine
 * mode. A parameterized fixture builds one engine per mode. The tests make secret, public and
 * switching keys, custom secret keys, multiparty shares and a small bootstrap key. They check each
 * key's level and stored rotation delta, check custom coefficients residue by residue, and check
 * that texts encrypted under the new keys decrypt within tolerance. Refusals are tabled as call
 * and expected-message pairs, and most tests end by checking that the engine is left with nothing
 * pending.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "fhe/data/conjugation_key.h"
#include "fhe/data/fixed_rotation_key.h"
#include "fhe/data/key_switching_key.h"
#include "fhe/data/public_key.h"
#include "fhe/data/relinearization_key.h"
#include "fhe/data/rotation_key.h"
#include "fhe/data/secret_key.h"
#include "fhe/data/small_bootstrap_key.h"
#include "tests/ckks/key_reference.h"
#include "tests/engine/small_engine.h"

namespace korvan::fhe {
namespace {

using testing::message_of;
using testing::test_values;

// The engine is built from the mode parameter, so every test body here runs once for each mode
// that every_mode lists.
class KeysTest : public testing::ModeTest {
 protected:
  KeysTest() : engine(testing::small_config(GetParam())) {}

  CKKSEngine engine;
};

// Each generated case is named through mode_name, so a failure report shows which mode it came
// from.
INSTANTIATE_TEST_SUITE_P(Modes, KeysTest, testing::every_mode(),
                         testing::mode_name);

// The default-level forms use the max level for secret and public keys and
// the default key level (one lower here) for switching keys; the keys work
// where they were made.
TEST_P(KeysTest, KeysAreMadeAtTheGivenOrDefaultLevel) {
  const int max = engine.get_max_level();
  const int key_level = engine.get_default_key_level();
  // ASSERT rather than EXPECT, because the switching-key expectations below compare against
  // key_level and are only meaningful when it sits one below the max level.
  ASSERT_EQ(key_level, max - 1);
  // The create calls return raw pointers that the caller owns; wrapping them at once frees every
  // key even when a later expectation fails.
  std::unique_ptr<SecretKey> sk(engine.create_secret_key_at_default_level());
  std::unique_ptr<SecretKey> sk0(engine.create_secret_key(0));
  std::unique_ptr<PublicKey> pk(engine.create_public_key_at_default_level(sk.get()));
  std::unique_ptr<PublicKey> pk1(engine.create_public_key(sk.get(), 1));
  EXPECT_EQ(sk->get_level(), max);
  EXPECT_EQ(sk0->get_level(), 0);
  EXPECT_EQ(pk->get_level(), max);
  EXPECT_EQ(pk1->get_level(), 1);

  std::unique_ptr<RelinearizationKey> relin(engine.create_relinearization_key_at_default_level(sk.get()));
  std::unique_ptr<ConjugationKey> conj(engine.create_conjugation_key(sk.get(), 0));
  std::unique_ptr<FixedRotationKey> fixed(engine.create_fixed_rotation_key_at_default_level(sk.get(), 3));
  std::unique_ptr<RotationKey> rotation(engine.create_rotation_key(sk.get(), 0));
  EXPECT_EQ(relin->get_level(), key_level);
  EXPECT_EQ(conj->get_level(), 0);
  EXPECT_EQ(fixed->get_level(), key_level);
  EXPECT_EQ(fixed->get_delta(), 3);
  EXPECT_EQ(rotation->get_level(), 0);
  // A rotation key holds a collection of keys, and making one at level 0 must fill it with at
  // least one entry.
  EXPECT_FALSE(rotation->get_keys().empty());

  // A public key made at level 1 encrypts there, under its secret key.
  const std::vector<double> values = test_values(5);
  // The ciphertext is made under pk1 at level 1 but decrypted with sk, which was made at the max
  // level, so this also shows a max-level secret key decrypting a lower-level text.
  std::unique_ptr<Ciphertext> ct(engine.encrypt_double_vector(values, pk1.get(), 1));
  EXPECT_LT(testing::max_error(engine.decrypt_to_double_vector(ct.get(), sk.get()), values), testing::kSlotTolerance);
  // Shared helper check that the key and encryption calls above left the engine with nothing
  // pending.
  testing::expect_nothing_pending(engine);
}

// Any delta is stored as its remainder modulo the slot count (8 here).
TEST_P(KeysTest, FixedRotationDeltasAreReduced) {
  std::unique_ptr<SecretKey> sk(engine.create_secret_key(0));
  const int slots = engine.get_slot_count();
  // Each pair is {given delta, stored delta}; with 8 slots these are -1 to 7, 8 to 0, 11 to 3 and
  // -10 to 6, covering negatives, exact multiples and values past one turn.
  const std::pair<int, int> rows[] = {{-1, slots - 1}, {slots, 0}, {slots + 3, 3}, {-slots - 2, slots - 2}};
  for (const auto& [delta, stored] : rows) {
    std::unique_ptr<FixedRotationKey> key(engine.create_fixed_rotation_key(sk.get(), delta, 0));
    EXPECT_EQ(key->get_delta(), stored) << "delta " << delta;
  }
  // The bootstrap keys' form reduces modulo N/2 instead.
  std::unique_ptr<FixedRotationKey> wide(engine.create_fixed_rotation_key_impl(sk.get(), -1, 0, false));
  // The impl form with its last argument false maps -1 to N/2 - 1, where N is the core's
  // coefficient count, not to slots - 1 as the public form does.
  EXPECT_EQ(wide->get_delta(), engine.get_core().get_coeff_count() / 2 - 1);
}

// Custom coefficients of any int64 value are reduced modulo every prime;
// missing coefficients are 0. Compared limb by limb with 128-bit remainders.
TEST_P(KeysTest, CustomSecretKeysReduceEveryCoefficient) {
  // The int64 extremes, -1, -3 and a value above 2^61 exercise negative inputs and magnitudes that
  // need full reduction, and the short list leaves every later coefficient to default to 0.
  const std::vector<std::int64_t> coefficients = {std::numeric_limits<std::int64_t>::min(),
                                                  std::numeric_limits<std::int64_t>::max(),
                                                  -1,
                                                  1,
                                                  0,
                                                  -3,
                                                  (std::int64_t{1} << 61) + 5};
  // Level 0 goes through the explicit-level form and the max level through the default-level form;
  // the ASSERT below confirms the default form lands on the max level.
  for (int level : {0, engine.get_max_level()}) {
    std::unique_ptr<SecretKey> sk(level == 0 ? engine.create_custom_secret_key(coefficients, 0)
                                             : engine.create_custom_secret_key_at_default_level(coefficients));
    ASSERT_EQ(sk->get_level(), level);
    CKKSEngineCore& core = engine.get_core();
    const int index = sk->get_backend_index();
    // Reads the residues of the key's first polynomial for each of its limbs, so the outer loop
    // walks primes and the inner loop walks coefficients.
    const testing::Limbs limbs = testing::coefficient_limbs(core, testing::current_polynomial(*sk, 0), index, sk->get_limb_count());
    const std::vector<std::uint64_t> q = testing::moduli_of(core, index);
    for (std::size_t l = 0; l < limbs.size(); ++l) {
      for (std::size_t j = 0; j < limbs[l].size(); ++j) {
        // Coefficient j is expected as its remainder modulo prime q[l] from mod_of, and every
        // index past the given list is expected to be 0.
        const std::int64_t expected = j < coefficients.size() ? testing::mod_of(coefficients[j], q[l]) : 0;
        // ASSERT stops at the first mismatching word, so a bad reduction reports one precise
        // position instead of thousands of failures.
        ASSERT_EQ(limbs[l][j], expected) << "level " << level << " limb " << l << " coefficient " << j;
      }
    }
  }

  // A ternary key given by the caller works like a sampled one.
  std::vector<std::int64_t> ternary(static_cast<std::size_t>(engine.get_core().get_coeff_count()));
  // j % 3 - 1 cycles through -1, 0, 1 across all N coefficients, giving a full-length key whose
  // entries are all ternary.
  for (std::size_t j = 0; j < ternary.size(); ++j) ternary[j] = static_cast<std::int64_t>(j % 3) - 1;
  std::unique_ptr<SecretKey> sk(engine.create_custom_secret_key_at_default_level(ternary));
  std::unique_ptr<PublicKey> pk(engine.create_public_key_at_default_level(sk.get()));
  const std::vector<double> values = test_values(8);
  std::unique_ptr<Ciphertext> ct(engine.encrypt_double_vector_at_default_level(values, pk.get()));
  // The key pair made from the caller's coefficients must round-trip eight values within the same
  // tolerance as a sampled key.
  EXPECT_LT(testing::max_error(engine.decrypt_to_double_vector(ct.get(), sk.get()), values), testing::kSlotTolerance);
}

// Table-driven refusals: each row's call is passed to message_of and the result must equal the
// row's full expected message.
TEST_P(KeysTest, ChecksRefuseWithTheirMessages) {
  const int max = engine.get_max_level();
  const int n = engine.get_core().get_coeff_count();
  std::unique_ptr<SecretKey> sk(engine.create_secret_key_at_default_level());
  std::unique_ptr<SecretKey> low(engine.create_secret_key(0));
  std::unique_ptr<PublicKey> pk(engine.create_public_key(low.get(), 0));
  // A second engine with another configuration supplies keys that this engine must reject as
  // incompatible.
  CKKSEngine other(testing::small_config(GetParam(), 4));
  std::unique_ptr<SecretKey> foreign(other.create_secret_key(0));
  struct Row {
    std::function<void()> call;
    std::string message;
  };
  // Shared message tails are joined to each operation's name below, so one wording change here
  // updates every row that uses it.
  const std::string unreachable = ": the target level cannot be reached with the current engine parameters.";
  const std::string beyond_keys = ": the target level cannot be reached with the provided keys.";
  const std::string no_multiparty = ": this engine does not support multiparty operations.";
  // Each lambda deletes whatever its call returns, so a call that wrongly succeeds does not leak
  // its key.
  const Row rows[] = {
      {[&] { delete engine.create_secret_key(-1); }, "Create Secret Key" + unreachable},
      {[&] { delete engine.create_secret_key(max + 1); }, "Create Secret Key" + unreachable},
      {[&] { delete engine.create_custom_secret_key(std::vector<std::int64_t>(static_cast<std::size_t>(n + 1)), 0); },
       "Create Custom Secret Key: the given input is too long to be processed."},
      {[&] {
         // The two-coefficient list is valid on its own, so the refusal reached must come from the
         // level max + 1.
         delete engine.create_custom_secret_key({1, -1}, max + 1);
       },
       "Create Custom Secret Key" + unreachable},
      {[&] { delete engine.create_public_key(low.get(), 1); }, "Create Public Key" + beyond_keys},
      {[&] { delete engine.create_public_key(foreign.get(), 0); },
       "Create Public Key: the input secret key is not compatible with this engine."},
      {[&] { delete engine.create_public_key_a(0); }, "Create Public Key A" + no_multiparty},
      {[&] { delete engine.create_public_key_a_at_default_level(); }, "Create Public Key A" + no_multiparty},
      // Key compatibility comes before the engine's support (the second key is
      // never read).
      {[&] { delete engine.create_public_key_b(foreign.get(), nullptr, 0); },
       "Create Public Key B: the input secret key is not compatible with this engine."},
      {[&] { delete engine.create_multiparty_public_key({}, nullptr, 0); },
       "Create Multiparty Public Key: the input public key b vector is empty."},
      // The default key level is one below the max level here.
      {[&] { delete engine.create_relinearization_key(sk.get(), max); }, "Create Relinearization Key" + unreachable},
      {[&] { delete engine.create_conjugation_key(low.get(), 1); }, "Create Conjugation Key" + beyond_keys},
      {[&] { delete engine.create_rotation_key(sk.get(), -1); }, "Create Rotation Key" + unreachable},
      {[&] { delete engine.create_fixed_rotation_key(foreign.get(), 1, 0); },
       "Create Fixed Rotation Key: the input secret key is not compatible with this engine."},
      {[&] { delete engine.create_individual_relinearization_key(low.get(), pk.get(), 0); },
       "Create Individual Relinearization Key" + no_multiparty},
      // The public key is checked first, except for the fixed rotation key.
      {[&] { delete engine.create_individual_conjugation_key(foreign.get(), pk.get(), 0); },
       "Create Individual Conjugation Key: the input secret key is not compatible with this engine."},
      {[&] { delete engine.create_individual_fixed_rotation_key(foreign.get(), pk.get(), 1, 0); },
       "Create Individual Fixed Rotation Key: the input secret key is not compatible with this engine."},
      {[&] { delete engine.create_multiparty_relinearization_key({}, 0); },
       "Create Multiparty Relinearization Key: the input relinearization key vector is empty."},
      {[&] { delete engine.create_multiparty_conjugation_key_at_default_level({}); },
       "Create Multiparty Conjugation Key: the input conjugation key vector is empty."},
      {[&] { delete engine.create_multiparty_rotation_key({}, 0); },
       "Create Multiparty Rotation Key: the input rotation key vector is empty."},
      {[&] { delete engine.create_multiparty_fixed_rotation_key({}, 0); },
       "Create Multiparty Fixed Rotation Key: the input fixed rotation key vector is empty."},
      {[&] { delete engine.create_small_bootstrap_key(sk.get()); },
       "Create Small Bootstrap Key: this engine does not support the bootstrap operation."},
  };
  // EXPECT inside the loop reports every mismatching row instead of stopping at the first.
  for (const Row& row : rows) EXPECT_EQ(message_of(row.call), row.message);
  // After all the refused calls, the engine must still hold no pending work.
  testing::expect_nothing_pending(engine);
}

// The multiparty forms on the engine that supports them.
class MultipartyKeysTest : public testing::ModeTest {
 protected:
  // The same per-mode pattern as KeysTest, but built from multiparty_config so that the multiparty
  // calls are accepted.
  MultipartyKeysTest() : engine(testing::multiparty_config(GetParam())) {}

  CKKSEngine engine;
};

INSTANTIATE_TEST_SUITE_P(Modes, MultipartyKeysTest, testing::every_mode(),
                         testing::mode_name);

// Order of the protocol: one shared A part first, then each party's B share from its own secret
// key and that A, then the combined public key; individual switching-key shares then take that
// joint public key.
TEST_P(MultipartyKeysTest, SharesCombineIntoOneKey) {
  std::unique_ptr<PublicKeyA> a(engine.create_public_key_a(0));
  std::unique_ptr<SecretKey> sk1(engine.create_secret_key(0));
  std::unique_ptr<SecretKey> sk2(engine.create_secret_key(0));
  std::unique_ptr<PublicKeyB> b1(engine.create_public_key_b(sk1.get(), a.get(), 0));
  std::unique_ptr<PublicKeyB> b2(engine.create_public_key_b(sk2.get(), a.get(), 0));
  std::unique_ptr<PublicKey> pk(engine.create_multiparty_public_key({b1.get(), b2.get()}, a.get(), 0));
  // The combined key carries the multiparty flag, which separates it from a key made from a single
  // secret.
  EXPECT_TRUE(is_multiparty(pk->get_flags()));
  EXPECT_EQ(pk->get_level(), 0);
  // The shares were made at level 0, so asking for level 1 is refused as unreachable with the
  // provided keys.
  EXPECT_EQ(message_of([&] { delete engine.create_multiparty_public_key({b1.get()}, a.get(), 1); }),
            "Create Multiparty Public Key: the target level cannot be reached with the provided keys.");

  // Fixed rotation shares of one delta combine; the delta is reduced.
  std::unique_ptr<FixedRotationKey> r1(engine.create_individual_fixed_rotation_key(sk1.get(), pk.get(), -1, 0));
  // -1 and 7 are different inputs; the combine below succeeds only because both reduce to the same
  // stored delta (as with 8 slots).
  std::unique_ptr<FixedRotationKey> r2(engine.create_individual_fixed_rotation_key(sk2.get(), pk.get(), 7, 0));
  EXPECT_EQ(r1->get_delta(), engine.get_slot_count() - 1);
  std::unique_ptr<FixedRotationKey> joint(engine.create_multiparty_fixed_rotation_key({r1.get(), r2.get()}, 0));
  EXPECT_EQ(joint->get_delta(), r1->get_delta());
  // The flag is checked on the inner switching key that the joint fixed rotation key holds.
  EXPECT_TRUE(is_multiparty(joint->get_key()->get_flags()));

  // Delta 2 reduces to a different stored value than r1's, so joining these two shares must be
  // refused.
  std::unique_ptr<FixedRotationKey> other(engine.create_individual_fixed_rotation_key(sk2.get(), pk.get(), 2, 0));
  EXPECT_EQ(message_of([&] {
              delete engine.create_multiparty_fixed_rotation_key({r1.get(), other.get()}, 0);
            }),
            "Create Multiparty Fixed Rotation Key: the delta of the input fixed rotation keys does not match.");

  std::unique_ptr<RelinearizationKey> relin1(engine.create_individual_relinearization_key(sk1.get(), pk.get(), 0));
  std::unique_ptr<RelinearizationKey> relin2(engine.create_individual_relinearization_key(sk2.get(), pk.get(), 0));
  // Two relinearization shares at level 0 combine into one key at that level; a single share asked
  // for level 1 is refused just as with the public key.
  std::unique_ptr<RelinearizationKey> relin(
      engine.create_multiparty_relinearization_key({relin1.get(), relin2.get()}, 0));
  EXPECT_EQ(relin->get_level(), 0);
  EXPECT_EQ(message_of([&] { delete engine.create_multiparty_relinearization_key({relin1.get()}, 1); }),
            "Create Multiparty Relinearization Key: the target level cannot be reached with the provided keys.");
  // The multiparty calls must also leave the engine with nothing pending.
  testing::expect_nothing_pending(engine);
}

// Bootstrapping's pair of switching keys to a sparse secret and back, on the
// smallest bootstrapping ring (N = 2^16) cut to three levels.
TEST(SmallBootstrapKeyTest, SwitchesToTheSparseSecretAndBack) {
  // The bootstrap configuration is taken for 8 slots and its max level then lowered to 2, keeping
  // key creation small.
  CKKSConfig config = bootstrap_config_for_slots(8);
  config.max_level = 2;
  CKKSEngine engine(config);
  std::unique_ptr<SecretKey> sk(engine.create_secret_key_at_default_level());
  std::unique_ptr<SmallBootstrapKey> key(engine.create_small_bootstrap_key(sk.get()));
  // The to-sparse key sits at level 0 and the from-sparse key at the default key level, so each is
  // made at a different level.
  EXPECT_EQ(key->get_to_sparse_key()->get_level(), 0);
  EXPECT_EQ(key->get_from_sparse_key()->get_level(), engine.get_default_key_level());

  // There and back again decrypts under the secret key only if both keys
  // were made with the same sparse secret.
  const std::vector<double> values = test_values(8);
  // Encrypted at level 0 to match the to-sparse key's level.
  std::unique_ptr<Ciphertext> ct(engine.encrypt_double_vector_with_secret_key(values, sk.get(), 0));
  CKKSEngineCore& core = engine.get_core();
  // Both switches go through the core directly, and synchronize is called before the engine-level
  // decrypt reads the result.
  std::unique_ptr<UnitCiphertext> sparse(core.key_switch_unit_ciphertext(ct->get_unit(0), key->get_to_sparse_key()));
  Ciphertext back({core.key_switch_unit_ciphertext(sparse.get(), key->get_from_sparse_key())});
  core.synchronize();
  // Two key switches add noise of about 2^10 at scale 2^80.
  EXPECT_LT(testing::max_error(engine.decrypt_to_double_vector(&back, sk.get()), values), testing::kSlotTolerance);

  // A secret key one below the default key level cannot supply the from-sparse key, which needs
  // that level, so creation is refused.
  std::unique_ptr<SecretKey> low(engine.create_secret_key(engine.get_default_key_level() - 1));
  EXPECT_EQ(message_of([&] { delete engine.create_small_bootstrap_key(low.get()); }),
            "Create Small Bootstrap Key: the target level cannot be reached with the provided keys.");
}

}  // namespace
}  // namespace korvan::fhe
