#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "fhe/ckks/ckks_engine_core.h"
#include "fhe/ckks/config_builders.h"
#include "fhe/data/unit_plaintext.h"
#include "fhe/math/polynomial.h"
#include "fhe/parallel/job_scheduler.h"
#include "tests/ckks/encoding_reference.h"
#include "tests/math/slot_reference.h"

namespace korvan::fhe {
namespace {

using testing::Complex;
using testing::Preset;
using testing::shared_core;

// Levels worth encoding at: the top (the extra level of the one-more-level
// presets), the one below and level 0.
std::vector<int> levels_of(const CKKSEngineCore& core) {
  const int top = core.get_parameters().get_max_level();
  std::vector<int> levels = {top};
  if (top >= 1) levels.push_back(top - 1);
  if (top >= 2) levels.push_back(0);
  return levels;
}

std::string where(Preset preset, bool parallel, int level) {
  return std::string(testing::preset_name(preset)) + (parallel ? ", parallel" : ", cpu") + ", level " +
         std::to_string(level);
}

// decode(encode(x)) against x, real and complex, in both modes and at the
// levels above. Each bound is about ten times the worst error measured on
// this machine (in the comment): rounding the coefficients at the encoding
// scale and the double FFTs, then decoding after one rescale. The bootstrap
// preset's top level has 38 limbs, so its "parallel" encoding uses the pool.
TEST(CoreEncoding, RoundTripsMatchTheInput) {
  struct Case {
    Preset preset;
    double bound;
  };
  const Case cases[] = {
      {Preset::kIron, 2e-9},              // measured 1.8e-10
      {Preset::kBronze, 3e-9},            // measured 3.2e-10
      {Preset::kIronSparse, 2e-10},       // measured 1.2e-11
      {Preset::kBootstrapSparse, 2e-14},  // measured 1.1e-15
      {Preset::kMultiparty, 2e-14},       // measured 1.7e-15
      {Preset::kPowerOfTwo, 3e-9},        // measured 2.9e-10
  };
  std::mt19937_64 rng(11);
  for (const Case& c : cases) {
    for (const bool parallel : {false, true}) {
      CKKSEngineCore& core = shared_core(c.preset, parallel);
      const int s = core.get_slot_count();
      // Decoding is the slow part (a CRT per coefficient): "parallel" runs
      // the top level only.
      std::vector<int> levels = levels_of(core);
      if (parallel) levels.resize(1);
      for (const int level : levels) {
        SCOPED_TRACE(where(c.preset, parallel, level));
        const std::vector<double> reals = testing::random_reals(s, 1.0, rng);
        std::unique_ptr<UnitPlaintext> pt(core.encode_double_vector(reals, level, false));
        EXPECT_LT(testing::worst_error(core.decode_to_double_vector(pt.get()), reals), c.bound);

        const std::vector<Complex> complexes = testing::random_complexes(s, 1.0, rng);
        std::unique_ptr<UnitPlaintext> cpt(core.encode_complex_vector(complexes, level, false));
        EXPECT_LT(testing::worst_error(core.decode_to_complex_vector(cpt.get()), complexes), c.bound);
      }
    }
  }
}

// The plaintext itself, read without the decoder: the integer coefficients
// (balanced mixed radix over its limbs) evaluated at the slot roots
// zeta^(5^j), zeta = e^(i pi / M), divided by the plaintext's scale. A sparse
// plaintext holds its M coefficients at multiples of N / M and zeros between.
TEST(CoreEncoding, CoefficientsEvaluateToTheSlotValues) {
  struct Case {
    Preset preset;
    int level;
    double bound;  // about ten times the measured worst error
  };
  const Case cases[] = {
      {Preset::kIron, 2, 5e-10},             // the extra top level; measured 4.3e-11
      {Preset::kIron, 0, 5e-10},             // measured 5.0e-11
      {Preset::kIronSparse, 1, 1e-10},       // measured 7.4e-12
      {Preset::kMultiparty, 1, 3e-14},       // measured 3.0e-15
      {Preset::kBootstrapSparse, 5, 6e-15},  // measured 5.6e-16
  };
  std::mt19937_64 rng(12);
  for (const Case& c : cases) {
    SCOPED_TRACE(where(c.preset, false, c.level));
    CKKSEngineCore& core = shared_core(c.preset, false);
    const int n = core.get_coeff_count();
    const int m = core.get_fft_length();
    const int s = core.get_slot_count();
    const std::vector<Complex> x = testing::random_complexes(s, 1.0, rng);
    std::unique_ptr<UnitPlaintext> pt(core.encode_complex_vector(x, c.level, false));
    const Polynomial& poly = *pt->get_polynomial(0);
    const int stride = n / m;
    for (int i = 0; i < poly.get_limb_count(); ++i) {
      for (int j = 0; j < n; ++j) {
        if (j % stride != 0) {
          ASSERT_EQ(poly.get_limb(i)[j], 0) << "limb " << i << " word " << j;
        }
      }
    }

    const std::vector<long double> coefficients =
        testing::coefficient_values(core, poly, pt->get_backend_index(), pt->get_limb_count(), stride);
    // Spread over the slots: the Horner evaluation costs M per slot.
    double worst = 0;
    for (int j = 0; j < s; j += std::max(1, s / 64)) {
      const testing::LongComplex value = testing::slot_value(coefficients, j) / pt->get_scale();
      worst = std::max(worst, std::abs(Complex(static_cast<double>(value.real()), static_cast<double>(value.imag())) -
                                       x[static_cast<std::size_t>(j)]));
    }
    EXPECT_LT(worst, c.bound);
  }
}

// What each encoding leaves: flags, index, level, limbs and scale.
TEST(CoreEncoding, PlaintextsCarryTheirLevelFlagsAndScale) {
  CKKSEngineCore& core = shared_core(Preset::kIron, false);
  const CKKSParameters& parameters = core.get_parameters();
  const int s = core.get_slot_count();
  std::mt19937_64 rng(13);
  const std::vector<double> reals = testing::random_reals(s, 1.0, rng);
  const std::vector<Complex> complexes = testing::random_complexes(s, 1.0, rng);
  for (const int level : {2, 1, 0}) {
    for (const bool complex : {false, true}) {
      for (const bool extended : {false, true}) {
        // The extra top level repeats the first special prime at its front:
        // no key or text lives there on the extended basis.
        if (extended && level == 2) continue;
        SCOPED_TRACE(::testing::Message() << "level " << level << " complex " << complex << " extended " << extended);
        std::unique_ptr<UnitPlaintext> pt(complex ? core.encode_complex_vector(complexes, level, extended)
                                                  : core.encode_double_vector(reals, level, extended));
        const int index = parameters.level_to_index(level);
        DataFlags flags = complex ? DataFlags::Complex : DataFlags{};
        if (extended) flags |= DataFlags::ExtendedBasis;
        EXPECT_EQ(pt->get_flags(), flags);
        EXPECT_EQ(pt->get_backend_index(), index);
        EXPECT_EQ(pt->get_level(), level);
        EXPECT_EQ(pt->get_polynomial_count(), 1);
        EXPECT_EQ(pt->get_limb_count(), parameters.get_prime_count(index, extended));
        EXPECT_EQ(pt->get_polynomial(0)->get_limb_count(), pt->get_limb_count());
        EXPECT_EQ(pt->get_scale(), core.get_tables().get_encoding_scale(level));
        // The special primes hold the same values: decoding over every limb
        // (no rescale on the extended basis) gives the input back.
        if (complex) {
          EXPECT_LT(testing::worst_error(core.decode_to_complex_vector(pt.get()), complexes), 2e-9);
        } else {
          EXPECT_LT(testing::worst_error(core.decode_to_double_vector(pt.get()), reals), 2e-9);
        }
      }
    }
  }
}

// Encoding is deterministic: both modes write the same words, also where
// the pool takes part (the bootstrap preset's top level has more than 17
// limbs) and where the values are converted per prime (multiparty).
TEST(CoreEncoding, CpuAndParallelWriteIdenticalWords) {
  std::mt19937_64 rng(14);
  for (const Preset preset :
       {Preset::kIron, Preset::kBronze, Preset::kMultiparty, Preset::kBootstrapSparse, Preset::kPowerOfTwo}) {
    CKKSEngineCore& cpu = shared_core(preset, false);
    CKKSEngineCore& parallel = shared_core(preset, true);
    const int level = cpu.get_parameters().get_max_level();
    SCOPED_TRACE(where(preset, true, level));
    const std::vector<Complex> x = testing::random_complexes(cpu.get_slot_count(), 1.0, rng);
    std::unique_ptr<UnitPlaintext> a(cpu.encode_complex_vector(x, level, false));
    std::unique_ptr<UnitPlaintext> b(parallel.encode_complex_vector(x, level, false));
    parallel.flush();
    const Polynomial& pa = *a->get_polynomial(0);
    const Polynomial& pb = *b->get_polynomial(0);
    ASSERT_EQ(pa.get_limb_count(), pb.get_limb_count());
    for (int i = 0; i < pa.get_limb_count(); ++i)
      ASSERT_TRUE(std::equal(pa.get_limb(i), pa.get_limb(i) + cpu.get_coeff_count(), pb.get_limb(i))) << "limb " << i;
  }
}

// Encodings of at most 17 limbs run on the calling thread in "parallel"
// mode: only releases are left staged and the pool is on again afterwards. Larger
// ones stage their last steps.
TEST(CoreEncoding, SmallEncodingsBypassThePool) {
  CKKSEngineCore& small = shared_core(Preset::kBronze, true);
  const int top = small.get_parameters().get_max_level();
  ASSERT_LE(small.get_parameters().get_prime_count(small.level_to_index(top), true), 17);
  EXPECT_TRUE(small.encoding_bypasses_thread_pool(17));
  EXPECT_FALSE(small.encoding_bypasses_thread_pool(18));
  EXPECT_FALSE(shared_core(Preset::kBronze, false).encoding_bypasses_thread_pool(1));

  std::unique_ptr<UnitPlaintext> pt(
      small.encode_double_vector(std::vector<double>(small.get_slot_count(), 0.5), top, false));
  EXPECT_TRUE(small.uses_thread_pool());
  // Only the deferred release of the slot values is staged.
  for (const JobStage& stage : small.get_job_scheduler()->get_stages()) EXPECT_EQ(stage.kind, JobStageType::Release);
  small.flush();

  CKKSEngineCore& large = shared_core(Preset::kBootstrapSparse, true);
  const int level = large.get_parameters().get_max_level();
  ASSERT_GT(large.get_parameters().get_prime_count(large.level_to_index(level), false), 17);
  std::unique_ptr<UnitPlaintext> big(
      large.encode_double_vector(std::vector<double>(large.get_slot_count(), 0.5), level, false));
  EXPECT_TRUE(large.uses_thread_pool());
  const std::vector<JobStage>& stages = large.get_job_scheduler()->get_stages();
  EXPECT_TRUE(std::any_of(stages.begin(), stages.end(),
                          [](const JobStage& stage) { return stage.kind != JobStageType::Release; }));
  large.flush();
}

// Large slot values: twisted coefficients far beyond the 40-bit primes go
// through the single rounding and the broadcast reduction; beyond 2^59 each
// value is converted per prime. The error grows with the values, so it is
// bounded relative to their size (about ten times the measured worst).
TEST(CoreEncoding, LargeValuesKeepTheirRelativePrecision) {
  std::mt19937_64 rng(15);
  for (const bool parallel : {false, true}) {
    CKKSEngineCore& core = shared_core(Preset::kIron, parallel);
    for (const double size : {1e4, 1e8}) {
      SCOPED_TRACE(::testing::Message() << "size " << size << (parallel ? " parallel" : " cpu"));
      const std::vector<Complex> x = testing::random_complexes(core.get_slot_count(), size, rng);
      std::unique_ptr<UnitPlaintext> pt(core.encode_complex_vector(x, 1, false));
      const double worst = testing::worst_error(core.decode_to_complex_vector(pt.get()), x);
      EXPECT_LT(worst / size, 2e-13);  // measured 1.3e-14 (1e4) and 1.5e-15 (1e8)
    }
  }
}

// The broadcast reduction takes any signed word: the encoder's rounded
// coefficients reach 2^59, given key coefficients and integer constants the
// whole 64-bit range. Checked against 128-bit remainders.
TEST(CoreEncoding, TiledReductionTakesAnySignedWord) {
  const std::vector<std::int64_t> edges = {0,
                                           1,
                                           -1,
                                           std::int64_t{1} << 40,
                                           -(std::int64_t{1} << 40),
                                           std::int64_t{1} << 59,
                                           -(std::int64_t{1} << 59),
                                           (std::int64_t{1} << 59) - 1,
                                           std::numeric_limits<std::int64_t>::max(),
                                           std::numeric_limits<std::int64_t>::min(),
                                           std::numeric_limits<std::int64_t>::min() + 1};
  for (const bool parallel : {false, true}) {
    CKKSEngineCore& core = shared_core(Preset::kIron, parallel);
    const int index = core.level_to_index(1);
    const int limbs = core.get_parameters().get_prime_count(index, true);
    const std::uint64_t* q = core.get_tables().get_moduli(index, false);
    const int n = core.get_coeff_count();
    // Edges, the words around -q, q and 2q of each prime, random words.
    std::vector<std::int64_t> values = edges;
    for (int i = 0; i < limbs; ++i)
      for (const std::int64_t k : {-1, 1, 2})
        for (const std::int64_t d : {-1, 0, 1}) values.push_back(k * static_cast<std::int64_t>(q[i]) + d);
    std::mt19937_64 rng(16);
    while (values.size() < static_cast<std::size_t>(n)) values.push_back(static_cast<std::int64_t>(rng()));
    Polynomial source(1, 0, 0, n);
    std::copy(values.begin(), values.end(), source.get_limb(0));
    Polynomial out(limbs, 0, index, n);
    core.tile_unsigned_reduce_2q_to_q(&source, &out, {.index = index, .limb_count = limbs});
    core.flush();
    for (int i = 0; i < limbs; ++i)
      for (int j = 0; j < n; ++j)
        ASSERT_EQ(out.get_limb(i)[j], testing::residue_ref(values[static_cast<std::size_t>(j)], q[i]))
            << "limb " << i << " value " << values[static_cast<std::size_t>(j)];
  }
}

// Decoding refuses a plaintext of one prime and one whose scale exceeds its
// modulus; a decode works on copies and leaves the plaintext's values alone.
TEST(CoreEncoding, DecodingChecksAndLeavesItsInput) {
  CKKSEngineCore& core = shared_core(Preset::kIron, false);
  const int s = core.get_slot_count();
  std::unique_ptr<UnitPlaintext> single(core.new_unit_plaintext(DataFlags{}, core.level_to_index(-1), 1, 1.0L));
  std::vector<double> out(static_cast<std::size_t>(s));
  try {
    core.decode_to_double_buffer(single.get(), out.data());
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "A plaintext needs at least two chains to be decoded.");
  }
  std::unique_ptr<UnitPlaintext> huge(core.new_unit_plaintext(DataFlags{}, core.level_to_index(0), 1, 1e40L));
  try {
    core.decode_to_complex_vector(huge.get());
    ADD_FAILURE() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Overflow due to large ckks_scale and small unit plaintext modulus.");
  }

  std::mt19937_64 rng(17);
  const std::vector<double> x = testing::random_reals(s, 1.0, rng);
  std::unique_ptr<UnitPlaintext> pt(core.encode_double_vector(x, 1, false));
  const std::vector<long double> before =
      testing::coefficient_values(core, *pt->get_polynomial(0), pt->get_backend_index(), pt->get_limb_count());
  const std::vector<double> first = core.decode_to_double_vector(pt.get());
  EXPECT_EQ(testing::coefficient_values(core, *pt->get_polynomial(0), pt->get_backend_index(), pt->get_limb_count()),
            before);
  EXPECT_EQ(core.decode_to_double_vector(pt.get()), first);
  EXPECT_EQ(pt->get_scale(), core.get_tables().get_encoding_scale(1));
}

// c * X^(N/2) reduced into every prime (negative and huge c included), scale
// 1, complex: it decodes to c*i in every slot.
TEST(CoreEncoding, ImaginaryIntegerPlaintext) {
  const std::int64_t values[] = {3, -5, -((std::int64_t{1} << 50) + 7), std::numeric_limits<std::int64_t>::min() + 1,
                                 std::numeric_limits<std::int64_t>::max()};
  for (const bool parallel : {false, true}) {
    CKKSEngineCore& core = shared_core(Preset::kIron, parallel);
    const int n = core.get_coeff_count();
    for (const std::int64_t c : values) {
      SCOPED_TRACE(::testing::Message() << "c " << c << (parallel ? " parallel" : " cpu"));
      std::unique_ptr<UnitPlaintext> pt(core.make_imaginary_integer_plaintext(c, 1));
      const int index = core.level_to_index(1);
      EXPECT_EQ(pt->get_flags(), DataFlags::Complex);
      EXPECT_EQ(pt->get_backend_index(), index);
      EXPECT_EQ(pt->get_scale(), 1.0L);
      ASSERT_EQ(pt->get_limb_count(), core.get_parameters().get_prime_count(index, false));
      const std::uint64_t* q = core.get_tables().get_moduli(index, false);
      for (int i = 0; i < pt->get_limb_count(); ++i)
        for (int j = 0; j < n; ++j)
          ASSERT_EQ(pt->get_polynomial(0)->get_limb(i)[j], j == n / 2 ? testing::residue_ref(c, q[i]) : 0)
              << "limb " << i << " word " << j;
      if (std::abs(static_cast<double>(c)) < 1e6) {
        const std::vector<Complex> slots = core.decode_to_complex_vector(pt.get());
        EXPECT_LT(testing::worst_error(slots, std::vector<Complex>(slots.size(), Complex(0, static_cast<double>(c)))),
                  1e-12);
      }
    }
  }
}

// The level scale factors of the largest plain ring square their way to
// infinity at levels 0-2 and past the modulus up to level 5: encoding there
// is refused rather than producing a plaintext no decoder accepts. Level 6
// is representable and encodes.
TEST(CoreEncoding, LevelsWhoseScaleOverflowsAreRefused) {
  CKKSEngineCore core(config_from_tier("platinum", false));
  const std::vector<double> x(static_cast<std::size_t>(core.get_slot_count()), 0.25);
  for (const int level : {0, 2, 3, 5}) {
    SCOPED_TRACE(::testing::Message() << "level " << level);
    try {
      std::unique_ptr<UnitPlaintext> pt(core.encode_double_vector(x, level, false));
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "Overflow due to large ckks_scale and small unit plaintext modulus.");
    }
  }
  std::unique_ptr<UnitPlaintext> pt(core.encode_double_vector(x, 6, false));
  EXPECT_TRUE(std::isfinite(static_cast<double>(pt->get_scale())));
}

TEST(CoreEncoding, PaddingHelpers) {
  CKKSEngineCore& core = shared_core(Preset::kIronSparse, false);
  const int s = core.get_slot_count();
  std::vector<double> full(static_cast<std::size_t>(s), 2.5);
  EXPECT_EQ(core.pad_double_buffer(full.data(), s), full.data());
  const double* padded = core.pad_double_buffer(full.data(), 3);
  ASSERT_NE(padded, full.data());
  for (int i = 0; i < s; ++i) EXPECT_EQ(padded[i], i < 3 ? 2.5 : 0.0) << i;
  delete[] padded;

  std::vector<Complex> values(static_cast<std::size_t>(s), Complex(1, -1));
  EXPECT_EQ(core.pad_complex_buffer(values.data(), s + 1), values.data());
  const Complex* padded_complex = core.pad_complex_buffer(values.data(), 0);
  for (int i = 0; i < s; ++i) EXPECT_EQ(padded_complex[i], Complex(0, 0)) << i;
  delete[] padded_complex;

  EXPECT_EQ(core.pad_double_vector({}), std::vector<double>(static_cast<std::size_t>(s), 0.0));
  EXPECT_EQ(core.pad_double_vector({1, 2}).size(), static_cast<std::size_t>(s));
  const std::vector<double> longer(static_cast<std::size_t>(s) + 3, 1.0);
  EXPECT_EQ(core.pad_double_vector(longer), longer);
  EXPECT_EQ(core.pad_complex_vector({Complex(1, 2)})[0], Complex(1, 2));
  EXPECT_EQ(core.pad_complex_vector({Complex(1, 2)}).size(), static_cast<std::size_t>(s));
  EXPECT_EQ(core.pad_long_vector({-1, 7}, 4), (std::vector<std::int64_t>{-1, 7, 0, 0}));
  EXPECT_EQ(core.pad_long_vector({-1, 7, 8}, 2), (std::vector<std::int64_t>{-1, 7, 8}));
  EXPECT_EQ(core.pad_long_vector({5}).size(), static_cast<std::size_t>(s));
}

}  // namespace
}  // namespace korvan::fhe
