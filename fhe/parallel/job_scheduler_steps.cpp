// The submit operations of the sampling, transform and encoding primitives.

#include <utility>

#include "fhe/math/random_sampler.h"
#include "fhe/parallel/job_scheduler.h"
#include "fhe/parallel/jobs/encoding_jobs.h"
#include "fhe/parallel/jobs/rns_conversion_jobs.h"
#include "fhe/parallel/jobs/sampling_jobs.h"
#include "fhe/parallel/jobs/transform_jobs.h"

namespace korvan::fhe {

// The sampler is checked before the job is built. The job joins a Sampling stage, where only jobs
// of that kind are placed.
void JobScheduler::discrete_gaussian(Polynomial* out, const RandomSampler& sampler) {
  check_sampler(sampler);
  submit(make_discrete_gaussian_job(sampler, out, false), JobStageType::Sampling);
}

// range, offset and limb_index go to the job unchanged. As with discrete_gaussian, the sampler
// check comes before the job is built.
void JobScheduler::uniform_distribution(Polynomial* out, const RandomSampler& sampler, std::uint64_t range, int offset,
                                        int limb_index) {
  check_sampler(sampler);
  submit(make_uniform_distribution_job(sampler, out, range, offset, limb_index, false), JobStageType::Sampling);
}

// The job covers the scheduler's m complex values in log_m passes. It is queued through
// submit_fft, not the generic submit, so it lands in an Fft stage.
void JobScheduler::fft(const Complex* x, Complex* out, const Complex* roots) {
  submit_fft(std::make_unique<FFTJob>(x, out, roots, m, log_m));
}

void JobScheduler::inverse_fft(const Complex* x, Complex* out, const Complex* roots) { fft(x, out, roots); }

// x_offset and out_offset shift which limb of x is read and which limb of out is written, so limbs
// of x can land at other limb positions of out. n and log_n come from the scheduler.
void JobScheduler::ntt(const Poly* x, Poly* out, Moduli twiddles, Moduli bound, Moduli q, Moduli qinv, int limbs,
                       int x_offset, int out_offset) {
  submit_ntt(std::make_unique<NTTJob>(x, out, twiddles, bound, q, qinv, limbs, n, log_n, x_offset, out_offset));
}

void JobScheduler::intt(const Poly* x, Poly* out, Moduli twiddles, Moduli bound, Moduli q, Moduli qinv, int limbs,
                        int x_offset, int out_offset) {
  submit_intt(std::make_unique<INTTJob>(x, out, twiddles, bound, q, qinv, limbs, n, log_n, x_offset, out_offset));
}

// length is out's coefficient count in doubles, and the job slices over length / 4, the slot
// count. For example, 8192 doubles hold 4096 complex values (M), which gives M/2 = 2048 slots.
void JobScheduler::pre_permute(const DoublePolynomial* x, DoublePolynomial* out, const std::uint64_t* index) {
  const int length = out->get_coefficient_count();
  submit_encoding(std::make_unique<PrePermuteJob>(x, out, index, length / 4, length));
}

void JobScheduler::pre_permute_complex(const ComplexDoublePolynomial* x, DoublePolynomial* out,
                                       const std::uint64_t* index) {
  const int length = out->get_coefficient_count();
  submit_encoding(std::make_unique<PrePermuteComplexJob>(x, out, index, length / 4, length));
}

void JobScheduler::bit_reversal_permute(const Complex* x, Complex* out) {
  submit_encoding(std::make_unique<BitReversalPermuteJob>(x, out, m));
}

// Only the raw double arrays reach the job, which works over m values using angle_step and scale.
void JobScheduler::apply_twister(const DoublePolynomial* x, DoublePolynomial* out, double angle_step, double scale) {
  submit_encoding(std::make_unique<ApplyTwisterJob>(x->get_data(), out->get_data(), m, angle_step, scale));
}

void JobScheduler::apply_skewer(const DoublePolynomial* x, DoublePolynomial* out, double angle_step) {
  submit_encoding(std::make_unique<ApplySkewerJob>(x, out, m, angle_step));
}

// first_limb is passed so that the limbs written can start past limb 0. The value count m is the
// scheduler's.
void JobScheduler::double_to_rns(const double* x, Polynomial* out, Moduli q, int limbs, int first_limb) {
  submit_encoding(std::make_unique<DoubleToRNSJob>(x, out, q, limbs, m, first_limb));
}

// The two BigIntegers are moved into the job, while crt_basis is passed as a pointer.
void JobScheduler::rns_to_double(const Polynomial* x, double* out, Moduli q, BigInteger product,
                                 BigInteger half_product, const BigInteger* crt_basis,
                                 std::uint64_t montgomery_constant, int limbs) {
  submit_encoding(std::make_unique<RNSToDoubleJob>(x, out, q, std::move(product), std::move(half_product), crt_basis,
                                                   montgomery_constant, limbs, m));
}

// Both permute-after-IFFT jobs get the full length m, and their range builders halve it. Only
// index positions below m/2 are written.
void JobScheduler::permute_after_ifft_to_double(const double* x, double* out, const std::uint64_t* index,
                                                double scale) {
  submit_encoding(std::make_unique<PermuteAfterIfftToDoubleJob>(x, out, index, m, scale));
}

void JobScheduler::permute_after_ifft_to_complex_double(const double* x, Complex* out, const std::uint64_t* index,
                                                        double scale) {
  submit_encoding(std::make_unique<PermuteAfterIfftToComplexDoubleJob>(x, out, index, m, scale));
}

}  // namespace korvan::fhe
