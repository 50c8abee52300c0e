#pragma once

#include <complex>
#include <cstdint>

#include "fhe/math/host_device.h"

namespace korvan::fhe {

// Generalised diagonals of a row-major n x n matrix, n = b*t, laid out for the
// baby-step giant-step product: b blocks of t rows of n values, h = floor(b/2).
// Row r = i*t + u holds diagonal (i - h)*t + u rotated by its baby step u:
//   out[r*n + k] = a[((k + (i - h)*t) mod n)*n + ((k - u) mod n)],
// so the rows of block i share the giant-step offset (i - h)*t. Indices run
// to n^2, which exceeds 2^31 for n = 2^16: all of them are 64-bit.

// Index into a of output word k of a row with giant-step offset shift =
// (i - h)*t and baby step u; mod gives values in [0, n).
KORVAN_HD std::int64_t diagonal_source_index(std::int64_t k, std::int64_t shift, std::int64_t u, std::int64_t n) {
  std::int64_t row = (k + shift) % n;
  if (row < 0) row += n;
  std::int64_t column = (k - u) % n;
  if (column < 0) column += n;
  return row * n + column;
}

// The whole layout above: (b*t)^2 values into out. a and out distinct.
void extract_diagonals_cpu(const double* a, double* out, std::int32_t b, std::int32_t t);
void extract_diagonals_cpu(const std::complex<double>* a, std::complex<double>* out, std::int32_t b, std::int32_t t);

}  // namespace korvan::fhe
