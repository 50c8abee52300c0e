/*
 * Runs the encoder's radix-2 FFT on the CPU: bit_reversal_permute_cpu reorders the input,
 * fft_passes applies unit_fft_stage_cpu for half spans 1, 2, ..., n/2 in place, and normalize_cpu
 * divides by n. The permutation and the passes copy their input to the output first when the two
 * differ.
 */
#include "fhe/math/encoding_fft.h"

#include <algorithm>

#include "fhe/math/encoding_ops.h"

namespace korvan::fhe {

namespace {

// std::complex<double> is laid out as two doubles, re first.
double* pairs(std::complex<double>* z) { return reinterpret_cast<double*>(z); }
const double* pairs(const std::complex<double>* z) { return reinterpret_cast<const double*>(z); }

void copy_if_distinct(const std::complex<double>* x, std::complex<double>* y, std::int32_t n) {
  if (x != y && n > 0) std::copy(x, x + n, y);
}

}  // namespace

void bit_reversal_permute_cpu(const std::complex<double>* x, std::complex<double>* y, std::int32_t n) {
  copy_if_distinct(x, y, n);
  // floor(log2 n) keeps every partner below n.
  const int bits = floor_log2(n);
  for (std::int32_t i = 0; i < n; ++i) {
    const auto r = static_cast<std::int32_t>(reverse_low_bits(static_cast<std::uint32_t>(i), bits));
    // Swapping only when i < r exchanges each pair once and leaves palindromic indices alone; for
    // n = 8, i = 1 swaps with 4.
    if (i < r) std::swap(y[i], y[r]);
  }
}

void fft_passes(const std::complex<double>* x, std::complex<double>* y, const std::complex<double>* roots,
                std::int32_t n) {
  copy_if_distinct(x, y, n);
  // half = 1 runs n/2 groups of 2 entries; half = n/2 runs one group of n.
  for (std::int32_t half = 1; 2 * half <= n; half *= 2) unit_fft_stage_cpu(y, y, roots, half, n / (2 * half));
}

void unit_fft_stage_cpu(const std::complex<double>* x, std::complex<double>* y, const std::complex<double>* roots,
                        std::int32_t h, std::int32_t groups) {
  const double* in = pairs(x);
  double* out = pairs(y);
  const double* w = pairs(roots);
  for (std::int64_t g = 0; g < groups; ++g) {
    const std::int64_t base = 2 * h * g;
    for (std::int64_t j = 0; j < h; ++j) {
      const std::int64_t u = 2 * (base + j);
      const std::int64_t v = 2 * (base + j + h);
      // The root index steps by groups, so every pass reads the same table; for n = 8 and h = 2 it
      // reads roots 0 and 2.
      const std::int64_t r = 2 * j * groups;
      // All four values are read before any write, which lets x equal y.
      double ur = in[u], ui = in[u + 1], vr = in[v], vi = in[v + 1];
      fft_butterfly(ur, ui, vr, vi, w[r], w[r + 1]);
      out[u] = ur;
      out[u + 1] = ui;
      out[v] = vr;
      out[v + 1] = vi;
    }
  }
}

void normalize_cpu(const double* x, double* y, std::int32_t n) {
  for (std::int64_t i = 0; i < 2 * static_cast<std::int64_t>(n); ++i) y[i] = normalize_element(x[i], n);
}

}  // namespace korvan::fhe
