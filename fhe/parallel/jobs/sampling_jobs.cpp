/*
 * Factory functions that build sampling jobs from a RandomSampler. They take the sampler's n and
 * state count, and use_device chooses between device arrays and host arrays.
 */
#include "fhe/parallel/jobs/sampling_jobs.h"

namespace korvan::fhe {

std::unique_ptr<UniformDistributionJob> make_uniform_distribution_job(const RandomSampler& sampler, Polynomial* out,
                                                                      std::uint64_t range, int offset, int limb_index,
                                                                      bool use_device) {
  // With use_device the job gets the sampler's device states, otherwise the states returned by
  // draw_states. Range, offset and limb_index are passed on unchanged.
  std::int64_t* states = use_device ? sampler.get_device_states() : sampler.draw_states();
  return std::make_unique<UniformDistributionJob>(states, out, range, offset, sampler.get_n(), limb_index,
                                                  sampler.get_state_count());
}

std::unique_ptr<DiscreteGaussianJob> make_discrete_gaussian_job(const RandomSampler& sampler, Polynomial* out,
                                                                bool use_device) {
  const DiscreteGaussianTable& table = sampler.get_gaussian_table();
  std::int64_t* states = use_device ? sampler.get_device_states() : sampler.draw_states();
  // The threshold table follows the same device-or-host choice, while the entry and level counts
  // always come from the host table.
  const std::uint64_t* thresholds = use_device ? sampler.get_device_table() : table.thresholds;
  return std::make_unique<DiscreteGaussianJob>(states, out, thresholds, table.entry_count, table.level_count,
                                               sampler.get_n(), sampler.get_state_count());
}

}  // namespace korvan::fhe
