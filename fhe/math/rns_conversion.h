#pragma once

#include <cstdint>

#include "fhe/math/big_integer.h"

namespace korvan::fhe {

// Conversions between real coefficients and residues over [first, last); the
// length argument before first is not read. Moduli are odd and below 2^62
// unless stated otherwise.

// limbs[i][k] = residue mod q_i of x[k] + 0.5 truncated toward zero, i < L (see
// double_to_rns_element). x must be finite.
void double_to_rns_cpu(const double* x, std::int64_t* const* limbs, const std::uint64_t* q, int limb_count,
                       int length, int first, int last);

// out[k] = centred CRT value of the residues limbs[i][k] in [0, q_i), i < L,
// in [-(Q+1)/2, (Q-3)/2]: values from floor(Q/2) on map to -(Q - value).
// crt_basis holds E_i = (Q/q_i) * ((Q/q_i)^-1 mod q_i), mprime = -Q^-1 mod 2^62.
void rns_to_double_cpu(const std::int64_t* const* limbs, double* out, const std::uint64_t* q,
                       const BigInteger& product, const BigInteger& half_product, const BigInteger* crt_basis,
                       std::uint64_t mprime, int limb_count, int length, int first, int last);

// As rns_to_double_cpu for a chain whose q_0 is a power of two below 2^62 (it
// may exceed the odd primes): product, crt_basis and mprime are those of the
// odd primes q_1 .. q_(L-1); the centred range is [-Q*q_0/2, Q*q_0/2).
void rns_to_double_pow2(const std::int64_t* const* limbs, double* out, const std::uint64_t* q,
                        const BigInteger& product, const BigInteger* crt_basis, std::uint64_t mprime, int limb_count,
                        int length, int first, int last);

// Residues of v = (x*s*f + 0.5)*s: out[i] = floor(|v|) mod q_i, negated to
// q_i - r for v < 0 (q_i itself when r = 0). A non-finite v throws
// std::invalid_argument.
void constant_to_rns(std::uint64_t* out, const std::uint64_t* q, int count, double x, double s, double f);

// Residues of w * floor(|v|) for v = x*s*sqrt(t) + 0.5, negated as in
// constant_to_rns; w = 2^62 leaves them in Montgomery form.
void sqrt_constant_to_rns(std::uint64_t* out, std::uint64_t w, const std::uint64_t* q, int count, double x, double s,
                          double t);

}  // namespace korvan::fhe
