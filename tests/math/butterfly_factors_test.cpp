#include "fhe/math/butterfly_factors.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "dense_complex_matrix.h"

namespace korvan::fhe {
namespace {

using testing::DenseMatrix;
using testing::LongComplex;

// Every factor entry is 0, 1 or +-w with w a double root of unity a few ulp
// off; through up to 5 stages and sums of up to 32 terms the observed error
// stays below 3e-15, even for entries of modulus a = 32. 1e-13 leaves room and
// still catches any wrong entry, which is off by at least
// |1 - e^(2*pi*i/128)| ~ 0.05.
constexpr long double kTolerance = 1e-13L;

int log2_of(std::int32_t a) {
  int log_a = 0;
  while ((1 << log_a) < a) ++log_a;
  return log_a;
}

LongComplex unit_root(long double numerator, long double denominator) {
  const long double angle = 2 * std::numbers::pi_v<long double> * numerator / denominator;
  return {std::cos(angle), std::sin(angle)};
}

std::int64_t power_of_five_mod(std::int64_t j, std::int64_t m) {
  std::int64_t x = 1;
  for (std::int64_t k = 0; k < j; ++k) x = x * 5 % m;
  return x;
}

std::int64_t stc_span(std::int32_t, std::int32_t t) { return std::int64_t{1} << t; }
std::int64_t cts_span(std::int32_t a, std::int32_t t) { return std::int64_t{a} >> (t + 1); }

DenseMatrix dense_product(const ButterflyFactors& f, std::int32_t a, std::int64_t (*span)(std::int32_t, std::int32_t)) {
  DenseMatrix product = testing::scaled_identity(a, 1);
  for (std::size_t t = 0; t < f.main_diagonals.size(); ++t) {
    const auto stage = testing::dense_stage(f.main_diagonals[t], f.upper_diagonals[t], f.lower_diagonals[t],
                                            span(a, static_cast<std::int32_t>(t)));
    product = testing::multiply(stage, product);  // later stages on the left
  }
  return product;
}

struct Size {
  std::int32_t a;
  std::int32_t b;
};

// Each stage, read through the three-list form, is exactly the butterfly on
// pairs (p, p + S): StC (x + w y, x - w y), CtS (x + y, conj(w) (x - y)), with
// w = e^(2*pi*i * (5^j mod 8S) * stride / (4a)). Rows outside the blocks are 0.
TEST(ButterflyFactorsTest, StagesAreTheButterfliesOfTheirSpan) {
  for (const Size size : {Size{2, 1}, Size{8, 3}, Size{16, 4}, Size{16, 2}, Size{32, 5}, Size{32, 1}}) {
    const std::int32_t a = size.a, b = size.b;
    for (const bool cts : {false, true}) {
      const ButterflyFactors f = cts ? make_cts_butterfly_factors(a, b) : make_stc_butterfly_factors(a, b);
      ASSERT_EQ(f.main_diagonals.size(), static_cast<std::size_t>(b));
      ASSERT_EQ(f.upper_diagonals.size(), static_cast<std::size_t>(b));
      ASSERT_EQ(f.lower_diagonals.size(), static_cast<std::size_t>(b));
      for (std::int32_t t = 0; t < b; ++t) {
        ASSERT_EQ(f.main_diagonals[t].size(), static_cast<std::size_t>(a));
        const std::int64_t span = cts ? cts_span(a, t) : stc_span(a, t);
        const std::int64_t blocks = cts ? (std::int64_t{1} << t) : (std::int64_t{1} << (b - 1 - t));
        DenseMatrix expected = testing::zero_matrix(a);
        for (std::int64_t r = 0; r < blocks; ++r) {
          for (std::int64_t j = 0; j < span; ++j) {
            const std::int64_t p = r * 2 * span + j, q = p + span;
            const LongComplex w = unit_root(power_of_five_mod(j, 8 * span) * blocks, 4 * a);
            if (cts) {
              expected[p][p] = 1, expected[p][q] = 1, expected[q][p] = std::conj(w), expected[q][q] = -std::conj(w);
            } else {
              expected[p][p] = 1, expected[p][q] = w, expected[q][p] = 1, expected[q][q] = -w;
            }
          }
        }
        const DenseMatrix actual =
            testing::dense_stage(f.main_diagonals[t], f.upper_diagonals[t], f.lower_diagonals[t], span);
        EXPECT_LE(testing::max_abs_difference(actual, expected), kTolerance)
            << (cts ? "CtS" : "StC") << " a=" << a << " b=" << b << " stage " << t;
      }
    }
  }
}

// With b = log2 a the StC stages multiply out to evaluation at the slot roots
// of the bit-reversed coefficients, and the CtS stages undo them up to a.
TEST(ButterflyFactorsTest, FullTransformsAreInverseUpToSlotCount) {
  for (const std::int32_t a : {1, 2, 4, 8, 16, 32}) {
    const std::int32_t b = log2_of(a);
    const DenseMatrix stc = dense_product(make_stc_butterfly_factors(a, b), a, stc_span);
    const DenseMatrix cts = dense_product(make_cts_butterfly_factors(a, b), a, cts_span);
    const DenseMatrix reference = testing::slots_to_coefficients_reference(a);
    const DenseMatrix a_identity = testing::scaled_identity(a, a);
    EXPECT_LE(testing::max_abs_difference(stc, reference), kTolerance) << "a=" << a;
    EXPECT_LE(testing::max_abs_difference(testing::multiply(stc, cts), a_identity), kTolerance) << "a=" << a;
    EXPECT_LE(testing::max_abs_difference(testing::multiply(cts, stc), a_identity), kTolerance) << "a=" << a;
  }
}

TEST(ButterflyFactorsTest, RejectsSizesOutsideTheTransform) {
  for (const Size size : {Size{0, 0}, Size{-8, 1}, Size{6, 2}, Size{8, 4}, Size{8, -1}, Size{1 << 29, 1}}) {
    EXPECT_THROW(make_stc_butterfly_factors(size.a, size.b), std::invalid_argument) << size.a << "," << size.b;
    EXPECT_THROW(make_cts_butterfly_factors(size.a, size.b), std::invalid_argument) << size.a << "," << size.b;
  }
  EXPECT_TRUE(make_stc_butterfly_factors(8, 0).main_diagonals.empty());
}

}  // namespace
}  // namespace korvan::fhe
