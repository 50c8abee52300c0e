#include "fhe/math/discrete_gaussian_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace korvan::fhe {
namespace {

TEST(DiscreteGaussianTable, Fields) {
  DiscreteGaussianTable table;
  make_default_gaussian_table(table);
  EXPECT_EQ(table.precision, 128);
  EXPECT_EQ(table.sigma, 3.2);
  EXPECT_EQ(table.level_count, 5);
  EXPECT_EQ(table.entry_count, 31);
  EXPECT_EQ(table.words_per_entry, 2);
  EXPECT_EQ(table.word_count, 62);
  EXPECT_EQ(table.thresholds, table.words.get());
}

TEST(DiscreteGaussianTable, PublishedRows) {
  struct Row {
    int entry;
    std::uint64_t high, low;
  };
  const Row rows[] = {
      {0, 0x7ffff6503aaa2874ULL, 0xc30c66c37dd87cb5ULL},  {1, 0x7d9e4e8f6717ea70ULL, 0x489385672e72a304ULL},
      {3, 0x5d2bc20de6f95105ULL, 0xe12ad8177d81bcfeULL},  {7, 0x2e5a25d4026fff6dULL, 0xccddfad06fdfe169ULL},
      {15, 0x0ff52b4064a1f258ULL, 0x29df05b2074b38ddULL}, {30, 0x7fffffffffffffffULL, 0xfd6b947ecbc32d70ULL},
  };
  DiscreteGaussianTable table;
  make_default_gaussian_table(table);
  for (const Row& r : rows) {
    EXPECT_EQ(table.thresholds[31 + r.entry], r.high) << "entry " << r.entry;
    EXPECT_EQ(table.thresholds[r.entry], r.low) << "entry " << r.entry;
  }
}

// m of each entry of the breadth-first tree over 0 .. 30.
int m_of_entry(int entry) {
  int level = 0;
  while (entry >= (2 << level) - 1) ++level;
  const int node = entry - ((1 << level) - 1);
  return (2 * node + 1) * (1 << (4 - level)) - 1;
}

TEST(DiscreteGaussianTable, EveryEntryNearTheDistribution) {
  // P(|X| <= m) in long double (64-bit mantissa) against the stored 127-bit
  // words scaled to [0, 1). The sums carry a relative error of a few 1e-19;
  // 1e-16 leaves room for that and still checks about 53 bits of each entry,
  // the tree order included.
  const long double sigma = 3.2L;
  long double rho[200];
  long double total = 0.0L;
  for (int x = 199; x >= 0; --x) {
    rho[x] = std::exp(-static_cast<long double>(x) * x / (2 * sigma * sigma));
    total += x == 0 ? rho[x] : 2 * rho[x];
  }
  DiscreteGaussianTable table;
  make_default_gaussian_table(table);
  for (int entry = 0; entry < 31; ++entry) {
    const int m = m_of_entry(entry);
    long double mass = 0.0L;
    for (int x = m; x >= 0; --x) mass += x == 0 ? rho[x] : 2 * rho[x];
    const long double stored = std::ldexp(static_cast<long double>(table.thresholds[31 + entry]), -63) +
                               std::ldexp(static_cast<long double>(table.thresholds[entry]), -127);
    EXPECT_LT(std::fabs(static_cast<double>(stored / (mass / total) - 1.0L)), 1e-16) << "entry " << entry << ", m = " << m;
  }
}

TEST(DiscreteGaussianTable, OnlyTheBuiltInParameters) {
  DiscreteGaussianTable table;
  EXPECT_THROW(init_gaussian_table(table, 64, 3.2), std::invalid_argument);
  EXPECT_THROW(init_gaussian_table(table, 128, 10.0), std::invalid_argument);
  EXPECT_EQ(table.words, nullptr);
}

}  // namespace
}  // namespace korvan::fhe
