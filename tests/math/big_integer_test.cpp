/*
 * Checks BigInteger against the word-by-word reference arithmetic: conversion from and to double,
 * addition, subtraction, multiplying, dividing and reducing by one word, comparison and Montgomery
 * reduction. A BigInteger holds 128-bit slots, slot i weighted 2^(64 i), so a slot may hold more
 * than one word's worth and must spill into the next weight. Results are also checked to be
 * normalised. Random cases use fixed seeds so a failure reproduces.
 */
#include "fhe/math/big_integer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>

#include "tests/math/word_reference.h"

namespace korvan::fhe {
namespace {

using testing::Words;
using u128 = unsigned __int128;

constexpr u128 kTwo64 = static_cast<u128>(1) << 64;
constexpr std::uint64_t kMax64 = ~std::uint64_t{0};

// The top word is forced nonzero so the value really spans n words.
Words random_words(std::mt19937_64& rng, std::size_t n) {
  Words a(n);
  for (auto& w : a) w = rng();
  if (n > 0 && a.back() == 0) a.back() = 1;
  return a;
}

TEST(BigIntegerTest, FromDoubleTable) {
  struct Case {
    const char* name;
    double x;
    std::vector<u128> slots;
  };
  // Worked cases: zero and negatives give no slots, values in [0, 1) give {0}, and 0x1.8p64 = 2^63
  // * 2^64 + 1 * 2^64 gives {2^63, 1}. The last one is 2^64 * (2^63 + 2^11), all held in the
  // second slot.
  const std::vector<Case> cases = {
      {"zero", 0.0, {}},
      {"negative", -3.5, {}},
      {"below one", 0.75, {0}},
      {"small", 12345.9, {12345}},
      {"two to the 64", 0x1p64, {0, 1}},
      {"one and a half times 2^64", 0x1.8p64, {static_cast<u128>(1) << 63, 1}},
      {"largest below 2^64", 0x1.fffffffffffffp63, {0xfffffffffffff800ULL}},
      {"two slots with low bits", 0x1p127 + 0x1p75, {0, (static_cast<u128>(1) << 63) + (1 << 11)}},
  };
  for (const auto& c : cases) EXPECT_EQ(BigInteger::from_double(c.x).slots(), c.slots) << c.name;
  // The empty-slot zero still reduces to 0 modulo a word.
  EXPECT_EQ(BigInteger::mod_word(BigInteger::from_double(0.0), 97), 0u);
}

TEST(BigIntegerTest, FromDoubleMatchesSignificandShift) {
  // floor(x) for x = m * 2^(e-53) with the integer significand m.
  std::mt19937_64 rng(11);
  std::uniform_int_distribution<int> exponent(-5, 1023);
  for (int t = 0; t < 300; ++t) {
    // A random 52-bit fraction on 1, scaled by 2^-5 to 2^1023, covers values below one up to near
    // the largest double.
    const double x = std::ldexp(1.0 + static_cast<double>(rng() >> 12) * 0x1p-52, exponent(rng));
    int e = 0;
    // frexp gives x = f * 2^e with f in [0.5, 1), so m = f * 2^53 is the exact 53-bit significand
    // and x = m * 2^(e-53). For example, x = 12.5 gives e = 4 and m >> 49 = 12.
    const auto m = static_cast<std::uint64_t>(std::ldexp(std::frexp(x, &e), 53));
    // When e is at most 0, x is below one and the floor is 0.
    const Words expected = e >= 53 ? testing::ref_shift_left({m}, e - 53) : testing::trim({e > 0 ? m >> (53 - e) : 0});
    const BigInteger got = BigInteger::from_double(x);
    EXPECT_EQ(testing::to_words(got), expected) << x;
    // The result is either a single slot or ends in a nonzero slot.
    EXPECT_TRUE(got.slot_count() == 1 || got.slots().back() != 0) << x;
  }
}

TEST(BigIntegerTest, FromDoubleRefusesNonFinite) {
  for (const double x : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                         std::numeric_limits<double>::quiet_NaN()})
    EXPECT_THROW(BigInteger::from_double(x), std::invalid_argument) << x;
}

TEST(BigIntegerTest, ToDoubleTable) {
  struct Case {
    const char* name;
    std::vector<u128> slots;
    double expected;
  };
  // to_double rounds to nearest. 2^64 + 1 and 2^64 - 1 need more than 53 bits, so both give 2^64.
  // A wide slot 0 of 3 * 2^64 is 1.5 * 2^65, and {0, 0, 5} is 5 * 2^128.
  const std::vector<Case> cases = {
      {"empty", {}, 0.0},
      {"one", {1}, 1.0},
      {"2^64", {0, 1}, 0x1p64},
      {"2^64 + 1 rounds to 2^64", {1, 1}, 0x1p64},
      {"largest word rounds up", {kMax64}, 0x1p64},
      {"wide slot", {static_cast<u128>(3) << 64}, 0x1.8p65},
      {"three slots", {0, 0, 5}, 0x1.4p130},
  };
  for (const auto& c : cases) EXPECT_EQ(BigInteger::to_double(BigInteger(c.slots)), c.expected) << c.name;
}

TEST(BigIntegerTest, AddCarriesIntoNewSlot) {
  const BigInteger a({kMax64});
  // (2^64 - 1) * 2 = 2^64 + (2^64 - 2) carries into a second slot. The sum of two empty values is
  // {0}, not empty.
  EXPECT_EQ(BigInteger::add(a, a).slots(), (std::vector<u128>{kMax64 - 1, 1}));
  EXPECT_EQ(BigInteger::add(BigInteger(), BigInteger()).slots(), (std::vector<u128>{0}));
}

TEST(BigIntegerTest, AddAcceptsWideSlots) {
  // A slot up to 2^128 - 1 spills its upper half into the next weight.
  std::mt19937_64 rng(5);
  for (int t = 0; t < 200; ++t) {
    const std::size_t na = 1 + rng() % 4, nb = 1 + rng() % 4;
    std::vector<u128> a(na), b(nb);
    Words ra, rb;
    for (auto* side : {&a, &b}) {
      Words value;
      for (std::size_t i = 0; i < side->size(); ++i) {
        // Each slot uses all 128 bits; the reference sums slot * 2^(64 i).
        const u128 slot = (static_cast<u128>(rng()) << 64) | rng();
        (*side)[i] = slot;
        value = testing::ref_add(value, testing::ref_shift_left(testing::ref_word(slot), static_cast<int>(64 * i)));
      }
      (side == &a ? ra : rb) = value;
    }
    const BigInteger sum = BigInteger::add(BigInteger(a), BigInteger(b));
    EXPECT_TRUE(testing::is_normalised(sum));
    EXPECT_EQ(testing::to_words(sum), testing::ref_add(ra, rb));
  }
}

TEST(BigIntegerTest, ArithmeticMatchesReference) {
  std::mt19937_64 rng(7);
  for (int t = 0; t < 400; ++t) {
    const Words a = random_words(rng, 1 + rng() % 8);
    const Words b = random_words(rng, 1 + rng() % 8);
    // Every fifth trial multiplies and divides by the largest word. Otherwise a random word is
    // shifted right by 0 to 63 bits, so small words and 0 occur too.
    const std::uint64_t w = t % 5 == 0 ? kMax64 : rng() >> (rng() % 64);
    const BigInteger ba = testing::to_big(a), bb = testing::to_big(b);
    // sub is only checked with the minuend at least the subtrahend, so the operands are ordered by
    // the reference comparison.
    const bool a_ge_b = testing::ref_compare(a, b) >= 0;
    const Words& hi = a_ge_b ? a : b;
    const Words& lo = a_ge_b ? b : a;

    const BigInteger results[] = {
        BigInteger::add(ba, bb), BigInteger::sub(testing::to_big(hi), testing::to_big(lo)),
        BigInteger::mul_word(ba, w), BigInteger::div_word(ba, w == 0 ? 1 : w)};
    const Words expected[] = {testing::ref_add(a, b), testing::ref_sub(hi, lo),
                              testing::ref_mul(a, {w}), testing::ref_div_word(a, w == 0 ? 1 : w)};
    for (int k = 0; k < 4; ++k) {
      EXPECT_TRUE(testing::is_normalised(results[k])) << "op " << k;
      EXPECT_EQ(testing::to_words(results[k]), expected[k]) << "op " << k;
    }
    if (w != 0) {
      EXPECT_EQ(BigInteger::mod_word(ba, w), testing::ref_mod_word(a, w));
    }
    EXPECT_EQ(BigInteger::greater_equal(ba, bb), a_ge_b);
    EXPECT_TRUE(BigInteger::greater_equal(ba, ba));

    // The in-place multiply must give the same value as mul_word.
    BigInteger in_place = ba;
    in_place.mul_word_in_place(w);
    EXPECT_EQ(in_place, results[2]);
  }
}

TEST(BigIntegerTest, EdgeValues) {
  // Multiplying by 0 gives {0}. 2^64 - 1 borrows across the slot boundary. Equal operands subtract
  // to {0}, and 3 / 4 floors to 0.
  EXPECT_EQ(BigInteger::mul_word(BigInteger({5, 7}), 0).slots(), (std::vector<u128>{0}));
  EXPECT_EQ(BigInteger::sub(BigInteger({0, 1}), BigInteger({1})).slots(), (std::vector<u128>{kMax64}));
  EXPECT_EQ(BigInteger::sub(BigInteger({9, 4}), BigInteger({9, 4})).slots(), (std::vector<u128>{0}));
  EXPECT_EQ(BigInteger::div_word(BigInteger({3}), 4).slots(), (std::vector<u128>{0}));
  // [] and [0] are both zero.
  EXPECT_TRUE(BigInteger::greater_equal(BigInteger(), BigInteger({0})));
  EXPECT_TRUE(BigInteger::greater_equal(BigInteger({0}), BigInteger()));
  // 2^64 - 1 is less than 2^64, despite its larger first slot.
  EXPECT_FALSE(BigInteger::greater_equal(BigInteger({kMax64}), BigInteger({0, 1})));
}

TEST(BigIntegerTest, DivisionByZeroThrows) {
  const BigInteger a({42, 1});
  // Both operations must throw runtime_error with exactly this message. If neither throws,
  // ADD_FAILURE reports it; any other exception type escapes and fails the test.
  const std::function<void()> ops[] = {[&] { BigInteger::div_word(a, 0); }, [&] { BigInteger::mod_word(a, 0); }};
  for (const auto& op : ops) {
    try {
      op();
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Divide: can not divide with 0.");
    }
  }
}

TEST(BigIntegerTest, MontgomeryReduceMatchesReference) {
  // y = x * 2^-62 mod m: y < m and y * 2^62 = x (mod m).
  std::mt19937_64 rng(3);
  const auto& primes = testing::crt_primes();
  for (int t = 0; t < 60; ++t) {
    std::vector<std::uint64_t> chain;
    // Takes 1 to 8 of the reference primes, stepping by 5 from t, so the moduli vary in length and
    // content.
    for (std::size_t i = 0, n = 1 + rng() % 8; i < n; ++i) chain.push_back(primes[(t + 5 * i) % primes.size()]);
    const Words m = testing::ref_product(chain);
    // Up to L * 2^62 * m, the size of a CRT sum before reduction.
    const Words x = testing::ref_random_below(rng, testing::ref_shift_left(testing::ref_mul(m, {chain.size()}), 62));
    const BigInteger y = BigInteger::montgomery_reduce(testing::to_big(x), testing::to_big(m),
                                                       testing::ref_neg_inverse_62(m[0]));
    const Words yw = testing::to_words(y);
    EXPECT_TRUE(testing::is_normalised(y));
    EXPECT_LT(testing::ref_compare(yw, m), 0);
    EXPECT_EQ(testing::ref_mod(testing::ref_shift_left(yw, 62), m), testing::ref_mod(x, m));
  }
}

}  // namespace
}  // namespace korvan::fhe
