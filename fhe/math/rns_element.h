#pragma once

#include <math.h>

#include <cstdint>

#include "fhe/math/host_device.h"
#include "fhe/math/montgomery.h"
#include "fhe/math/word_integer.h"

namespace korvan::fhe {

// Per-coefficient conversions between doubles and residues, shared by the CPU
// loops and the CUDA kernels. Moduli are odd and below 2^62.

// Residue in [0, q) of x + 0.5 truncated toward zero. From |x| >= 2^62 on, the
// last bit of the 53-bit significand of x + 0.5 is dropped toward zero: the
// residue of f * 2^(e-52) for f = trunc(m * 2^52), x + 0.5 = m * 2^e.
// x must be finite.
KORVAN_HD std::int64_t double_to_rns_element(double x, std::uint64_t q) {
  const auto sq = static_cast<std::int64_t>(q);
  const double y = x + 0.5;
  if (fabs(x) < 0x1p62) {
    const std::int64_t r = static_cast<std::int64_t>(y) % sq;  // sign of the dividend
    return r < 0 ? r + sq : r;
  }
  int e = 0;
  const double m = frexp(y, &e);
  std::int64_t r = static_cast<std::int64_t>(m * 0x1p52) % sq;
  r = r < 0 ? r + sq : r;
  // r in [0, q): 2r < 2^63, one conditional subtraction per doubling.
  for (int j = 52; j < e; ++j) r = reduce_once(2 * r, sq);
  return r;
}

// Scratch cells rns_to_double_element needs for L limbs: two rows of L + 1.
KORVAN_HD constexpr int rns_to_double_scratch_cells(int limb_count) { return 2 * (limb_count + 1); }

// Centred CRT value of residues x_i = limbs[i][k] in [0, q_i), as a double:
// acc = sum E_i * (x_i * 2^62 mod q_i), Montgomery-reduced modulo Q (radix
// 2^62, mprime = -Q^-1 mod 2^62) to sum E_i * x_i mod Q in [0, Q); the result
// is acc below floor(Q/2) = half, else -(Q - acc). Same double as
// rns_to_double_cpu. With q_i < 2^62, acc < L * 2^62 * Q and Q * 2^62 both fit
// in L + 1 words; scratch holds rns_to_double_scratch_cells(L) cells.
KORVAN_HD double rns_to_double_element(const std::int64_t* const* limbs, std::int64_t k, const std::uint64_t* q,
                                       const uint128* product, int product_words, const uint128* half,
                                       int half_words, const uint128* const* basis, const int* basis_words,
                                       std::uint64_t mprime, int limb_count, uint128* scratch) {
  const int cap = limb_count + 1;
  uint128* acc = scratch;
  uint128* aux = scratch + cap;
  int n = 0;
  for (int i = 0; i < limb_count; ++i) {
    const int128 p = static_cast<int128>(limbs[i][k]) << kMontgomeryLogRadix;
    const auto e = static_cast<std::uint64_t>(p % static_cast<int128>(q[i]));
    n = words_mul_add(acc, n, cap, basis[i], basis_words[i], e);
  }
  const int mr = words_mul_add(aux, 0, cap, product, product_words, kMontgomeryRadix);
  while (words_greater_equal(acc, n, aux, mr)) n = words_sub_in_place(acc, n, aux, mr);
  // acc < Q * 2^62, so (acc + Q * u) / 2^62 < 2Q: one subtraction below.
  const std::uint64_t u = (mprime * (n > 0 ? static_cast<std::uint64_t>(acc[0]) : 0)) & kMontgomeryRadixMask;
  n = words_mul_add(acc, n, cap, product, product_words, u);
  n = words_shift_right(acc, n, kMontgomeryLogRadix);
  if (words_greater_equal(acc, n, product, product_words)) n = words_sub_in_place(acc, n, product, product_words);
  if (words_greater_equal(acc, n, half, half_words)) {
    const int d = words_sub(product, product_words, acc, n, aux);
    return -words_to_double(aux, d);
  }
  return words_to_double(acc, n);
}

}  // namespace korvan::fhe
