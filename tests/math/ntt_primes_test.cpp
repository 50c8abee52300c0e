/*
 * Tests the NTT prime lists. These are the stored tables from precomputed_primes_*, the two
 * generators and the ntt_primes_* front ends, which take a stored prefix or fall back to a
 * generator. generate_primes_below is checked against a plain downward walk over candidates 1 mod
 * 2N. generate_primes_around is checked against the rule of alternating sides of 2^bits. Every
 * list is also checked for primality by an independent Miller-Rabin test, for being 1 mod 2N, and
 * for distinct entries. Unsupported ring sizes must give an empty list, and a negative count must
 * throw the same length_error as sizing a std::vector with it.
 */
#include "fhe/math/ntt_primes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "fhe/math/number_theory.h"

namespace korvan::fhe {
namespace {

using uint128 = unsigned __int128;

// Independent primality check: 12 Miller-Rabin bases are deterministic below 2^64.
bool reference_prime(std::uint64_t n) {
  // Trial division by the 12 bases first: an n divisible by one is prime only if it is that base,
  // and any n that gets past this is odd and shares no factor with a base.
  if (n < 2) return false;
  for (const std::uint64_t p : {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37}) {
    if (n % p == 0) return n == p;
  }
  // Writes n - 1 as d * 2^s with d odd; for n = 41, 40 = 5 * 8 gives d = 5, s = 3.
  std::uint64_t d = n - 1;
  int s = 0;
  while ((d & 1) == 0) {
    d >>= 1;
    ++s;
  }
  for (const std::uint64_t a : {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37}) {
    // Square-and-multiply in 128 bits, so the product of two residues below n < 2^64 cannot
    // overflow before the reduction.
    uint128 x = 1, base = a, e = d;
    while (e != 0) {
      if (e & 1) x = x * base % n;
      base = base * base % n;
      e >>= 1;
    }
    // A base passes if a^d is 1 or n-1, or if squaring it at most s-1 times reaches n-1. For n =
    // 41 and a = 2: 2^5 = 32, and 32^2 = 1024 = 40 mod 41, so it passes.
    if (x == 1 || x == n - 1) continue;
    bool composite = true;
    for (int i = 1; i < s && composite; ++i) {
      x = x * x % n;
      if (x == n - 1) composite = false;
    }
    if (composite) return false;
  }
  return true;
}

// Copies the pointer and length view into a vector; a list of length 0 gives an empty vector.
std::vector<std::uint64_t> as_vector(PrimeList list) {
  return std::vector<std::uint64_t>(list.primes, list.primes + list.length);
}

// Every entry prime, = 1 mod 2N and distinct.
void expect_ntt_friendly(const std::vector<std::uint64_t>& primes, std::int32_t N, const std::string& name) {
  // 2N is formed in 64 bits so that the modulus and the q % m test use unsigned 64-bit words.
  const std::uint64_t m = 2 * static_cast<std::uint64_t>(N);
  for (const std::uint64_t q : primes) {
    EXPECT_TRUE(reference_prime(q)) << name << ": " << q;
    EXPECT_EQ(q % m, 1u) << name << ": " << q;
  }
  // The set drops duplicates, so its size equals the list size only if all entries differ.
  EXPECT_EQ(std::set<std::uint64_t>(primes.begin(), primes.end()).size(), primes.size()) << name;
}

// Consecutive entries lie on opposite sides of 2^bits.
void expect_alternating(const std::vector<std::uint64_t>& primes, int bits, const std::string& name) {
  // Each neighbour pair must give different answers to "above 2^bits"; 2^bits itself is even, so
  // no prime sits on it.
  const std::uint64_t X = std::uint64_t{1} << bits;
  for (std::size_t j = 1; j < primes.size(); ++j) {
    EXPECT_NE(primes[j - 1] > X, primes[j] > X) << name << " at " << j;
  }
}

// One stored table: its prime size, log of the ring size, lookup function, expected length, and
// three reference entries.
struct StoredList {
  int bits;
  int log_n;
  PrimeList (*lookup)(std::int32_t);
  std::int32_t length;
  std::uint64_t first, second, last;
};

// First, second and last entries, worked out apart from the library: the 60-bit
// ones by an independent prime search, the others as 2^bits + 1 + k * 2N.
const StoredList kStoredLists[] = {
    {60, 13, precomputed_primes_60, 64, 1152921504606830593ULL, 1152921504606748673ULL, 1152921504582320129ULL},
    {60, 14, precomputed_primes_60, 64, 1152921504606748673ULL, 1152921504606683137ULL, 1152921504565166081ULL},
    {60, 15, precomputed_primes_60, 64, 1152921504606584833ULL, 1152921504598720513ULL, 1152921504521650177ULL},
    {60, 16, precomputed_primes_60, 64, 1152921504606584833ULL, 1152921504598720513ULL, 1152921504455589889ULL},
    {60, 17, precomputed_primes_60, 64, 1152921504606584833ULL, 1152921504598720513ULL, 1152921504241942529ULL},
    {54, 16, precomputed_primes_54, 64, 18014398506729473ULL, 18014398514987009ULL, 18014399251611649ULL},
    {50, 13, precomputed_primes_50, 64, 1125899906990081ULL, 1125899905744897ULL, 1125899835604993ULL},
    {50, 14, precomputed_primes_50, 64, 1125899904679937ULL, 1125899911168001ULL, 1125900696027137ULL},
    {50, 15, precomputed_primes_50, 64, 1125899904679937ULL, 1125899911168001ULL, 1125900734693377ULL},
    {50, 16, precomputed_primes_50, 64, 1125899903827969ULL, 1125899913527297ULL, 1125901312327681ULL},
    {50, 17, precomputed_primes_50, 128, 1125899915231233ULL, 1125899886395393ULL, 1125815918002177ULL},
    {40, 13, precomputed_primes_40, 64, 1099511922689ULL, 1099510890497ULL, 1099365974017ULL},
    {40, 14, precomputed_primes_40, 64, 1099510054913ULL, 1099515691009ULL, 1099721900033ULL},
    {40, 15, precomputed_primes_40, 64, 1099510054913ULL, 1099515691009ULL, 1099936890881ULL},
    {40, 16, precomputed_primes_40, 64, 1099510054913ULL, 1099515691009ULL, 1100007997441ULL},
    {40, 17, precomputed_primes_40, 128, 1099510054913ULL, 1099516870657ULL, 1137586470913ULL},
};

// For example, bits 50 and log_n 16 give "50 bits, N = 2^16".
std::string name_of(const StoredList& s) {
  return std::to_string(s.bits) + " bits, N = 2^" + std::to_string(s.log_n);
}

// 60-bit tables must be strictly descending and start below 2^60; the others must alternate sides
// of 2^bits.
TEST(NttPrimesTest, StoredListsHoldTheirPrimes) {
  for (const StoredList& s : kStoredLists) {
    const std::string name = name_of(s);
    const std::int32_t N = 1 << s.log_n;
    const std::vector<std::uint64_t> primes = as_vector(s.lookup(N));
    // ASSERT rather than EXPECT, so that a short list stops the case before primes[1] and back()
    // are read.
    ASSERT_EQ(static_cast<std::int32_t>(primes.size()), s.length) << name;
    EXPECT_EQ(primes[0], s.first) << name;
    EXPECT_EQ(primes[1], s.second) << name;
    EXPECT_EQ(primes.back(), s.last) << name;
    expect_ntt_friendly(primes, N, name);
    if (s.bits == 60) {
      for (std::size_t j = 1; j < primes.size(); ++j) EXPECT_LT(primes[j], primes[j - 1]) << name << " at " << j;
      EXPECT_LT(primes[0], std::uint64_t{1} << 60) << name;
    } else {
      expect_alternating(primes, s.bits, name);
    }
  }
}

// Other powers of two, zero, a negative size and the non-power 3 * 2^13 must all give length 0 and
// a null pointer.
TEST(NttPrimesTest, OtherRingSizesHaveNoStoredList) {
  struct Case {
    PrimeList (*lookup)(std::int32_t);
    std::int32_t N;
  };
  const Case cases[] = {
      {precomputed_primes_60, 1 << 12}, {precomputed_primes_60, 1 << 18}, {precomputed_primes_54, 1 << 15},
      {precomputed_primes_54, 1 << 17}, {precomputed_primes_50, 1 << 12}, {precomputed_primes_40, 1 << 18},
      {precomputed_primes_40, 0},       {precomputed_primes_40, -(1 << 13)}, {precomputed_primes_60, 3 << 13},
  };
  for (const Case& c : cases) {
    const PrimeList list = c.lookup(c.N);
    EXPECT_EQ(list.length, 0) << c.N;
    EXPECT_EQ(list.primes, nullptr) << c.N;
  }
}

// For N = 2^13 to 2^17 the 60-bit generator must give all 64 stored entries. A count of 7 must
// give their first seven, so the count only shortens the same sequence. Zero and negative counts
// give an empty vector.
TEST(NttPrimesTest, GeneratePrimesBelowReproducesStored60BitLists) {
  for (int log_n = 13; log_n <= 17; ++log_n) {
    const std::int32_t N = 1 << log_n;
    const std::vector<std::uint64_t> stored = as_vector(precomputed_primes_60(N));
    EXPECT_EQ(generate_primes_below(60, N, 64), stored) << "N = 2^" << log_n;
    const std::vector<std::uint64_t> prefix = generate_primes_below(60, N, 7);
    EXPECT_EQ(prefix, std::vector<std::uint64_t>(stored.begin(), stored.begin() + 7)) << "N = 2^" << log_n;
  }
  EXPECT_TRUE(generate_primes_below(60, 1 << 16, 0).empty());
  EXPECT_TRUE(generate_primes_below(60, 1 << 16, -3).empty());
}

TEST(NttPrimesTest, GeneratePrimesBelowIsExhaustive) {
  // Walk every candidate 1 mod 2N below 2^30 and keep the primes: nothing skipped, nothing extra.
  const std::int32_t N = 1 << 10;
  // m = 2048; 2^30 + 1 is 1 mod 2048, so stepping down by m visits every candidate in turn until
  // 40 primes are kept, and the generator must return exactly those, in that order.
  const std::uint64_t m = 2 * N;
  std::vector<std::uint64_t> expected;
  for (std::uint64_t c = (std::uint64_t{1} << 30) + 1; expected.size() < 40; c -= m) {
    if (reference_prime(c)) expected.push_back(c);
  }
  EXPECT_EQ(generate_primes_below(30, N, 40), expected);
}

TEST(NttPrimesTest, GeneratePrimesAroundFollowsTheAlternatingRule) {
  // Only the alternating tables take part; the 60-bit ones follow the descending rule.
  for (const StoredList& s : kStoredLists) {
    if (s.bits == 60) continue;
    const std::string name = name_of(s);
    const std::int32_t N = 1 << s.log_n;
    const std::vector<std::uint64_t> stored = as_vector(s.lookup(N));
    const std::vector<std::uint64_t> generated = generate_primes_around(s.bits, N, s.length);
    ASSERT_EQ(static_cast<std::int32_t>(generated.size()), s.length) << name;
    expect_ntt_friendly(generated, N, name);
    expect_alternating(generated, s.bits, name);
    // The stored lists were picked by the same rule. The ratio is squared at
    // every pick, which doubles its rounding error each time, so only the
    // early picks are bound to agree; 20 leave a wide margin.
    EXPECT_EQ(std::vector<std::uint64_t>(generated.begin(), generated.begin() + 20),
              std::vector<std::uint64_t>(stored.begin(), stored.begin() + 20))
        << name;
  }
  // A count of zero gives an empty vector here too.
  EXPECT_TRUE(generate_primes_around(40, 1 << 16, 0).empty());
}

TEST(NttPrimesTest, GeneratePrimesAroundStartsOnTheFartherSide) {
  // The first pick is on the side whose nearest prime lies farther from 2^bits
  // (above on a tie); the nearest primes are found by a plain walk here.
  for (const int bits : {30, 40, 50, 54}) {
    for (const int log_n : {10, 13, 16}) {
      const std::int32_t N = 1 << log_n;
      const std::uint64_t m = 2 * static_cast<std::uint64_t>(N);
      const std::uint64_t X = std::uint64_t{1} << bits;
      // up is the nearest prime at or above 2^bits + 1 and down the nearest below it, both 1 mod
      // 2N.
      std::uint64_t up = X + 1;
      while (!reference_prime(up)) up += m;
      std::uint64_t down = X + 1 - m;
      while (!reference_prime(down)) down -= m;
      const std::vector<std::uint64_t> primes = generate_primes_around(bits, N, 2);
      // With >=, equal distances choose the side above.
      const bool expect_above = up - X >= X - down;
      EXPECT_EQ(primes[0] > X, expect_above) << bits << " bits, N = 2^" << log_n;
      // The first pick is the nearest prime on its side.
      EXPECT_EQ(primes[0], expect_above ? up : down) << bits << " bits, N = 2^" << log_n;
    }
  }
}

// Each table's front end is picked by bits, with 40 as the remaining case. Counts 0, 1, 5 and the
// full length must give that prefix of the table.
TEST(NttPrimesTest, NttPrimesTakeAPrefixOfTheStoredList) {
  for (const StoredList& s : kStoredLists) {
    const std::int32_t N = 1 << s.log_n;
    const std::vector<std::uint64_t> stored = as_vector(s.lookup(N));
    auto ntt_primes = s.bits == 60 ? ntt_primes_60 : s.bits == 54 ? ntt_primes_54 : s.bits == 50 ? ntt_primes_50
                                                                                                  : ntt_primes_40;
    for (const std::int32_t count : {0, 1, 5, s.length}) {
      EXPECT_EQ(ntt_primes(N, count), std::vector<std::uint64_t>(stored.begin(), stored.begin() + count))
          << name_of(s) << ", count " << count;
    }
  }
}

TEST(NttPrimesTest, NttPrimesBeyondTheStoredListComeFromTheGenerator) {
  const std::int32_t N16 = 1 << 16;
  // At the stored length the 40-bit list is the table itself.
  EXPECT_EQ(ntt_primes_40(N16, 64), as_vector(precomputed_primes_40(N16)));

  const std::vector<std::uint64_t> primes40 = ntt_primes_40(N16, 65);
  ASSERT_EQ(primes40.size(), 65u);
  // One past the stored length, the whole list must equal the generator's 65 entries and still
  // satisfy both rules.
  EXPECT_EQ(primes40, generate_primes_around(40, N16, 65));
  expect_ntt_friendly(primes40, N16, "ntt_primes_40(2^16, 65)");
  expect_alternating(primes40, 40, "ntt_primes_40(2^16, 65)");

  // Only N = 2^16 has a stored 54-bit list.
  for (const std::int32_t count : {1, 2, 20}) {
    // With no 54-bit table for N = 2^15, every count comes from generate_primes_around.
    const std::vector<std::uint64_t> primes54 = ntt_primes_54(1 << 15, count);
    ASSERT_EQ(primes54.size(), static_cast<std::size_t>(count));
    EXPECT_EQ(primes54, generate_primes_around(54, 1 << 15, count));
    expect_ntt_friendly(primes54, 1 << 15, "ntt_primes_54(2^15)");
    expect_alternating(primes54, 54, "ntt_primes_54(2^15)");
  }

  // 66 entries: the result equals the downward generator's list, and its first 64 equal the stored
  // table.
  const std::vector<std::uint64_t> primes60 = ntt_primes_60(N16, 66);
  EXPECT_EQ(primes60, generate_primes_below(60, N16, 66));
  EXPECT_EQ(std::vector<std::uint64_t>(primes60.begin(), primes60.begin() + 64), as_vector(precomputed_primes_60(N16)));

  // N = 2^12 has no 50-bit table, so the generator supplies the list; a count of zero is empty.
  EXPECT_EQ(ntt_primes_50(1 << 12, 3), generate_primes_around(50, 1 << 12, 3));
  EXPECT_TRUE(ntt_primes_50(1 << 12, 0).empty());
}

TEST(NttPrimesTest, NegativeCountFailsLikeSizingAVector) {
  // The message is the one the standard library gives for a negative count read as a size.
  std::string library_text;
  // Builds a vector with count -1 read as a size, which exceeds max_size() and throws
  // std::length_error; the message is captured as the expected text.
  try {
    volatile std::int32_t count = -1;
    std::vector<std::uint64_t> v(static_cast<std::size_t>(count));
  } catch (const std::length_error& e) {
    library_text = e.what();
  }
  // The captured message is also pinned to a fixed string.
  EXPECT_EQ(library_text, "cannot create std::vector larger than max_size()");

  using NttPrimes = std::vector<std::uint64_t> (*)(std::int32_t, std::int32_t);
  // Each front end, at a ring size with a table and one without, must throw length_error with that
  // same text; returning normally is reported as a failure.
  for (const NttPrimes ntt_primes : {ntt_primes_60, ntt_primes_54, ntt_primes_50, ntt_primes_40}) {
    for (const std::int32_t N : {1 << 16, 1 << 12}) {
      try {
        ntt_primes(N, -1);
        ADD_FAILURE() << "no exception for N = " << N;
      } catch (const std::length_error& e) {
        EXPECT_EQ(std::string(e.what()), library_text);
      }
    }
  }
}

}  // namespace
}  // namespace korvan::fhe
