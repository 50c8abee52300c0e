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

// One kernel call covers all length values of the row; nothing is split or checked here.
void SerialExecutor::apply_skewer(const DoublePolynomial* x, DoublePolynomial* out, int length,
                                  double angle_step) const {
  apply_skewer_cpu(x->get_data(), out->get_data(), length, 0, angle_step);
}

// fft and ifft both run fft_passes, and only the root table the caller passes sets the direction,
// so ifft given the ordinary table is a forward transform.
void SerialExecutor::fft(const std::complex<double>* x, std::complex<double>* out, const std::complex<double>* roots,
                         int length) const {
  fft_passes(x, out, roots, length);
}

void SerialExecutor::ifft(const std::complex<double>* x, std::complex<double>* out, const std::complex<double>* roots,
                          int length) const {
  fft_passes(x, out, roots, length);
}

// Only words 0 .. M-1 of each limb are written; when M < N the other words keep what they held.
// For example, row values 2.5 and -2.5 become 3 and -3.
void SerialExecutor::round(const DoublePolynomial* x, Poly* out, int limb_count) const {
  const double* values = x->get_data();
  for (int i = 0; i < limb_count; ++i) {
    // The offset i*M is formed in 64 bits so it cannot wrap an int once limb_count * M passes
    // 2^31.
    const double* row = values + static_cast<std::int64_t>(i) * m;
    long* limb = out->get_limb(i);
    // llround rounds halves away from zero.
    for (int j = 0; j < m; ++j) limb[j] = std::llround(row[j]);
  }
}

// Only the first M words of each limb are read; a word above 2^53 in magnitude may not convert
// exactly.
void SerialExecutor::cast_int64_to_double(const Poly* x, DoublePolynomial* out, int limb_count) const {
  double* values = out->get_data();
  for (int i = 0; i < limb_count; ++i) {
    const long* limb = x->get_limb(i);
    double* row = values + static_cast<std::int64_t>(i) * m;
    for (int j = 0; j < m; ++j) row[j] = static_cast<double>(limb[j]);
  }
}

void SerialExecutor::max_absolute(const DoublePolynomial* x, double* result) const {
  const double* values = x->get_data();
  // A null data pointer counts as having no values, so the result is 0 and m is never used.
  if (values == nullptr) {
    *result = 0;
    return;
  }
  // Walks from the first value; a later value must be strictly larger to win.
  double largest = std::fabs(values[0]);
  for (int j = 1; j < m; ++j) largest = std::max(largest, std::fabs(values[j]));
  *result = largest;
}

void SerialExecutor::double_to_rns(const double* x, Poly* out, const std::uint64_t* q, int limb_count,
                                   int out_first) const {
  // The kernel takes a table of limb pointers; gather them in batches on the
  // stack so the operation allocates nothing.
  constexpr int kBatch = 64;
  std::array<std::int64_t*, kBatch> limbs;
  // For limb_count 150 this runs batches of 64, 64 and 22, and q moves ahead by done so q[done +
  // i] stays paired with limb out_first + done + i. A count of 0 or less runs no batch.
  for (int done = 0; done < limb_count; done += kBatch) {
    const int batch = std::min(kBatch, limb_count - done);
    for (int i = 0; i < batch; ++i) limbs[i] = out->get_limb(out_first + done + i);
    double_to_rns_cpu(x, limbs.data(), q + done, batch, m, 0, m);
  }
}

void SerialExecutor::rns_to_double(const Poly* x, double* out, const std::uint64_t* q, BigInteger product,
                                   BigInteger half_product, const BigInteger* crt_basis,
                                   std::uint64_t montgomery_constant, int limb_count) const {
  // The table is sized from max(limb_count, 0), so a negative count builds an empty table rather
  // than a huge one. Unlike double_to_rns, this allocates on every call.
  std::vector<const std::int64_t*> limbs(static_cast<std::size_t>(std::max(limb_count, 0)));
  for (int i = 0; i < limb_count; ++i) limbs[i] = x->get_limb(i);
  rns_to_double_cpu(limbs.data(), out, q, product, half_product, crt_basis, montgomery_constant, limb_count, m, 0, m);
}

// Both overloads call extract_diagonals_cpu; the element type picks the real or complex form.
void SerialExecutor::extract_double_diagonals(const double* matrix, double* out, std::int32_t b,
                                              std::int32_t t) const {
  extract_diagonals_cpu(matrix, out, b, t);
}

void SerialExecutor::extract_complex_double_diagonals(const std::complex<double>* matrix, std::complex<double>* out,
                                                      std::int32_t b, std::int32_t t) const {
  extract_diagonals_cpu(matrix, out, b, t);
}

}  // namespace korvan::fhe
