/*
 * Every builder below constructs one job with `std::make_unique`, passing the caller's arguments
 * in the job constructor's order and adding the queue's N, M or their logs where the job needs
 * them, then hands that job to the queue's `take` with a stage kind. Most builders use Arithmetic,
 * including the copy, permutation and rounding utilities; the transforms use Fft, Ntt or Intt, and
 * the encoder and decoder steps use Encoding. Nothing is computed or checked here; the queue
 * decides when and where each job runs. `queue()` is a static downcast, so Queue must derive from
 * `JobBuilders<Queue>` and provide `take`, `get_n`, `get_log_n`, `get_m` and `get_log_m`.
 */
#pragma once

// The bodies of JobBuilders. Only the file that instantiates the builders for
// one queue includes this; everyone else sees the declarations.

#include <memory>
#include <utility>

#include "fhe/math/complex_double_polynomial.h"
#include "fhe/math/double_polynomial.h"
#include "fhe/parallel/job_builders.h"
#include "fhe/parallel/jobs/copy_jobs.h"
#include "fhe/parallel/jobs/encoding_jobs.h"
#include "fhe/parallel/jobs/montgomery_jobs.h"
#include "fhe/parallel/jobs/permutation_jobs.h"
#include "fhe/parallel/jobs/reduction_jobs.h"
#include "fhe/parallel/jobs/rns_conversion_jobs.h"
#include "fhe/parallel/jobs/sum_jobs.h"
#include "fhe/parallel/jobs/transform_jobs.h"

namespace korvan::fhe {

// The arguments are forwarded by position to J's constructor, so each builder must list them in
// exactly the order J declares. Two ints swapped, such as `x_first` and `out_first`, still compile
// and would silently read or write the wrong limbs.
template <class Queue>
template <class J, class... Args>
void JobBuilders<Queue>::build(JobStageType kind, Args&&... args) {
  // The job is owned by a `unique_ptr` from the moment it is made, and `take` receives it by
  // value, so the queue owns it from then on and the builder keeps no pointer to it.
  queue().take(std::make_unique<J>(std::forward<Args>(args)...), kind);
}

template <class Queue>
void JobBuilders<Queue>::mont_mult(const Poly* x, const Poly* y, Poly* out, Moduli q, Moduli qinv, int limb_count,
                                   int x_first, int y_first) {
  // The word count is always N here. There is no `out_first`, so the output always uses limb i
  // while x and y are offset by their own first limbs.
  build<MontMultJob>(JobStageType::Arithmetic, x, y, out, q, qinv, limb_count, queue().get_n(), x_first, y_first);
}

template <class Queue>
void JobBuilders<Queue>::mont_enter(const Poly* x, Poly* out, Moduli constants, Moduli q, Moduli qinv,
                                    int limb_count, int word_count, int x_first, int out_first) {
  // Unlike `mont_mult`, the caller supplies `word_count` rather than N, which lets a pass cover
  // fewer words per limb. Both the input and the output limbs can be offset.
  build<MontEnterJob>(JobStageType::Arithmetic, x, out, constants, q, qinv, limb_count, word_count, x_first,
                      out_first);
}

template <class Queue>
void JobBuilders<Queue>::make_signed(const Poly* x, Poly* out, Moduli q, Moduli half, int limb_count,
                                     int word_count) {
  // The caller also supplies the word count here. No first-limb offsets are passed, so limb i is
  // read and written in every operand.
  build<MakeSignedJob>(JobStageType::Arithmetic, x, out, q, half, limb_count, word_count);
}

template <class Queue>
void JobBuilders<Queue>::mont_add(const Poly* x, const Poly* y, Poly* out, Moduli bound, int limb_count) {
  // Every operand uses limb i, and each limb has N words.
  build<MontAddJob>(JobStageType::Arithmetic, x, y, out, bound, limb_count, queue().get_n());
}

template <class Queue>
void JobBuilders<Queue>::reduce_2q_to_q(const Poly* x, Poly* out, Moduli q, int limb_count) {
  build<Reduce2QToQJob>(JobStageType::Arithmetic, x, out, q, limb_count, queue().get_n());
}

template <class Queue>
void JobBuilders<Queue>::add_tiled(const Poly* x, const Poly* tile, Poly* out, Moduli bound, int limb_count) {
  build<AddTiledJob>(JobStageType::Arithmetic, x, tile, out, bound, limb_count, queue().get_n());
}

template <class Queue>
void JobBuilders<Queue>::sub_tiled(const Poly* x, const Poly* tile, Poly* out, Moduli bound, int limb_count,
                                   int x_first, int out_first) {
  build<SubTiledJob>(JobStageType::Arithmetic, x, tile, out, bound, limb_count, queue().get_n(), x_first, out_first);
}

template <class Queue>
void JobBuilders<Queue>::get_rounder(const Poly* x, Poly* out, std::uint64_t threshold, int source_limb) {
  // No `limb_count` is passed: the job covers a single limb of N words, and `threshold` is one
  // scalar rather than a per-limb array.
  build<GetRounderJob>(JobStageType::Arithmetic, x, out, threshold, queue().get_n(), source_limb);
}

template <class Queue>
void JobBuilders<Queue>::mont_enter_tiled(const Poly* x, Poly* out, Moduli constants, Moduli q, Moduli qinv,
                                          int limb_count, int source_limb, int out_first) {
  build<MontEnterTiledJob>(JobStageType::Arithmetic, x, out, constants, q, qinv, limb_count, queue().get_n(),
                           source_limb, out_first);
}

template <class Queue>
void JobBuilders<Queue>::mont_enter_tiled_add(const Poly* x, Poly* out, Moduli constants, Moduli bound, Moduli q,
                                              Moduli qinv, int limb_count, int source_limb, int out_first) {
  // Here `bound` sits between the constants and q. The job receives the same output pointer it
  // accumulates into.
  build<MontEnterTiledAddJob>(JobStageType::Arithmetic, x, out, constants, bound, q, qinv, limb_count,
                              queue().get_n(), source_limb, out_first);
}

template <class Queue>
void JobBuilders<Queue>::mont_enter_tiled_add_reduce_2q_to_q(const Poly* x, Poly* out, Moduli constants,
                                                             Moduli bound, Moduli q, Moduli qinv, int limb_count,
                                                             int source_limb, int out_first) {
  build<MontEnterTiledAddReduce2QToQJob>(JobStageType::Arithmetic, x, out, constants, bound, q, qinv, limb_count,
                                         queue().get_n(), source_limb, out_first);
}

template <class Queue>
void JobBuilders<Queue>::mont_mult_add(const Poly* x, const Poly* y, Poly* out, Moduli bound, Moduli q, Moduli qinv,
                                       int limb_count, int x_first, int y_first) {
  // The product is accumulated into out at limb i. Only x and y are offset.
  build<MontMultAddJob>(JobStageType::Arithmetic, x, y, out, bound, q, qinv, limb_count, queue().get_n(), x_first,
                        y_first);
}

template <class Queue>
void JobBuilders<Queue>::mont_sub_enter_reduce_2q_to_q(const Poly* x, const Poly* y, Poly* out, Moduli constants,
                                                       Moduli bound, Moduli q, Moduli qinv, int limb_count,
                                                       int x_first, int y_first, int out_first) {
  // This is the one arithmetic builder here that offsets all three operands, x, y and out, with
  // the offsets following N.
  build<MontSubEnterReduce2QToQJob>(JobStageType::Arithmetic, x, y, out, constants, bound, q, qinv, limb_count,
                                    queue().get_n(), x_first, y_first, out_first);
}

template <class Queue>
void JobBuilders<Queue>::mont_sub_tiled_enter(const Poly* x, const Poly* tile, Poly* out, Moduli constants,
                                              Moduli bound, Moduli q, Moduli qinv, int limb_count, int x_first,
                                              int tile_limb, int out_first) {
  build<MontSubTiledEnterJob>(JobStageType::Arithmetic, x, tile, out, constants, bound, q, qinv, limb_count,
                              queue().get_n(), x_first, tile_limb, out_first);
}

template <class Queue>
void JobBuilders<Queue>::rescale_by_dropped_prime(const Poly* x, Poly* out, Moduli constants, std::uint64_t dropped,
                                                  std::uint64_t half, Moduli q, Moduli qinv, int limb_count) {
  // `dropped` and `half` are single values shared by every limb. Only `constants`, `q` and `qinv`
  // are indexed by limb.
  build<RescaleByDroppedPrimeJob>(JobStageType::Arithmetic, x, out, constants, dropped, half, q, qinv, limb_count,
                                  queue().get_n());
}

template <class Queue>
void JobBuilders<Queue>::level_down_by_dropped_prime(const Poly* x, Poly* out, Moduli multipliers, Moduli constants,
                                                     std::uint64_t dropped, std::uint64_t dropped_inverse,
                                                     std::uint64_t half, Moduli q, Moduli qinv, int limb_count,
                                                     int x_first) {
  // In this builder `x_first` comes before N, the reverse of every other builder here. This
  // matches the order of `LevelDownByDroppedPrimeJob`'s constructor, so moving it would pass N as
  // the offset.
  build<LevelDownByDroppedPrimeJob>(JobStageType::Arithmetic, x, out, multipliers, constants, dropped,
                                    dropped_inverse, half, q, qinv, limb_count, x_first, queue().get_n());
}

template <class Queue>
void JobBuilders<Queue>::mont_enter_exit(const Poly* x, Poly* out, Moduli constants, Moduli q, Moduli qinv,
                                         int limb_count) {
  build<MontEnterExitJob>(JobStageType::Arithmetic, x, out, constants, q, qinv, limb_count, queue().get_n());
}

template <class Queue>
void JobBuilders<Queue>::mont_enter_exit_reduce_2q_to_q(const Poly* x, Poly* out, Moduli constants, Moduli q,
                                                        Moduli qinv, int limb_count) {
  build<MontEnterExitReduce2QToQJob>(JobStageType::Arithmetic, x, out, constants, q, qinv, limb_count,
                                     queue().get_n());
}

template <class Queue>
void JobBuilders<Queue>::mont_add_reduce_2q_to_q(const Poly* x, const Poly* y, Poly* out, Moduli bound, Moduli q,
                                                 int limb_count, int x_first, int y_first, int out_first) {
  build<MontAddReduce2QToQJob>(JobStageType::Arithmetic, x, y, out, bound, q, limb_count, queue().get_n(), x_first,
                               y_first, out_first);
}

template <class Queue>
void JobBuilders<Queue>::mont_sub_reduce_2q_to_q(const Poly* x, const Poly* y, Poly* out, Moduli bound, Moduli q,
                                                 int limb_count) {
  build<MontSubReduce2QToQJob>(JobStageType::Arithmetic, x, y, out, bound, q, limb_count, queue().get_n());
}

template <class Queue>
void JobBuilders<Queue>::make_unsigned_reduce_2q_to_q(const Poly* x, Poly* out, Moduli q, int limb_count,
                                                      int word_count) {
  // The caller's `word_count` is used instead of N.
  build<MakeUnsignedReduce2QToQJob>(JobStageType::Arithmetic, x, out, q, limb_count, word_count);
}

template <class Queue>
void JobBuilders<Queue>::tile_unsigned_reduce_2q_to_q(const Poly* x, Poly* out, Moduli q, int limb_count,
                                                      int word_count, int source_limb, int out_first) {
  // One source limb of x is tiled into `limb_count` output limbs starting at `out_first`, each of
  // `word_count` words.
  build<TileUnsignedReduce2QToQJob>(JobStageType::Arithmetic, x, out, q, limb_count, word_count, source_limb,
                                    out_first);
}

template <class Queue>
void JobBuilders<Queue>::normalize(const Complex* x, Complex* out) {
  // Complex values are (re, im) pairs of doubles.
  build<NormalizeJob>(JobStageType::Arithmetic, reinterpret_cast<const double*>(x), reinterpret_cast<double*>(out),
                      queue().get_m());
}

template <class Queue>
void JobBuilders<Queue>::rotate_polynomial(const Polynomial* x, Polynomial* out, const std::int32_t* index,
                                           const std::int32_t* sign, int limb_count) {
  // `index` and `sign` are passed as raw tables that the job reads but does not own, like every
  // table here.
  build<RotatePolynomialJob>(JobStageType::Arithmetic, x, out, index, sign, limb_count, queue().get_n());
}

template <class Queue>
void JobBuilders<Queue>::permute_polynomial(const Polynomial* x, Polynomial* out, const std::int32_t* index,
                                            int limb_count) {
  build<PermutePolynomialJob>(JobStageType::Arithmetic, x, out, index, limb_count, queue().get_n());
}

template <class Queue>
void JobBuilders<Queue>::add_scalar(const Poly* x, Poly* out, const std::int64_t* scalars, int limb_count) {
  build<AddScalarJob>(JobStageType::Arithmetic, x, out, scalars, limb_count, queue().get_n());
}

template <class Queue>
void JobBuilders<Queue>::copy(const Poly* x, Poly* out, int limb_count, int x_first, int out_first) {
  // This is a plain copy with both sides offset: for example, with `x_first` 2 and `out_first` 0,
  // limb i of out comes from limb 2 + i of x.
  build<CopyJob>(JobStageType::Arithmetic, x, out, limb_count, queue().get_n(), x_first, out_first);
}

template <class Queue>
void JobBuilders<Queue>::decompress_polynomial(const Poly* x, Poly* out, int limb_count) {
  // The job receives M and the integer quotient N / M. For example, N = 16 and M = 4 give 4 and 4.
  // This assumes M divides N, since any remainder is dropped.
  const int m = queue().get_m();
  build<DecompressPolynomialJob>(JobStageType::Arithmetic, x, out, limb_count, m, queue().get_n() / m);
}

template <class Queue>
void JobBuilders<Queue>::compress_polynomial(const Poly* x, Poly* out, int limb_count) {
  const int m = queue().get_m();
  // The arguments match those of `decompress_polynomial`: M and N / M.
  build<CompressPolynomialJob>(JobStageType::Arithmetic, x, out, limb_count, m, queue().get_n() / m);
}

template <class Queue>
void JobBuilders<Queue>::copy_to_polynomial(const std::int64_t* source, Polynomial* out, int limb_count) {
  // `source` is a raw array, so the job identifies it by its own address rather than by a data
  // pointer.
  build<CopyToPolynomialJob>(JobStageType::Arithmetic, source, out, limb_count, queue().get_n());
}

template <class Queue>
void JobBuilders<Queue>::negate_make_unsigned(const Poly* x, Poly* out, Moduli q, int limb_count) {
  build<NegateMakeUnsignedJob>(JobStageType::Arithmetic, x, out, q, limb_count, queue().get_n());
}

template <class Queue>
void JobBuilders<Queue>::concatenate_tile_unsigned(const Poly* high, const Poly* low, Poly* out, Moduli q,
                                                   int limb_count) {
  build<ConcatenateTileUnsignedJob>(JobStageType::Arithmetic, high, low, out, q, limb_count, queue().get_n());
}

template <class Queue>
void JobBuilders<Queue>::zero_fill(Poly* out, int limb_count, int word_count, int out_first) {
  // This job has no input operand, only an output; the word count and first limb come from the
  // caller.
  build<ZeroFillJob>(JobStageType::Arithmetic, out, limb_count, word_count, out_first);
}

template <class Queue>
void JobBuilders<Queue>::round(const DoublePolynomial* x, Polynomial* out, int limb_count) {
  // The per-limb length here is M, not N, and the same holds for `cast_int64_to_double` below.
  build<RoundJob>(JobStageType::Arithmetic, x, out, limb_count, queue().get_m());
}

template <class Queue>
void JobBuilders<Queue>::cast_int64_to_double(const Polynomial* x, DoublePolynomial* out, int limb_count) {
  build<CastInt64ToDoubleJob>(JobStageType::Arithmetic, x, out, limb_count, queue().get_m());
}

template <class Queue>
void JobBuilders<Queue>::fft(const Complex* x, Complex* out, const Complex* roots) {
  // The FFT job gets M and log M, and its stage kind is Fft.
  build<FFTJob>(JobStageType::Fft, x, out, roots, queue().get_m(), queue().get_log_m());
}

template <class Queue>
void JobBuilders<Queue>::inverse_fft(const Complex* x, Complex* out, const Complex* roots) {
  // The inverse is the same `FFTJob` with the same Fft stage kind. Only the root table the caller
  // passes decides the direction, so passing the forward table here yields a forward transform.
  fft(x, out, roots);
}

template <class Queue>
void JobBuilders<Queue>::ntt(const Poly* x, Poly* out, Moduli twiddles, Moduli bound, Moduli q, Moduli qinv,
                             int limb_count, int x_first, int out_first) {
  // The NTT uses N and log N with stage kind Ntt, while `intt` below uses Intt, so forward and
  // inverse transforms land in stages of different kinds.
  build<NTTJob>(JobStageType::Ntt, x, out, twiddles, bound, q, qinv, limb_count, queue().get_n(),
                queue().get_log_n(), x_first, out_first);
}

template <class Queue>
void JobBuilders<Queue>::intt(const Poly* x, Poly* out, Moduli twiddles, Moduli bound, Moduli q, Moduli qinv,
                              int limb_count, int x_first, int out_first) {
  build<INTTJob>(JobStageType::Intt, x, out, twiddles, bound, q, qinv, limb_count, queue().get_n(),
                 queue().get_log_n(), x_first, out_first);
}

template <class Queue>
void JobBuilders<Queue>::pre_permute(const DoublePolynomial* x, DoublePolynomial* out, const std::uint64_t* index) {
  // The length comes from the output's coefficient count rather than from the queue. The job
  // receives a quarter of it and the whole: a length of 1024 gives 256 and 1024, and integer
  // division truncates any length that is not a multiple of 4.
  const int length = out->get_coefficient_count();
  build<PrePermuteJob>(JobStageType::Encoding, x, out, index, length / 4, length);
}

template <class Queue>
void JobBuilders<Queue>::pre_permute_complex(const ComplexDoublePolynomial* x, DoublePolynomial* out,
                                             const std::uint64_t* index) {
  const int length = out->get_coefficient_count();
  // The input is complex and the output is real. The length still comes from the output.
  build<PrePermuteComplexJob>(JobStageType::Encoding, x, out, index, length / 4, length);
}

template <class Queue>
void JobBuilders<Queue>::apply_twister(const DoublePolynomial* x, DoublePolynomial* out, double angle_step,
                                       double scale) {
  // This builder passes data pointers rather than the polynomials, while `apply_skewer` passes the
  // polynomials. Because `identity_of` maps a polynomial to its data pointer, a job that
  // identifies operands that way sees the same identity in either form.
  build<ApplyTwisterJob>(JobStageType::Encoding, x->get_data(), out->get_data(), queue().get_m(), angle_step, scale);
}

template <class Queue>
void JobBuilders<Queue>::apply_skewer(const DoublePolynomial* x, DoublePolynomial* out, double angle_step) {
  build<ApplySkewerJob>(JobStageType::Encoding, x, out, queue().get_m(), angle_step);
}

template <class Queue>
void JobBuilders<Queue>::double_to_rns(const double* x, Polynomial* out, Moduli q, int limb_count, int out_first) {
  // M values are written into each of `limb_count` limbs of out, starting at `out_first`;
  // reduction uses `q[i]` for the i-th limb written.
  build<DoubleToRNSJob>(JobStageType::Encoding, x, out, q, limb_count, queue().get_m(), out_first);
}

template <class Queue>
void JobBuilders<Queue>::permute_after_ifft_to_double(const double* x, double* out, const std::uint64_t* index,
                                                      double scale) {
  // The job gets M and a single `scale` that applies to every value.
  build<PermuteAfterIfftToDoubleJob>(JobStageType::Encoding, x, out, index, queue().get_m(), scale);
}

template <class Queue>
void JobBuilders<Queue>::permute_after_ifft_to_complex_double(const double* x, Complex* out,
                                                              const std::uint64_t* index, double scale) {
  // This matches the double form, except that the output is complex.
  build<PermuteAfterIfftToComplexDoubleJob>(JobStageType::Encoding, x, out, index, queue().get_m(), scale);
}

}  // namespace korvan::fhe
