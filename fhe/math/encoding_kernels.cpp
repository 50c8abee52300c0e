/*
 * Runs the encoder's element steps on the CPU over an index range, each index handed to a helper
 * of encoding_ops: permutation into the FFT input, twisting and skewing between real and pair
 * layouts, permutation back after the inverse FFT, plus a monomial builder.
 */
#include "fhe/math/encoding_kernels.h"

#include "fhe/math/encoding_ops.h"

namespace korvan::fhe {

void pre_permute_cpu(const double* x, double* y, const std::uint64_t* table, std::int32_t length, std::int32_t first,
                     std::int32_t last) {
  // Only indices first to last - 1 are handled, so one range can be split across calls.
  for (std::int32_t i = first; i < last; ++i) pre_permute_real_element(x[i], table[i], y, length);
}

void pre_permute_complex_cpu(const std::complex<double>* x, double* y, const std::uint64_t* table, std::int32_t length,
                             std::int32_t first, std::int32_t last) {
  for (std::int32_t i = first; i < last; ++i) pre_permute_element(x[i].real(), x[i].imag(), table[i], y, length);
}

void apply_twister_cpu(const double* x, double* y, std::int32_t count, std::int32_t first, double step, double scale) {
  const std::int32_t end = first + count;
  for (std::int32_t i = first; i < end; ++i) {
    // x holds (re, im) pairs: index i reads doubles 2i and 2i + 1 and writes one real y[i].
    const std::int64_t k = 2 * static_cast<std::int64_t>(i);
    y[i] = twist_element(x[k], x[k + 1], i, step, scale);
  }
}

void apply_skewer_cpu(const double* x, double* y, std::int32_t count, std::int32_t first, double step) {
  const std::int32_t end = first + count;
  // Each index writes through y + 2i, the pair layout that the twister reads.
  for (std::int32_t i = first; i < end; ++i) skew_element(x[i], i, step, y + 2 * static_cast<std::int64_t>(i));
}

void permute_after_ifft_to_double_cpu(const double* x, double* y, const std::uint64_t* table, std::int32_t count,
                                      std::int32_t first, std::int32_t last, double scale) {
  for (std::int32_t i = first; i < last; ++i) permute_after_ifft_real_element(x, y, table[i], i, count, scale);
}

void permute_after_ifft_to_complex_double_cpu(const double* x, std::complex<double>* y, const std::uint64_t* table,
                                              std::int32_t count, std::int32_t first, std::int32_t last, double scale) {
  // std::complex<double> is laid out as two doubles, re first.
  double* pairs = reinterpret_cast<double*>(y);
  for (std::int32_t i = first; i < last; ++i) permute_after_ifft_complex_element(x, pairs, table[i], i, count, scale);
}

std::vector<std::int64_t> make_imaginary_monomial(std::int64_t c, std::int32_t n) {
  if (n <= 0) return {};
  std::vector<std::int64_t> coefficients(static_cast<std::size_t>(n), 0);
  // The coefficient sits at index n/2, so n = 8 puts c at 4; n <= 0 yields an empty vector.
  coefficients[static_cast<std::size_t>(n / 2)] = c;
  return coefficients;
}

}  // namespace korvan::fhe
