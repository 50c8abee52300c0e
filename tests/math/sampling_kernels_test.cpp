/*
 * Checks the scalar sampling kernels against independent reference arithmetic: uniform_sample
 * against a 32-bit-limb multiply, discrete_gaussian_sample against a linear count over the sorted
 * thresholds, and the batch kernels rand_int_cpu and discrete_gaussian_cpu against ChaCha20 blocks
 * recomputed with chacha20_rounds. Each sample is drawn from four 32-bit words, and words_of
 * builds the words for a chosen 127-bit value and sign bit so threshold boundaries can be hit
 * exactly. The layout tests make one batch call per state, each writing into the shared output
 * from its own start, then check every position and the counter left in the state.
 */
#include "fhe/math/sampling_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "fhe/math/chacha20.h"
#include "fhe/math/discrete_gaussian_table.h"
#include "fhe/math/sample_transforms.h"

namespace korvan::fhe {
namespace {

using Words = std::array<std::uint32_t, 4>;

// floor(range * R / 2^128) by schoolbook multiplication on 32-bit limbs;
// R's limbs from least significant: w1, w0, w3, w2.
std::uint64_t reference_uniform(const Words& w, std::uint64_t range) {
  // The range splits into two 32-bit limbs; the 64-by-128-bit product fits in six limbs, and its
  // top two (bits 128 to 191) are the quotient by 2^128.
  const std::uint64_t a[2] = {range & 0xffffffffu, range >> 32};
  const std::uint64_t r[4] = {w[1], w[0], w[3], w[2]};
  std::uint64_t product[6] = {};
  for (int i = 0; i < 2; ++i) {
    std::uint64_t carry = 0;
    for (int j = 0; j < 4; ++j) {
      // Each limb product is at most (2^32 - 1)^2 = 2^64 - 2^33 + 1, so adding two terms below
      // 2^32 cannot overflow.
      const std::uint64_t t = a[i] * r[j] + product[i + j] + carry;  // < 2^64
      product[i + j] = t & 0xffffffffu;
      carry = t >> 32;
    }
    // The final carry of row i goes one limb above its last product limb; limb 5 is only ever set
    // here, by row 1.
    product[i + 4] += carry;
  }
  // For range 2 and R = 2^127 (only the top bit of w2 set) the product is exactly 2^128, so limb 4
  // is 1, limb 5 is 0 and the result is 1.
  return (product[5] << 32) | product[4];
}

// The 31 thresholds in increasing order: T_0 .. T_30 as (high, low).
std::vector<std::pair<std::uint64_t, std::uint64_t>> sorted_thresholds(const DiscreteGaussianTable& table) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> t;
  // thresholds holds the entry_count low words first and the high words after them; putting the
  // high word first in each pair makes std::sort's lexicographic order the numeric order of the
  // 128-bit values.
  for (int e = 0; e < table.entry_count; ++e) t.emplace_back(table.thresholds[table.entry_count + e], table.thresholds[e]);
  std::sort(t.begin(), t.end());
  return t;
}

// Words whose 127-bit value is (v_high, v_low) and whose sign bit is sign.
Words words_of(std::uint64_t v_high, std::uint64_t v_low, std::uint32_t sign) {
  // Packs the value the way reference_gaussian unpacks it: w0 and w1 hold the low word, w2 the top
  // 32 of v_high's 63 bits, and w3 its remaining 31 bits above the sign in bit 0.
  return {static_cast<std::uint32_t>(v_low >> 32), static_cast<std::uint32_t>(v_low),
          static_cast<std::uint32_t>(v_high >> 31), static_cast<std::uint32_t>(((v_high & 0x7fffffffu) << 1) | sign)};
}

// Sign times the number of thresholds at or below V, counted linearly.
std::int64_t reference_gaussian(const Words& w, const std::vector<std::pair<std::uint64_t, std::uint64_t>>& sorted) {
  // Joining w2 and w3 and shifting right by one drops the sign bit, leaving the 63-bit high part;
  // w0 and w1 form the low 64 bits.
  const std::pair<std::uint64_t, std::uint64_t> v{((std::uint64_t{w[2]} << 32) | w[3]) >> 1,
                                                 (std::uint64_t{w[0]} << 32) | w[1]};
  std::int64_t m = 0;
  // Pairs compare the high word first, so v >= t is the 128-bit comparison V >= T.
  for (const auto& t : sorted) m += (v >= t) ? 1 : 0;
  // Sign bit 1 keeps the count positive and 0 negates it; a count of 0 gives 0 either way.
  return (w[3] & 1u) ? m : -m;
}

TEST(UniformSample, EdgeCases) {
  const std::uint32_t ones = 0xffffffffu;
  struct Case {
    const char* name;
    Words w;
    std::uint64_t range;
    std::int64_t offset;
    std::int64_t expected;
  };
  // Worked cases: with R = 2^128 - 1 and range 10 the quotient is floor(10 - 10/2^128) = 9, so
  // offset -3 gives 6; the same R with range 2^64 - 1 gives 2^64 - 2, read as -2 when signed; with
  // range 4 it adds 3 to INT64_MAX, wrapping to INT64_MIN + 2.
  const Case cases[] = {
      {"range 1 gives the offset", {ones, ones, ones, ones}, 1, 5, 5},
      {"range 0 gives the offset", {ones, ones, ones, ones}, 0, -7, -7},
      {"range 2, top bit of w2 set", {0, 0, 0x80000000u, 0}, 2, 0, 1},
      {"range 2, top bit of w2 clear", {ones, ones, 0x7fffffffu, ones}, 2, 0, 0},
      {"R = 2^128 - 1 gives offset + range - 1", {ones, ones, ones, ones}, 10, -3, 6},
      {"full 64-bit range", {ones, ones, ones, ones}, ~std::uint64_t{0}, 0, static_cast<std::int64_t>(~std::uint64_t{1})},
      {"R = 0, ternary", {0, 0, 0, 0}, 3, -1, -1},
      {"offset wraps modulo 2^64", {ones, ones, ones, ones}, 4, INT64_MAX, INT64_MIN + 2},
  };
  // uniform_sample reads the four words through the pointer and adds the scaled value to offset.
  for (const Case& c : cases) EXPECT_EQ(uniform_sample(c.w.data(), c.range, c.offset), c.expected) << c.name;
}

TEST(UniformSample, MatchesLimbReference) {
  std::mt19937_64 rng(7);
  // The first five trials use these fixed ranges, including the full 64-bit range and 2^63 + 1,
  // before switching to random ones.
  const std::uint64_t ranges[] = {2, 3, 1152921504606584833ULL, ~std::uint64_t{0}, 0x8000000000000001ULL};
  for (int trial = 0; trial < 20000; ++trial) {
    const Words w = {static_cast<std::uint32_t>(rng()), static_cast<std::uint32_t>(rng()),
                     static_cast<std::uint32_t>(rng()), static_cast<std::uint32_t>(rng())};
    // Shifting a random word right by a random amount spreads the ranges over every bit width, not
    // just near 2^64.
    const std::uint64_t range = trial < 5 ? ranges[trial] : rng() >> (rng() % 64);
    const std::int64_t offset = static_cast<std::int64_t>(rng());
    // Adding in unsigned arithmetic wraps modulo 2^64, the same wrap EdgeCases checks.
    const auto expected = static_cast<std::int64_t>(static_cast<std::uint64_t>(offset) + reference_uniform(w, range));
    ASSERT_EQ(uniform_sample(w.data(), range, offset), expected) << "trial " << trial;
  }
}

// Builds the default table and its sorted thresholds before each test, so tests can aim at exact
// boundaries.
class GaussianSampleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    make_default_gaussian_table(table);
    sorted = sorted_thresholds(table);
  }
  std::int64_t sample(const Words& w) const {
    // Runs the kernel with the fixture table's thresholds, entry count and level count.
    return discrete_gaussian_sample(w.data(), table.thresholds, table.entry_count, table.level_count);
  }
  DiscreteGaussianTable table;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> sorted;
};

TEST_F(GaussianSampleTest, EveryThresholdBoundary) {
  // V = T_m reaches m + 1 thresholds, V = T_m - 1 reaches m.
  for (int m = 0; m < 31; ++m) {
    const auto [high, low] = sorted[m];
    for (std::uint32_t sign : {0u, 1u}) {
      const std::int64_t s = sign ? 1 : -1;
      EXPECT_EQ(sample(words_of(high, low, sign)), s * (m + 1)) << "V = T_" << m;
      // Subtracting one from the 128-bit (high, low) pair borrows from high when low is 0.
      const std::uint64_t below_low = low - 1;
      const std::uint64_t below_high = low == 0 ? high - 1 : high;
      EXPECT_EQ(sample(words_of(below_high, below_low, sign)), s * m) << "V = T_" << m << " - 1";
    }
  }
}

TEST_F(GaussianSampleTest, ExtremesAndSign) {
  const std::uint64_t top63 = 0x7fffffffffffffffULL;
  // V = 0 lies below every threshold, so the magnitude is 0 for either sign; the largest 127-bit V
  // reaches all 31.
  EXPECT_EQ(sample(words_of(0, 0, 1)), 0);
  EXPECT_EQ(sample(words_of(0, 0, 0)), 0);
  EXPECT_EQ(sample(words_of(top63, ~std::uint64_t{0}, 1)), 31);
  EXPECT_EQ(sample(words_of(top63, ~std::uint64_t{0}, 0)), -31);
  // No levels: magnitude 0 whatever V.
  const Words w = words_of(top63, 0, 1);
  EXPECT_EQ(discrete_gaussian_sample(w.data(), table.thresholds, table.entry_count, 0), 0);
}

TEST_F(GaussianSampleTest, TreeWalkMatchesLinearCount) {
  std::mt19937_64 rng(11);
  for (int trial = 0; trial < 20000; ++trial) {
    Words w = {static_cast<std::uint32_t>(rng()), static_cast<std::uint32_t>(rng()),
               static_cast<std::uint32_t>(rng()), static_cast<std::uint32_t>(rng())};
    // Push a share of the draws into the sparse upper tail.
    if (trial % 4 == 0) w[2] |= 0x7fffff00u;
    // The tree walk must agree with the linear count on every draw; ASSERT stops at the first
    // mismatch so one fault does not flood the log.
    ASSERT_EQ(sample(w), reference_gaussian(w, sorted)) << "trial " << trial;
  }
}

// A state with recognisable words and counter start.
std::vector<std::int64_t> make_states(int count) {
  // Each state is 16 words; words 12 and 13 are the block counter's low and high words, so state j
  // starts at counter j.
  std::vector<std::int64_t> states(16 * count);
  for (int j = 0; j < count; ++j) {
    // Multiplication binds tighter than &, so each product is masked to its low 32 bits.
    for (int i = 0; i < 16; ++i) states[16 * j + i] = 0x9e3779b9u * (i + 1) & 0xffffffffu;
    states[16 * j + 12] = j;
    states[16 * j + 13] = 0;
  }
  return states;
}

// Output words of the block of `state` at block counter `counter`.
Words reference_group(const std::int64_t* state, std::uint64_t counter, int group) {
  // The given counter replaces words 12 and 13 of the state before the rounds run.
  std::uint32_t in[16], x[16];
  for (int i = 0; i < 16; ++i) in[i] = static_cast<std::uint32_t>(state[i]);
  in[12] = static_cast<std::uint32_t>(counter);
  in[13] = static_cast<std::uint32_t>(counter >> 32);
  chacha20_rounds(in, x);
  // A 16-word block holds four groups of four words, one sample per group.
  return {x[4 * group], x[4 * group + 1], x[4 * group + 2], x[4 * group + 3]};
}

TEST(SamplingKernels, InterleavedLayout) {
  // Task i of S starts at 4i with the count left from there; position p comes
  // from state floor(p/4) mod S, its floor(p/4S)-th block, group p mod 4.
  struct Case {
    int states, n;
    std::int64_t blocks_of_state0;
  };
  // Worked case {3, 48, 4}: state 0 writes positions 0..3, 12..15, 24..27 and 36..39, four blocks,
  // its counter stepping by 3 from 0 to 12; in {2, 8, 1} state 0 stops after positions 0..3
  // because its next start, 8, is not below n.
  const Case cases[] = {{1, 8, 2}, {4, 16, 1}, {3, 48, 4}, {2, 8, 1}};
  const std::uint64_t range = 1000003;
  for (const Case& c : cases) {
    const std::vector<std::int64_t> initial = make_states(c.states);
    std::vector<std::int64_t> states = initial;
    std::vector<std::int64_t> out(c.n, -99);
    for (int i = 0; i < c.states; ++i) {
      // Task i writes from position 4i with the count left from there and steps by the number of
      // states.
      rand_int_cpu(states.data() + 16 * i, out.data() + 4 * i, range, 5, c.n - 4 * i, c.states);
    }
    for (int p = 0; p < c.n; ++p) {
      const int state = (p / 4) % c.states;
      // State s's counters run s, s + S, s + 2S, so its k-th block has counter s + kS.
      const std::uint64_t counter = state + static_cast<std::uint64_t>(p / (4 * c.states)) * c.states;
      const Words w = reference_group(initial.data() + 16 * state, counter, p % 4);
      EXPECT_EQ(out[p], 5 + static_cast<std::int64_t>(reference_uniform(w, range)))
          << c.states << " states, position " << p;
    }
    // State 0 starts at counter 0 and advances by S per block, so it ends at its block count times
    // S.
    EXPECT_EQ(states[12], c.blocks_of_state0 * c.states) << c.states << " states";
  }
}

TEST(SamplingKernels, GaussianUsesTheSameLayout) {
  DiscreteGaussianTable table;
  make_default_gaussian_table(table);
  const auto sorted = sorted_thresholds(table);
  const int count = 3, n = 24;
  const std::vector<std::int64_t> initial = make_states(count);
  std::vector<std::int64_t> states = initial;
  std::vector<std::int64_t> out(n);
  for (int i = 0; i < count; ++i) {
    discrete_gaussian_cpu(states.data() + 16 * i, out.data() + 4 * i, table.thresholds, table.entry_count,
                          table.level_count, n - 4 * i, count);
  }
  for (int p = 0; p < n; ++p) {
    const int state = (p / 4) % count;
    const std::uint64_t counter = state + static_cast<std::uint64_t>(p / (4 * count)) * count;
    EXPECT_EQ(out[p], reference_gaussian(reference_group(initial.data() + 16 * state, counter, p % 4), sorted))
        << "position " << p;
  }
  // State 1 writes positions 4..7 and 16..19, two blocks, so its counter goes from 1 to 1 + 2 * 3
  // = 7.
  EXPECT_EQ(states[16 + 12], 1 + 2 * count);
}

TEST(SamplingKernels, WritesWholeGroupsAndNothingForEmptyCounts) {
  struct Case {
    std::int64_t count;
    int written;
    std::int64_t counter;
  };
  // One state stepping by 1: ceil(count / 4) blocks, 4 words each.
  const Case cases[] = {{0, 0, 0}, {-3, 0, 0}, {1, 4, 1}, {4, 4, 1}, {5, 8, 2}, {9, 12, 3}};
  for (const Case& c : cases) {
    std::vector<std::int64_t> state = make_states(1);
    std::vector<std::int64_t> out(16, -99);
    // Range 2 with offset 0 yields only 0 or 1, so any word still at -99 was not written.
    rand_int_cpu(state.data(), out.data(), 2, 0, c.count, 1);
    const auto touched = std::count_if(out.begin(), out.end(), [](std::int64_t v) { return v != -99; });
    EXPECT_EQ(touched, c.written) << "count " << c.count;
    EXPECT_EQ(state[12], c.counter) << "count " << c.count;
  }
}

}  // namespace
}  // namespace korvan::fhe
