#pragma once

#include <cstdint>

#include "fhe/math/montgomery.h"
#include "fhe/math/number_theory.h"

namespace korvan::fhe {

// Word arithmetic of the table builders, modulo a chain prime or the power-of-
// two factor of the power-of-two-modulus mode (m < 2^62 in every case).

// (a * b) mod m, in [0, m).
inline std::uint64_t product_mod(std::uint64_t a, std::uint64_t b, std::uint64_t m) {
  return static_cast<std::uint64_t>(static_cast<uint128>(a) * b % m);
}

// x * R mod m: the Montgomery form of x for an odd m.
inline std::uint64_t montgomery_form(std::uint64_t x, std::uint64_t m) {
  return product_mod(x % m, kMontgomeryRadix % m, m);
}

// x^-1 mod m; 0 when x has no inverse.
inline std::uint64_t inverse_mod(std::uint64_t x, std::uint64_t m) {
  return static_cast<std::uint64_t>(mod_inverse(static_cast<std::int64_t>(x % m), static_cast<std::int64_t>(m)));
}

inline bool is_even_modulus(std::uint64_t m) { return m % 2 == 0; }

// The word that multiplies by x modulo m: x * R mod m for an odd m; the
// power-of-two factor has no Montgomery form, and its limb is multiplied by
// x mod m directly.
inline std::uint64_t multiplier_word(std::uint64_t x, std::uint64_t m) {
  return is_even_modulus(m) ? x % m : montgomery_form(x, m);
}

}  // namespace korvan::fhe
