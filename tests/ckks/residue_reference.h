#pragma once

// Plain residue arithmetic for checking the tables: unsigned __int128 loops,
// nothing shared with the library.

#include <cmath>
#include <cstdint>

#include "fhe/ckks/ckks_config.h"

namespace korvan::fhe::testing {

using u128 = unsigned __int128;

constexpr std::uint64_t kRadix = std::uint64_t{1} << 62;

inline std::uint64_t ref_mul(std::uint64_t a, std::uint64_t b, std::uint64_t m) {
  return static_cast<std::uint64_t>(static_cast<u128>(a) * b % m);
}

inline std::uint64_t ref_pow(std::uint64_t a, std::uint64_t e, std::uint64_t m) {
  std::uint64_t result = 1 % m;
  a %= m;
  for (; e != 0; e >>= 1) {
    if (e & 1) result = ref_mul(result, a, m);
    a = ref_mul(a, a, m);
  }
  return result;
}

// x * 2^62 mod m.
inline std::uint64_t ref_mont(std::uint64_t x, std::uint64_t m) { return ref_mul(x % m, kRadix % m, m); }

// floor(|v|) mod m for a finite double v: v = k * 2^e exactly with an integer k < 2^53.
inline std::uint64_t ref_floor_mod(double v, std::uint64_t m) {
  v = std::fabs(v);
  if (v < 0x1p63) return static_cast<std::uint64_t>(v) % m;
  int e = 0;
  const double mantissa = std::frexp(v, &e);
  const auto k = static_cast<std::uint64_t>(std::ldexp(mantissa, 53));
  return ref_mul(k % m, ref_pow(2, static_cast<std::uint64_t>(e - 53), m), m);
}

inline CKKSConfig config_of(int preset, int log_n, int special) {
  CKKSConfig config;
  config.scheme_preset = SchemePreset{static_cast<std::uint8_t>(preset)};
  config.log_coeff_count = log_n;
  config.special_prime_count = special;
  return config;
}

}  // namespace korvan::fhe::testing
