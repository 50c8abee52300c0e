/*
 * Checks bsgs_split, which turns a count n and a bias into a baby-step and a giant-step count
 * packed as giant * 2^32 + baby in one int64. bsgs_baby_count and bsgs_giant_count unpack them.
 * Tests cover fixed cases, how merged-level diagonal counts fill the grid, and rejection of biases
 * that push the baby count outside 30 bits.
 */
#include "fhe/math/bsgs_split.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

namespace korvan::fhe {
namespace {

struct SplitCase {
  std::int32_t n;
  std::int8_t bias;
  std::int32_t baby;
  std::int32_t giant;
};

TEST(BsgsSplitTest, Table) {
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  // For example, 7 with bias 0 gives 4 * 2 = 8 = n + 1, and bias 1 doubles the baby count to give
  // 8 * 1. For the largest int32, n + 1 = 2^31 = 2^16 * 2^15.
  const SplitCase cases[] = {
      {7, 0, 4, 2},     {0, 3, 8, 0},  {15, 0, 4, 4},  {7, 1, 8, 1},    {3, 0, 2, 2},
      {1, 0, 2, 1},     {31, 0, 8, 4}, {63, 1, 16, 4}, {-5, 0, 1, -4},  {-1, 1, 2, 0},
      {kMax, 0, 1 << 16, 1 << 15},  // n + 1 overflows an int32
  };
  for (const SplitCase& c : cases) {
    const std::int64_t split = bsgs_split(c.n, c.bias);
    EXPECT_EQ(split, std::int64_t{c.giant} * (std::int64_t{1} << 32) + c.baby) << c.n << "," << int{c.bias};
    EXPECT_EQ(bsgs_baby_count(split), c.baby) << c.n << "," << int{c.bias};
    EXPECT_EQ(bsgs_giant_count(split), c.giant) << c.n << "," << int{c.bias};
  }
}

// The diagonal counts of merged levels, 2^(h+1) - 1, fill a grid of exactly
// one cell more, with at least two giant steps for the sizes in use.
TEST(BsgsSplitTest, LevelDiagonalCountsFillTheGrid) {
  for (std::int32_t h = 1; h <= 14; ++h) {
    const std::int32_t d = (1 << (h + 1)) - 1;
    for (const std::int8_t bias : {std::int8_t{0}, std::int8_t{1}}) {
      const std::int64_t split = bsgs_split(d, bias);
      EXPECT_EQ(std::int64_t{bsgs_baby_count(split)} * bsgs_giant_count(split), d + 1) << h << "," << int{bias};
      // With bias 1 and h below 3 a single giant step is allowed, as in the table's case {7, 1, 8,
      // 1}.
      if (bias == 0 || h >= 3) {
        EXPECT_GE(bsgs_giant_count(split), 2) << h << "," << int{bias};
      }
    }
  }
}

TEST(BsgsSplitTest, RejectsBabyCountsOutsideThirtyBits) {
  EXPECT_THROW(bsgs_split(0, -1), std::invalid_argument);
  EXPECT_THROW(bsgs_split(7, 29), std::invalid_argument);
  EXPECT_THROW(bsgs_split(std::numeric_limits<std::int32_t>::max(), 127), std::invalid_argument);
  // Bias 30 on n = 0 gives 2^30, the largest accepted baby count.
  EXPECT_EQ(bsgs_baby_count(bsgs_split(0, 30)), 1 << 30);
}

}  // namespace
}  // namespace korvan::fhe
