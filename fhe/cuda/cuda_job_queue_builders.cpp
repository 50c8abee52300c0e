// The primitives of the CUDA queue: each builds the scheduler's job of the
// same name from the same arguments, with the queue's N or M, and enqueues it.

#include <utility>

#include "fhe/cuda/cuda_job_queue.h"
#include "fhe/cuda/jobs/extract_diagonals_jobs.h"
#include "fhe/cuda/jobs/fill_jobs.h"
#include "fhe/cuda/jobs/max_absolute_job.h"
#include "fhe/cuda/jobs/rns_to_double_job_cuda.h"
#include "fhe/math/random_sampler.h"
#include "fhe/parallel/jobs/copy_jobs.h"
#include "fhe/parallel/jobs/encoding_jobs.h"
#include "fhe/parallel/jobs/montgomery_jobs.h"
#include "fhe/parallel/jobs/permutation_jobs.h"
#include "fhe/parallel/jobs/reduction_jobs.h"
#include "fhe/parallel/jobs/rns_conversion_jobs.h"
#include "fhe/parallel/jobs/sampling_jobs.h"
#include "fhe/parallel/jobs/sum_jobs.h"
#include "fhe/parallel/jobs/transform_jobs.h"

namespace korvan::fhe {

namespace {

template <class J, class... Args>
void build(CudaJobQueue& queue, Args&&... args) {
  queue.enqueue(std::make_unique<J>(std::forward<Args>(args)...));
}

}  // namespace

void CudaJobQueue::mont_mult(const Poly* x, const Poly* y, Poly* out, Moduli q, Moduli qinv, int limbs, int x_offset,
                             int y_offset) {
  build<MontMultJob>(*this, x, y, out, q, qinv, limbs, N, x_offset, y_offset);
}

void CudaJobQueue::mont_enter(const Poly* x, Poly* out, Moduli c, Moduli q, Moduli qinv, int limbs, int count,
                              int x_offset, int out_offset) {
  build<MontEnterJob>(*this, x, out, c, q, qinv, limbs, count, x_offset, out_offset);
}

void CudaJobQueue::make_signed(const Poly* x, Poly* out, Moduli q, Moduli half, int limbs, int count) {
  build<MakeSignedJob>(*this, x, out, q, half, limbs, count);
}

void CudaJobQueue::mont_add(const Poly* x, const Poly* y, Poly* out, Moduli bound, int limbs) {
  build<MontAddJob>(*this, x, y, out, bound, limbs, N);
}

void CudaJobQueue::reduce_2q_to_q(const Poly* x, Poly* out, Moduli q, int limbs) {
  build<Reduce2QToQJob>(*this, x, out, q, limbs, N);
}

void CudaJobQueue::add_tiled(const Poly* x, const Poly* tile, Poly* out, Moduli bound, int limbs) {
  build<AddTiledJob>(*this, x, tile, out, bound, limbs, N);
}

void CudaJobQueue::sub_tiled(const Poly* x, const Poly* tile, Poly* out, Moduli bound, int limbs, int x_offset,
                             int out_offset) {
  build<SubTiledJob>(*this, x, tile, out, bound, limbs, N, x_offset, out_offset);
}

void CudaJobQueue::get_rounder(const Poly* x, Poly* out, std::uint64_t threshold, int source_limb) {
  build<GetRounderJob>(*this, x, out, threshold, N, source_limb);
}

void CudaJobQueue::mont_enter_tiled(const Poly* x, Poly* out, Moduli c, Moduli q, Moduli qinv, int limbs,
                                    int source_limb, int out_offset) {
  build<MontEnterTiledJob>(*this, x, out, c, q, qinv, limbs, N, source_limb, out_offset);
}

void CudaJobQueue::mont_enter_tiled_add(const Poly* x, Poly* out, Moduli c, Moduli bound, Moduli q, Moduli qinv,
                                        int limbs, int source_limb, int out_offset) {
  build<MontEnterTiledAddJob>(*this, x, out, c, bound, q, qinv, limbs, N, source_limb, out_offset);
}

void CudaJobQueue::mont_enter_tiled_add_reduce_2q_to_q(const Poly* x, Poly* out, Moduli c, Moduli bound, Moduli q,
                                                       Moduli qinv, int limbs, int source_limb, int out_offset) {
  build<MontEnterTiledAddReduce2QToQJob>(*this, x, out, c, bound, q, qinv, limbs, N, source_limb, out_offset);
}

void CudaJobQueue::mont_mult_add(const Poly* x, const Poly* y, Poly* out, Moduli bound, Moduli q, Moduli qinv,
                                 int limbs, int x_offset, int y_offset) {
  build<MontMultAddJob>(*this, x, y, out, bound, q, qinv, limbs, N, x_offset, y_offset);
}

void CudaJobQueue::mont_sub_enter_reduce_2q_to_q(const Poly* x, const Poly* y, Poly* out, Moduli c, Moduli bound,
                                                 Moduli q, Moduli qinv, int limbs, int x_offset, int y_offset,
                                                 int out_offset) {
  build<MontSubEnterReduce2QToQJob>(*this, x, y, out, c, bound, q, qinv, limbs, N, x_offset, y_offset, out_offset);
}

void CudaJobQueue::mont_sub_tiled_enter(const Poly* x, const Poly* tile, Poly* out, Moduli c, Moduli bound, Moduli q,
                                        Moduli qinv, int limbs, int x_offset, int tile_limb, int out_offset) {
  build<MontSubTiledEnterJob>(*this, x, tile, out, c, bound, q, qinv, limbs, N, x_offset, tile_limb, out_offset);
}

void CudaJobQueue::mont_enter_exit(const Poly* x, Poly* out, Moduli c, Moduli q, Moduli qinv, int limbs) {
  build<MontEnterExitJob>(*this, x, out, c, q, qinv, limbs, N);
}

void CudaJobQueue::mont_enter_exit_reduce_2q_to_q(const Poly* x, Poly* out, Moduli c, Moduli q, Moduli qinv,
                                                  int limbs) {
  build<MontEnterExitReduce2QToQJob>(*this, x, out, c, q, qinv, limbs, N);
}

void CudaJobQueue::mont_add_reduce_2q_to_q(const Poly* x, const Poly* y, Poly* out, Moduli bound, Moduli q,
                                           int limbs, int x_offset, int y_offset, int out_offset) {
  build<MontAddReduce2QToQJob>(*this, x, y, out, bound, q, limbs, N, x_offset, y_offset, out_offset);
}

void CudaJobQueue::mont_sub_reduce_2q_to_q(const Poly* x, const Poly* y, Poly* out, Moduli bound, Moduli q,
                                           int limbs) {
  build<MontSubReduce2QToQJob>(*this, x, y, out, bound, q, limbs, N);
}

void CudaJobQueue::make_unsigned_reduce_2q_to_q(const Poly* x, Poly* out, Moduli q, int limbs, int count) {
  build<MakeUnsignedReduce2QToQJob>(*this, x, out, q, limbs, count);
}

void CudaJobQueue::tile_unsigned_reduce_2q_to_q(const Poly* x, Poly* out, Moduli q, int limbs, int count,
                                                int source_limb, int out_offset) {
  build<TileUnsignedReduce2QToQJob>(*this, x, out, q, limbs, count, source_limb, out_offset);
}

void CudaJobQueue::negate_make_unsigned(const Poly* x, Poly* out, Moduli q, int limbs) {
  build<NegateMakeUnsignedJob>(*this, x, out, q, limbs, N);
}

void CudaJobQueue::add_scalar(const Poly* x, Poly* out, const std::int64_t* scalars, int limbs) {
  build<AddScalarJob>(*this, x, out, scalars, limbs, N);
}

void CudaJobQueue::concatenate_tile_unsigned(const Poly* high, const Poly* low, Poly* out, Moduli q, int limbs) {
  build<ConcatenateTileUnsignedJob>(*this, high, low, out, q, limbs, N);
}

void CudaJobQueue::copy(const Poly* x, Poly* out, int limbs, int x_offset, int out_offset) {
  build<CopyJob>(*this, x, out, limbs, N, x_offset, out_offset);
}

void CudaJobQueue::copy_to_polynomial(const std::int64_t* source, Polynomial* out, int limbs) {
  build<CopyToPolynomialJob>(*this, source, out, limbs, N);
}

void CudaJobQueue::zero_fill(Poly* p, int limbs, int count, int limb_offset) {
  build<ZeroFillJob>(*this, p, limbs, count, limb_offset);
}

void CudaJobQueue::compress_polynomial(const Poly* x, Poly* out, int limbs) {
  build<CompressPolynomialJob>(*this, x, out, limbs, fft_length, N / fft_length);
}

void CudaJobQueue::decompress_polynomial(const Poly* x, Poly* out, int limbs) {
  build<DecompressPolynomialJob>(*this, x, out, limbs, fft_length, N / fft_length);
}

void CudaJobQueue::rotate_polynomial(const Polynomial* x, Polynomial* out, const std::int32_t* index,
                                     const std::int32_t* sign, int limbs) {
  build<RotatePolynomialJob>(*this, x, out, index, sign, limbs, N);
}

void CudaJobQueue::permute_polynomial(const Polynomial* x, Polynomial* out, const std::int32_t* index, int limbs) {
  build<PermutePolynomialJob>(*this, x, out, index, limbs, N);
}

void CudaJobQueue::ntt(const Poly* x, Poly* out, Moduli twiddles, Moduli bound, Moduli q, Moduli qinv, int limbs,
                       int x_offset, int out_offset) {
  build<NTTJob>(*this, x, out, twiddles, bound, q, qinv, limbs, N, log_n, x_offset, out_offset);
}

void CudaJobQueue::intt(const Poly* x, Poly* out, Moduli twiddles, Moduli bound, Moduli q, Moduli qinv, int limbs,
                        int x_offset, int out_offset) {
  build<INTTJob>(*this, x, out, twiddles, bound, q, qinv, limbs, N, log_n, x_offset, out_offset);
}

void CudaJobQueue::round(const DoublePolynomial* x, Polynomial* out, int limbs) {
  build<RoundJob>(*this, x, out, limbs, fft_length);
}

void CudaJobQueue::cast_int64_to_double(const Polynomial* x, DoublePolynomial* out, int rows) {
  build<CastInt64ToDoubleJob>(*this, x, out, rows, fft_length);
}

void CudaJobQueue::discrete_gaussian(Polynomial* out, const RandomSampler& sampler) {
  enqueue(make_discrete_gaussian_job(sampler, out, true));
}

void CudaJobQueue::uniform_distribution(Polynomial* out, const RandomSampler& sampler, std::uint64_t range,
                                        int offset, int limb_index) {
  enqueue(make_uniform_distribution_job(sampler, out, range, offset, limb_index, true));
}

void CudaJobQueue::pre_permute(const DoublePolynomial* x, DoublePolynomial* out, const std::uint64_t* index) {
  const int length = out->get_coefficient_count();
  build<PrePermuteJob>(*this, x, out, index, length / 4, length);
}

void CudaJobQueue::pre_permute_complex(const ComplexDoublePolynomial* x, DoublePolynomial* out,
                                       const std::uint64_t* index) {
  const int length = out->get_coefficient_count();
  build<PrePermuteComplexJob>(*this, x, out, index, length / 4, length);
}

void CudaJobQueue::bit_reversal_permute(Complex* data) {
  build<BitReversalPermuteJob>(*this, data, data, fft_length);
}

void CudaJobQueue::fft(const Complex* x, Complex* out, const Complex* roots) {
  build<FFTJob>(*this, x, out, roots, fft_length, log_fft_length);
}

void CudaJobQueue::inverse_fft(const Complex* x, Complex* out, const Complex* roots) { fft(x, out, roots); }

void CudaJobQueue::normalize(const Complex* x, Complex* out) {
  // Complex values are (re, im) pairs of doubles.
  build<NormalizeJob>(*this, reinterpret_cast<const double*>(x), reinterpret_cast<double*>(out), fft_length);
}

void CudaJobQueue::apply_twister(const DoublePolynomial* x, DoublePolynomial* out, double angle_step, double scale) {
  build<ApplyTwisterJob>(*this, x->get_data(), out->get_data(), fft_length, angle_step, scale);
}

void CudaJobQueue::apply_skewer(const DoublePolynomial* x, DoublePolynomial* out, double angle_step) {
  build<ApplySkewerJob>(*this, x, out, fft_length, angle_step);
}

void CudaJobQueue::double_to_rns(const double* x, Polynomial* out, Moduli q, int limbs, int first_limb) {
  build<DoubleToRNSJob>(*this, x, out, q, limbs, fft_length, first_limb);
}

void CudaJobQueue::permute_after_ifft_to_double(const double* x, double* out, const std::uint64_t* index,
                                                double scale) {
  build<PermuteAfterIfftToDoubleJob>(*this, x, out, index, fft_length, scale);
}

void CudaJobQueue::permute_after_ifft_to_complex_double(const double* x, Complex* out, const std::uint64_t* index,
                                                        double scale) {
  build<PermuteAfterIfftToComplexDoubleJob>(*this, x, out, index, fft_length, scale);
}

void CudaJobQueue::rns_to_double(const Polynomial* x, double* out, Moduli q, uint128* scratch,
                                 const uint128* product, int product_count, const uint128* half_product,
                                 int half_product_count, const uint128* const* crt_basis, int crt_basis_count,
                                 const int* crt_basis_word_counts, std::uint64_t montgomery_constant, int limbs) {
  build<RnsToDoubleJobCUDA>(*this, x, out, q, scratch, product, product_count, half_product, half_product_count,
                            crt_basis, crt_basis_count, crt_basis_word_counts, montgomery_constant, limbs,
                            fft_length);
}

void CudaJobQueue::max_absolute(const DoublePolynomial* x, double* host_result) {
  build<MaxAbsoluteJob>(*this, x, host_result, fft_length);
}

void CudaJobQueue::fill_double(double* data, int count, int offset, double value) {
  build<FillDoubleJob>(*this, data, count, offset, value);
}

void CudaJobQueue::fill_complex_double(Complex* data, int count, int offset, double real, double imaginary) {
  build<FillComplexDoubleJob>(*this, data, count, offset, real, imaginary);
}

void CudaJobQueue::extract_double_diagonals(const double* matrix, double* out, int a, int b) {
  build<ExtractDoubleDiagonalsJob>(*this, matrix, out, a, b);
}

void CudaJobQueue::extract_complex_double_diagonals(const Complex* matrix, Complex* out, int a, int b) {
  build<ExtractComplexDoubleDiagonalsJob>(*this, matrix, out, a, b);
}

}  // namespace korvan::fhe
