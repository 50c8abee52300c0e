#pragma once

#include <complex>
#include <cstdint>

namespace korvan::fhe {

// Complex radix-2 FFT of the encoder, over n = M entries, M a power of two.
// A root table holds w^j for a primitive M-th root of unity w; entries
// 0 .. M/2 - 1 are read. The input of a transform is in bit-reversed order,
// the output in natural order: y[k] = sum_m x_m * w^(m*k). No scaling.

// Copies x to y when they differ, then swaps y[i] and y[rev(i)] for i < rev(i),
// rev reversing the low log2(n) bits.
void bit_reversal_permute_cpu(const std::complex<double>* x, std::complex<double>* y, std::int32_t n);

// Copies x to y when they differ, then all butterfly passes, spans 2, 4, ..., n, in place on y.
void fft_passes(const std::complex<double>* x, std::complex<double>* y, const std::complex<double>* roots,
                std::int32_t n);

// One pass of half span h over `groups` consecutive groups of 2h entries,
// root of butterfly j = roots[j * groups]; with groups = n / (2h) it is the
// pass of span 2h of fft_passes. Reads x, writes y; x may equal y.
void unit_fft_stage_cpu(const std::complex<double>* x, std::complex<double>* y, const std::complex<double>* roots,
                        std::int32_t h, std::int32_t groups);

// n complex values as (re, im) pairs: y = x / n, both parts. x may equal y.
void normalize_cpu(const double* x, double* y, std::int32_t n);

}  // namespace korvan::fhe
