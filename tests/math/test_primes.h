#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "fhe/math/montgomery.h"

namespace korvan::fhe::testing {

// Primes of several sizes, written out so the reference does not lean on the
// library's own prime search.
inline const std::vector<std::uint64_t>& sample_primes() {
  static const std::vector<std::uint64_t> primes = {
      17ULL,                   // tiny: every product stays small
      65537ULL,                // Fermat prime
      1099510054913ULL,        // 40 bits, = 1 mod 2^17
      1125899915231233ULL,     // 50 bits, = 1 mod 2^18
      1152921504606584833ULL,  // 60 bits, = 1 mod 2^17
      1152921504606830593ULL,  // 60 bits, = 1 mod 2^14
  };
  return primes;
}

// -q^-1 mod 2^62 by Newton iteration on 2-adic inverses (independent of the
// library's extended Euclid).
inline std::uint64_t reference_qinv(std::uint64_t q) {
  std::uint64_t inv = q;  // correct to 3 bits for odd q
  for (int i = 0; i < 6; ++i) inv *= 2 - q * inv;
  return (0 - inv) & kMontgomeryRadixMask;
}

// x * 2^k mod q with exact 128-bit arithmetic (k <= 64, x < 2^63).
inline std::uint64_t shift_mod(std::uint64_t x, int k, std::uint64_t q) {
  uint128 v = static_cast<uint128>(x % q);
  for (int i = 0; i < k; ++i) v = (v << 1) % q;
  return static_cast<std::uint64_t>(v);
}

inline std::uint64_t mul_mod_ref(std::uint64_t a, std::uint64_t b, std::uint64_t q) {
  return static_cast<std::uint64_t>(static_cast<uint128>(a) * b % q);
}

inline std::uint64_t pow_mod_ref(std::uint64_t a, std::uint64_t e, std::uint64_t q) {
  std::uint64_t r = 1 % q;
  a %= q;
  while (e) {
    if (e & 1) r = mul_mod_ref(r, a, q);
    a = mul_mod_ref(a, a, q);
    e >>= 1;
  }
  return r;
}

inline std::vector<std::int64_t> random_words(std::mt19937_64& rng, std::size_t n, std::uint64_t below) {
  std::vector<std::int64_t> out(n);
  std::uniform_int_distribution<std::uint64_t> dist(0, below - 1);
  for (auto& w : out) w = static_cast<std::int64_t>(dist(rng));
  return out;
}

}  // namespace korvan::fhe::testing
