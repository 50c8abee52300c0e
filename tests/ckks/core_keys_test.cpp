/*
 * Tests the engine core's key generation. It covers random, sparse and custom secret keys, public
 * keys, multiparty halves and joint keys, key-switching keys, rotation, relinearization and
 * conjugation keys, and multiparty shares. Each test reads key polynomials back as coefficient
 * limbs and checks them against the test reference helpers, such as sparse_product, mod_of and
 * common_small_integers. Each parameterized test runs once in "cpu" mode and once in "parallel"
 * mode, and calls core->flush() before it reads any limb. A last test compares the deterministic
 * steps of the two modes word by word.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "fhe/ckks/ckks_engine_core.h"
#include "fhe/ckks/config_builders.h"
#include "fhe/data/conjugation_key.h"
#include "fhe/data/fixed_rotation_key.h"
#include "fhe/data/key_switching_key.h"
#include "fhe/data/public_key.h"
#include "fhe/data/relinearization_key.h"
#include "fhe/data/rotation_key.h"
#include "fhe/data/secret_key.h"
#include "fhe/ckks/permutation_parameters.h"
#include "tests/ckks/key_reference.h"

namespace korvan::fhe {
namespace {

using namespace korvan::fhe::testing;

// Ring 2^13, one special prime: levels 2 .. -1, keys at level 1.
CKKSConfig iron() { return config_from_tier("iron", false); }

// Ring 2^14, two special primes, no extra top level: seven primes at the top.
CKKSConfig two_special_primes() {
  CKKSConfig config;
  config.log_coeff_count = 14;
  config.special_prime_count = 2;
  config.scheme_preset = SchemePreset{13};
  return config;
}

// Prime pairs per level, `log_slots` slots, keys at level 0.
CKKSConfig multiparty(int log_slots) {
  CKKSConfig config;
  config.log_coeff_count = 14;
  config.log_slot_count = log_slots;
  config.max_level = 0;
  config.scheme_preset = SchemePreset::kMultiparty;
  return config;
}

std::unique_ptr<CKKSEngineCore> make_core(const CKKSConfig& config, const std::string& mode) {
  // Builds one engine for the given mode. Only "parallel" passes a nonzero third argument to
  // config_with_mode, so the two modes otherwise get the same configuration.
  return std::make_unique<CKKSEngineCore>(config_with_mode(config, mode, mode == "parallel" ? 3 : 0, 4, 0));
}

class KeysTest : public ::testing::TestWithParam<std::string> {
 protected:
  // The seed is fixed, and gtest builds a fresh fixture for each test, so every test draws the
  // same random sequence on each run and in both modes.
  std::mt19937_64 rng{20240611};
};

// GetParam() yields the mode string that the tests pass to make_core.
INSTANTIATE_TEST_SUITE_P(Modes, KeysTest, ::testing::Values("cpu", "parallel"));

// The tests create their keys at this level, and several derive a lower target as level - 1.
int key_level(const CKKSEngineCore& core) { return core.get_parameters().get_default_key_level(); }

// Turns polynomial 0 of the key into coefficient limbs. It then requires every limb to agree on
// one integer polynomial with entries bounded by 1, which is what ternary means here. EXPECT_TRUE
// records a failure but the helper still returns s.
IntPoly key_coefficients(CKKSEngineCore& core, const SecretKey* sk) {
  const int index = sk->get_backend_index();
  const Limbs limbs = coefficient_limbs(core, sk->get_polynomial(0), index, sk->get_limb_count());
  IntPoly s;
  EXPECT_TRUE(common_small_integers(limbs, moduli_of(core, index), 1, &s)) << "not one ternary polynomial";
  return s;
}

// Hamming weight of the polynomial: each nonzero coefficient adds 1.
int nonzero_count(const IntPoly& s) {
  int count = 0;
  for (const std::int64_t v : s) count += v != 0;
  return count;
}

TEST_P(KeysTest, SecretKeysAreTernaryOnEveryLimb) {
  auto core = make_core(iron(), GetParam());
  const int level = key_level(*core);
  const int index = core->level_to_index(level);
  // Asks for the prime count with the flag set, which is the limb count an ExtendedBasis key must
  // carry.
  const int limbs = core->get_parameters().get_prime_count(index, true);

  std::unique_ptr<SecretKey> sk(core->create_secret_key(level));
  core->flush();
  EXPECT_EQ(sk->get_flags(), DataFlags::NttForm | DataFlags::ExtendedBasis);
  EXPECT_EQ(sk->get_backend_index(), index);
  EXPECT_EQ(sk->get_level(), level);
  EXPECT_EQ(sk->get_limb_count(), limbs);
  const IntPoly s = key_coefficients(*core, sk.get());
  // 8192 uniform ternary draws: each value appears (failure odds ~ 3 * (2/3)^8192).
  int counts[3] = {0, 0, 0};
  // Maps -1, 0 and 1 to the buckets 0, 1 and 2.
  for (const std::int64_t v : s) ++counts[v + 1];
  EXPECT_GT(counts[0], 0);
  EXPECT_GT(counts[1], 0);
  EXPECT_GT(counts[2], 0);

  struct Case {
    int h;
    const char* name;
  };
  // Tests two weights: a small one, and h = N, the top of the allowed range, where every
  // coefficient must be nonzero.
  for (const Case c : {Case{64, "h = 64"}, Case{core->get_coeff_count(), "h = N"}}) {
    std::unique_ptr<SecretKey> sparse(core->create_sparse_secret_key(c.h, level));
    core->flush();
    EXPECT_EQ(sparse->get_flags(), DataFlags::NttForm | DataFlags::ExtendedBasis | DataFlags::SparseSecret) << c.name;
    // The weight must be exact, not just bounded, so a sparse key of weight 64 has exactly 64
    // nonzero ternary entries.
    EXPECT_EQ(nonzero_count(key_coefficients(*core, sparse.get())), c.h) << c.name;
  }
}

TEST_P(KeysTest, SparseWeightOutsideOneToNIsRefused) {
  auto core = make_core(iron(), GetParam());
  const int n = core->get_coeff_count();
  // The accepted range is 1..N inclusive. N itself succeeds in the previous test, and N + 1, 0 and
  // -3 must each throw runtime_error with the message for their side of the bound.
  try {
    core->create_sparse_secret_key(n + 1, 1);
    FAIL() << "h = N + 1 accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Create Sparse Secret Key: the given hamming weight is bigger than the coefficient count.");
  }
  for (const int h : {0, -3}) {
    try {
      core->create_sparse_secret_key(h, 1);
      FAIL() << "h = " << h << " accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Create Sparse Secret Key: the given hamming weight is smaller than one.");
    }
  }
}

TEST_P(KeysTest, CustomCoefficientsAreReducedModuloEveryPrime) {
  auto core = make_core(iron(), GetParam());
  const int n = core->get_coeff_count();
  const int level = key_level(*core);
  std::vector<std::int64_t> coefficients(static_cast<std::size_t>(n));
  const std::int64_t edges[] = {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
                                -1, 1, 0, (std::int64_t{1} << 61) + 3, -(std::int64_t{1} << 59) - 11};
  // The first seven coefficients are the edge values, including INT64_MIN and INT64_MAX. All the
  // rest are full 64-bit random words.
  for (int j = 0; j < n; ++j) {
    coefficients[static_cast<std::size_t>(j)] =
        j < 7 ? edges[j] : static_cast<std::int64_t>(rng());  // any 64-bit value
  }
  std::unique_ptr<SecretKey> sk(core->create_custom_secret_key(coefficients, level));
  core->flush();
  const int index = sk->get_backend_index();
  const std::vector<std::uint64_t> q = moduli_of(*core, index);
  const Limbs limbs = coefficient_limbs(*core, sk->get_polynomial(0), index, sk->get_limb_count());
  // Every residue on every limb must equal the reference reduction mod_of(c, q), so a negative c
  // such as -1 must appear as its residue modulo q, not as a raw negative word.
  for (std::size_t l = 0; l < q.size(); ++l) {
    for (int j = 0; j < n; ++j) {
      ASSERT_EQ(limbs[l][static_cast<std::size_t>(j)], mod_of(coefficients[static_cast<std::size_t>(j)], q[l]))
          << "limb " << l << " coefficient " << j;
    }
  }
}

// b + a*s must be the noise e (|e| <= 31) as one integer on every limb.
TEST_P(KeysTest, PublicKeysHideTheSecretUnderSmallNoise) {
  auto core = make_core(iron(), GetParam());
  const int n = core->get_coeff_count();
  const int level = key_level(*core);
  // A weight-64 ternary secret that the test builds itself, so it knows s and can form a*s with
  // sparse_product.
  const IntPoly s = sparse_ternary(n, 64, rng);
  std::unique_ptr<SecretKey> sk(core->create_custom_secret_key(s, level));

  // At the key's level and one below (the key is read from the target's primes).
  for (const int target : {level, level - 1}) {
    std::unique_ptr<PublicKey> pk(core->create_public_key(sk.get(), target));
    core->flush();
    const int index = core->level_to_index(target);
    // The public key lives on the normal primes only: no ExtendedBasis flag, and the limb count is
    // taken with false.
    const int limbs = core->get_parameters().get_prime_count(index, false);
    ASSERT_EQ(pk->get_flags(), DataFlags::NttForm);
    ASSERT_EQ(pk->get_limb_count(), limbs);
    const std::vector<std::uint64_t> q = moduli_of(*core, index);
    const Limbs b = coefficient_limbs(*core, pk->get_polynomial(0), index, limbs);
    const Limbs a = coefficient_limbs(*core, pk->get_polynomial(1), index, limbs);
    Limbs e(b.size());
    for (std::size_t l = 0; l < b.size(); ++l) {
      const std::vector<std::int64_t> as = sparse_product(a[l], s, q[l]);
      e[l].resize(static_cast<std::size_t>(n));
      // The sum is widened to i128 so that b + a*s cannot overflow before it is reduced modulo
      // q[l].
      for (int j = 0; j < n; ++j) e[l][static_cast<std::size_t>(j)] = mod_of(static_cast<i128>(b[l][j]) + as[j], q[l]);
    }
    EXPECT_TRUE(common_small_integers(e, q, 31)) << "level " << target;
  }
}

TEST_P(KeysTest, MultipartyPublicKeyHalvesCombineAtTheTargetLevel) {
  auto core = make_core(iron(), GetParam());
  const int n = core->get_coeff_count();
  const int level = key_level(*core);
  // The secrets and the common half A are made at the key level, while the joint key is requested
  // one level lower.
  const int target = level - 1;
  const IntPoly s1 = sparse_ternary(n, 64, rng);
  const IntPoly s2 = sparse_ternary(n, 64, rng);
  std::unique_ptr<SecretKey> sk1(core->create_custom_secret_key(s1, level));
  std::unique_ptr<SecretKey> sk2(core->create_custom_secret_key(s2, level));
  // The common half and the secrets lie above the target level.
  std::unique_ptr<PublicKeyA> a(core->create_public_key_a(level));
  std::unique_ptr<PublicKeyB> b1(core->create_public_key_b(a.get(), sk1.get(), target));
  std::unique_ptr<PublicKeyB> b2(core->create_public_key_b(a.get(), sk2.get(), target));
  std::unique_ptr<PublicKey> pk(core->create_multiparty_public_key({b1.get(), b2.get()}, a.get(), target));
  core->flush();

  const int index = core->level_to_index(target);
  // Unlike an ordinary public key, the joint key carries the extended basis, so its limb count
  // includes the special primes.
  const int limbs = core->get_parameters().get_prime_count(index, true);
  ASSERT_EQ(pk->get_flags(), DataFlags::NttForm | DataFlags::ExtendedBasis | DataFlags::Multiparty);
  ASSERT_EQ(pk->get_limb_count(), limbs);
  // skip is how many more primes A's index has than the target. Limb l of the joint a must equal
  // limb l + skip of A, so with a difference of 1, joint limb 0 is A's limb 1.
  const int skip = core->prime_count_difference(a->get_backend_index(), index);
  const std::vector<std::uint64_t> q = moduli_of(*core, index);

  // The joint key's a is A read from the target's primes; its b is b1 + b2.
  for (int l = 0; l < limbs; ++l) {
    for (int j = 0; j < n; ++j) {
      ASSERT_EQ(pk->get_polynomial(1)->get_limb(l)[j], a->get_polynomial(0)->get_limb(l + skip)[j]) << l;
      const std::int64_t sum = mod_of(static_cast<i128>(b1->get_polynomial(0)->get_limb(l)[j]) +
                                          b2->get_polynomial(0)->get_limb(l)[j],
                                      q[static_cast<std::size_t>(l)]);
      // Both sides are reduced with mod_of, so the test compares residues rather than raw words.
      ASSERT_EQ(mod_of(pk->get_polynomial(0)->get_limb(l)[j], q[static_cast<std::size_t>(l)]), sum) << l;
    }
  }
  // Each half: b_i + A*s_i = e_i on all limbs, special primes included.
  const Limbs coeff_a = coefficient_limbs(*core, pk->get_polynomial(1), index, limbs);
  // Each party's half is checked against the joint key's a in coefficient form, using that party's
  // own secret.
  for (const auto& [b, s] : {std::pair{b1.get(), &s1}, std::pair{b2.get(), &s2}}) {
    const Limbs coeff_b = coefficient_limbs(*core, b->get_polynomial(0), index, limbs);
    Limbs e(static_cast<std::size_t>(limbs));
    for (int l = 0; l < limbs; ++l) {
      const std::vector<std::int64_t> as = sparse_product(coeff_a[l], *s, q[l]);
      e[l].resize(static_cast<std::size_t>(n));
      for (int j = 0; j < n; ++j) e[l][j] = mod_of(static_cast<i128>(coeff_b[l][j]) + as[j], q[l]);
    }
    EXPECT_TRUE(common_small_integers(e, q, 31));
  }
}

// b_k + a_k*s_to = e_k + P*s_from on partition k's primes, e_k elsewhere.
TEST_P(KeysTest, KeySwitchingKeyCarriesPTimesTheSourceOnItsPartition) {
  // This config has two special primes, so the extended basis adds two limbs and the key splits
  // into several partitions.
  auto core = make_core(two_special_primes(), GetParam());
  const int n = core->get_coeff_count();
  const int level = key_level(*core);
  const IntPoly s_from = sparse_ternary(n, 64, rng);
  const IntPoly s_to = sparse_ternary(n, 64, rng);
  std::unique_ptr<SecretKey> from(core->create_custom_secret_key(s_from, level));
  std::unique_ptr<SecretKey> to(core->create_custom_secret_key(s_to, level));

  struct Case {
    int target;
    std::vector<int> first_primes;
  };
  // Seven primes at the top: {0}, {1, 2}, {3, 4}, {5, 6}; one level lower
  // six primes: {0, 1}, {2, 3}, {4, 5}.
  for (const Case& c : {Case{level, {0, 1, 3, 5}}, Case{level - 1, {0, 2, 4}}}) {
    std::unique_ptr<KeySwitchingKey> key(core->create_key_switching_key(from.get(), to.get(), c.target));
    core->flush();
    const int index = core->level_to_index(c.target);
    const int normal = core->get_parameters().get_prime_count(index, false);
    // The normal primes plus the two special primes of two_special_primes().
    const int limbs = normal + 2;
    const auto& partitions = core->get_partition_descriptors(index, index);
    ASSERT_EQ(partitions.size(), c.first_primes.size());
    // There are two polynomials per partition, and ceil(normal / 2) partitions. At the top, 7
    // primes give 2 * 4 = 8. One level lower, 6 primes give 2 * 3 = 6.
    ASSERT_EQ(key->get_polynomial_count(), 2 * ((normal + 1) / 2));
    ASSERT_EQ(key->get_limb_count(), limbs);
    ASSERT_EQ(key->get_flags(), DataFlags::NttForm | DataFlags::ExtendedBasis);
    const std::vector<std::uint64_t> q = moduli_of(*core, index);
    for (std::size_t k = 0; k < partitions.size(); ++k) {
      const PartitionDescriptor& d = partitions[k];
      EXPECT_EQ(d.first_prime, c.first_primes[k]);
      const Limbs b = coefficient_limbs(*core, key->get_polynomial(d.key_polynomial_index(0)), index, limbs);
      const Limbs a = coefficient_limbs(*core, key->get_polynomial(d.key_polynomial_index(1)), index, limbs);
      Limbs e(static_cast<std::size_t>(limbs));
      for (int l = 0; l < limbs; ++l) {
        // A limb belongs to partition k when its index lies in [first_prime, first_prime +
        // prime_count). Only there does the key hold the extra P*s_from term.
        const bool on_partition = l >= d.first_prime && l < d.first_prime + d.prime_count;
        // P reduced modulo the current limb's prime. It multiplies s_from on the partition's
        // limbs.
        const std::uint64_t p = special_product_mod(*core, q[l]);
        const std::vector<std::int64_t> as = sparse_product(a[l], s_to, q[l]);
        e[l].resize(static_cast<std::size_t>(n));
        for (int j = 0; j < n; ++j) {
          i128 v = static_cast<i128>(b[l][j]) + as[j];
          // Removing P*s_from on the partition's own limbs must leave the same small noise e that
          // every other limb holds.
          if (on_partition) v -= static_cast<i128>(p) * s_from[j];
          e[l][j] = mod_of(v, q[l]);
        }
      }
      EXPECT_TRUE(common_small_integers(e, q, 31)) << "level " << c.target << " partition " << k;
    }
  }
}

TEST_P(KeysTest, CompositeKeysHaveTheirCountsLevelsAndTables) {
  auto core = make_core(iron(), GetParam());
  const int n = core->get_coeff_count();
  const int level = key_level(*core);
  const int index = core->level_to_index(level);
  const int normal = core->get_parameters().get_prime_count(index, false);
  std::unique_ptr<SecretKey> sk(core->create_secret_key(level));

  std::unique_ptr<RotationKey> rotation(core->create_rotation_key(sk.get(), level));
  std::unique_ptr<RelinearizationKey> relin(core->create_relinearization_key(sk.get(), level));
  std::unique_ptr<ConjugationKey> conjugation(core->create_conjugation_key(sk.get(), level));
  core->flush();

  // log2(N) - 1 keys, deltas 1 .. N/4.
  ASSERT_EQ(rotation->get_key_count(), 12);
  EXPECT_EQ(rotation->get_level(), level);
  for (int i = 0; i < rotation->get_key_count(); ++i) {
    const FixedRotationKey* key = rotation->get_key(i);
    EXPECT_EQ(key->get_delta(), 1 << i);
    EXPECT_EQ(key->get_level(), level);
    // Each fixed rotation key, like the relinearization key below, has two polynomials per normal
    // prime.
    EXPECT_EQ(key->get_key()->get_polynomial_count(), 2 * normal);
    // A key's index table must match a fresh make_rotation_index_tables(delta).second for the same
    // delta.
    EXPECT_EQ(key->get_index_table()->get_indices(),
              core->get_tables().make_rotation_index_tables(1 << i).second->get_indices());
  }
  // The last delta is 2^11 = 8192 / 4 = 2048 = N/4.
  EXPECT_EQ(rotation->get_key(11)->get_delta(), n / 4);
  EXPECT_EQ(relin->get_level(), level);
  EXPECT_EQ(relin->get_key()->get_polynomial_count(), 2 * normal);
  // Conjugation reuses the rotation tables for delta -1: the first table is the sign table and the
  // second is the index table.
  auto [sign, index_table] = core->get_tables().make_rotation_index_tables(-1);
  EXPECT_EQ(conjugation->get_index_table()->get_indices(), index_table->get_indices());
  EXPECT_EQ(conjugation->get_sign_table()->get_indices(), sign->get_indices());
  EXPECT_EQ(conjugation->get_level(), level);
}

// A share needs the joint key on the extended basis; shares of one party sum
// to themselves with the multiparty bit; rotation shares stop below S.
TEST_P(KeysTest, MultipartySharesAndTheirSums) {
  struct Case {
    int log_slots;
    int rotation_keys;
  };
  // With log_slots 2 there are 2 rotation keys, deltas 1 and 2. With log_slots 0 there are none,
  // and the relinearization checks are skipped.
  for (const Case c : {Case{2, 2}, Case{0, 0}}) {
    auto core = make_core(multiparty(c.log_slots), GetParam());
    const int level = key_level(*core);
    const int index = core->level_to_index(level);
    const int limbs = core->get_parameters().get_prime_count(index, true);
    std::unique_ptr<SecretKey> sk1(core->create_secret_key(level));
    std::unique_ptr<SecretKey> sk2(core->create_secret_key(level));
    std::unique_ptr<PublicKeyA> a(core->create_public_key_a(level));
    std::unique_ptr<PublicKeyB> b1(core->create_public_key_b(a.get(), sk1.get(), level));
    std::unique_ptr<PublicKeyB> b2(core->create_public_key_b(a.get(), sk2.get(), level));
    std::unique_ptr<PublicKey> joint(core->create_multiparty_public_key({b1.get(), b2.get()}, a.get(), level));

    std::unique_ptr<PublicKey> ordinary(core->create_public_key(sk1.get(), level));
    try {
      // The result goes into a unique_ptr, so a key that is wrongly returned is freed before FAIL
      // reports it. An ordinary public key lacks ExtendedBasis and must be refused.
      std::unique_ptr<RelinearizationKey>(core->create_individual_relinearization_key(sk1.get(), ordinary.get(), level));
      FAIL() << "an ordinary public key was accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "The joint public key needs the extended basis.");
    }

    std::unique_ptr<RotationKey> rot1(core->create_individual_rotation_key(sk1.get(), joint.get(), level));
    std::unique_ptr<RotationKey> rot2(core->create_individual_rotation_key(sk2.get(), joint.get(), level));
    std::unique_ptr<RotationKey> rotation(core->create_multiparty_rotation_key({rot1.get(), rot2.get()}, level));
    core->flush();

    if (c.rotation_keys > 0) {
      std::unique_ptr<RelinearizationKey> r1(
          core->create_individual_relinearization_key(sk1.get(), joint.get(), level));
      std::unique_ptr<RelinearizationKey> r2(
          core->create_individual_relinearization_key(sk2.get(), joint.get(), level));
      // A combination of one share must equal that share word for word, with only the Multiparty
      // flag added to it.
      std::unique_ptr<RelinearizationKey> alone(core->create_multiparty_relinearization_key({r1.get()}, level));
      std::unique_ptr<RelinearizationKey> both(
          core->create_multiparty_relinearization_key({r1.get(), r2.get()}, level));
      core->flush();
      EXPECT_EQ(alone->get_key()->get_flags(), r1->get_key()->get_flags() | DataFlags::Multiparty);
      const std::vector<std::uint64_t> q = moduli_of(*core, index);
      std::int64_t alone_mismatches = 0;
      std::int64_t sum_mismatches = 0;
      // Mismatches are counted instead of asserted per word, so a bad key yields two totals
      // instead of one failure per coefficient.
      for (int p = 0; p < r1->get_key()->get_polynomial_count(); ++p) {
        for (int l = 0; l < limbs; ++l) {
          for (int j = 0; j < core->get_coeff_count(); ++j) {
            const std::int64_t x = r1->get_key()->get_polynomial(p)->get_limb(l)[j];
            const std::int64_t y = r2->get_key()->get_polynomial(p)->get_limb(l)[j];
            alone_mismatches += alone->get_key()->get_polynomial(p)->get_limb(l)[j] != x;
            sum_mismatches +=
                both->get_key()->get_polynomial(p)->get_limb(l)[j] != mod_of(static_cast<i128>(x) + y, q[l]);
          }
        }
      }
      EXPECT_EQ(alone_mismatches, 0);
      EXPECT_EQ(sum_mismatches, 0);
    }

    for (const RotationKey* key : {rot1.get(), rot2.get(), rotation.get()}) {
      // Both shares and their combination share the same key count, and key i has delta 2^i.
      ASSERT_EQ(key->get_key_count(), c.rotation_keys) << "log slots " << c.log_slots;
      EXPECT_EQ(key->get_level(), level);
      for (int i = 0; i < key->get_key_count(); ++i) EXPECT_EQ(key->get_key(i)->get_delta(), 1 << i);
    }
    if (c.rotation_keys > 0) {
      EXPECT_TRUE(is_multiparty(rotation->get_key(0)->get_key()->get_flags()));
      // The combined key reuses the share's index table for the same delta.
      EXPECT_EQ(rotation->get_key(1)->get_index_table()->get_indices(), rot1->get_key(1)->get_index_table()->get_indices());
    }
  }
}

// The deterministic steps give the same words in "cpu" and "parallel" mode.
TEST(KeysModes, DeterministicStepsAgreeAcrossModes) {
  auto cpu = make_core(iron(), "cpu");
  auto parallel = make_core(iron(), "parallel");
  // A separate seed, since this plain TEST has no fixture.
  std::mt19937_64 rng(7);
  const int n = cpu->get_coeff_count();
  const int level = key_level(*cpu);
  std::vector<std::int64_t> coefficients(static_cast<std::size_t>(n));
  // rng() % 2001 lies in 0..2000, so the coefficients lie in [-1000, 1000], which is well outside
  // the ternary range.
  for (auto& v : coefficients) v = static_cast<std::int64_t>(rng() % 2001) - 1000;

  std::unique_ptr<SecretKey> s_cpu(cpu->create_custom_secret_key(coefficients, level));
  std::unique_ptr<SecretKey> s_par(parallel->create_custom_secret_key(coefficients, level));
  auto r_cpu = cpu->permute_secret_key(s_cpu.get(), 5, true);
  auto r_par = parallel->permute_secret_key(s_par.get(), 5, true);
  auto c_cpu = cpu->permute_secret_key(s_cpu.get(), -1, false);
  auto c_par = parallel->permute_secret_key(s_par.get(), -1, false);
  // A half made in one engine, combined in both.
  std::unique_ptr<PublicKeyA> a(cpu->create_public_key_a(level));
  std::unique_ptr<PublicKeyB> b(cpu->create_public_key_b(a.get(), s_cpu.get(), level));
  // The cpu engine is flushed before either engine combines b, so the half holds its final words
  // when the parallel engine reads it.
  cpu->flush();
  // Both engines combine the same half with itself, at one level below where it was made.
  std::unique_ptr<PublicKey> j_cpu(cpu->create_multiparty_public_key({b.get(), b.get()}, a.get(), level - 1));
  std::unique_ptr<PublicKey> j_par(parallel->create_multiparty_public_key({b.get(), b.get()}, a.get(), level - 1));
  cpu->flush();
  parallel->flush();

  // Walks x's polynomial and limb counts and checks y over the same ranges.
  const auto same_words = [n](const Data* x, const Data* y) {
    for (int p = 0; p < x->get_polynomial_count(); ++p)
      for (int l = 0; l < x->get_limb_count(); ++l)
        for (int j = 0; j < n; ++j)
          if (x->get_polynomial(p)->get_limb(l)[j] != y->get_polynomial(p)->get_limb(l)[j]) return false;
    return true;
  };
  EXPECT_TRUE(same_words(s_cpu.get(), s_par.get()));
  EXPECT_TRUE(same_words(r_cpu.key.get(), r_par.key.get()));
  EXPECT_TRUE(same_words(c_cpu.key.get(), c_par.key.get()));
  EXPECT_TRUE(same_words(j_cpu.get(), j_par.get()));
  // A guard: the permuted key must differ from its source, so the equal pairs above do not come
  // from a permutation that did nothing.
  EXPECT_FALSE(same_words(r_cpu.key.get(), s_cpu.get()));
}

}  // namespace
}  // namespace korvan::fhe
