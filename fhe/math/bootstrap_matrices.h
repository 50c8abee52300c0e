#pragma once

#include <complex>
#include <cstdint>
#include <vector>

namespace korvan::fhe {

// One level of a bootstrap transform: h merged butterfly stages held as
// m = 2^(h+1) - 1 diagonals of length a. With u the smallest span among the
// stages, the diagonal of signed index j (|j| < 2^h) sits at positive_mod(j, m)
// and its entry i is element (i, (i - j*u) mod a) of the level's matrix.
// Indices whose j*u agree modulo a address the same element and add up.
using DiagonalMatrix = std::vector<std::vector<std::complex<double>>>;

// The slots-to-coefficients stages of size a merged into `levels` matrices,
// applied in list order. The first (b mod levels) take floor(b/levels) + 1
// stages, the others floor(b/levels). Their product is the matrix
// zeta^((5^r mod 4a) * br(c)), zeta = e^(2*pi*i/(4a)), when b = log2 a.
std::vector<DiagonalMatrix> make_slots_to_coefficients_matrices(std::int32_t a, std::int32_t b,
                                                                std::int32_t levels);

// The coefficients-to-slots stages merged likewise, except that the last
// (b mod levels) matrices take the extra stage; the last matrix is divided by
// 56a, so the product is 1/56 of the inverse of the slots-to-coefficients one.
std::vector<DiagonalMatrix> make_coefficients_to_slots_matrices(std::int32_t a, std::int32_t b,
                                                                std::int32_t levels);

}  // namespace korvan::fhe
