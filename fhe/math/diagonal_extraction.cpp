/*
 * Fills the baby-step giant-step diagonal layout on the CPU, for real and complex matrices,
 * through one template.
 */
#include "fhe/math/diagonal_extraction.h"

namespace korvan::fhe {

namespace {

template <class T>
void extract(const T* a, T* out, std::int64_t b, std::int64_t t) {
  const std::int64_t n = b * t;
  for (std::int64_t r = 0; r < n; ++r) {
    // Row r lies in block r / t with baby step r % t; b = 3, t = 2, r = 5 gives shift (2 - 1)*2 =
    // 2 and u = 1.
    const std::int64_t shift = (r / t - b / 2) * t;
    const std::int64_t u = r % t;
    T* row = out + r * n;
    for (std::int64_t k = 0; k < n; ++k) row[k] = a[diagonal_source_index(k, shift, u, n)];
  }
}

}  // namespace

void extract_diagonals_cpu(const double* a, double* out, std::int32_t b, std::int32_t t) { extract(a, out, b, t); }

void extract_diagonals_cpu(const std::complex<double>* a, std::complex<double>* out, std::int32_t b, std::int32_t t) {
  extract(a, out, b, t);
}

}  // namespace korvan::fhe
