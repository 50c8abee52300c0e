/*
 * Checks the conversions between residue rows and doubles: decoding residues to centred doubles on
 * the CPU path, its per-element twin, and a variant with a power-of-two first modulus, plus
 * encoding doubles and scaled constants into residues. Expected values come only from the
 * word-level reference helpers. Chain and Rows build the CRT constants and residue rows from that
 * reference, apart from the code under test. expect_decodes runs both decoders on the same rows
 * and also checks that the CPU routine writes nothing outside [first, last).
 */
#include "fhe/math/rns_conversion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include "fhe/math/rns_element.h"
#include "tests/math/word_reference.h"

namespace korvan::fhe {
namespace {

using testing::Words;
using u128 = unsigned __int128;

// Sentinel put in output buffers before a call: any cell that still holds it afterwards was not
// written, which is how range checks tell skipped indices from written ones.
constexpr double kUnset = 12345.0;

// CRT constants of a chain of odd primes, from the reference only.
struct Chain {
  // Every constant comes from the reference helpers: the product of the primes, half as a one-bit
  // right shift (floor(product / 2)), and one CRT basis element per prime. For {3, 5, 7} this
  // gives product 105, half 52 and basis {70, 21, 15}, as SmallCrtExample asserts.
  explicit Chain(std::vector<std::uint64_t> p) : primes(std::move(p)) {
    product_words = testing::ref_product(primes);
    half_words = testing::ref_shift_right_1(product_words);
    basis_words = testing::ref_crt_basis(primes);
    mprime = testing::ref_neg_inverse_62(product_words[0]);
    product = testing::to_big(product_words);
    half = testing::to_big(half_words);
    for (const auto& e : basis_words) basis.push_back(testing::to_big(e));
  }

  std::vector<std::uint64_t> primes;
  Words product_words, half_words;
  std::vector<Words> basis_words;
  std::uint64_t mprime;
  BigInteger product, half;
  std::vector<BigInteger> basis;
};

// Residue rows of the values, one row per modulus.
struct Rows {
  // Rows are modulus-major: data[i][k] is value k reduced by moduli[i]. pointers[i] is
  // data[i].data(), the array of per-modulus row pointers that the conversion routines take.
  Rows(const std::vector<Words>& values, const std::vector<std::uint64_t>& moduli) {
    for (const std::uint64_t q : moduli) {
      std::vector<std::int64_t> row;
      for (const auto& v : values) row.push_back(static_cast<std::int64_t>(testing::ref_mod_word(v, q)));
      data.push_back(row);
    }
    // Pointers are taken only after every row has been pushed, so they refer to the final rows
    // held by this object.
    for (auto& row : data) pointers.push_back(row.data());
  }
  std::vector<std::vector<std::int64_t>> data;
  std::vector<std::int64_t*> pointers;
};

// Centred value of x in [0, total) as a double: from half on, -(total - x).
double centred(const Words& x, const Words& half, const Words& total) {
  // With total 105 and half 52: x = 51 gives 51, x = 52 gives -(105 - 52) = -53, and x = 104 gives
  // -1.
  return testing::ref_compare(x, half) >= 0 ? -testing::ref_to_double(testing::ref_sub(total, x))
                                            : testing::ref_to_double(x);
}

// Decodes all values with rns_to_double_cpu over an inner range (the rest of
// out must stay untouched) and with the device twin over every index.
void expect_decodes(const Chain& c, const std::vector<Words>& values, const std::vector<double>& expected) {
  const Rows rows(values, c.primes);
  const int n = static_cast<int>(values.size());
  // For more than four values, the CPU decode covers only [2, n - 1), so indices 0, 1 and n - 1
  // must stay kUnset. With seven values, first is 2 and last is 6. Smaller inputs are decoded in
  // full.
  const int first = n > 4 ? 2 : 0, last = n > 4 ? n - 1 : n;
  std::vector<double> out(n, kUnset);
  rns_to_double_cpu(rows.pointers.data(), out.data(), c.primes.data(), c.product, c.half, c.basis.data(), c.mprime,
                    static_cast<int>(c.primes.size()), n, first, last);

  // The twin takes raw word pointers and slot counts instead of BigInteger objects, so the basis
  // is flattened into two parallel arrays.
  std::vector<const uint128*> basis_ptrs;
  std::vector<int> basis_counts;
  for (const auto& e : c.basis) {
    basis_ptrs.push_back(e.data());
    basis_counts.push_back(e.slot_count());
  }
  const int limb_count = static_cast<int>(c.primes.size());
  // One scratch buffer, sized by rns_to_double_scratch_cells for this limb count, is reused for
  // every index.
  std::vector<uint128> scratch(rns_to_double_scratch_cells(limb_count));
  for (int k = 0; k < n; ++k) {
    const bool inside = k >= first && k < last;
    EXPECT_EQ(out[k], inside ? expected[k] : kUnset) << "index " << k << ", " << limb_count << " limbs";
    // The twin decodes the single index k and is checked at every k, including the indices the CPU
    // call skipped.
    const double twin = rns_to_double_element(rows.pointers.data(), k, c.primes.data(), c.product.data(),
                                              c.product.slot_count(), c.half.data(), c.half.slot_count(),
                                              basis_ptrs.data(), basis_counts.data(), c.mprime, limb_count,
                                              scratch.data());
    EXPECT_EQ(twin, expected[k]) << "twin, index " << k << ", " << limb_count << " limbs";
  }
}

TEST(RnsToDoubleTest, SmallCrtExample) {
  const Chain c({3, 5, 7});
  // Asserts the reference basis before trusting it: 70 is 1 mod 3, 21 is 1 mod 5 and 15 is 1 mod
  // 7, and each is 0 modulo the other two primes.
  ASSERT_EQ(c.basis_words, (std::vector<Words>{{70}, {21}, {15}}));
  struct Case {
    std::uint64_t value;  // in [0, 105)
    double expected;
  };
  // floor(105 / 2) = 52 is the first value that maps to a negative.
  const std::vector<Case> cases = {{23, 23}, {15, 15}, {0, 0}, {51, 51}, {52, -53}, {53, -52}, {104, -1}};
  std::vector<Words> values;
  std::vector<double> expected;
  for (const auto& cs : cases) {
    values.push_back(testing::ref_word(cs.value));
    expected.push_back(cs.expected);
  }
  // Seven values, so the CPU range is [2, 6): the outputs for 23, 15 and 104 must stay kUnset
  // there, and only the twin checks them.
  expect_decodes(c, values, expected);
  // The residues of the worked examples: 23 = (2, 3, 2), 15 = (0, 0, 1).
  EXPECT_EQ(Rows({{23}}, c.primes).data, (std::vector<std::vector<std::int64_t>>{{2}, {3}, {2}}));
  EXPECT_EQ(Rows({{15}}, c.primes).data, (std::vector<std::vector<std::int64_t>>{{0}, {0}, {1}}));
}

// For chains of 2 to 8 limbs, tests the boundary values 0, 1, half - 1, half, half + 1 and q - 1,
// then random values up to 40. EXPECT_EQ on doubles requires a result equal to the reference's own
// conversion in centred.
TEST(RnsToDoubleTest, RandomMultiLimbRoundTrips) {
  std::mt19937_64 rng(17);
  std::vector<std::uint64_t> pool = testing::crt_primes();
  for (int limbs = 2; limbs <= 8; ++limbs) {
    // Reshuffling the one pool with the seeded generator gives a different chain for each limb
    // count, and the same chains on every run.
    std::shuffle(pool.begin(), pool.end(), rng);
    const Chain c(std::vector<std::uint64_t>(pool.begin(), pool.begin() + limbs));
    const Words& q = c.product_words;
    const Words& h = c.half_words;
    std::vector<Words> values = {{},
                                 {1},
                                 testing::ref_sub(h, {1}),
                                 h,
                                 testing::ref_add(h, {1}),
                                 testing::ref_sub(q, {1})};
    while (values.size() < 40) values.push_back(testing::ref_random_below(rng, q));
    std::vector<double> expected;
    for (const auto& v : values) expected.push_back(centred(v, h, q));
    expect_decodes(c, values, expected);
  }
}

TEST(RnsToDoubleTest, PowerOfTwoFirstModulus) {
  // q_0 = 2^61 is larger than every odd prime here: x_0 must be reduced
  // modulo q_i before the difference is taken.
  std::mt19937_64 rng(23);
  const auto& primes = testing::crt_primes();
  for (const int log_q0 : {20, 61}) {
    for (std::size_t odd = 1; odd <= 4; ++odd) {
      const std::uint64_t q0 = std::uint64_t{1} << log_q0;
      // Chain holds only the odd primes. q0 is put in front of them in moduli, and total = q0 *
      // product is built separately for the expected values.
      const Chain c(std::vector<std::uint64_t>(primes.begin(), primes.begin() + odd));
      std::vector<std::uint64_t> moduli = {q0};
      moduli.insert(moduli.end(), c.primes.begin(), c.primes.end());
      const Words total = testing::ref_mul(c.product_words, {q0});
      const Words half = testing::ref_shift_right_1(total);
      std::vector<Words> values = {{}, {1}, testing::ref_sub(half, {1}), half, testing::ref_sub(total, {1})};
      while (values.size() < 30) values.push_back(testing::ref_random_below(rng, total));

      const Rows rows(values, moduli);
      const int n = static_cast<int>(values.size());
      std::vector<double> out(n, kUnset);
      // Passes the odd-only product and basis with the full moduli list, and no half. The range
      // [1, n) means out[0] must keep the sentinel.
      rns_to_double_pow2(rows.pointers.data(), out.data(), moduli.data(), c.product, c.basis.data(), c.mprime,
                         static_cast<int>(moduli.size()), n, 1, n);
      EXPECT_EQ(out[0], kUnset);
      for (int k = 1; k < n; ++k)
        EXPECT_EQ(out[k], centred(values[k], half, total)) << "q0 = 2^" << log_q0 << ", index " << k;
    }
  }
}

TEST(DoubleToRnsTest, Table) {
  struct Case {
    const char* name;
    double x;
    __int128 value;  // the integer whose residues are expected
  };
  const __int128 two62 = static_cast<__int128>(1) << 62, two70 = static_cast<__int128>(1) << 70;
  const std::vector<Case> cases = {
      {"3.4", 3.4, 3},
      {"-3.4 truncates -2.9", -3.4, -2},
      {"-0.4", -0.4, 0},
      {"2.5", 2.5, 3},
      {"-2.5", -2.5, -2},
      {"-1.7", -1.7, -1},
      {"largest below 2^62", 0x1p62 - 512, two62 - 512},
      {"2^62 takes the significand path", 0x1p62, two62},
      {"-2^62", -0x1p62, -two62},
      {"2^62 + 2^10 drops its last significand bit", 0x1p62 + 0x1p10, two62},
      {"2^70", 0x1p70, two70},
      {"2^70 + 2^18 drops its last significand bit", 0x1p70 + 0x1p18, two70},
      {"-2^70", -0x1p70, -two70},
      {"1.5 * 2^100", 0x1.8p100, static_cast<__int128>(3) << 99},
  };
  const std::vector<std::uint64_t> q = {3, 1099511627689ULL, 1152921504606846883ULL};
  std::vector<double> x;
  for (const auto& c : cases) x.push_back(c.x);
  const int n = static_cast<int>(x.size());
  // Each row has n + 1 cells set to -7, and the call gets length n + 1 but range [0, n), so cell n
  // must keep -7.
  std::vector<std::vector<std::int64_t>> rows(q.size(), std::vector<std::int64_t>(n + 1, -7));
  std::vector<std::int64_t*> limbs;
  for (auto& r : rows) limbs.push_back(r.data());
  double_to_rns_cpu(x.data(), limbs.data(), q.data(), static_cast<int>(q.size()), n + 1, 0, n);
  for (std::size_t i = 0; i < q.size(); ++i) {
    for (int k = 0; k < n; ++k) {
      const auto sq = static_cast<__int128>(q[i]);
      // C++ % keeps the sign of the dividend, so a negative value is lifted with (v % q + q) % q.
      // For example, -2 mod 3 gives -2, then 1.
      const auto expected = static_cast<std::int64_t>(((cases[k].value % sq) + sq) % sq);
      EXPECT_EQ(rows[i][k], expected) << cases[k].name << ", q = " << q[i];
    }
    EXPECT_EQ(rows[i][n], -7) << "written past last";
  }
}

TEST(ConstantToRnsTest, Table) {
  struct Case {
    const char* name;
    double x, s, f;
    u128 magnitude;
    bool negative;
  };
  const std::vector<Case> cases = {
      {"scaled twice", 1.5, 0x1p20, 1.0, static_cast<u128>(1572864) * (1 << 20) + (1 << 19), false},
      {"factor applied once", 3.0, 2.0, 0.25, 4, false},
      {"negative", -2.3, 1.0, 1.0, 1, true},
      {"negative multiple of every small prime", -105.5, 1.0, 1.0, 105, true},
      {"beyond 2^64", 0x1.8p91, 1.0, 1.0, static_cast<u128>(3) << 90, false},
  };
  const std::vector<std::uint64_t> q = {3, 5, 7, 1152921504606846883ULL};
  for (const auto& c : cases) {
    std::vector<std::uint64_t> out(q.size());
    constant_to_rns(out.data(), q.data(), static_cast<int>(q.size()), c.x, c.s, c.f);
    for (std::size_t i = 0; i < q.size(); ++i) {
      const auto r = static_cast<std::uint64_t>(c.magnitude % q[i]);
      // A negative case expects q - r, not (q - r) mod q, so the check also pins down the q result
      // when r is 0.
      EXPECT_EQ(out[i], c.negative ? q[i] - r : r) << c.name << ", q = " << q[i];
    }
  }
  // -105 is 0 modulo 3, 5 and 7: the negative branch gives q itself.
  std::vector<std::uint64_t> out(3);
  constant_to_rns(out.data(), q.data(), 3, -105.5, 1.0, 1.0);
  EXPECT_EQ(out, (std::vector<std::uint64_t>{3, 5, 7}));
}

// The expected residue is the magnitude times w, reduced per modulus, with q - r for negative
// cases. w is 2^62, so the product exceeds 64 bits and the reference multiplies word-wise.
TEST(ConstantToRnsTest, SqrtConstantTable) {
  struct Case {
    const char* name;
    double x, s, t;
    std::uint64_t magnitude;  // floor(|v|), before the factor w
    bool negative;
  };
  const std::vector<Case> cases = {
      {"positive", 2.0, 3.0, 4.0, 12, false},
      {"negative", -2.0, 3.0, 4.0, 11, true},
      {"large", 0x1p60, 1.0, 1.0, std::uint64_t{1} << 60, false},
  };
  const std::uint64_t w = std::uint64_t{1} << 62;
  const std::vector<std::uint64_t> q = {7, 1099511627689ULL, 1152921504606846883ULL};
  for (const auto& c : cases) {
    std::vector<std::uint64_t> out(q.size());
    sqrt_constant_to_rns(out.data(), w, q.data(), static_cast<int>(q.size()), c.x, c.s, c.t);
    for (std::size_t i = 0; i < q.size(); ++i) {
      const std::uint64_t r = testing::ref_mod_word(testing::ref_mul({c.magnitude}, {w}), q[i]);
      EXPECT_EQ(out[i], c.negative ? q[i] - r : r) << c.name << ", q = " << q[i];
    }
  }
}

// Each call has a NaN or infinite input, or a product or square root that becomes one, and must
// throw std::invalid_argument.
TEST(ConstantToRnsTest, RefusesNonFinite) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::uint64_t q[] = {7};
  std::uint64_t out[1];
  EXPECT_THROW(constant_to_rns(out, q, 1, nan, 1.0, 1.0), std::invalid_argument);
  EXPECT_THROW(constant_to_rns(out, q, 1, 1.0, inf, 1.0), std::invalid_argument);
  EXPECT_THROW(constant_to_rns(out, q, 1, 1e300, 1e300, 1.0), std::invalid_argument);  // overflows to inf
  EXPECT_THROW(sqrt_constant_to_rns(out, 1, q, 1, 1.0, 1.0, -1.0), std::invalid_argument);  // sqrt(-1) is NaN
  EXPECT_THROW(sqrt_constant_to_rns(out, 1, q, 1, -inf, 1.0, 1.0), std::invalid_argument);
}

}  // namespace
}  // namespace korvan::fhe
