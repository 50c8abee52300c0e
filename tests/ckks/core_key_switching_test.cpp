#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "fhe/ckks/ckks_engine_core.h"
#include "fhe/ckks/config_builders.h"
#include "fhe/data/conjugation_key.h"
#include "fhe/data/decomposed_unit_ciphertext.h"
#include "fhe/data/fixed_rotation_key.h"
#include "fhe/data/key_switcher.h"
#include "fhe/data/key_switching_key.h"
#include "fhe/data/relinearization_key.h"
#include "fhe/data/secret_key.h"
#include "fhe/data/unit_ciphertext.h"
#include "fhe/parallel/job_scheduler.h"
#include "tests/ckks/key_reference.h"

namespace korvan::fhe {
namespace {

using namespace korvan::fhe::testing;

// Key switching noise: digits below 2^60 times Gaussian noise (|e| <= 31)
// over N terms, divided by P >= 2^60, plus the mod-down's rounding times
// |s_to| (64 ones) — a few thousand at most. A wrong switch leaves residues
// that disagree between limbs, so the bound only needs to be far below q.
constexpr std::int64_t kNoiseBound = std::int64_t{1} << 20;
constexpr int kWeight = 64;

struct Setup {
  const char* name;
  int log_n;
  int special;
  int preset;
};

// One, two and three special primes: digits of one prime, of two (one short
// partition at the front) and of three (Garner steps with partial products).
// K1Deep has the default ring's eight digits.
const Setup kSetups[] = {
    {"K1", 13, 1, 6},
    {"K2", 14, 2, 13},
    {"K3", 14, 3, 13},
    {"K1Deep", 14, 1, 6},
};

std::unique_ptr<CKKSEngineCore> make_core(const Setup& setup, const std::string& mode, int threads = 3) {
  CKKSConfig config;
  config.log_coeff_count = setup.log_n;
  config.special_prime_count = setup.special;
  config.scheme_preset = SchemePreset{static_cast<std::uint8_t>(setup.preset)};
  return std::make_unique<CKKSEngineCore>(config_with_mode(config, mode, mode == "parallel" ? threads : 0, 4, 0));
}

int key_level(const CKKSEngineCore& core) { return core.get_parameters().get_default_key_level(); }

// A polynomial of random residues at the index, in coefficient form and in NTT form.
struct Operand {
  Limbs coefficients;
  std::unique_ptr<Polynomial> coefficient_form;
  std::unique_ptr<Polynomial> ntt_form;
};

Operand random_operand(CKKSEngineCore& core, int index, std::mt19937_64& rng) {
  const int limbs = core.get_parameters().get_prime_count(index, false);
  Operand x;
  x.coefficients = uniform_limbs(moduli_of(core, index), limbs, core.get_coeff_count(), rng);
  x.coefficient_form.reset(core.new_level_polynomial(index));
  write_limbs(x.coefficients, x.coefficient_form.get());
  x.ntt_form.reset(core.new_level_polynomial(index));
  core.ntt_polynomial(x.coefficient_form.get(), x.ntt_form.get(), index);
  core.flush();
  return x;
}

// k0 + k1*s_to - x*s_from on every limb of the text's index is one small integer.
// `x_times_from` gives x*s_from modulo limb l's prime.
template <class Product>
void expect_switched(const KeySwitcher* ks, CKKSEngineCore& core, int index, const IntPoly& s_to,
                     Product x_times_from, const std::string& what) {
  const int limbs = core.get_parameters().get_prime_count(index, false);
  const int n = core.get_coeff_count();
  ASSERT_EQ(ks->get_backend_index(), index) << what;
  ASSERT_EQ(ks->get_flags(), DataFlags{}) << what;
  ASSERT_EQ(ks->get_limb_count(), limbs) << what;
  const std::vector<std::uint64_t> q = moduli_of(core, index);
  const Limbs k0 = read_limbs(ks->get_polynomial(0), limbs, n);
  const Limbs k1 = read_limbs(ks->get_polynomial(1), limbs, n);
  Limbs e(static_cast<std::size_t>(limbs));
  for (int l = 0; l < limbs; ++l) {
    const std::vector<std::int64_t> k1s = sparse_product(k1[l], s_to, q[l]);
    const std::vector<std::int64_t> xs = x_times_from(l);
    e[l].resize(static_cast<std::size_t>(n));
    for (int j = 0; j < n; ++j) e[l][j] = mod_of(static_cast<i128>(k0[l][j]) + k1s[j] - xs[j], q[l]);
  }
  EXPECT_TRUE(common_small_integers(e, q, kNoiseBound)) << what;
}

bool same_words(const Data* x, const Data* y) {
  for (int p = 0; p < x->get_polynomial_count(); ++p)
    for (int l = 0; l < x->get_limb_count(); ++l)
      for (int j = 0; j < x->get_coefficient_count(); ++j)
        if (x->get_polynomial(p)->get_limb(l)[j] != y->get_polynomial(p)->get_limb(l)[j]) return false;
  return true;
}

class KeySwitchingTest : public ::testing::TestWithParam<Setup> {
 protected:
  std::mt19937_64 rng{99};
};

INSTANTIATE_TEST_SUITE_P(SpecialPrimes, KeySwitchingTest, ::testing::ValuesIn(kSetups),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(KeySwitchingTest, ModDownOfPTimesYGivesY) {
  for (const std::string mode : {"cpu", "parallel"}) {
    auto core = make_core(GetParam(), mode);
    const int n = core->get_coeff_count();
    const int index = core->level_to_index(key_level(*core));
    const int normal = core->get_parameters().get_prime_count(index, false);
    const int all = core->get_parameters().get_prime_count(index, true);
    const std::vector<std::uint64_t> q = moduli_of(*core, index);
    std::vector<std::int64_t> y(static_cast<std::size_t>(n));
    for (auto& v : y) v = static_cast<std::int64_t>(rng() % (std::uint64_t{1} << 46)) - (std::int64_t{1} << 45);

    for (const bool reuse : {true, false}) {
      Limbs py(static_cast<std::size_t>(all), std::vector<std::int64_t>(static_cast<std::size_t>(n)));
      for (int l = 0; l < all; ++l) {
        const std::uint64_t p = special_product_mod(*core, q[l]);
        for (int j = 0; j < n; ++j) py[l][j] = mod_of(static_cast<i128>(p) * y[j], q[l]);
      }
      std::unique_ptr<Polynomial> x(core->new_extended_polynomial(index));
      write_limbs(py, x.get());
      core->ntt_polynomial(x.get(), x.get(), index);
      std::unique_ptr<Polynomial> out(core->new_level_polynomial(index));
      core->mod_down(x.get(), out.get(), core->get_tables().make_mod_down_list(index, false), reuse);
      core->flush();
      for (int l = 0; l < normal; ++l) {
        for (int j = 0; j < n; ++j)
          ASSERT_EQ(out->get_limb(l)[j], mod_of(y[j], q[l])) << mode << " reuse " << reuse << " limb " << l;
      }
    }
  }
}

// Text at the key's level, one below (key limbs through views, the text's
// partitions numbered as the key's last ones) and the lowest (one digit);
// "cpu" and "parallel" give the same words from the same key and text, with
// the digits cut into ranges over several threads and whole on one.
TEST_P(KeySwitchingTest, SwitchedPolynomialDecryptsUnderTheTargetSecret) {
  auto cpu = make_core(GetParam(), "cpu");
  // One thread sums every digit in one range; more split them in two.
  std::vector<std::unique_ptr<CKKSEngineCore>> pools;
  for (const int threads : {1, 2, 3, 4, 5}) pools.push_back(make_core(GetParam(), "parallel", threads));
  const int n = cpu->get_coeff_count();
  const int level = key_level(*cpu);
  const IntPoly s_from = sparse_ternary(n, kWeight, rng);
  const IntPoly s_to = sparse_ternary(n, kWeight, rng);
  std::unique_ptr<SecretKey> from(cpu->create_custom_secret_key(s_from, level));
  std::unique_ptr<SecretKey> to(cpu->create_custom_secret_key(s_to, level));
  std::unique_ptr<KeySwitchingKey> key(cpu->create_key_switching_key(from.get(), to.get(), level));
  cpu->flush();

  for (const int text_level : {level, level - 1, 0}) {
    const int index = cpu->level_to_index(text_level);
    const Operand x = random_operand(*cpu, index, rng);
    std::unique_ptr<KeySwitcher> ks_cpu(cpu->create_key_switcher(x.ntt_form.get(), key.get(), index));
    cpu->flush();
    const std::vector<std::uint64_t> q = moduli_of(*cpu, index);
    expect_switched(ks_cpu.get(), *cpu, index, s_to,
                    [&](int l) { return sparse_product(x.coefficients[l], s_from, q[l]); },
                    "level " + std::to_string(text_level));
    for (const auto& pool : pools) {
      std::unique_ptr<KeySwitcher> ks_pool(pool->create_key_switcher(x.ntt_form.get(), key.get(), index));
      pool->flush();
      EXPECT_TRUE(same_words(ks_cpu.get(), ks_pool.get()))
          << "level " << text_level << ", " << pool->get_job_scheduler()->get_thread_count() << " threads";
    }
  }
}

// With one special prime a switch carries NTT-form addends through its
// mod-down (times P): the words are the plain switch's plus the addends'
// coefficients, below q, in both modes and with the digits whole or in ranges.
TEST_P(KeySwitchingTest, AddendsComeOutAddedToTheSwitch) {
  auto cpu = make_core(GetParam(), "cpu");
  if (!cpu->switches_take_addends()) {
    EXPECT_NE(GetParam().special, 1);
    return;
  }
  std::vector<std::unique_ptr<CKKSEngineCore>> cores;
  cores.push_back(std::move(cpu));
  for (const int threads : {1, 3}) cores.push_back(make_core(GetParam(), "parallel", threads));
  const int n = cores[0]->get_coeff_count();
  const int level = key_level(*cores[0]);
  std::unique_ptr<SecretKey> sk(cores[0]->create_secret_key(level));
  std::unique_ptr<RelinearizationKey> key(cores[0]->create_relinearization_key(sk.get(), level));
  cores[0]->flush();
  for (const int text_level : {level, 0}) {
    const int index = cores[0]->level_to_index(text_level);
    const int limbs = cores[0]->get_parameters().get_prime_count(index, false);
    const std::vector<std::uint64_t> q = moduli_of(*cores[0], index);
    const Operand x = random_operand(*cores[0], index, rng);
    const Operand a = random_operand(*cores[0], index, rng);
    const Operand b = random_operand(*cores[0], index, rng);
    for (const auto& core : cores) {
      const std::string what = "level " + std::to_string(text_level) + ", " +
                               (core->get_job_scheduler() ? std::to_string(core->get_job_scheduler()->get_thread_count())
                                                          : std::string("no")) + " threads";
      std::unique_ptr<KeySwitcher> plain(core->create_key_switcher(x.ntt_form.get(), key->get_key(), index));
      std::unique_ptr<KeySwitcher> carried(
          core->create_key_switcher(x.ntt_form.get(), key->get_key(), index, {a.ntt_form.get(), b.ntt_form.get()}));
      core->flush();
      for (int p = 0; p < 2; ++p) {
        const Limbs& addend = p == 0 ? a.coefficients : b.coefficients;
        for (int l = 0; l < limbs; ++l) {
          for (int j = 0; j < n; ++j) {
            const auto expected = static_cast<std::int64_t>(
                mod_of(static_cast<i128>(plain->get_polynomial(p)->get_limb(l)[j]) + addend[l][j], q[l]));
            ASSERT_EQ(carried->get_polynomial(p)->get_limb(l)[j], expected)
                << what << ", polynomial " << p << ", limb " << l << ", coefficient " << j;
          }
        }
      }
    }
  }
}

// Relinearization: s^2 -> s; rotation: s -> s', where the key's coefficient
// tables (applied after the switch) take s' back to s; conjugation: s(X^-1) -> s.
TEST_P(KeySwitchingTest, CompositeKeysSwitchBetweenTheirSecrets) {
  auto core = make_core(GetParam(), "cpu");
  const int n = core->get_coeff_count();
  const int level = key_level(*core);
  const int index = core->level_to_index(level);
  const IntPoly s = sparse_ternary(n, kWeight, rng);
  std::unique_ptr<SecretKey> sk(core->create_custom_secret_key(s, level));
  const int delta = 3;
  std::unique_ptr<RelinearizationKey> relin(core->create_relinearization_key(sk.get(), level));
  std::unique_ptr<FixedRotationKey> rotation(core->create_fixed_rotation_key(sk.get(), level, delta));
  std::unique_ptr<ConjugationKey> conjugation(core->create_conjugation_key(sk.get(), level));
  core->flush();

  // s(X^g) for g odd: coefficient j moves to j*g mod 2N, negated past N.
  const auto automorphism = [n](const IntPoly& p, std::uint64_t g) {
    IntPoly out(static_cast<std::size_t>(n), 0);
    for (int j = 0; j < n; ++j) {
      const std::uint64_t k = static_cast<std::uint64_t>(j) * g % (2 * static_cast<std::uint64_t>(n));
      if (k < static_cast<std::uint64_t>(n)) {
        out[k] = p[j];
      } else {
        out[k - n] = -p[j];
      }
    }
    return out;
  };
  // The key's own tables carry s' back to s: r[j] = sign[j] * s[index[j]].
  const std::vector<int>& index_table = rotation->get_index_table()->get_indices();
  const std::vector<int>& sign_table = rotation->get_sign_table()->get_indices();
  IntPoly rotated(static_cast<std::size_t>(n));
  for (int j = 0; j < n; ++j) rotated[j] = sign_table[j] * s[index_table[j]];
  const IntPoly conjugated = automorphism(s, 2 * static_cast<std::uint64_t>(n) - 1);

  // The permuted secret keys are exactly these polynomials.
  const auto permuted = core->permute_secret_key(sk.get(), delta, true);
  const auto conjugate = core->permute_secret_key(sk.get(), -1, false);
  core->flush();
  const auto coefficients = [&](const SecretKey* key) {
    IntPoly out;
    EXPECT_TRUE(common_small_integers(
        coefficient_limbs(*core, key->get_polynomial(0), index, key->get_limb_count()), moduli_of(*core, index), 1,
        &out));
    return out;
  };
  EXPECT_EQ(coefficients(permuted.key.get()), rotated);
  EXPECT_EQ(coefficients(conjugate.key.get()), conjugated);

  const std::vector<std::uint64_t> q = moduli_of(*core, index);
  const Operand x = random_operand(*core, index, rng);
  std::unique_ptr<KeySwitcher> r(core->create_key_switcher(x.ntt_form.get(), relin->get_key(), index));
  std::unique_ptr<KeySwitcher> t(core->create_key_switcher(x.ntt_form.get(), rotation->get_key(), index));
  std::unique_ptr<KeySwitcher> c(core->create_key_switcher(x.ntt_form.get(), conjugation->get_key(), index));
  core->flush();
  expect_switched(r.get(), *core, index, s, [&](int l) {
    return sparse_product(sparse_product(x.coefficients[l], s, q[l]), s, q[l]);
  }, "relinearization");
  expect_switched(t.get(), *core, index, rotated,
                  [&](int l) { return sparse_product(x.coefficients[l], s, q[l]); }, "rotation");
  expect_switched(c.get(), *core, index, s,
                  [&](int l) { return sparse_product(x.coefficients[l], conjugated, q[l]); }, "conjugation");
}

// One decomposition reused for a key gives the plain switch of c1 with c0
// added; the extended-basis form decomposes P*c1 into the same digits.
TEST_P(KeySwitchingTest, HoistedSwitchEqualsThePlainOne) {
  for (const std::string mode : {"cpu", "parallel"}) {
    auto core = make_core(GetParam(), mode);
    const int n = core->get_coeff_count();
    const int level = key_level(*core);
    std::unique_ptr<SecretKey> sk(core->create_secret_key(level));
    std::unique_ptr<FixedRotationKey> key(core->create_fixed_rotation_key(sk.get(), level, 1));
    const int index = core->level_to_index(level - 1);
    const int normal = core->get_parameters().get_prime_count(index, false);
    const int all = core->get_parameters().get_prime_count(index, true);
    const std::vector<std::uint64_t> q = moduli_of(*core, index);

    const Operand c0 = random_operand(*core, index, rng);
    const Operand c1 = random_operand(*core, index, rng);
    std::unique_ptr<UnitCiphertext> ct(core->new_unit_ciphertext(DataFlags{}, index, 2, 1.0L));
    write_limbs(c0.coefficients, ct->get_polynomial(0));
    write_limbs(c1.coefficients, ct->get_polynomial(1));

    std::unique_ptr<KeySwitcher> plain(core->create_key_switcher(c1.ntt_form.get(), key->get_key(), index));
    std::unique_ptr<DecomposedUnitCiphertext> dc(core->decompose_unit_ciphertext(ct.get()));
    std::unique_ptr<KeySwitcher> folded(core->key_switch_decomposed_unit_ciphertext(ct.get(), dc.get(), key.get()));
    std::unique_ptr<UnitCiphertext> hoisted(core->mod_down_key_switcher(ct.get(), folded.get(), false));

    // P*c1 in NTT form on the extended basis.
    std::unique_ptr<UnitCiphertext> extended(core->new_unit_ciphertext(
        DataFlags::NttForm | DataFlags::ExtendedBasis, index, 2, 1.0L));
    Limbs pc1(static_cast<std::size_t>(all), std::vector<std::int64_t>(static_cast<std::size_t>(n), 0));
    for (int l = 0; l < normal; ++l) {
      const std::uint64_t p = special_product_mod(*core, q[l]);
      for (int j = 0; j < n; ++j) pc1[l][j] = static_cast<std::int64_t>(mul_ref(p, c1.coefficients[l][j], q[l]));
    }
    write_limbs(pc1, extended->get_polynomial(1));
    core->ntt_polynomial(extended->get_polynomial(1), extended->get_polynomial(1), index);
    std::unique_ptr<DecomposedUnitCiphertext> dc_extended(core->decompose_extended_unit_ciphertext(extended.get()));
    core->flush();

    const auto& partitions = core->get_partition_descriptors(index, index);
    ASSERT_EQ(dc->get_polynomial_count(), static_cast<int>(partitions.size()));
    EXPECT_EQ(dc->get_flags(), DataFlags::NttForm | DataFlags::ExtendedBasis);
    EXPECT_EQ(dc->get_limb_count(), all);
    EXPECT_EQ(dc_extended->get_flags(), extended->get_flags());
    EXPECT_TRUE(same_words(dc.get(), dc_extended.get())) << mode;

    // With several special primes the removal steps broadcast lazily reduced
    // residues, so the two paths may round differently by at most K.
    const std::int64_t tolerance = GetParam().special == 1 ? 0 : GetParam().special;
    EXPECT_EQ(hoisted->get_flags(), ct->get_flags());
    EXPECT_EQ(hoisted->get_backend_index(), index);
    for (int l = 0; l < normal; ++l) {
      for (int j = 0; j < n; ++j) {
        const std::int64_t d0 = centered(static_cast<std::int64_t>(
            mod_of(static_cast<i128>(hoisted->get_polynomial(0)->get_limb(l)[j]) - c0.coefficients[l][j] -
                       plain->get_polynomial(0)->get_limb(l)[j], q[l])), q[l]);
        const std::int64_t d1 = centered(hoisted->get_polynomial(1)->get_limb(l)[j] -
                                             plain->get_polynomial(1)->get_limb(l)[j], q[l]);
        ASSERT_LE(std::abs(d0), tolerance) << mode << " limb " << l << " coefficient " << j;
        ASSERT_LE(std::abs(d1), tolerance) << mode << " limb " << l << " coefficient " << j;
      }
    }
  }
}

// The kinds of the stages queued so far, in order.
std::vector<JobStageType> queued_kinds(const CKKSEngineCore& core) {
  std::vector<JobStageType> kinds;
  for (const JobStage& stage : core.get_job_scheduler()->get_stages()) kinds.push_back(stage.kind);
  return kinds;
}

// In "parallel" mode the digits of a switch, of a decomposition and of a new
// key share their stages: what is queued does not depend on how many
// partitions the level has (a stage per digit would make it grow with them),
// once there are two (a single digit's switch needs no partial sums). A
// switch transforms its digits inside the tasks of its inner product.
TEST(KeySwitching, DigitsShareTheirStagesInParallelMode) {
  auto core = make_core(kSetups[0], "parallel");
  const int level = key_level(*core);
  std::unique_ptr<SecretKey> sk(core->create_secret_key(level));
  std::unique_ptr<FixedRotationKey> key(core->create_fixed_rotation_key(sk.get(), level, 1));
  core->flush();
  std::mt19937_64 rng(7);

  struct Case {
    const char* name;
    // Queues the operation at the level's index; returns what it made.
    std::function<std::shared_ptr<void>(int level, int index)> queue;
    int transform_stages;
  };
  // Inputs outlive the flush that runs the work queued on them.
  std::vector<Operand> operands;
  std::vector<std::unique_ptr<UnitCiphertext>> texts;
  const Case cases[] = {
      {"switch",
       [&](int, int index) -> std::shared_ptr<void> {
         operands.push_back(random_operand(*core, index, rng));
         return std::shared_ptr<void>(core->create_key_switcher(operands.back().ntt_form.get(), key->get_key(), index));
       },
       0},
      {"decomposition",
       [&](int, int index) -> std::shared_ptr<void> {
         operands.push_back(random_operand(*core, index, rng));
         texts.emplace_back(core->new_unit_ciphertext(DataFlags{}, index, 2, 1.0L));
         write_limbs(operands.back().coefficients, texts.back()->get_polynomial(0));
         write_limbs(operands.back().coefficients, texts.back()->get_polynomial(1));
         return std::shared_ptr<void>(core->decompose_unit_ciphertext(texts.back().get()));
       },
       1},
      {"relinearization key",
       [&](int level, int) -> std::shared_ptr<void> {
         return std::shared_ptr<void>(core->create_relinearization_key(sk.get(), level));
       },
       1},
  };
  const int high = level;
  const int low = level - 1;
  ASSERT_GT(core->get_partition_descriptors(core->level_to_index(high), core->level_to_index(high)).size(),
            core->get_partition_descriptors(core->level_to_index(low), core->level_to_index(low)).size());
  ASSERT_GE(core->get_partition_descriptors(core->level_to_index(low), core->level_to_index(low)).size(), 2u);
  for (const Case& c : cases) {
    std::vector<JobStageType> kinds[2];
    for (int k = 0; k < 2; ++k) {
      const int at = k == 0 ? high : low;
      const std::shared_ptr<void> made = c.queue(at, core->level_to_index(at));
      kinds[k] = queued_kinds(*core);
      core->flush();
    }
    EXPECT_EQ(kinds[0], kinds[1]) << c.name;
    EXPECT_EQ(std::count(kinds[0].begin(), kinds[0].end(), JobStageType::Ntt), c.transform_stages) << c.name;
  }
}

TEST(KeySwitching, LowestLevelDecomposesIntoOnePartition) {
  auto core = make_core(kSetups[1], "cpu");
  const int index = core->level_to_index(-1);
  std::mt19937_64 rng(5);
  const Operand c = random_operand(*core, index, rng);
  std::unique_ptr<UnitCiphertext> ct(core->new_unit_ciphertext(DataFlags{}, index, 2, 1.0L));
  write_limbs(c.coefficients, ct->get_polynomial(0));
  write_limbs(c.coefficients, ct->get_polynomial(1));
  std::unique_ptr<DecomposedUnitCiphertext> dc(core->decompose_unit_ciphertext(ct.get()));
  EXPECT_EQ(dc->get_polynomial_count(), 1);
  EXPECT_EQ(dc->get_limb_count(), 1 + 2);
}

TEST(KeySwitching, RefusedForms) {
  auto parallel = make_core(kSetups[0], "parallel");
  const int index = parallel->level_to_index(key_level(*parallel));
  std::unique_ptr<SecretKey> sk(parallel->create_secret_key(key_level(*parallel)));
  std::unique_ptr<KeySwitchingKey> key(parallel->create_key_switching_key(sk.get(), sk.get(), key_level(*parallel)));
  std::unique_ptr<Polynomial> x(parallel->new_level_polynomial(index));
  try {
    parallel->create_key_switcher_single(x.get(), x.get(), key.get(), parallel->get_partition_descriptors(index, index),
                                         index, parallel->get_tables().make_mod_down_list(index, false), 4);
    FAIL() << "the single form ran on the thread pool";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(),
                 "Parallel processing is not supported for create_key_switcher_single(Polynomial *x_ntt, Polynomial "
                 "*x_intt, ...)");
  }
  parallel->flush();

  auto cpu = make_core(kSetups[1], "cpu");
  const int top = cpu->level_to_index(key_level(*cpu));
  std::unique_ptr<SecretKey> s2(cpu->create_secret_key(key_level(*cpu)));
  std::unique_ptr<KeySwitchingKey> key2(cpu->create_key_switching_key(s2.get(), s2.get(), key_level(*cpu)));
  std::unique_ptr<Polynomial> y(cpu->new_level_polynomial(top));
  const std::vector<CKKSPartitionParameters> none;
  EXPECT_THROW(cpu->create_key_switcher_multi(y.get(), key2.get(), cpu->get_partition_descriptors(top, top), top,
                                              cpu->get_tables().make_mod_down_list(top, false), &none),
               std::out_of_range);
}

}  // namespace
}  // namespace korvan::fhe
