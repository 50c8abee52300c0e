#pragma once

#include <cstdint>
#include <vector>

namespace korvan::fhe {

// Permutations that fix the slot order of the encoder. With M = 2 * slots the
// FFT position i stands for the odd root exponent 2i + 1 (mod 2M); slot j is
// the value at exponent 5^j and its conjugate sits at -5^j. Tables hold
// indices into [0, M); the arguments of the cycle helpers must be
// permutations of [0, L).

// The two cycles M/2-1 -> M/2-2 -> ... -> 0 -> M/2-1 and
// M/2 -> M/2+1 -> ... -> M-1 -> M/2, as r[i] = successor of i. Empty for M <= 0.
std::vector<std::uint64_t> make_slot_shift_permutation(std::int32_t M);

// r[i] = the position of the odd residue (2i + 1) * 5^-1 mod 2M. Empty for M <= 0.
std::vector<std::uint64_t> make_galois_index_permutation(std::int32_t M);

// The elements of p listed cycle by cycle: the cycle through the smallest
// unlisted index i is listed from p[i] round to i itself.
std::vector<std::uint64_t> permutation_cycles(const std::uint64_t* p, std::int32_t L);

// The map that carries the k-th listed element of p's cycles to the k-th
// listed element of q's cycles. When p and q list cycles of equal lengths in
// the same order, the result D satisfies D[p[x]] = q[D[x]].
std::vector<std::uint64_t> conjugating_permutation(const std::uint64_t* p, const std::uint64_t* q, std::int32_t L);

// result[v[i]] = i.
std::vector<std::uint64_t> inverse_permutation(const std::uint64_t* v, std::int32_t L);

// out[i] = i with its low floor(log2 L) bits reversed for i < L; all 0 when L < 2.
void bit_reverse_indices(std::int32_t* out, std::int32_t L);

}  // namespace korvan::fhe
