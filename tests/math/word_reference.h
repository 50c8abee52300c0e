#pragma once

// A plain multiword reference for checking BigInteger and the CRT code: 64-bit
// words in a vector, least significant first, no zero top word (empty = 0).
// Schoolbook loops over unsigned __int128, nothing shared with the library.

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "fhe/math/big_integer.h"

namespace korvan::fhe::testing {

using Words = std::vector<std::uint64_t>;

inline Words trim(Words a) {
  while (!a.empty() && a.back() == 0) a.pop_back();
  return a;
}

inline Words ref_word(unsigned __int128 x) {
  return trim({static_cast<std::uint64_t>(x), static_cast<std::uint64_t>(x >> 64)});
}

// -1, 0, 1.
inline int ref_compare(const Words& a, const Words& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (std::size_t i = a.size(); i-- > 0;)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

inline Words ref_add(const Words& a, const Words& b) {
  Words out;
  unsigned __int128 carry = 0;
  for (std::size_t i = 0; i < a.size() || i < b.size(); ++i) {
    carry += static_cast<unsigned __int128>(i < a.size() ? a[i] : 0) + (i < b.size() ? b[i] : 0);
    out.push_back(static_cast<std::uint64_t>(carry));
    carry >>= 64;
  }
  out.push_back(static_cast<std::uint64_t>(carry));
  return trim(out);
}

// a - b for b <= a.
inline Words ref_sub(const Words& a, const Words& b) {
  Words out(a.size());
  std::uint64_t borrow = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::uint64_t y = i < b.size() ? b[i] : 0;
    out[i] = a[i] - y - borrow;
    borrow = (a[i] < y || (a[i] == y && borrow)) ? 1 : 0;
  }
  return trim(out);
}

inline Words ref_mul(const Words& a, const Words& b) {
  Words out(a.size() + b.size() + 1, 0);
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned __int128 carry = 0;
    for (std::size_t j = 0; j < b.size(); ++j) {
      carry += static_cast<unsigned __int128>(a[i]) * b[j] + out[i + j];
      out[i + j] = static_cast<std::uint64_t>(carry);
      carry >>= 64;
    }
    for (std::size_t k = i + b.size(); carry != 0; ++k) {
      carry += out[k];
      out[k] = static_cast<std::uint64_t>(carry);
      carry >>= 64;
    }
  }
  return trim(out);
}

inline Words ref_shift_left(const Words& a, int bits) {
  Words out(a.size() + bits / 64 + 1, 0);
  for (std::size_t i = 0; i < a.size(); ++i) {
    const unsigned __int128 v = static_cast<unsigned __int128>(a[i]) << (bits % 64);
    out[i + bits / 64] |= static_cast<std::uint64_t>(v);
    out[i + bits / 64 + 1] |= static_cast<std::uint64_t>(v >> 64);
  }
  return trim(out);
}

inline Words ref_shift_right_1(const Words& a) {
  Words out(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) out[i] = (a[i] >> 1) | (i + 1 < a.size() ? a[i + 1] << 63 : 0);
  return trim(out);
}

// floor(a / w) and a mod w by schoolbook long division.
inline Words ref_div_word(const Words& a, std::uint64_t w, std::uint64_t* rem = nullptr) {
  Words out(a.size());
  unsigned __int128 r = 0;
  for (std::size_t i = a.size(); i-- > 0;) {
    r = (r << 64) | a[i];
    out[i] = static_cast<std::uint64_t>(r / w);
    r %= w;
  }
  if (rem) *rem = static_cast<std::uint64_t>(r);
  return trim(out);
}

inline std::uint64_t ref_mod_word(const Words& a, std::uint64_t w) {
  std::uint64_t r = 0;
  ref_div_word(a, w, &r);
  return r;
}

// a mod m by binary shift-and-subtract.
inline Words ref_mod(const Words& a, const Words& m) {
  Words r;
  for (std::size_t i = a.size() * 64; i-- > 0;) {
    r = ref_shift_left(r, 1);
    if ((a[i / 64] >> (i % 64)) & 1) r = ref_add(r, {1});
    if (ref_compare(r, m) >= 0) r = ref_sub(r, m);
  }
  return r;
}

inline Words ref_product(const std::vector<std::uint64_t>& primes) {
  Words p{1};
  for (const std::uint64_t q : primes) p = ref_mul(p, {q});
  return p;
}

// Double of the words summed from word 0 upward, the rounding the library
// documents for its conversion.
inline double ref_to_double(const Words& a) {
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += std::ldexp(static_cast<double>(a[i]), static_cast<int>(64 * i));
  return sum;
}

// -m^-1 mod 2^62 for odd m by Newton iteration on the low word.
inline std::uint64_t ref_neg_inverse_62(std::uint64_t m0) {
  std::uint64_t inv = m0;
  for (int i = 0; i < 6; ++i) inv *= 2 - m0 * inv;
  return (0 - inv) & ((std::uint64_t{1} << 62) - 1);
}

inline std::uint64_t ref_pow_mod(std::uint64_t a, std::uint64_t e, std::uint64_t q) {
  unsigned __int128 r = 1, b = a % q;
  for (; e; e >>= 1, b = b * b % q)
    if (e & 1) r = r * b % q;
  return static_cast<std::uint64_t>(r);
}

// E_i = (Q/q_i) * ((Q/q_i)^-1 mod q_i) for distinct primes, inverse by Fermat.
inline std::vector<Words> ref_crt_basis(const std::vector<std::uint64_t>& primes) {
  const Words product = ref_product(primes);
  std::vector<Words> basis;
  for (const std::uint64_t q : primes) {
    const Words cofactor = ref_div_word(product, q);
    basis.push_back(ref_mul(cofactor, {ref_pow_mod(ref_mod_word(cofactor, q), q - 2, q)}));
  }
  return basis;
}

inline Words ref_random_below(std::mt19937_64& rng, const Words& bound) {
  Words a(bound.size() + 1);
  for (auto& w : a) w = rng();
  return ref_mod(trim(a), bound);
}

// Library value <-> reference words. to_words also checks normalisation.
inline BigInteger to_big(const Words& a) {
  std::vector<unsigned __int128> slots(a.begin(), a.end());
  if (slots.empty()) slots.push_back(0);
  return BigInteger(slots);
}

inline bool is_normalised(const BigInteger& a) {
  const auto& s = a.slots();
  if (s.empty()) return false;
  for (const auto x : s)
    if (x >> 64) return false;
  return s.size() == 1 || s.back() != 0;
}

inline Words to_words(const BigInteger& a) {
  Words out;
  for (const auto x : a.slots()) out.push_back(static_cast<std::uint64_t>(x));
  return trim(out);
}

// Odd primes of 40 to 60 bits (the largest below 2^b), written out.
inline const std::vector<std::uint64_t>& crt_primes() {
  static const std::vector<std::uint64_t> primes = {
      1099511627689ULL,        1152921504606846883ULL, 8796093022151ULL,       576460752303423433ULL,
      35184372088777ULL,       288230376151711717ULL,  281474976710597ULL,     144115188075855859ULL,
      1125899906842597ULL,     36028797018963913ULL,   4503599627370449ULL,    18014398509481951ULL,
  };
  return primes;
}

}  // namespace korvan::fhe::testing
