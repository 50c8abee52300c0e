#pragma once

#include <complex>
#include <cstdint>
#include <vector>

namespace korvan::fhe {

// Kernels that move slot values into the encoder's FFT vector and back. With
// M = 2 * slots the FFT vector holds M complex values as 2M doubles (re, im
// pairs); position tables are the encoder's slot order (64-bit entries).
// Each kernel touches only the indices it is given, so disjoint ranges may
// run side by side; input and output are distinct arrays.

// For i in [first, last): (x[i], 0) at complex position p = table[i] and at
// its mirror M - 1 - p, where length = 2M doubles.
void pre_permute_cpu(const double* x, double* y, const std::uint64_t* table, std::int32_t length, std::int32_t first,
                     std::int32_t last);

// As pre_permute_cpu with x[i] at p and conj(x[i]) at M - 1 - p.
void pre_permute_complex_cpu(const std::complex<double>* x, double* y, const std::uint64_t* table, std::int32_t length,
                             std::int32_t first, std::int32_t last);

// Complex pairs in, reals out: for i in [first, first + count),
// y[i] = Re(x[i] * e^(i*2i*step)) * scale. The encoder passes step = -pi/(2M).
void apply_twister_cpu(const double* x, double* y, std::int32_t count, std::int32_t first, double step, double scale);

// Reals in, complex pairs out: for i in [first, first + count),
// y[i] = x[i] * e^(i*2i*step). The decoder passes step = pi/(2M).
void apply_skewer_cpu(const double* x, double* y, std::int32_t count, std::int32_t first, double step);

// Complex pairs in: for i in [first, last), v = low 32 bits of table[i] as a
// signed int; when v < count, y[v] = Re x[i] * scale. Positions that belong
// to no slot (v >= count) are skipped.
void permute_after_ifft_to_double_cpu(const double* x, double* y, const std::uint64_t* table, std::int32_t count,
                                      std::int32_t first, std::int32_t last, double scale);

// As above with y[v] = x[i] * scale, both parts.
void permute_after_ifft_to_complex_double_cpu(const double* x, std::complex<double>* y, const std::uint64_t* table,
                                              std::int32_t count, std::int32_t first, std::int32_t last, double scale);

// The n coefficients of c * X^(n/2). X^(n/2) is i at every slot root, so the
// plaintext multiplies every slot by c * i. Empty for n <= 0.
std::vector<std::int64_t> make_imaginary_monomial(std::int64_t c, std::int32_t n);

}  // namespace korvan::fhe
