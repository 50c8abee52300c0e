#pragma once

#include <cstdint>

#include "fhe/math/host_device.h"

namespace korvan::fhe {

// Montgomery arithmetic with radix R = 2^62 over odd primes q < 2^60.
// Residue words are signed 64-bit; data lies lazily in [0, 2q).

constexpr int kMontgomeryLogRadix = 62;
constexpr std::uint64_t kMontgomeryRadix = std::uint64_t{1} << kMontgomeryLogRadix;
constexpr std::uint64_t kMontgomeryRadixMask = kMontgomeryRadix - 1;

using int128 = __int128;
using uint128 = unsigned __int128;

// -q^-1 mod R for odd q, the qinv of mont_mul: Newton's steps each double
// the bits that are right, from the 3 that q itself gets right.
KORVAN_HD constexpr std::uint64_t negated_inverse_mod_radix(std::uint64_t q) {
  std::uint64_t inverse = q;
  for (int step = 0; step < 5; ++step) inverse *= 2 - q * inverse;
  return (0 - inverse) & kMontgomeryRadixMask;
}

// a, b in [0, 2q) -> a*b*R^-1 mod q in [0, 2q). No final subtraction:
// a*b < 4q^2 < q*2^62, so (a*b + m*q) / 2^62 < 2q. qinv = -q^-1 mod 2^62.
KORVAN_HD std::int64_t mont_mul(std::int64_t a, std::int64_t b, std::uint64_t q, std::uint64_t qinv) {
  const int128 p = static_cast<int128>(a) * b;
  const std::uint64_t m = (static_cast<std::uint64_t>(p) * qinv) & kMontgomeryRadixMask;
  const uint128 s = static_cast<uint128>(p) + static_cast<uint128>(m) * q;
  return static_cast<std::int64_t>(s >> kMontgomeryLogRadix);
}

// t in [0, 2q) -> t*R^-1 mod q in [0, q] (q only for t == q).
KORVAN_HD std::int64_t mont_reduce(std::int64_t t, std::uint64_t q, std::uint64_t qinv) {
  const std::uint64_t m = (static_cast<std::uint64_t>(t) * qinv) & kMontgomeryRadixMask;
  const int128 s = static_cast<int128>(t) + static_cast<int128>(static_cast<uint128>(m) * q);
  return static_cast<std::int64_t>(s >> kMontgomeryLogRadix);
}

// x in [0, 2b) -> [0, b): one conditional subtraction (signed comparison).
KORVAN_HD std::int64_t reduce_once(std::int64_t x, std::int64_t bound) {
  return x >= bound ? x - bound : x;
}

// x in [-b, b) -> [0, b): one conditional addition.
KORVAN_HD std::int64_t lift_once(std::int64_t x, std::int64_t bound) {
  return x < 0 ? x + bound : x;
}

// x, y in [0, bound) -> (x + y) in [0, bound).
KORVAN_HD std::int64_t lazy_add(std::int64_t x, std::int64_t y, std::int64_t bound) {
  return reduce_once(x + y, bound);
}

// x, y in [0, bound) -> (x - y) in [0, bound), by adding bound first.
KORVAN_HD std::int64_t lazy_sub(std::int64_t x, std::int64_t y, std::int64_t bound) {
  return reduce_once(x + bound - y, bound);
}

// x in [0, q) -> centred value in [-(q-1)/2, (q-1)/2]; unsigned comparison with floor(q/2).
KORVAN_HD std::int64_t make_signed(std::int64_t x, std::uint64_t q, std::uint64_t half) {
  return static_cast<std::uint64_t>(x) > half ? x - static_cast<std::int64_t>(q) : x;
}

// Any signed x -> x mod q in [0, q). Words in [-q, 2q) take one conditional
// step; tiled sources (encoder coefficients up to 2^59, given key
// coefficients, integer constants) may lie far outside and take a remainder.
KORVAN_HD std::int64_t make_unsigned_reduce(std::int64_t x, std::uint64_t q) {
  const auto sq = static_cast<std::int64_t>(q);
  if (x >= -sq && x < 2 * sq) return x < 0 ? x + sq : reduce_once(x, sq);
  const std::int64_t r = x % sq;
  return r < 0 ? r + sq : r;
}

// x in [0, q) -> 1 when x rounds up past floor(q/2), else 0.
KORVAN_HD std::int64_t rounder(std::int64_t x, std::uint64_t half) {
  return static_cast<std::uint64_t>(x) > half ? 1 : 0;
}

// Joins two uniform 63-bit words into V = lo + (hi mod 2^13)*2^63 - 2^75,
// uniform in [-2^75, 2^75), and returns (V rem q) + q in (0, 2q).
KORVAN_HD std::int64_t concatenate_make_unsigned(std::int64_t hi, std::int64_t lo, std::uint64_t q) {
  const int128 v = static_cast<int128>(lo) + (static_cast<int128>(hi & 0x1FFF) << 63) - (static_cast<int128>(1) << 75);
  const int128 r = v % static_cast<int128>(q);
  return static_cast<std::int64_t>(r) + static_cast<std::int64_t>(q);
}

}  // namespace korvan::fhe
