#pragma once

// Rescaling done on whole integers: the value whose residues a polynomial
// holds is rebuilt with multiword arithmetic, divided with the rounding each
// step promises, and reduced again. Nothing here is shared with the library.

#include <cstdint>
#include <vector>

#include "fhe/ckks/ckks_parameters.h"
#include "tests/math/word_reference.h"

namespace korvan::fhe::testing {

// a^-1 mod m for gcd(a, m) = 1 (m a prime or a power of two).
inline std::uint64_t ref_inverse(std::uint64_t a, std::uint64_t m) {
  __int128 r0 = m, r1 = a % m, s0 = 0, s1 = 1;
  while (r1 != 0) {
    const __int128 q = r0 / r1;
    const __int128 r2 = r0 - q * r1;
    r0 = r1;
    r1 = r2;
    const __int128 s2 = s0 - q * s1;
    s0 = s1;
    s1 = s2;
  }
  if (s0 < 0) s0 += m;
  return static_cast<std::uint64_t>(s0);
}

// The x in [0, m_0 * m_1 * ...) with x = r_i mod m_i: mixed-radix digits, then Horner.
inline Words ref_crt(const std::vector<std::uint64_t>& r, const std::vector<std::uint64_t>& m) {
  using u128 = unsigned __int128;
  const std::size_t k = m.size();
  std::vector<std::uint64_t> digit(k);
  for (std::size_t i = 0; i < k; ++i) {
    u128 value = 0;
    u128 weight = 1;
    for (std::size_t l = 0; l < i; ++l) {
      value = (value + digit[l] % m[i] * weight) % m[i];
      weight = weight * (m[l] % m[i]) % m[i];
    }
    const u128 difference = (r[i] % m[i] + m[i] - value) % m[i];
    digit[i] = static_cast<std::uint64_t>(difference * ref_inverse(static_cast<std::uint64_t>(weight), m[i]) % m[i]);
  }
  Words x = trim({digit[k - 1]});
  for (std::size_t i = k - 1; i-- > 0;) x = ref_add(ref_mul(x, {m[i]}), trim({digit[i]}));
  return x;
}

inline std::vector<std::uint64_t> ref_residues(const Words& x, const std::vector<std::uint64_t>& m) {
  std::vector<std::uint64_t> out;
  for (const std::uint64_t q : m) out.push_back(ref_mod_word(x, q));
  return out;
}

inline Words ref_shift_right(const Words& a, int bits) {
  Words out;
  const std::size_t skip = static_cast<std::size_t>(bits / 64);
  const int rest = bits % 64;
  for (std::size_t i = skip; i < a.size(); ++i) {
    std::uint64_t w = a[i] >> rest;
    if (rest != 0 && i + 1 < a.size()) w |= a[i + 1] << (64 - rest);
    out.push_back(w);
  }
  return trim(out);
}

inline bool ref_bit(const Words& a, int bit) {
  const std::size_t word = static_cast<std::size_t>(bit / 64);
  return word < a.size() && ((a[word] >> (bit % 64)) & 1) != 0;
}

// x mod 2^bits for bits <= 64.
inline std::uint64_t ref_low_bits(const Words& a, int bits) {
  const std::uint64_t low = a.empty() ? 0 : a[0];
  return bits >= 64 ? low : low & ((std::uint64_t{1} << bits) - 1);
}

// floor(x / p) + [x mod p > floor(p / 2)]: nearest for odd p.
inline Words ref_divide_rounded(const Words& x, std::uint64_t p) {
  std::uint64_t remainder = 0;
  const Words quotient = ref_div_word(x, p, &remainder);
  return remainder > p / 2 ? ref_add(quotient, {1}) : quotient;
}

inline Words ref_reduce(const Words& x, const std::vector<std::uint64_t>& m) {
  const Words product = ref_product(m);
  return ref_compare(x, product) >= 0 ? ref_mod(x, product) : x;
}

// Residues at the index one rescale below `a`, computed from the residues at
// `a` on whole integers, step by step as the parameters describe the rescale.
inline std::vector<std::uint64_t> ref_rescale(const CKKSParameters& parameters, int a, bool extended,
                                              const std::vector<std::uint64_t>& residues) {
  auto moduli = [&](int index) {
    std::vector<std::uint64_t> m = parameters.get_level_moduli(index);
    m.resize(static_cast<std::size_t>(parameters.get_prime_count(index, extended)));
    return m;
  };
  Words x = ref_crt(residues, moduli(a));
  if (!parameters.uses_power_of_two_modulus()) {
    // The first prime of the index goes; twice for a multiparty level.
    const int steps = parameters.supports_multiparty() ? 2 : 1;
    int index = a;
    for (int s = 0; s < steps; ++s) {
      x = ref_divide_rounded(x, moduli(index)[0]);
      index = parameters.next_index(index);
      x = ref_reduce(x, moduli(index));
    }
    return ref_residues(x, moduli(index));
  }
  int index = a;
  for (const int step : parameters.get_rescale_steps(a)) {
    const int next = parameters.next_index(step);
    const int change = parameters.get_rescale_exponent_change(step);
    if (change > 0) {
      x = ref_shift_left(x, change);
    } else if (change < 0) {
      const int f = -change;
      const bool keeps_power = parameters.get_prime_count(step, extended) == parameters.get_prime_count(next, extended);
      // Ties: up while the power-of-two limb stays, down when it goes.
      const bool up = keeps_power ? ref_bit(x, f - 1) : ref_low_bits(x, f) > (std::uint64_t{1} << (f - 1));
      x = ref_shift_right(x, f);
      if (up) x = ref_add(x, {1});
    } else {
      x = ref_divide_rounded(x, moduli(step)[1]);
    }
    x = ref_reduce(x, moduli(next));
    index = next;
  }
  return ref_residues(x, moduli(index));
}

}  // namespace korvan::fhe::testing
