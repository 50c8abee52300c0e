// Rescaling and NTT conversion of the engine core, checked against whole-
// integer arithmetic (rescale_reference.h) in "cpu" and "parallel" mode.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "fhe/data/unit_ciphertext.h"
#include "fhe/data/unit_plaintext.h"
#include "tests/ckks/core_test_support.h"
#include "tests/ckks/rescale_reference.h"

namespace korvan::fhe::testing {
namespace {

// One parameter set of the suite: name is both the gtest name suffix (through case_name) and the
// key of the core cache in SetUp, so two cases with one name would share a core; preset, log_n and
// mode are passed straight to make_core.
struct RescaleCase {
  const char* name;
  int preset;
  int log_n;
  EngineMode mode;
};

// gtest only accepts letters, digits and underscores in parameter names, which every instantiated
// name below keeps to.
std::string case_name(const ::testing::TestParamInfo<RescaleCase>& info) { return info.param.name; }

// The indices a rescale starts from: every index with a next one (twice for a
// multiparty level), or every level's main index with the power-of-two modulus.
std::vector<int> rescale_sources(const CKKSParameters& parameters) {
  std::vector<int> sources;
  // Power-of-two modulus: one source per level from the computed maximum down to level 0, so the
  // last rescale checked goes from level 0 to whatever rescale_target gives below it.
  if (parameters.uses_power_of_two_modulus()) {
    for (int level = parameters.get_computed_max_level(); level >= 0; --level)
      sources.push_back(parameters.level_to_index(level));
    return sources;
  }
  // Otherwise walk indices 0, 1, 2, ... for as long as a next index exists.
  for (int a = 0; parameters.has_next_index(a); ++a) {
    // In multiparty mode rescale_target takes two next steps, so an index whose next index has no
    // next of its own has no target; the walk stops there.
    if (parameters.supports_multiparty() && !parameters.has_next_index(parameters.next_index(a))) break;
    sources.push_back(a);
  }
  return sources;
}

// Where texts live: the index of every level that has a level below it.
std::vector<int> text_sources(const CKKSParameters& parameters) {
  std::vector<int> sources;
  // The same walk as the power-of-two branch of rescale_sources, used here whatever the modulus.
  for (int level = parameters.get_computed_max_level(); level >= 0; --level)
    sources.push_back(parameters.level_to_index(level));
  return sources;
}

// The index rescale_polynomial writes to from source a. Power-of-two: the index after the last of
// a's rescale steps. Multiparty: two next steps, because a level is two primes. Otherwise one
// step, e.g. a = 3 gives next_index(3).
int rescale_target(const CKKSParameters& parameters, int a) {
  if (parameters.uses_power_of_two_modulus()) return parameters.next_index(parameters.get_rescale_steps(a).back());
  const int c = parameters.next_index(a);
  return parameters.supports_multiparty() ? parameters.next_index(c) : c;
}

// Coefficients that random residues would not give: rounding boundaries of
// the first two limbs, zero and the largest value.
void plant_edges(Polynomial& poly, const std::vector<std::uint64_t>& moduli) {
  // Writes coefficients 0 to 5 of each limb, so it needs at least six coefficients and a modulus
  // for every limb; expect_rescaled checks every coefficient below 8, so every planted value is
  // compared.
  for (int i = 0; i < poly.get_limb_count(); ++i) {
    const std::uint64_t m = moduli[static_cast<std::size_t>(i)];
    long* limb = poly.get_limb(i);
    limb[3] = 0;
    limb[4] = static_cast<long>(m - 1);
    if (i < 2) {
      // m/2 and m/2 + 1 sit on either side of the halfway point of the prime being divided away,
      // e.g. 3 and 4 for m = 7, where rounding the quotient changes direction.
      limb[0] = static_cast<long>(m / 2);
      limb[1] = static_cast<long>(m / 2 + 1);
      limb[2] = static_cast<long>(m - 1);
      limb[5] = 0;
    }
  }
}

// Taken by value so that sorting leaves the caller's list alone; after sorting, any repeated prime
// is adjacent, and an empty or one-entry list counts as distinct.
bool distinct(std::vector<std::uint64_t> moduli) {
  std::sort(moduli.begin(), moduli.end());
  return std::adjacent_find(moduli.begin(), moduli.end()) == moduli.end();
}

// For each checked coefficient j, gathers that coefficient's residue from every input limb, has
// ref_rescale compute the rescaled residues, and compares them limb by limb with out. It reports
// at most one limb per coefficient and stops after three bad coefficients.
void expect_rescaled(const CKKSEngineCore& core, const Polynomial& in, const Polynomial& out, int a, bool extended) {
  const CKKSParameters& parameters = core.get_parameters();
  const std::vector<std::uint64_t> moduli = moduli_of(core, a, extended);
  int mismatches = 0;
  // The planted edges and every 64th coefficient: the whole-integer reference
  // is slow, and every coefficient takes the same path.
  for (int j = 0; j < core.get_coeff_count() && mismatches < 3; j += j < 8 ? 1 : 64) {
    std::vector<std::uint64_t> residues;
    for (int i = 0; i < in.get_limb_count(); ++i) residues.push_back(static_cast<std::uint64_t>(in.get_limb(i)[j]));
    const std::vector<std::uint64_t> expected = ref_rescale(parameters, a, extended, residues);
    // ASSERT_EQ in a void helper returns only from the helper; it also keeps the indexing of
    // expected below in range.
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(out.get_limb_count()));
    for (int i = 0; i < out.get_limb_count(); ++i) {
      const auto word = static_cast<std::uint64_t>(out.get_limb(i)[j]);
      if (word != expected[static_cast<std::size_t>(i)]) {
        ++mismatches;
        ADD_FAILURE() << "index " << a << (extended ? " extended" : "") << ", coefficient " << j << ", limb " << i
                      << ": " << word << " instead of " << expected[static_cast<std::size_t>(i)];
        break;
      }
    }
  }
}

class CoreRescaleTest : public ::testing::TestWithParam<RescaleCase> {
 protected:
  // One core per case, shared by its tests: building the tables is the slow part.
  void SetUp() override {
    // Function-local static: it lives for the whole test program, so each case's core is built by
    // the first test that runs it and freed only at exit.
    static std::map<std::string, std::unique_ptr<CKKSEngineCore>> cores;
    // operator[] inserts an empty pointer on first lookup, so the null check decides whether the
    // core still has to be built.
    std::unique_ptr<CKKSEngineCore>& shared = cores[GetParam().name];
    if (!shared) shared = make_core(GetParam().preset, GetParam().log_n, GetParam().mode);
    core = shared.get();
  }
  // Non-owning; the map above holds the core.
  CKKSEngineCore* core = nullptr;
  // Fixed seed; each test gets a new fixture, so each test's random inputs are the same on every
  // run.
  std::mt19937_64 rng{20240611};
};

TEST_P(CoreRescaleTest, PolynomialsAreRoundedQuotientsAtEveryIndex) {
  const CKKSParameters& parameters = core->get_parameters();
  // Each source index is rescaled on the main basis and on the extended basis.
  for (const bool extended : {false, true}) {
    for (const int a : rescale_sources(parameters)) {
      // On the extra top level the first special prime is also the first
      // level prime: residues modulo repeated primes hold no one integer.
      if (!distinct(moduli_of(*core, a, extended))) continue;
      auto in = random_polynomial(*core, a, extended, rng);
      plant_edges(*in, moduli_of(*core, a, extended));
      const int target = rescale_target(parameters, a);
      // Sized to the target's prime count on the same basis and given the input's flags, so it is
      // exactly the shape the rescale writes.
      Polynomial out(parameters.get_prime_count(target, extended), in->get_flags(), target, core->get_coeff_count());
      core->rescale_polynomial(in.get(), &out, a, extended);
      // out is read only after flush returns, as everywhere in these tests.
      core->flush();
      expect_rescaled(*core, *in, out, a, extended);
    }
  }
}

TEST_P(CoreRescaleTest, NttFormCiphertextsComeBackRescaledInNttForm) {
  const CKKSParameters& parameters = core->get_parameters();
  for (const int a : text_sources(parameters)) {
    // With the power-of-two modulus, level -1 keeps a 2^e factor but has no
    // NTT index to hold it: there is no NTT form down there.
    const int target = rescale_target(parameters, a);
    // This condition is the case the comment above describes; that source is skipped.
    if (parameters.has_power_of_two_factor(target) && parameters.ntt_index(target) == target) continue;
    // Taken from the source index: the rescaled text is expected to report this same level, with
    // the Rescaled flag set.
    const int level = parameters.index_to_level(a, false);
    std::unique_ptr<UnitCiphertext> ct(core->new_unit_ciphertext(DataFlags::Complex, a, 2, 0x1p40L));
    for (int p = 0; p < 2; ++p) fill_residues(*ct->get_polynomial(p), moduli_of(*core, a, false), rng);
    // NTT, rescale in NTT form, then inverse NTT: the words coming back are checked against the
    // reference rescale of the coefficient-form input, so the NTT path must give the same words as
    // a rescale in coefficient form.
    std::unique_ptr<UnitCiphertext> ntt(core->ntt_unit_ciphertext(ct.get()));
    std::unique_ptr<UnitCiphertext> rescaled(core->rescale_unit_ciphertext(ntt.get()));
    std::unique_ptr<UnitCiphertext> back(core->intt_unit_ciphertext(rescaled.get()));
    core->flush();

    EXPECT_EQ(rescaled->get_flags(), DataFlags::Complex | DataFlags::NttForm | DataFlags::Rescaled);
    // The result sits at the NTT index of the target, not at the target itself.
    EXPECT_EQ(rescaled->get_backend_index(), parameters.ntt_index(target));
    EXPECT_EQ(rescaled->get_level(), level);
    // Compared with the core's own rescaled_scale of the source, not with a scale recomputed here.
    EXPECT_EQ(rescaled->get_scale(), core->rescaled_scale(ct.get()));
    for (int p = 0; p < 2; ++p) expect_rescaled(*core, *ct->get_polynomial(p), *back->get_polynomial(p), a, false);
  }
}

TEST_P(CoreRescaleTest, NttThenInttGivesTheResiduesBack) {
  const CKKSParameters& parameters = core->get_parameters();
  // A round trip at the top level only; the transform goes to ntt_index(a), the way back to index
  // a.
  const int a = parameters.level_to_index(parameters.get_computed_max_level());
  const int ntt_index = parameters.ntt_index(a);
  auto in = random_polynomial(*core, a, false, rng);
  Polynomial transformed(parameters.get_prime_count(ntt_index, false), 0, ntt_index, core->get_coeff_count());
  Polynomial back(in->get_limb_count(), 0, a, core->get_coeff_count());
  core->ntt_polynomial(in.get(), &transformed, ntt_index);
  core->intt_polynomial(&transformed, &back, ntt_index);
  core->flush();
  // Whole words must match, not only residues, so the inverse transform must leave every word
  // below its prime when the input was.
  EXPECT_EQ(words_of(back), words_of(*in));
}

constexpr EngineMode kCpu = EngineMode::kCpu;
constexpr EngineMode kParallel = EngineMode::kParallel;

// Four presets, each in both modes; each name is unique, as the core cache needs.
INSTANTIATE_TEST_SUITE_P(
    Presets, CoreRescaleTest,
    ::testing::Values(RescaleCase{"plain_cpu", 6, 13, kCpu}, RescaleCase{"plain_parallel", 6, 13, kParallel},
                      RescaleCase{"bootstrap_cpu", 7, 14, kCpu}, RescaleCase{"bootstrap_parallel", 7, 14, kParallel},
                      RescaleCase{"multiparty_cpu", 8, 14, kCpu}, RescaleCase{"multiparty_parallel", 8, 14, kParallel},
                      RescaleCase{"power_of_two_cpu", 9, 14, kCpu},
                      RescaleCase{"power_of_two_parallel", 9, 14, kParallel}),
    case_name);

// NTT form holds the transform of x*R: a product of two NTT-form operands,
// brought back, is the negacyclic product of the coefficient forms.
TEST(CoreNttFormTest, ProductsInNttFormAreNegacyclicProducts) {
  // A core of its own rather than one from the parameterised suite's cache.
  auto core = make_core(6, 13, EngineMode::kCpu);
  std::mt19937_64 rng(7);
  const int index = 1;
  const int n = core->get_coeff_count();
  auto a = random_polynomial(*core, index, false, rng);
  auto b = random_polynomial(*core, index, false, rng);
  const int limbs = a->get_limb_count();
  Polynomial a_ntt(limbs, 0, index, n), b_ntt(limbs, 0, index, n), product(limbs, 0, index, n);
  core->ntt_polynomial(a.get(), &a_ntt, index);
  core->ntt_polynomial(b.get(), &b_ntt, index);
  // Multiplies the two NTT-form operands; the designated initializer sets only the index.
  core->mont_mult(&a_ntt, &b_ntt, &product, {.index = index});
  // The inverse transform runs in place on the product.
  core->intt_polynomial(&product, &product, index);

  const std::vector<std::uint64_t> moduli = moduli_of(*core, index, false);
  for (int i = 0; i < limbs; ++i) {
    // 128-bit arithmetic: the product of two residues below a 64-bit prime does not fit in 64 bits
    // before the % q.
    const unsigned __int128 q = moduli[static_cast<std::size_t>(i)];
    // Four coefficients, each costing n products per limb, cover both ends and the middle.
    for (const int j : {0, 1, n / 2, n - 1}) {
      unsigned __int128 sum = 0;
      for (int t = 0; t < n; ++t) {
        // Negacyclic wrap: for t > j the partner index is j - t + n and the term is subtracted,
        // since x^n = -1. With n = 4, j = 1, t = 3: u = -2, b[2] is used, and x^3 * x^2 = -x.
        const int u = j - t;
        const unsigned __int128 term =
            static_cast<unsigned __int128>(a->get_limb(i)[t]) * b->get_limb(i)[u >= 0 ? u : u + n] % q;
        // When term is 0, q - term is q, which the % q turns back into 0.
        sum = (sum + (u >= 0 ? term : q - term)) % q;
      }
      EXPECT_EQ(static_cast<std::uint64_t>(product.get_limb(i)[j]), static_cast<std::uint64_t>(sum))
          << "limb " << i << ", coefficient " << j;
    }
  }
}

TEST(CoreUnitRescaleTest, MultipartyLevelsDropTwoPrimesAndBothFromTheScale) {
  auto core = make_core(8, 14, EngineMode::kCpu);
  const CKKSParameters& parameters = core->get_parameters();
  const int a = parameters.level_to_index(1);
  // A plaintext at scale 2^100 on the main basis at level 1.
  std::unique_ptr<UnitPlaintext> pt(core->new_unit_plaintext(DataFlags{}, a, 1, 0x1p100L));
  std::mt19937_64 rng(3);
  fill_residues(*pt->get_polynomial(0), moduli_of(*core, a, false), rng);
  std::unique_ptr<UnitPlaintext> rescaled(core->rescale_unit_plaintext(pt.get()));
  // One rescale moves the index by two and removes two limbs, but the level reported stays 1.
  EXPECT_EQ(rescaled->get_backend_index(), a + 2);
  EXPECT_EQ(rescaled->get_limb_count(), pt->get_limb_count() - 2);
  EXPECT_EQ(rescaled->get_level(), 1);
  EXPECT_EQ(rescaled->get_flags(), DataFlags::Rescaled);
  const std::vector<std::uint64_t> moduli = moduli_of(*core, a, false);
  // Exact equality on long double, so the core's new scale must equal these two divisions, in this
  // order, bit for bit.
  EXPECT_EQ(rescaled->get_scale(), 0x1p100L / moduli[0] / moduli[1]);
}

TEST(CoreUnitRescaleTest, ExtendedTextsKeepTheirSpecialPrimes) {
  auto core = make_core(6, 14, EngineMode::kCpu, 2);
  // Keys' level: below the extra top level, whose prime repeats a special one.
  const int a = core->level_to_index(core->get_parameters().get_default_key_level());
  std::unique_ptr<UnitCiphertext> ct(core->new_unit_ciphertext(DataFlags::ExtendedBasis, a, 2, 0x1p80L));
  std::mt19937_64 rng(5);
  for (int p = 0; p < 2; ++p) fill_residues(*ct->get_polynomial(p), moduli_of(*core, a, true), rng);
  std::unique_ptr<UnitCiphertext> rescaled(core->rescale_unit_ciphertext(ct.get()));
  EXPECT_EQ(rescaled->get_flags(), DataFlags::ExtendedBasis | DataFlags::Rescaled);
  // One index step down on the extended basis: the limb count of index a + 1 with the special
  // primes kept.
  EXPECT_EQ(rescaled->get_limb_count(), core->get_parameters().get_prime_count(a + 1, true));
  for (int p = 0; p < 2; ++p) expect_rescaled(*core, *ct->get_polynomial(p), *rescaled->get_polynomial(p), a, true);
}

TEST(CoreUnitRescaleTest, TheLowestLevelCannotBeRescaled) {
  auto core = make_core(6, 13, EngineMode::kCpu);
  // The index of level -1, the lowest there is.
  const int last = core->get_parameters().level_to_index(-1);
  std::unique_ptr<UnitCiphertext> ct(core->new_unit_ciphertext(DataFlags{}, last, 2, 0x1p40L));
  ASSERT_EQ(static_cast<std::int8_t>(ct->get_level()), -1);
  // The inner catch pins the message before rethrowing, so an out_of_range from anywhere else
  // fails the test while EXPECT_THROW still sees the exception type.
  EXPECT_THROW(
      {
        try {
          std::unique_ptr<UnitCiphertext> bad(core->rescale_unit_ciphertext(ct.get()));
        } catch (const std::out_of_range& error) {
          EXPECT_STREQ(error.what(), "map::at");
          throw;
        }
      },
      std::out_of_range);
}

}  // namespace
}  // namespace korvan::fhe::testing
