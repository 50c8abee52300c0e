#pragma once

#include <cstdint>

namespace korvan::fhe {

// Tables of the automorphism X -> X^g of Z_q[X]/(X^n + 1), n a power of two,
// that rotates the slots by delta: g = 5^-delta mod 2n, so slot j of the
// result holds slot j - delta (mod n/2) of the input. Every delta congruent to
// -1 mod 2n (-1 itself, 2n - 1, ...) is conjugation instead, g = 2n - 1.
// Both tables give the same automorphism for every delta.

// Coefficient form: a(X^g) has sign[i] * a_i at index[i]. index and sign hold n entries.
void make_rotation_index_table(std::int32_t* index, std::int32_t* sign, std::int32_t n, std::int32_t delta);

// NTT form (position j holds the value at psi^(2*br(j)+1)): out[j] is the
// input position whose value a(X^g) takes at position j. out holds n entries.
void make_ntt_rotation_permutation(std::int32_t* out, std::int32_t n, std::int32_t delta);

// One limb, coefficient form: y[index[i]] = sign[i] * x[i] for i < n; x and y distinct.
void rotate_polynomial_cpu(const std::int64_t* x, std::int64_t* y, const std::int32_t* index, const std::int32_t* sign,
                           std::int64_t n);

// One limb, NTT form: y[i] = x[table[i]] for i < n; x and y distinct.
void permute_polynomial_cpu(const std::int64_t* x, std::int64_t* y, const std::int32_t* table, std::int64_t n);

}  // namespace korvan::fhe
