#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "fhe/math/chacha20.h"
#include "fhe/math/polynomial.h"
#include "fhe/math/random_sampler.h"
#include "fhe/parallel/job.h"
#include "fhe/parallel/tasks/sampling_tasks.h"

namespace korvan::fhe {

// Fills n words of one limb from the sampler's T generator states (16 words
// each): task i draws from state i into the blocks of four at 4i + 4T*k, so
// the T tasks interleave and together fill words 0 .. n - 1. The input is the
// state array, which the tasks advance; the chunk is ignored. Task i must
// always run on worker i (state count = worker count).
//
// When the states stand in step (state i at state 0's counter + i, one key
// and nonce) and T divides the limb's blocks, block p of the limb is block
// counter(state 0) + p of one stream: task i then draws the i-th run of T
// contiguous runs from a copy of its own, and split moves every state on by
// the limb's blocks, where the interleaved tasks would leave them. Same
// words, but no two threads write one cache line.
template <class Derived>
class SamplingJob : public TypeConversionJob<long, Polynomial> {
 public:
  SamplingJob(std::int64_t* states, Polynomial* out, int n, int limb_index, int state_count)
      : TypeConversionJob({states}, out), states(states), n(n), limb_index(limb_index), state_count(state_count) {}

  std::vector<std::unique_ptr<Task>> split(int) const override {
    if (state_count > 1 && n % (4 * state_count) == 0 && states_in_step()) return split_into_runs();
    std::vector<std::unique_ptr<Task>> tasks;
    const int t = state_count;
    const int rest = t > 0 ? n % (4 * t) : 0;
    tasks.reserve(static_cast<std::size_t>(t > 0 ? t : 0));
    for (int i = 0; i < t; ++i) {
      // A state whose last block would start at or past n draws one block fewer.
      const int count = rest != 0 && 4 * i >= rest ? n - 4 * t : n;
      tasks.push_back(
          static_cast<const Derived&>(*this).draw(states + 16 * i, out->get_limb(limb_index) + 4 * i, count));
    }
    return tasks;
  }

  std::int64_t* states;
  int n;
  int limb_index;
  int state_count;

 private:
  bool states_in_step() const {
    const std::uint64_t counter = chacha20_counter(states);
    for (int i = 1; i < state_count; ++i) {
      const std::int64_t* state = states + kChaCha20StateWords * i;
      if (chacha20_counter(state) != counter + static_cast<std::uint64_t>(i) ||
          !std::equal(states, states + kChaCha20CounterLow, state) ||
          !std::equal(states + kChaCha20NonceFirst, states + kChaCha20StateWords, state + kChaCha20NonceFirst)) {
        return false;
      }
    }
    return true;
  }

  std::vector<std::unique_ptr<Task>> split_into_runs() const {
    const int blocks = n / 4;
    std::vector<std::unique_ptr<Task>> tasks;
    tasks.reserve(static_cast<std::size_t>(state_count));
    for (int i = 0; i < state_count; ++i) {
      const int first = blocks / state_count * i;
      std::int64_t start[kChaCha20StateWords];
      std::copy_n(states, kChaCha20StateWords, start);
      chacha20_advance_counter(start, static_cast<std::uint64_t>(first));
      tasks.push_back(static_cast<const Derived&>(*this).draw_run(start, out->get_limb(limb_index) + 4 * first,
                                                                  n / state_count, out->get_limb(limb_index)));
    }
    for (int i = 0; i < state_count; ++i) {
      chacha20_advance_counter(states + kChaCha20StateWords * i, static_cast<std::uint64_t>(blocks));
    }
    return tasks;
  }
};

// Uniform words in [offset, offset + range) into limb limb_index.
class UniformDistributionJob : public SamplingJob<UniformDistributionJob> {
 public:
  UniformDistributionJob(std::int64_t* states, Polynomial* out, std::uint64_t range, int offset, int n, int limb_index,
                         int state_count)
      : SamplingJob(states, out, n, limb_index, state_count), range(range), offset(offset) {}
  std::unique_ptr<Task> draw(std::int64_t* state, long* words, int count) const {
    return std::make_unique<UniformDistributionTask>(state, words, range, offset, count, state_count);
  }
  std::unique_ptr<Task> draw_run(const std::int64_t* start, long* words, int count, const long* limb) const {
    return std::make_unique<UniformDistributionTask>(start, words, range, offset, count, limb);
  }
  void launch(int threads_per_block, int grid_size_multiplier, CudaDeviceContext* context) override;

  std::uint64_t range;
  int offset;
};

// Discrete Gaussian words into limb 0, from the sampler's threshold tree.
class DiscreteGaussianJob : public SamplingJob<DiscreteGaussianJob> {
 public:
  DiscreteGaussianJob(std::int64_t* states, Polynomial* out, const std::uint64_t* table, int entry_count,
                      int level_count, int n, int state_count)
      : SamplingJob(states, out, n, 0, state_count), table(table), entry_count(entry_count), level_count(level_count) {}
  std::unique_ptr<Task> draw(std::int64_t* state, long* words, int count) const {
    return std::make_unique<DiscreteGaussianTask>(state, words, table, entry_count, level_count, count, state_count);
  }
  std::unique_ptr<Task> draw_run(const std::int64_t* start, long* words, int count, const long* limb) const {
    return std::make_unique<DiscreteGaussianTask>(start, words, table, entry_count, level_count, count, limb);
  }
  void launch(int threads_per_block, int grid_size_multiplier, CudaDeviceContext* context) override;

  const std::uint64_t* table;
  int entry_count;
  int level_count;
};

// The sampling jobs over the sampler's host states, or its device copies when
// use_device is set.
std::unique_ptr<UniformDistributionJob> make_uniform_distribution_job(const RandomSampler& sampler, Polynomial* out,
                                                                      std::uint64_t range, int offset, int limb_index,
                                                                      bool use_device);
std::unique_ptr<DiscreteGaussianJob> make_discrete_gaussian_job(const RandomSampler& sampler, Polynomial* out,
                                                                bool use_device);

}  // namespace korvan::fhe
