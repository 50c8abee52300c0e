#pragma once

#include <complex>
#include <cstdint>

#include "fhe/math/big_integer.h"
#include "fhe/math/double_polynomial.h"
#include "fhe/math/polynomial_base.h"

namespace korvan::fhe {

// The immediate CPU back end: each operation runs one kernel per limb on the
// calling thread and returns when the result is complete. Limb i of the loop
// (i < count) reads entry i of every per-limb constant array (q, qinv, bounds,
// halves, multipliers k, scalars) and the operand limbs named per operation:
// `off` operands use limb off + i, tiled operands one fixed limb for every i.
// Words per limb are N unless an operation takes word_count. Nothing is
// checked: counts, offsets and array lengths are the caller's to keep inside
// the operands. Operands hold host memory (Polynomial or PolynomialView).
class SerialExecutor {
 public:
  using Poly = PolynomialBaseInterface<long>;

  SerialExecutor(std::int32_t n, std::int32_t log_n, std::int32_t m, std::int32_t log_m);

  std::int32_t get_n() const { return n; }
  std::int32_t get_log_n() const { return log_n; }
  std::int32_t get_m() const { return m; }
  std::int32_t get_log_m() const { return log_m; }

  // Montgomery products and their fused forms (ranges as in limb_kernels.h).
  void mont_enter(const Poly* in, Poly* out, const std::uint64_t* k, const std::uint64_t* q, const std::uint64_t* qinv,
                  int count, int word_count, int in_off, int out_off) const;
  void mont_mult(const Poly* x, const Poly* y, Poly* z, const std::uint64_t* q, const std::uint64_t* qinv, int count,
                 int x_off, int y_off) const;
  void mont_enter_tiled(const Poly* in, Poly* out, const std::uint64_t* k, const std::uint64_t* q,
                        const std::uint64_t* qinv, int count, int in_limb, int out_off) const;
  void mont_enter_tiled_add(const Poly* in, Poly* out, const std::uint64_t* k, const std::uint64_t* bound,
                            const std::uint64_t* q, const std::uint64_t* qinv, int count, int in_limb,
                            int out_off) const;
  void mont_enter_tiled_add_reduce_2q_to_q(const Poly* in, Poly* out, const std::uint64_t* k,
                                           const std::uint64_t* bound, const std::uint64_t* q,
                                           const std::uint64_t* qinv, int count, int in_limb, int out_off) const;
  void mont_mult_add(const Poly* x, const Poly* y, Poly* z, const std::uint64_t* bound, const std::uint64_t* q,
                     const std::uint64_t* qinv, int count, int x_off, int y_off) const;
  void mont_sub_enter_reduce_2q_to_q(const Poly* x, const Poly* y, Poly* z, const std::uint64_t* k,
                                     const std::uint64_t* bound, const std::uint64_t* q, const std::uint64_t* qinv,
                                     int count, int x_off, int y_off, int z_off) const;
  void mont_sub_tiled_enter(const Poly* x, const Poly* y, Poly* z, const std::uint64_t* k, const std::uint64_t* bound,
                            const std::uint64_t* q, const std::uint64_t* qinv, int count, int x_off, int y_limb,
                            int z_off) const;
  void mont_enter_exit(const Poly* in, Poly* out, const std::uint64_t* k, const std::uint64_t* q,
                       const std::uint64_t* qinv, int count) const;
  void mont_enter_exit_reduce_2q_to_q(const Poly* in, Poly* out, const std::uint64_t* k, const std::uint64_t* q,
                                      const std::uint64_t* qinv, int count) const;

  // Sums, differences and reductions. Tiled forms use limb 0 of y.
  void mont_add(const Poly* x, const Poly* y, Poly* z, const std::uint64_t* bound, int count) const;
  void add_tiled(const Poly* x, const Poly* y, Poly* z, const std::uint64_t* bound, int count) const;
  void sub_tiled(const Poly* x, const Poly* y, Poly* z, const std::uint64_t* bound, int count, int x_off,
                 int z_off) const;
  void mont_add_reduce_2q_to_q(const Poly* x, const Poly* y, Poly* z, const std::uint64_t* bound,
                               const std::uint64_t* q, int count, int x_off, int y_off, int z_off) const;
  void mont_sub_reduce_2q_to_q(const Poly* x, const Poly* y, Poly* z, const std::uint64_t* bound,
                               const std::uint64_t* q, int count) const;
  void reduce_2q_to_q(const Poly* in, Poly* out, const std::uint64_t* q, int count) const;

  // Signed and unsigned forms.
  void make_signed(const Poly* in, Poly* out, const std::uint64_t* q, const std::uint64_t* half, int count,
                   int word_count) const;
  void make_unsigned_reduce_2q_to_q(const Poly* in, Poly* out, const std::uint64_t* q, int count, int word_count) const;
  void tile_unsigned_reduce_2q_to_q(const Poly* in, Poly* out, const std::uint64_t* q, int count, int word_count,
                                    int in_limb, int out_off) const;
  void negate_make_unsigned(const Poly* in, Poly* out, const std::uint64_t* q, int count) const;
  // Limb i of out from limb 0 of hi and limb 0 of lo, modulo q[i].
  void concatenate_tile_unsigned(const Poly* hi, const Poly* lo, Poly* out, const std::uint64_t* q, int count) const;
  // One limb: limb 0 of out from limb `limb` of in.
  void get_rounder(const Poly* in, Poly* out, std::uint64_t half, int limb) const;
  void add_scalar(const Poly* in, Poly* out, const std::int64_t* c, int count) const;

  // Transforms; twiddle block i starts at twiddles + i*(N - 1).
  void ntt(const Poly* in, Poly* out, const std::uint64_t* twiddles, const std::uint64_t* bound, const std::uint64_t* q,
           const std::uint64_t* qinv, int count, int in_off, int out_off) const;
  void intt(const Poly* in, Poly* out, const std::uint64_t* twiddles, const std::uint64_t* bound,
            const std::uint64_t* q, const std::uint64_t* qinv, int count, int in_off, int out_off) const;
  // Coefficient-form and NTT-form automorphisms, tables of N entries; in and out distinct.
  void rotate_polynomial(const Poly* in, Poly* out, const std::int32_t* index, const std::int32_t* sign,
                         int count) const;
  void permute_polynomial(const Poly* in, Poly* out, const std::int32_t* permutation, int count) const;

  // Moves of whole limbs.
  void zero_fill(Poly* p, int count, int word_count, int first) const;
  void copy(const Poly* in, Poly* out, int count, int in_off, int out_off) const;
  // Row i of the array (N words at i*N) into limb i of p.
  void copy_to_polynomial(const std::int64_t* array, Poly* p, int count) const;
  // M words of a limb <-> every (N/M)-th word of N; in and out distinct.
  void decompress_polynomial(const Poly* in, Poly* out, int count) const;
  void compress_polynomial(const Poly* in, Poly* out, int count) const;

  // Encoding steps over rows of M values (M complex values for the FFT).
  void apply_skewer(const DoublePolynomial* in, DoublePolynomial* out, int count, double step) const;
  void fft(const std::complex<double>* x, std::complex<double>* y, const std::complex<double>* roots, int length) const;
  // The caller passes the conjugate root table.
  void ifft(const std::complex<double>* x, std::complex<double>* y, const std::complex<double>* roots,
            int length) const;
  // Word j of limb i = d[i*M + j] rounded, halves away from zero, j < M.
  void round(const DoublePolynomial* d, Poly* p, int count) const;
  // d[i*M + j] = word j of limb i, j < M.
  void cast_int64_to_double(const Poly* p, DoublePolynomial* d, int count) const;
  // *result = the largest |d[j]|, j < M; 0 when d has no values.
  void max_absolute(const DoublePolynomial* d, double* result) const;
  // The M values into limbs first .. first + count - 1 of p, modulo q[i].
  void double_to_rns(const double* values, Poly* p, const std::uint64_t* q, int count, int first) const;
  // Centred CRT values of the M coefficients of limbs 0 .. count - 1 of p.
  void rns_to_double(const Poly* p, double* out, const std::uint64_t* q, BigInteger product, BigInteger half_product,
                     const BigInteger* basis, std::uint64_t constant, int count) const;

  // The BSGS diagonal layout of diagonal_extraction.h: (b*t)^2 values.
  void extract_double_diagonals(const double* a, double* out, std::int32_t b, std::int32_t t) const;
  void extract_complex_double_diagonals(const std::complex<double>* a, std::complex<double>* out, std::int32_t b,
                                        std::int32_t t) const;

 private:
  std::int32_t n;
  std::int32_t log_n;
  std::int32_t m;
  std::int32_t log_m;
};

}  // namespace korvan::fhe
