#pragma once

#include <complex>
#include <cstdint>

#include "fhe/math/big_integer.h"
#include "fhe/math/double_polynomial.h"
#include "fhe/math/polynomial_base.h"

namespace korvan::fhe {

// The immediate CPU back end: each operation runs one kernel per limb on the
// calling thread and returns when the result is complete. Limb i of the loop
// (i < limb_count) reads entry i of every per-limb array (q, qinv, bound,
// half, constants, scalars) and the operand limbs named per operation: an
// operand with `*_first` uses limb *_first + i, a tiled operand one fixed limb
// for every i, any other limb i. Words per limb are N unless an operation
// takes word_count. Nothing is checked: counts, first limbs and array lengths
// are the caller's to keep inside the operands. Operands hold host memory
// (Polynomial or PolynomialView).
class SerialExecutor {
 public:
  using Poly = PolynomialBaseInterface<long>;

  SerialExecutor(std::int32_t n, std::int32_t log_n, std::int32_t m, std::int32_t log_m);

  std::int32_t get_n() const { return n; }
  std::int32_t get_log_n() const { return log_n; }
  std::int32_t get_m() const { return m; }
  std::int32_t get_log_m() const { return log_m; }

  // Montgomery products and their fused forms (ranges as in limb_kernels.h).
  void mont_enter(const Poly* x, Poly* out, const std::uint64_t* constants, const std::uint64_t* q,
                  const std::uint64_t* qinv, int limb_count, int word_count, int x_first, int out_first) const;
  void mont_mult(const Poly* x, const Poly* y, Poly* out, const std::uint64_t* q, const std::uint64_t* qinv,
                 int limb_count, int x_first, int y_first) const;
  void mont_enter_tiled(const Poly* x, Poly* out, const std::uint64_t* constants, const std::uint64_t* q,
                        const std::uint64_t* qinv, int limb_count, int source_limb, int out_first) const;
  void mont_enter_tiled_add(const Poly* x, Poly* out, const std::uint64_t* constants, const std::uint64_t* bound,
                            const std::uint64_t* q, const std::uint64_t* qinv, int limb_count, int source_limb,
                            int out_first) const;
  void mont_enter_tiled_add_reduce_2q_to_q(const Poly* x, Poly* out, const std::uint64_t* constants,
                                           const std::uint64_t* bound, const std::uint64_t* q,
                                           const std::uint64_t* qinv, int limb_count, int source_limb,
                                           int out_first) const;
  void mont_mult_add(const Poly* x, const Poly* y, Poly* out, const std::uint64_t* bound, const std::uint64_t* q,
                     const std::uint64_t* qinv, int limb_count, int x_first, int y_first) const;
  void mont_sub_enter_reduce_2q_to_q(const Poly* x, const Poly* y, Poly* out, const std::uint64_t* constants,
                                     const std::uint64_t* bound, const std::uint64_t* q, const std::uint64_t* qinv,
                                     int limb_count, int x_first, int y_first, int out_first) const;
  void mont_sub_tiled_enter(const Poly* x, const Poly* tile, Poly* out, const std::uint64_t* constants,
                            const std::uint64_t* bound, const std::uint64_t* q, const std::uint64_t* qinv,
                            int limb_count, int x_first, int tile_limb, int out_first) const;
  // The steps of a mod-down by `steps` primes, the top one first: step j sets
  // limbs [0, top - j) of x to (x_l - x_(top-j)) * constants[j][l], then out
  // takes limbs [0, top - steps + 1) of x brought to [0, q). The same words as
  // mont_sub_tiled_enter per step and make_unsigned_reduce_2q_to_q, but run
  // over one run of words at a time, so the limbs stay in cache between steps.
  void mod_down_steps(Poly* x, Poly* out, const std::uint64_t* const* constants, const std::uint64_t* bound,
                      const std::uint64_t* q, const std::uint64_t* qinv, int top, int steps) const;
  void mont_enter_exit(const Poly* x, Poly* out, const std::uint64_t* constants, const std::uint64_t* q,
                       const std::uint64_t* qinv, int limb_count) const;
  void mont_enter_exit_reduce_2q_to_q(const Poly* x, Poly* out, const std::uint64_t* constants,
                                      const std::uint64_t* q, const std::uint64_t* qinv, int limb_count) const;

  // Sums, differences and reductions. Tiled forms use limb 0 of tile.
  void mont_add(const Poly* x, const Poly* y, Poly* out, const std::uint64_t* bound, int limb_count) const;
  void add_tiled(const Poly* x, const Poly* tile, Poly* out, const std::uint64_t* bound, int limb_count) const;
  void sub_tiled(const Poly* x, const Poly* tile, Poly* out, const std::uint64_t* bound, int limb_count, int x_first,
                 int out_first) const;
  void mont_add_reduce_2q_to_q(const Poly* x, const Poly* y, Poly* out, const std::uint64_t* bound,
                               const std::uint64_t* q, int limb_count, int x_first, int y_first,
                               int out_first) const;
  void mont_sub_reduce_2q_to_q(const Poly* x, const Poly* y, Poly* out, const std::uint64_t* bound,
                               const std::uint64_t* q, int limb_count) const;
  void reduce_2q_to_q(const Poly* x, Poly* out, const std::uint64_t* q, int limb_count) const;

  // Signed and unsigned forms.
  void make_signed(const Poly* x, Poly* out, const std::uint64_t* q, const std::uint64_t* half, int limb_count,
                   int word_count) const;
  void make_unsigned_reduce_2q_to_q(const Poly* x, Poly* out, const std::uint64_t* q, int limb_count,
                                    int word_count) const;
  void tile_unsigned_reduce_2q_to_q(const Poly* x, Poly* out, const std::uint64_t* q, int limb_count, int word_count,
                                    int source_limb, int out_first) const;
  void negate_make_unsigned(const Poly* x, Poly* out, const std::uint64_t* q, int limb_count) const;
  // Limb i of out from limb 0 of high and limb 0 of low, modulo q[i].
  void concatenate_tile_unsigned(const Poly* high, const Poly* low, Poly* out, const std::uint64_t* q,
                                 int limb_count) const;
  // One limb: limb 0 of out from limb source_limb of x.
  void get_rounder(const Poly* x, Poly* out, std::uint64_t threshold, int source_limb) const;
  // Limb i of out = limb 1 + i of x rescaled by x's limb 0 (the dropped
  // prime's), below q: rescale_by_dropped_prime_cpu limb by limb.
  void rescale_by_dropped_prime(const Poly* x, Poly* out, const std::uint64_t* constants, std::uint64_t dropped,
                                std::uint64_t half, const std::uint64_t* q, const std::uint64_t* qinv,
                                int limb_count) const;
  // Limb i of out = limb x_first + i of x times its multiplier, rescaled by
  // x's limb 0 times multipliers[0] (the dropped prime's), below q:
  // level_down_by_dropped_prime_cpu limb by limb. multipliers follow x's
  // limbs, the rest out's.
  void level_down_by_dropped_prime(const Poly* x, Poly* out, const std::uint64_t* multipliers,
                                   const std::uint64_t* constants, std::uint64_t dropped,
                                   std::uint64_t dropped_inverse, std::uint64_t half, const std::uint64_t* q,
                                   const std::uint64_t* qinv, int limb_count, int x_first) const;
  void add_scalar(const Poly* x, Poly* out, const std::int64_t* scalars, int limb_count) const;

  // Transforms; twiddle block i starts at twiddles + i*(N - 1).
  void ntt(const Poly* x, Poly* out, const std::uint64_t* twiddles, const std::uint64_t* bound, const std::uint64_t* q,
           const std::uint64_t* qinv, int limb_count, int x_first, int out_first) const;
  void intt(const Poly* x, Poly* out, const std::uint64_t* twiddles, const std::uint64_t* bound,
            const std::uint64_t* q, const std::uint64_t* qinv, int limb_count, int x_first, int out_first) const;
  // Coefficient-form and NTT-form automorphisms, tables of N entries; x and out distinct.
  void rotate_polynomial(const Poly* x, Poly* out, const std::int32_t* index, const std::int32_t* sign,
                         int limb_count) const;
  void permute_polynomial(const Poly* x, Poly* out, const std::int32_t* index, int limb_count) const;

  // Moves of whole limbs.
  void zero_fill(Poly* out, int limb_count, int word_count, int out_first) const;
  void copy(const Poly* x, Poly* out, int limb_count, int x_first, int out_first) const;
  // Row i of source (N words at i*N) into limb i of out.
  void copy_to_polynomial(const std::int64_t* source, Poly* out, int limb_count) const;
  // M words of a limb <-> every (N/M)-th word of N; x and out distinct.
  void decompress_polynomial(const Poly* x, Poly* out, int limb_count) const;
  void compress_polynomial(const Poly* x, Poly* out, int limb_count) const;

  // Encoding steps over rows of M values (M complex values for the FFT).
  void apply_skewer(const DoublePolynomial* x, DoublePolynomial* out, int length, double angle_step) const;
  void fft(const std::complex<double>* x, std::complex<double>* out, const std::complex<double>* roots,
           int length) const;
  // The caller passes the conjugate root table.
  void ifft(const std::complex<double>* x, std::complex<double>* out, const std::complex<double>* roots,
            int length) const;
  // Word j of limb i = x[i*M + j] rounded, halves away from zero, j < M.
  void round(const DoublePolynomial* x, Poly* out, int limb_count) const;
  // out[i*M + j] = word j of limb i of x, j < M.
  void cast_int64_to_double(const Poly* x, DoublePolynomial* out, int limb_count) const;
  // *result = the largest |x[j]|, j < M; 0 when x has no values.
  void max_absolute(const DoublePolynomial* x, double* result) const;
  // The M values into limbs out_first .. out_first + limb_count - 1 of out, modulo q[i].
  void double_to_rns(const double* x, Poly* out, const std::uint64_t* q, int limb_count, int out_first) const;
  // Centred CRT values of the M coefficients of limbs 0 .. limb_count - 1 of x.
  void rns_to_double(const Poly* x, double* out, const std::uint64_t* q, BigInteger product, BigInteger half_product,
                     const BigInteger* crt_basis, std::uint64_t montgomery_constant, int limb_count) const;

  // The BSGS diagonal layout of diagonal_extraction.h: (b*t)^2 values.
  void extract_double_diagonals(const double* matrix, double* out, std::int32_t b, std::int32_t t) const;
  void extract_complex_double_diagonals(const std::complex<double>* matrix, std::complex<double>* out,
                                        std::int32_t b, std::int32_t t) const;

 private:
  std::int32_t n;
  std::int32_t log_n;
  std::int32_t m;
  std::int32_t log_m;
};

}  // namespace korvan::fhe
