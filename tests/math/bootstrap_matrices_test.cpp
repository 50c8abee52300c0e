#include "fhe/math/bootstrap_matrices.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "dense_complex_matrix.h"
#include "fhe/math/butterfly_factors.h"

namespace korvan::fhe {
namespace {

using testing::DenseMatrix;

// Entries are sums of products of up to 5 double roots of unity, each a few
// ulp off, over at most 32 terms: the observed error stays below 1e-15. A
// misplaced or unscaled diagonal is off by at least 1/(56a) ~ 5e-4.
constexpr long double kTolerance = 1e-13L;

int log2_of(std::int32_t a) {
  int log_a = 0;
  while ((1 << log_a) < a) ++log_a;
  return log_a;
}

struct Config {
  std::int32_t a;
  std::int32_t b;
  std::int32_t levels;
  std::vector<std::int32_t> stc_stages;
  std::vector<std::int32_t> cts_stages;
};

const std::vector<Config>& configs() {
  static const std::vector<Config> table = {
      {4, 2, 1, {2}, {2}},
      {8, 3, 1, {3}, {3}},
      {16, 4, 3, {2, 1, 1}, {1, 1, 2}},
      {32, 5, 2, {3, 2}, {2, 3}},
      {32, 5, 3, {2, 2, 1}, {1, 2, 2}},
      {16, 4, 4, {1, 1, 1, 1}, {1, 1, 1, 1}},
      {8, 3, 5, {1, 1, 1, 0, 0}, {0, 0, 1, 1, 1}},  // more levels than stages
      {16, 2, 2, {1, 1}, {1, 1}},                   // partial transform
  };
  return table;
}

// Stage t of the list as a dense matrix.
DenseMatrix dense_stage(const ButterflyFactors& f, std::size_t t, std::int64_t span) {
  return testing::dense_stage(f.main_diagonals[t], f.upper_diagonals[t], f.lower_diagonals[t], span);
}

TEST(BootstrapMatricesTest, LevelsTakeTheirShareOfStages) {
  for (const Config& c : configs()) {
    const auto stc = make_slots_to_coefficients_matrices(c.a, c.b, c.levels);
    const auto cts = make_coefficients_to_slots_matrices(c.a, c.b, c.levels);
    ASSERT_EQ(stc.size(), static_cast<std::size_t>(c.levels));
    ASSERT_EQ(cts.size(), static_cast<std::size_t>(c.levels));
    for (std::int32_t l = 0; l < c.levels; ++l) {
      EXPECT_EQ(stc[l].size(), static_cast<std::size_t>((2 << c.stc_stages[l]) - 1)) << c.a << "/" << c.levels;
      EXPECT_EQ(cts[l].size(), static_cast<std::size_t>((2 << c.cts_stages[l]) - 1)) << c.a << "/" << c.levels;
      for (const auto& diagonal : stc[l]) EXPECT_EQ(diagonal.size(), static_cast<std::size_t>(c.a));
      for (const auto& diagonal : cts[l]) EXPECT_EQ(diagonal.size(), static_cast<std::size_t>(c.a));
    }
  }
}

// Each level, read through its storage convention, is the product of the
// stages it merges (later stages on the left); the last CtS level also
// carries the division by 56a.
TEST(BootstrapMatricesTest, LevelsEqualTheProductOfTheirStages) {
  for (const Config& c : configs()) {
    const ButterflyFactors stc_factors = make_stc_butterfly_factors(c.a, c.b);
    const ButterflyFactors cts_factors = make_cts_butterfly_factors(c.a, c.b);
    const auto stc = make_slots_to_coefficients_matrices(c.a, c.b, c.levels);
    const auto cts = make_coefficients_to_slots_matrices(c.a, c.b, c.levels);
    std::int32_t stc_first = 0, cts_first = 0;
    for (std::int32_t l = 0; l < c.levels; ++l) {
      const std::int32_t stc_h = c.stc_stages[l], cts_h = c.cts_stages[l];
      DenseMatrix stc_expected = testing::scaled_identity(c.a, 1);
      for (std::int32_t t = stc_first; t < stc_first + stc_h; ++t)
        stc_expected = testing::multiply(dense_stage(stc_factors, t, std::int64_t{1} << t), stc_expected);
      const long double scale = l == c.levels - 1 ? 1.0L / (56.0L * c.a) : 1.0L;
      DenseMatrix cts_expected = testing::scaled_identity(c.a, scale);
      for (std::int32_t t = cts_first; t < cts_first + cts_h; ++t)
        cts_expected = testing::multiply(dense_stage(cts_factors, t, c.a >> (t + 1)), cts_expected);
      // Unit of the signed diagonal index: the smallest span of the level.
      const std::int64_t stc_unit = std::int64_t{1} << stc_first;
      const std::int64_t cts_unit = c.a >> (cts_first + cts_h);
      EXPECT_LE(testing::max_abs_difference(testing::dense_level(stc[l], stc_unit), stc_expected), kTolerance)
          << "StC a=" << c.a << " levels=" << c.levels << " level " << l;
      EXPECT_LE(testing::max_abs_difference(testing::dense_level(cts[l], cts_unit), cts_expected), kTolerance)
          << "CtS a=" << c.a << " levels=" << c.levels << " level " << l;
      stc_first += stc_h;
      cts_first += cts_h;
    }
  }
}

// Read level by level and applied in list order, StC is evaluation at the
// slot roots of bit-reversed coefficients, and CtS is 1/56 of its inverse.
TEST(BootstrapMatricesTest, FullTransformsMatchTheSlotEvaluation) {
  for (const Config& c : configs()) {
    if (c.b != log2_of(c.a)) continue;
    DenseMatrix stc = testing::scaled_identity(c.a, 1), cts = testing::scaled_identity(c.a, 1);
    const auto stc_levels = make_slots_to_coefficients_matrices(c.a, c.b, c.levels);
    const auto cts_levels = make_coefficients_to_slots_matrices(c.a, c.b, c.levels);
    std::int32_t stc_first = 0, cts_first = 0;
    for (std::int32_t l = 0; l < c.levels; ++l) {
      stc = testing::multiply(testing::dense_level(stc_levels[l], std::int64_t{1} << stc_first), stc);
      cts = testing::multiply(testing::dense_level(cts_levels[l], c.a >> (cts_first + c.cts_stages[l])), cts);
      stc_first += c.stc_stages[l];
      cts_first += c.cts_stages[l];
    }
    const DenseMatrix one_56th = testing::scaled_identity(c.a, 1.0L / 56);
    EXPECT_LE(testing::max_abs_difference(stc, testing::slots_to_coefficients_reference(c.a)), kTolerance)
        << c.a << "/" << c.levels;
    EXPECT_LE(testing::max_abs_difference(testing::multiply(stc, cts), one_56th), kTolerance) << c.a << "/" << c.levels;
    EXPECT_LE(testing::max_abs_difference(testing::multiply(cts, stc), one_56th), kTolerance) << c.a << "/" << c.levels;
  }
}

// A single-stage level holds the stage's lists as they are: main at 0, upper
// (signed index -1) at m - 1 = 2, lower at 1. Multiplying by 1 and adding to
// 0 are exact, hence exact comparisons.
TEST(BootstrapMatricesTest, SingleStageLevelStoresTheFactorsThemselves) {
  const auto stc = make_slots_to_coefficients_matrices(8, 3, 3);
  const auto cts = make_coefficients_to_slots_matrices(8, 3, 3);  // last level is scaled: check level 1
  const ButterflyFactors stc_factors = make_stc_butterfly_factors(8, 3);
  const ButterflyFactors cts_factors = make_cts_butterfly_factors(8, 3);
  for (std::size_t l = 0; l < 2; ++l) {
    ASSERT_EQ(stc[l].size(), 3u);
    EXPECT_EQ(stc[l][0], stc_factors.main_diagonals[l]);
    EXPECT_EQ(stc[l][2], stc_factors.upper_diagonals[l]);
    EXPECT_EQ(stc[l][1], stc_factors.lower_diagonals[l]);
    ASSERT_EQ(cts[l].size(), 3u);
    EXPECT_EQ(cts[l][0], cts_factors.main_diagonals[l]);
    EXPECT_EQ(cts[l][2], cts_factors.upper_diagonals[l]);
    EXPECT_EQ(cts[l][1], cts_factors.lower_diagonals[l]);
  }
}

TEST(BootstrapMatricesTest, RejectsBadLevelCountsAndSizes) {
  for (const std::int32_t levels : {0, -1}) {
    EXPECT_THROW(make_slots_to_coefficients_matrices(16, 4, levels), std::invalid_argument);
    EXPECT_THROW(make_coefficients_to_slots_matrices(16, 4, levels), std::invalid_argument);
  }
  EXPECT_THROW(make_slots_to_coefficients_matrices(12, 2, 1), std::invalid_argument);
  EXPECT_THROW(make_coefficients_to_slots_matrices(16, 5, 2), std::invalid_argument);
}

}  // namespace
}  // namespace korvan::fhe
