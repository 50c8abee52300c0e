// The encoding and decoding operations of SerialExecutor: rows of M doubles
// or complex values rather than limbs of N residues.

#include "fhe/math/serial_executor.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "fhe/math/diagonal_extraction.h"
#include "fhe/math/encoding_fft.h"
#include "fhe/math/encoding_kernels.h"
#include "fhe/math/rns_conversion.h"

namespace korvan::fhe {

void SerialExecutor::apply_skewer(const DoublePolynomial* in, DoublePolynomial* out, int count, double step) const {
  apply_skewer_cpu(in->get_data(), out->get_data(), count, 0, step);
}

void SerialExecutor::fft(const std::complex<double>* x, std::complex<double>* y, const std::complex<double>* roots,
                         int length) const {
  fft_passes(x, y, roots, length);
}

void SerialExecutor::ifft(const std::complex<double>* x, std::complex<double>* y, const std::complex<double>* roots,
                          int length) const {
  fft_passes(x, y, roots, length);
}

void SerialExecutor::round(const DoublePolynomial* d, Poly* p, int count) const {
  const double* values = d->get_data();
  for (int i = 0; i < count; ++i) {
    const double* row = values + static_cast<std::int64_t>(i) * m;
    long* limb = p->get_limb(i);
    // llround rounds halves away from zero.
    for (int j = 0; j < m; ++j) limb[j] = std::llround(row[j]);
  }
}

void SerialExecutor::cast_int64_to_double(const Poly* p, DoublePolynomial* d, int count) const {
  double* values = d->get_data();
  for (int i = 0; i < count; ++i) {
    const long* limb = p->get_limb(i);
    double* row = values + static_cast<std::int64_t>(i) * m;
    for (int j = 0; j < m; ++j) row[j] = static_cast<double>(limb[j]);
  }
}

void SerialExecutor::max_absolute(const DoublePolynomial* d, double* result) const {
  const double* values = d->get_data();
  if (values == nullptr) {
    *result = 0;
    return;
  }
  // Walks from the first value; a later value must be strictly larger to win.
  double largest = std::fabs(values[0]);
  for (int j = 1; j < m; ++j) largest = std::max(largest, std::fabs(values[j]));
  *result = largest;
}

void SerialExecutor::double_to_rns(const double* values, Poly* p, const std::uint64_t* q, int count, int first) const {
  // The kernel takes a table of limb pointers; gather them in batches on the
  // stack so the operation allocates nothing.
  constexpr int kBatch = 64;
  std::array<std::int64_t*, kBatch> limbs;
  for (int done = 0; done < count; done += kBatch) {
    const int batch = std::min(kBatch, count - done);
    for (int i = 0; i < batch; ++i) limbs[i] = p->get_limb(first + done + i);
    double_to_rns_cpu(values, limbs.data(), q + done, batch, m, 0, m);
  }
}

void SerialExecutor::rns_to_double(const Poly* p, double* out, const std::uint64_t* q, BigInteger product,
                                   BigInteger half_product, const BigInteger* basis, std::uint64_t constant,
                                   int count) const {
  std::vector<const std::int64_t*> limbs(static_cast<std::size_t>(std::max(count, 0)));
  for (int i = 0; i < count; ++i) limbs[i] = p->get_limb(i);
  rns_to_double_cpu(limbs.data(), out, q, product, half_product, basis, constant, count, m, 0, m);
}

void SerialExecutor::extract_double_diagonals(const double* a, double* out, std::int32_t b, std::int32_t t) const {
  extract_diagonals_cpu(a, out, b, t);
}

void SerialExecutor::extract_complex_double_diagonals(const std::complex<double>* a, std::complex<double>* out,
                                                      std::int32_t b, std::int32_t t) const {
  extract_diagonals_cpu(a, out, b, t);
}

}  // namespace korvan::fhe
