/*
 * Checks the modular arithmetic and primality routines against slow, separately written
 * references: a doubling-and-adding product, 128-bit square-and-multiply powers, trial division,
 * Euler's criterion, a factor-by-factor Jacobi symbol and a step-by-step Lucas sequence. The
 * references call each other and 128-bit arithmetic, never the routines under test. Table tests
 * pin exact results on edge inputs such as zero, negative or unit moduli, the sign of truncating
 * remainders, pseudoprimes and perfect squares. Seeded mt19937_64 loops then compare thousands of
 * random inputs with the references.
 */
#include "fhe/math/number_theory.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

namespace korvan::fhe {
namespace {

using uint128 = unsigned __int128;
using int128 = __int128;

constexpr std::uint64_t kPrime60 = 1152921504606584833ULL;  // first 60-bit prime for N = 2^16
constexpr std::uint64_t kLargestPrime64 = 18446744073709551557ULL;  // 2^64 - 59

// --- independent references -------------------------------------------------

// a * b mod m by doubling and adding, 64-bit words only; m < 2^63.
std::uint64_t peasant_mul_mod(std::uint64_t a, std::uint64_t b, std::uint64_t m) {
  // Reducing first keeps a and result below m, so result + a and a + a stay below 2m, which fits
  // in 64 bits for the moduli used here (at most 2^63).
  a %= m;
  b %= m;
  std::uint64_t result = 0;
  // Each set bit k of b adds a * 2^k: for 5 * 6 mod 7, the bits of 6 add 10 mod 7 = 3 and then 20
  // mod 7 = 6, and 9 mod 7 = 2, which is 30 mod 7.
  while (b != 0) {
    if (b & 1) result = (result + a) % m;
    a = (a + a) % m;
    b >>= 1;
  }
  return result;
}

// Left-to-right binary exponentiation in unsigned 128-bit arithmetic.
std::uint64_t reference_pow(std::uint64_t a, std::uint64_t e, std::uint64_t m) {
  // 1 % m makes the empty product 0 when m = 1, so the result is reduced even for exponent 0.
  std::uint64_t result = 1 % m;
  // All 64 exponent bits are scanned from the top; leading zero bits only square 1, so exponents
  // with the top bit set need no bit-length search. For e = 5 the result becomes a, then a^2, then
  // a^4 * a.
  for (int bit = 63; bit >= 0; --bit) {
    // A 128-bit product of two residues below 2^64 cannot overflow, which lets moduli above 2^63
    // such as kLargestPrime64 be checked.
    result = static_cast<std::uint64_t>(static_cast<uint128>(result) * result % m);
    if ((e >> bit) & 1) result = static_cast<std::uint64_t>(static_cast<uint128>(result) * (a % m) % m);
  }
  return result;
}

// Reference primality by trial division up to sqrt(n); d * d stays small because the tested ranges
// end just above 2^32.
bool trial_division_prime(std::uint64_t n) {
  if (n < 2) return false;
  for (std::uint64_t d = 2; d * d <= n; ++d) {
    if (n % d == 0) return false;
  }
  return true;
}

// Legendre symbol of a signed a modulo an odd prime p by Euler's criterion.
int euler_criterion(std::int64_t a, std::uint64_t p) {
  // The 128-bit remainder handles any signed a against moduli up to 2^64 - 1, and adding p once
  // lifts a negative remainder into [0, p).
  int128 r = static_cast<int128>(a) % static_cast<int128>(p);
  if (r < 0) r += p;
  const std::uint64_t x = reference_pow(static_cast<std::uint64_t>(r), (p - 1) / 2, p);
  // x is 0 when p divides a and 1 for a nonzero square; any other value counts as -1, which for an
  // odd prime is p - 1.
  if (x == 0) return 0;
  return x == 1 ? 1 : -1;
}

// Jacobi symbol of an odd n as the product of Legendre symbols over its factors.
int factored_jacobi(std::int64_t a, std::uint64_t n) {
  int symbol = 1;
  // Odd trial divisors peel off each prime factor with its multiplicity, and once d * d exceeds
  // the rest, d jumps to the rest. For n = 45, d = 3 divides twice, leaving 5; d then becomes 5,
  // so the result is (a/3)^2 (a/5). For n = 1 the loop never runs and 1 is returned.
  for (std::uint64_t d = 3; n > 1; d += 2) {
    if (d * d > n) d = n;
    while (n % d == 0) {
      symbol *= euler_criterion(a, d);
      n /= d;
    }
  }
  return symbol;
}

// Plain Lucas test straight from the definition: Selfridge's D, then U_{n+1}
// by the recurrence U_{k+1} = U_k - Q U_{k-1} (P = 1), one step at a time.
// Small n only.
bool reference_lucas(std::uint64_t n) {
  // Squares are rejected up front because no D has Jacobi symbol -1 against a square, so the D
  // search below would never stop.
  if (n == 2 || n == 3) return true;
  if (n < 5 || n % 2 == 0) return false;
  for (std::uint64_t r = 3; r * r <= n; r += 2) {
    if (r * r == n) return false;
  }
  // The sequence 5, -7, 9, -11, ... stops at the first D with (D/n) = -1; for n = 7, 5 is not a
  // square mod 7, so D = 5 at once.
  std::int64_t D = 5;
  while (factored_jacobi(D, n) != -1) D = D > 0 ? -(D + 2) : -D + 2;
  const std::int64_t modulus = static_cast<std::int64_t>(n);
  // (1 - D) / 4 is exact because every D in the sequence is 1 mod 4; the double remainder lifts a
  // negative Q into [0, n), e.g. Q = -1 becomes n - 1.
  const std::int64_t Q = ((1 - D) / 4 % modulus + modulus) % modulus;
  std::int64_t previous = 0, current = 1;  // U_0, U_1
  // n steps take (U_0, U_1) to (U_n, U_{n+1}). For n = 7 with Q = -1 this is the Fibonacci
  // sequence, and U_8 = 21 is 0 mod 7, so 7 passes.
  for (std::uint64_t k = 1; k <= n; ++k) {
    const std::int64_t next = ((current - Q * previous) % modulus + modulus) % modulus;
    previous = current;
    current = next;
  }
  return current == 0;
}

// Smallest g >= 2 that Euler's criterion marks as a non-residue modulo the odd prime p; the
// root-of-unity test expects its root as a power of this g.
std::int64_t smallest_non_residue(std::uint64_t p) {
  std::int64_t g = 2;
  while (euler_criterion(g, p) != -1) ++g;
  return g;
}

// --- inverses ---------------------------------------------------------------

TEST(NumberTheoryTest, ModInverseCases) {
  struct Case {
    std::int64_t a, m, expected;
  };
  // These rows fix the edge behavior: 0 marks no inverse (shared factor, a = 0, m = 1). For m = 0
  // or a negative m only a = 1 gives 1, and a negative a gives 0 even when coprime (-3 mod 7). 10
  // mod 7 is reduced first, giving the same 5 as 3.
  const Case cases[] = {
      {3, 7, 5},   {10, 7, 5},  {4, 8, 0},   {5, 0, 0},   {1, 0, 1},   {1, -3, 1}, {2, -3, 0},
      {-3, 7, 0},  {0, 7, 0},   {0, 1, 0},   {5, 1, 0},   {1, 2, 1},   {6, 7, 6},
  };
  for (const Case& c : cases) EXPECT_EQ(mod_inverse(c.a, c.m), c.expected) << c.a << " mod " << c.m;
}

TEST(NumberTheoryTest, ModInverseRandomAgainst128BitProduct) {
  std::mt19937_64 rng(11);
  for (int i = 0; i < 20000; ++i) {
    // m runs over [2, 2^62 + 1] and a over [0, 2^63), so a is often far above m and shares factors
    // with it now and then.
    const std::int64_t m = static_cast<std::int64_t>(rng() % (std::uint64_t{1} << 62)) + 2;
    const std::int64_t a = static_cast<std::int64_t>(rng() >> 1);
    const std::int64_t inverse = mod_inverse(a, m);
    if (std::gcd(a, m) == 1) {
      ASSERT_GE(inverse, 0);
      ASSERT_LT(inverse, m);
      // a is below 2^63 and the inverse below m, so the product needs up to 125 bits, hence the
      // 128-bit multiply.
      ASSERT_EQ(static_cast<uint128>(a) * static_cast<std::uint64_t>(inverse) % static_cast<std::uint64_t>(m), 1u)
          << a << " mod " << m;
    } else {
      ASSERT_EQ(inverse, 0) << a << " mod " << m;
    }
  }
}

TEST(NumberTheoryTest, NegModInverseCases) {
  struct Case {
    std::int64_t a, b, expected;
  };
  // In the first row a = 2^62 and b = kPrime60, so the expected value is the x below 2^62 with
  // kPrime60 * x = -1 mod 2^62, as the next test checks in general; the other rows use small,
  // negative, zero and non-invertible b.
  const Case cases[] = {
      {std::int64_t{1} << 62, static_cast<std::int64_t>(kPrime60), 1134907037377626111},
      {7, 3, 2},   // -3^-1 mod 7 = -5 = 2
      {1, -5, 0},  // u = 1: (1 - 1) / -5
      {3, -1, 1},  // u = 0: -1 / -1
      {3, 0, 0},   // no quotient: 0 instead of a division fault
      {4, 6, 0},   // no inverse: u = 0, -1 / 6 truncates to 0
  };
  for (const Case& c : cases) EXPECT_EQ(neg_mod_inverse(c.a, c.b), c.expected) << c.a << ", " << c.b;
}

TEST(NumberTheoryTest, NegModInverseIsMontgomeryConstant) {
  const std::uint64_t R = std::uint64_t{1} << 62;
  std::mt19937_64 rng(12);
  // Besides kPrime60, 3 and 2^60 - 1, the moduli are 2000 random odd values below 2^60; being odd
  // makes each one invertible mod 2^62.
  std::vector<std::uint64_t> moduli = {kPrime60, 3, (std::uint64_t{1} << 60) - 1};
  for (int i = 0; i < 2000; ++i) moduli.push_back((rng() >> 4) | 1);
  for (const std::uint64_t q : moduli) {
    const std::int64_t qinv = neg_mod_inverse(static_cast<std::int64_t>(R), static_cast<std::int64_t>(q));
    ASSERT_GE(qinv, 0);
    ASSERT_LT(static_cast<std::uint64_t>(qinv), R);
    // q * qinv = -1 mod 2^62.
    ASSERT_EQ((q * static_cast<std::uint64_t>(qinv)) & (R - 1), R - 1) << q;
  }
}

// --- products and powers ----------------------------------------------------

TEST(NumberTheoryTest, MulModMatchesPeasantProductWithTruncatingSign) {
  std::mt19937_64 rng(13);
  for (int i = 0; i < 20000; ++i) {
    const std::int64_t a = static_cast<std::int64_t>(rng());
    const std::int64_t b = static_cast<std::int64_t>(rng());
    // m has a random bit length up to 63, and a quarter of the cases flip its sign, yet the
    // expected sign depends on a and b only.
    std::int64_t m = static_cast<std::int64_t>(rng() >> (1 + rng() % 60)) + 1;
    if (i % 4 == 0) m = -m;
    // Magnitudes are taken in unsigned arithmetic, so INT64_MIN maps to 2^63 without signed
    // overflow.
    const std::uint64_t abs_a = a < 0 ? -static_cast<std::uint64_t>(a) : a;
    const std::uint64_t abs_b = b < 0 ? -static_cast<std::uint64_t>(b) : b;
    const std::uint64_t abs_m = m < 0 ? -static_cast<std::uint64_t>(m) : m;
    const std::uint64_t magnitude = peasant_mul_mod(abs_a, abs_b, abs_m);
    // Truncating division: the remainder takes the sign of the product.
    const bool negative = (a < 0) != (b < 0);
    const std::int64_t expected =
        negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
    // a and b go in as their 64-bit patterns; the expectation treats them as signed values with a
    // truncating remainder.
    ASSERT_EQ(mul_mod(static_cast<std::uint64_t>(a), static_cast<std::uint64_t>(b), m), expected)
        << a << " * " << b << " rem " << m;
  }
}

TEST(NumberTheoryTest, PowModCases) {
  EXPECT_EQ(pow_mod(5, 0, 7), 1);
  // A negative exponent gives 1, like exponent 0.
  EXPECT_EQ(pow_mod(5, -3, 7), 1);
  EXPECT_EQ(pow_mod(5, 0, 1), 1);  // exponent 0 gives 1 before any reduction
  EXPECT_EQ(pow_mod(5, 3, 1), 0);
  EXPECT_EQ(pow_mod(2, 10, 1000), 24);
  EXPECT_EQ(pow_mod(static_cast<std::uint64_t>(-2), 3, 7), -1);  // (-2)^3 = -8, truncating remainder
  EXPECT_EQ(pow_mod_u64(3, 0, 7), 1);
  // Fermat's little theorem for the prime kPrime60: 3^(p-1) = 1 because p does not divide 3.
  EXPECT_EQ(pow_mod(3, static_cast<std::int64_t>(kPrime60 - 1), static_cast<std::int64_t>(kPrime60)), 1);
}

TEST(NumberTheoryTest, PowModRandomAgainstReference) {
  std::mt19937_64 rng(14);
  for (int i = 0; i < 3000; ++i) {
    // m has at most 62 bits so it fits int64, and a and e stay below 2^63. e_large always has its
    // top bit set, an exponent a signed int64 cannot hold.
    const std::uint64_t m = (rng() >> (2 + rng() % 60)) + 1;
    const std::uint64_t a = rng() >> 1;
    const std::uint64_t e = rng() >> 1;
    const std::uint64_t e_large = rng() | (std::uint64_t{1} << 63);
    ASSERT_EQ(pow_mod(a, static_cast<std::int64_t>(e), static_cast<std::int64_t>(m)),
              static_cast<std::int64_t>(reference_pow(a, e, m)));
    ASSERT_EQ(pow_mod_u64(a, e_large, static_cast<std::int64_t>(m)),
              static_cast<std::int64_t>(reference_pow(a, e_large, m)));
  }
}

TEST(NumberTheoryTest, PowMod32ReadsOperandsAsUnsigned) {
  EXPECT_EQ(pow_mod_32(7, 0, 1), 1u);
  // The int32 arguments are read as 32-bit unsigned patterns, so an exponent of -1 acts as 2^32 -
  // 1 and a base of -1 acts as 2^32 - 1.
  EXPECT_EQ(pow_mod_32(3, -1, 1000003), reference_pow(3, 0xffffffffu, 1000003));
  EXPECT_EQ(pow_mod_32(-1, 2, 1000003), reference_pow(0xffffffffu, 2, 1000003));
  std::mt19937_64 rng(15);
  for (int i = 0; i < 20000; ++i) {
    const std::int32_t a = static_cast<std::int32_t>(rng());
    const std::int32_t e = static_cast<std::int32_t>(rng());
    // m is odd, below 2^32 and of random bit length; the reference gets the same bit patterns
    // widened to unsigned.
    const std::uint32_t m = static_cast<std::uint32_t>(rng() >> (32 + rng() % 32)) | 1u;
    ASSERT_EQ(pow_mod_32(a, e, m), reference_pow(static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(e), m))
        << a << "^" << e << " mod " << m;
  }
}

TEST(NumberTheoryTest, PositiveModCases) {
  struct Case {
    std::int32_t a, b, expected;
  };
  // For positive b the result lies in [0, b); the rows with INT32_MIN, INT32_MAX and -1 pin the
  // extremes of both operands.
  const Case cases[] = {
      {-3, 8, 5},
      {8, 8, 0},
      {-8, 8, 0},
      {0, 5, 0},
      {INT32_MIN, 7, 5},               // -2^31 = -306783379 * 7 + 5
      {-1, INT32_MAX, INT32_MAX - 1},  // a rem b + b would overflow in 32 bits
      {INT32_MIN, -1, 0},
      {3, -8, -5},  // the formula's value for a negative divisor
  };
  for (const Case& c : cases) EXPECT_EQ(positive_mod(c.a, c.b), c.expected) << c.a << " mod " << c.b;

  EXPECT_EQ(positive_mod_64(-3, 8), 5);
  EXPECT_EQ(positive_mod_64(-1, INT64_MAX), INT64_MAX - 1);
  EXPECT_EQ(positive_mod_64(INT64_MIN, -1), 0);
  std::mt19937_64 rng(16);
  for (int i = 0; i < 20000; ++i) {
    const std::int64_t a = static_cast<std::int64_t>(rng());
    // b is positive with a random bit length up to 63. The check that a - r is a multiple of b
    // runs in 128 bits because a - r can leave the int64 range.
    const std::int64_t b = static_cast<std::int64_t>(rng() >> (1 + rng() % 62)) + 1;
    const std::int64_t r = positive_mod_64(a, b);
    ASSERT_GE(r, 0);
    ASSERT_LT(r, b);
    ASSERT_EQ((static_cast<int128>(a) - r) % b, 0);
  }
}

TEST(NumberTheoryTest, PowersMod) {
  // Counts of 0, 1 or a negative value all yield just {1}, so the list is never empty; for count 6
  // it holds 3^0 to 3^5 mod 7, that is 1, 3, 2, 6, 4, 5.
  EXPECT_EQ(powers_mod(3, 7, 0), std::vector<std::int64_t>{1});
  EXPECT_EQ(powers_mod(3, 7, 1), std::vector<std::int64_t>{1});
  EXPECT_EQ(powers_mod(3, 7, -4), std::vector<std::int64_t>{1});
  EXPECT_EQ(powers_mod(3, 7, 6), (std::vector<std::int64_t>{1, 3, 2, 6, 4, 5}));
  // v is the root that find_root_of_unity returns for kPrime60 and N = 2^16 below, so these are
  // the first 300 powers of that root.
  const std::uint64_t v = 987813353222176621ULL;
  const std::vector<std::int64_t> powers = powers_mod(v, static_cast<std::int64_t>(kPrime60), 300);
  ASSERT_EQ(powers.size(), 300u);
  for (std::size_t i = 0; i < powers.size(); ++i) {
    ASSERT_EQ(powers[i], static_cast<std::int64_t>(reference_pow(v, i, kPrime60))) << i;
  }
}

// --- roots of unity ---------------------------------------------------------

TEST(NumberTheoryTest, FindRootOfUnity) {
  EXPECT_EQ(find_root_of_unity(static_cast<std::int64_t>(kPrime60), 1 << 16), 987813353222176621);
  // 0 also stands for no root with a degenerate modulus.
  EXPECT_EQ(find_root_of_unity(2, 1), 0);
  EXPECT_EQ(find_root_of_unity(-5, 4), 0);
  EXPECT_EQ(find_root_of_unity(97, 0), 0);   // no root for n <= 0 (no division by zero, no endless search)
  EXPECT_EQ(find_root_of_unity(97, -8), 0);

  // A primitive 2n-th root g^((p-1)/2n) for the smallest non-residue g.
  struct Case {
    std::uint64_t p;
    std::int32_t n;
  };
  // For 17 with n = 8, g = 3 and (17 - 1) / 16 = 1, so r = 3, and 3^8 = 16 = -1 mod 17.
  const Case cases[] = {
      {17, 8},          {97, 16},         {7681, 256},          {12289, 2048},          {65537, 1 << 15},
      {kPrime60, 1 << 13}, {kPrime60, 1 << 17}, {1152921504606830593ULL, 1 << 13}, {1099510054913ULL, 1 << 16},
  };
  for (const Case& c : cases) {
    const std::int64_t root = find_root_of_unity(static_cast<std::int64_t>(c.p), c.n);
    const std::uint64_t r = static_cast<std::uint64_t>(root);
    const std::uint64_t g = static_cast<std::uint64_t>(smallest_non_residue(c.p));
    EXPECT_EQ(r, reference_pow(g, (c.p - 1) / (2 * static_cast<std::uint64_t>(c.n)), c.p)) << c.p;
    // Every n here is a power of two, so r^n = p - 1 rules out every proper divisor of 2n as the
    // order of r.
    EXPECT_EQ(reference_pow(r, c.n, c.p), c.p - 1) << c.p;  // order exactly 2n
  }
}

// --- Jacobi symbol and primality --------------------------------------------

TEST(NumberTheoryTest, JacobiSymbolCases) {
  // Modulus 1 gives 1 for any a, including 0, while a factor shared with the modulus gives 0.
  EXPECT_EQ(jacobi_symbol(0, 1), 1);
  EXPECT_EQ(jacobi_symbol(5, 1), 1);
  EXPECT_EQ(jacobi_symbol(0, 9), 0);
  EXPECT_EQ(jacobi_symbol(9, 3), 0);
  EXPECT_EQ(jacobi_symbol(static_cast<std::uint64_t>(-1), 7), -1);  // a is read as signed
  EXPECT_EQ(jacobi_symbol(static_cast<std::uint64_t>(-7), 15), 1);
  EXPECT_EQ(jacobi_symbol(2, 15), 1);  // (2/3)(2/5) = 1, yet 2 is no square mod 15
  // Moduli at and above 2^63 reduce a exactly.
  for (const std::int64_t a : {2, 3, -5, -7, 1000003}) {
    EXPECT_EQ(jacobi_symbol(static_cast<std::uint64_t>(a), kLargestPrime64), euler_criterion(a, kLargestPrime64)) << a;
  }
}

TEST(NumberTheoryTest, JacobiSymbolAgainstEulerCriterion) {
  std::mt19937_64 rng(17);
  // Odd prime moduli: Euler's criterion.
  const std::uint64_t primes[] = {3, 5, 7, 11, 65537, 1000003, 1099510054913ULL, kPrime60, (1ULL << 61) - 1};
  for (const std::uint64_t p : primes) {
    for (int i = 0; i < 300; ++i) {
      // The first 20 values of a are -10 to 9, covering 0, small negatives and multiples of the
      // small primes; the rest are full 64-bit signed values.
      const std::int64_t a = i < 20 ? i - 10 : static_cast<std::int64_t>(rng());
      ASSERT_EQ(jacobi_symbol(static_cast<std::uint64_t>(a), p), euler_criterion(a, p)) << a << " / " << p;
    }
  }
  // Odd composite moduli: the product over the prime factors.
  for (int i = 0; i < 3000; ++i) {
    // n is odd and below 10^6, which keeps factored_jacobi's trial division cheap. The random
    // shift of a mixes small and large values of both signs.
    const std::uint64_t n = (rng() % 1000000) | 1;
    const std::int64_t a = static_cast<std::int64_t>(rng()) >> (rng() % 63);
    ASSERT_EQ(jacobi_symbol(static_cast<std::uint64_t>(a), n), factored_jacobi(a, n)) << a << " / " << n;
  }
}

TEST(NumberTheoryTest, StrongProbablePrimeRounds) {
  struct Case {
    std::uint64_t n, b;
    bool expected;
  };
  // Each composite row comes in a pair: it passes at the largest base listed for it and fails at
  // the next prime base.
  const Case cases[] = {
      {2047, 2, true},  // 23 * 89, strong pseudoprime to base 2
      {2047, 3, false},
      {3215031751ULL, 7, true},  // 151 * 751 * 28351, strong pseudoprime to 2, 3, 5, 7
      {3215031751ULL, 11, false},
      {3825123056546413051ULL, 31, true},  // strong pseudoprime to every prime base up to 31
      {3825123056546413051ULL, 37, false},
      {kPrime60, 2, true},
      {kLargestPrime64, 47, true},
      {1, 2, false},  // n - 1 = 0 has no odd part
      {0, 2, false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_strong_probable_prime(c.n, c.b), c.expected) << c.n << " base " << c.b;
}

TEST(NumberTheoryTest, LucasProbablePrimeMatchesLinearRecurrence) {
  // Every n up to 8000, including 0 to 4, even values and squares, is compared with the recurrence
  // taken straight from the definition.
  for (std::uint64_t n = 0; n <= 8000; ++n) {
    ASSERT_EQ(is_lucas_probable_prime(n), reference_lucas(n)) << n;
  }
}

TEST(NumberTheoryTest, LucasProbablePrimeCases) {
  // Plain Lucas pseudoprimes pass, also where a D sharing a factor with n was skipped (1295 = 5 * 7 * 37).
  for (const std::uint64_t n : {323, 377, 1159, 1295, 2015, 19043}) EXPECT_TRUE(is_lucas_probable_prime(n)) << n;
  // 2047 passes base 2 in the strong test and 561 is a Carmichael number, yet both fail here.
  for (const std::uint64_t n : {15, 21, 325, 561, 2047}) EXPECT_FALSE(is_lucas_probable_prime(n)) << n;
  // Perfect squares admit no D; the test answers false instead of searching forever.
  const std::uint64_t squares[] = {9, 25, 49, 1000003ULL * 1000003ULL, 4294967291ULL * 4294967291ULL,
                                   12157665459056928801ULL /* 3^40 */, 4294967295ULL * 4294967295ULL};
  for (const std::uint64_t n : squares) EXPECT_FALSE(is_lucas_probable_prime(n)) << n;
  EXPECT_TRUE(is_lucas_probable_prime(kPrime60));
  EXPECT_TRUE(is_lucas_probable_prime(kLargestPrime64));
  // This value fools every prime base up to 31 in the strong test but fails the Lucas test.
  EXPECT_FALSE(is_lucas_probable_prime(3825123056546413051ULL));
}

TEST(NumberTheoryTest, IsPrimeCases) {
  struct Case {
    std::uint64_t n;
    bool expected;
  };
  // The rows sit on both sides of the 2^20 switch and include the pseudoprimes from the tests
  // above, a square of a prime and both ends of uint64.
  const Case cases[] = {
      {0, false},
      {1, false},
      {2, true},
      {3, true},
      {4, false},
      {std::uint64_t{1} << 20, false},        // last trial-division value
      {(std::uint64_t{1} << 20) + 1, false},  // 17 * 61681, rejected at base 2
      {(std::uint64_t{1} << 20) + 7, true},
      {561, false},
      {3215031751ULL, false},
      {3825123056546413051ULL, false},
      {1000003ULL * 1000003ULL, false},
      {(std::uint64_t{1} << 61) - 1, true},
      {(std::uint64_t{1} << 62) - 57, true},
      {kPrime60, true},
      {kPrime60 + 2, false},
      {kLargestPrime64, true},  // above 2^63 the rounds stay exact
      {UINT64_MAX, false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_prime(c.n), c.expected) << c.n;
}

TEST(NumberTheoryTest, IsPrimeMatchesTrialDivision) {
  struct Range {
    std::uint64_t first, last;
  };
  // Small values, both sides of the switch at 2^20, and around 2^32.
  const Range ranges[] = {
      {0, 30000},
      {(std::uint64_t{1} << 20) - 3000, (std::uint64_t{1} << 20) + 30000},
      {(std::uint64_t{1} << 32) - 500, (std::uint64_t{1} << 32) + 500},
  };
  for (const Range& r : ranges) {
    // Every value in each range is checked, so all composites near 2^20 and 2^32 meet the same
    // code path as the primes.
    for (std::uint64_t n = r.first; n <= r.last; ++n) ASSERT_EQ(is_prime(n), trial_division_prime(n)) << n;
  }
}

}  // namespace
}  // namespace korvan::fhe
