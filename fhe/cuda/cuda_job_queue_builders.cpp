// The queue's builders: the shared list of JobBuilders, appended in call
// order, and the jobs only the queue builds.

#include <utility>

#include "fhe/cuda/cuda_job_queue.h"
#include "fhe/cuda/jobs/extract_diagonals_jobs.h"
#include "fhe/cuda/jobs/fill_jobs.h"
#include "fhe/cuda/jobs/max_absolute_job.h"
#include "fhe/cuda/jobs/rns_to_double_job_cuda.h"
#include "fhe/math/random_sampler.h"
#include "fhe/parallel/job_builders_impl.h"
#include "fhe/parallel/jobs/encoding_jobs.h"
#include "fhe/parallel/jobs/sampling_jobs.h"

namespace korvan::fhe {

// This explicit instantiation definition pairs with the extern template in the header. The shared
// builders from job_builders_impl.h are compiled for this queue only here, so other files that
// include the header do not instantiate them.
template class JobBuilders<CudaJobQueue>;

namespace {

// Builds a job of type J from the arguments and passes it to enqueue, which pairs it with the
// queue's current context. If make_unique throws, nothing is queued.
template <class J, class... Args>
void append(CudaJobQueue& queue, Args&&... args) {
  queue.enqueue(std::make_unique<J>(std::forward<Args>(args)...));
}

}  // namespace

void CudaJobQueue::discrete_gaussian(Polynomial* out, const RandomSampler& sampler) {
  // The shared sampling builder makes the job, and it is queued like any other, so it runs in call
  // order behind the earlier jobs on its context's stream.
  enqueue(make_discrete_gaussian_job(sampler, out, true));
}

void CudaJobQueue::uniform_distribution(Polynomial* out, const RandomSampler& sampler, std::uint64_t range,
                                        int offset, int limb_index) {
  enqueue(make_uniform_distribution_job(sampler, out, range, offset, limb_index, true));
}

void CudaJobQueue::bit_reversal_permute(Complex* data) {
  // data is both the source and the destination, so the permutation runs in place over fft_length
  // values (twice the slot count).
  append<BitReversalPermuteJob>(*this, data, data, fft_length);
}

void CudaJobQueue::rns_to_double(const Polynomial* x, double* out, Moduli q, uint128* scratch,
                                 const uint128* product, int product_count, const uint128* half_product,
                                 int half_product_count, const uint128* const* crt_basis, int crt_basis_count,
                                 const int* crt_basis_word_counts, std::uint64_t montgomery_constant, int limb_count) {
  // The queue adds fft_length as the last constructor argument; the caller passes every decoding
  // table and the scratch space.
  append<RnsToDoubleJobCUDA>(*this, x, out, q, scratch, product, product_count, half_product, half_product_count,
                            crt_basis, crt_basis_count, crt_basis_word_counts, montgomery_constant, limb_count,
                            fft_length);
}

void CudaJobQueue::max_absolute(const DoublePolynomial* x, double* host_result) {
  // host_result holds the maximum only after flush() has launched the job and waited on its
  // stream; before that, no device work has run.
  append<MaxAbsoluteJob>(*this, x, host_result, fft_length);
}

void CudaJobQueue::fill_double(double* data, int value_count, int offset, double value) {
  append<FillDoubleJob>(*this, data, value_count, offset, value);
}

void CudaJobQueue::fill_complex_double(Complex* data, int value_count, int offset, double real, double imaginary) {
  append<FillComplexDoubleJob>(*this, data, value_count, offset, real, imaginary);
}

void CudaJobQueue::extract_double_diagonals(const double* matrix, double* out, int b, int t) {
  append<ExtractDoubleDiagonalsJob>(*this, matrix, out, b, t);
}

void CudaJobQueue::extract_complex_double_diagonals(const Complex* matrix, Complex* out, int b, int t) {
  append<ExtractComplexDoubleDiagonalsJob>(*this, matrix, out, b, t);
}

}  // namespace korvan::fhe
