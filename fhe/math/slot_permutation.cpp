/*
 * Builds index tables that reorder encoder slots: a shift made of two cycles, and the map of odd
 * exponents by 5^-1 mod 2M. It also has helpers that invert a table, bit-reverse indices and list
 * cycles; conjugating_permutation lists both permutations' cycles and pairs the entries position
 * by position.
 */
#include "fhe/math/slot_permutation.h"

#include <cmath>

#include "fhe/math/ntt.h"
#include "fhe/math/number_theory.h"

namespace korvan::fhe {

// For M = 8, half is 4 and r = [3, 0, 1, 2, 5, 6, 7, 4].
std::vector<std::uint64_t> make_slot_shift_permutation(std::int32_t M) {
  if (M <= 0) return {};
  const std::int64_t m = M;
  const std::int64_t half = m / 2;
  std::vector<std::uint64_t> r(static_cast<std::size_t>(m));
  // Written in this order so that r[M - 1] = M/2 wins for M = 1.
  r[0] = static_cast<std::uint64_t>(half - 1);
  for (std::int64_t i = 1; i < half; ++i) r[i] = static_cast<std::uint64_t>(i - 1);
  for (std::int64_t i = half; i <= m - 2; ++i) r[i] = static_cast<std::uint64_t>(i + 1);
  r[m - 1] = static_cast<std::uint64_t>(half);
  return r;
}

std::vector<std::uint64_t> make_galois_index_permutation(std::int32_t M) {
  if (M <= 0) return {};
  const std::uint64_t two_m = 2 * static_cast<std::uint64_t>(M);
  // 5^(2M-1) = 5^-1 mod 2M, since the order of 5 divides 2M.
  const auto a =
      static_cast<std::uint64_t>(pow_mod(5, static_cast<std::int64_t>(two_m) - 1, static_cast<std::int64_t>(two_m)));
  std::vector<std::uint64_t> r(static_cast<std::size_t>(M));
  // a, 2i + 1 < 2M <= 2^32: the product fits 64 unsigned bits.
  for (std::uint64_t i = 0; i < r.size(); ++i) r[i] = ((a * (2 * i + 1)) % two_m - 1) / 2;
  return r;
}

std::vector<std::uint64_t> permutation_cycles(const std::uint64_t* p, std::int32_t L) {
  if (L <= 0) return {};
  std::vector<std::uint64_t> out;
  out.reserve(static_cast<std::size_t>(L));
  std::vector<bool> listed(static_cast<std::size_t>(L), false);
  std::int32_t i = 0;
  while (i < L) {
    // The walk starts at p[i] and stops at an entry already listed, so i itself closes the cycle.
    // For p = [1, 0, 2] it lists 1 and 0, then 2.
    for (std::uint64_t x = p[i]; !listed[x]; x = p[x]) {
      out.push_back(x);
      listed[x] = true;
    }
    while (i < L && listed[static_cast<std::size_t>(i)]) ++i;
  }
  return out;
}

std::vector<std::uint64_t> conjugating_permutation(const std::uint64_t* p, const std::uint64_t* q, std::int32_t L) {
  if (L <= 0) return {};
  const std::vector<std::uint64_t> r = permutation_cycles(p, L);
  const std::vector<std::uint64_t> s = permutation_cycles(q, L);
  std::vector<std::uint64_t> result(static_cast<std::size_t>(L));
  // Each list holds all L entries once, because p and q are permutations, so every slot of result
  // gets written.
  for (std::size_t k = 0; k < r.size(); ++k) result[r[k]] = s[k];
  return result;
}

std::vector<std::uint64_t> inverse_permutation(const std::uint64_t* v, std::int32_t L) {
  if (L <= 0) return {};
  std::vector<std::uint64_t> result(static_cast<std::size_t>(L));
  for (std::int32_t i = 0; i < L; ++i) result[v[i]] = static_cast<std::uint64_t>(i);
  return result;
}

void bit_reverse_indices(std::int32_t* out, std::int32_t L) {
  if (L <= 0) return;
  // bits is floor(log2 L) taken through a double: L = 8 gives 3 and out = [0, 4, 2, 6, 1, 5, 3,
  // 7].
  const auto bits = static_cast<std::int32_t>(std::log2(static_cast<double>(L)));
  for (std::int32_t i = 0; i < L; ++i) out[i] = bits <= 0 ? 0 : bit_reverse(i, bits);
}

}  // namespace korvan::fhe
