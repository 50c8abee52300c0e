// The scheduler's builders: the shared list of JobBuilders placed by stage
// kind, and the few primitives only the scheduler builds this way.

#include <utility>

#include "fhe/math/random_sampler.h"
#include "fhe/parallel/job_builders_impl.h"
#include "fhe/parallel/job_scheduler.h"
#include "fhe/parallel/jobs/encoding_jobs.h"
#include "fhe/parallel/jobs/rns_conversion_jobs.h"
#include "fhe/parallel/jobs/sampling_jobs.h"

namespace korvan::fhe {

// Explicit instantiation: the JobBuilders members defined in job_builders_impl.h are compiled here
// once for JobScheduler, so calls to them from other units link against these definitions.
template class JobBuilders<JobScheduler>;

// The sampler is checked before the job is built. The job joins a Sampling stage, and the trailing
// false is passed to the job factory unchanged.
void JobScheduler::discrete_gaussian(Polynomial* out, const RandomSampler& sampler) {
  check_sampler(sampler);
  submit(make_discrete_gaussian_job(sampler, out, false), JobStageType::Sampling);
}

void JobScheduler::uniform_distribution(Polynomial* out, const RandomSampler& sampler, std::uint64_t range, int offset,
                                        int limb_index) {
  check_sampler(sampler);
  submit(make_uniform_distribution_job(sampler, out, range, offset, limb_index, false), JobStageType::Sampling);
}

// The product is moved into the job, which keeps it for split. The scheduler's n and log_n give
// the limb length and transform depth, and the job joins an Arithmetic stage.
void JobScheduler::key_switch_product(KeySwitchProduct product) {
  submit(std::make_unique<KeySwitchProductJob>(std::move(product), n, log_n), JobStageType::Arithmetic);
}

void JobScheduler::bit_reversal_permute(const Complex* x, Complex* out) {
  submit_encoding(std::make_unique<BitReversalPermuteJob>(x, out, m));
}

// Both BigIntegers are moved into the job, and the scheduler's m gives the vector length.
void JobScheduler::rns_to_double(const Polynomial* x, double* out, Moduli q, BigInteger product,
                                 BigInteger half_product, const BigInteger* crt_basis,
                                 std::uint64_t montgomery_constant, int limb_count) {
  submit_encoding(std::make_unique<RNSToDoubleJob>(x, out, q, std::move(product), std::move(half_product), crt_basis,
                                                   montgomery_constant, limb_count, m));
}

}  // namespace korvan::fhe
