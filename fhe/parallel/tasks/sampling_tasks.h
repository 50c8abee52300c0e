#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "fhe/math/chacha20.h"
#include "fhe/math/sampling_kernels.h"
#include "fhe/parallel/task.h"

namespace korvan::fhe {

// The words a task of one state draws: a block of four per 4 * state_count
// words of the limb, not the whole limb a task of the common split covers.
inline long long sampled_words(long long count, long long state_count) {
  return count > 0 ? 4 * ((count + 4 * state_count - 1) / (4 * state_count)) : 0;
}

// Task i of a sampling job: draws from generator state i (16 words, which the
// task advances) into every T-th block of four words of its limb, starting at
// word 4i, T = state count. The state is listed as the task's input; the
// scheduler binds state i to one worker (i, or i modulo a divisor of the
// worker count, or the calling thread), so no two workers advance one state.
// A task made from a start state instead draws count words in a row from a
// copy of its own, block after block, into its part of `limb`, and may run on
// any worker: it touches nothing but that limb, which it names.
class SamplingTask : public TypedTask<long> {
 public:
  SamplingTask(std::int64_t* state, long* out, int count, int state_count)
      : TypedTask<long>({state}, out), state(state), count(count), state_count(state_count) {}
  SamplingTask(const std::int64_t* start, long* out, int count, const long* limb)
      : SamplingTask(own_state, out, count, 1) {
    std::copy_n(start, kChaCha20StateWords, own_state);
    this->limb = limb;
  }

  // Task i advances state i alone, whichever thread runs it.
  bool runs_on_any_thread() const override { return true; }
  bool needs_its_worker() const override { return state != own_state; }
  bool names_its_memory() const override { return state == own_state; }
  std::vector<const void*> outputs() const override {
    return limb != nullptr ? std::vector<const void*>{limb} : TypedTask<long>::outputs();
  }
  long long work(int) const override { return sampled_words(count, state_count); }

  std::int64_t* state;
  int count;
  int state_count;
  std::int64_t own_state[kChaCha20StateWords] = {};
  const long* limb = nullptr;
};

class UniformDistributionTask : public SamplingTask {
 public:
  UniformDistributionTask(std::int64_t* state, long* out, std::uint64_t range, int offset, int count, int state_count)
      : SamplingTask(state, out, count, state_count), range(range), offset(offset) {}
  UniformDistributionTask(const std::int64_t* start, long* out, std::uint64_t range, int offset, int count,
                          const long* limb)
      : SamplingTask(start, out, count, limb), range(range), offset(offset) {}

  bool run() override {
    rand_int_cpu(state, out, range, offset, count, state_count);
    return true;
  }

  std::uint64_t range;
  int offset;
};

class DiscreteGaussianTask : public SamplingTask {
 public:
  DiscreteGaussianTask(std::int64_t* state, long* out, const std::uint64_t* table, int entry_count, int level_count,
                       int count, int state_count)
      : SamplingTask(state, out, count, state_count),
        table(table),
        entry_count(entry_count),
        level_count(level_count) {}
  DiscreteGaussianTask(const std::int64_t* start, long* out, const std::uint64_t* table, int entry_count,
                       int level_count, int count, const long* limb)
      : SamplingTask(start, out, count, limb), table(table), entry_count(entry_count), level_count(level_count) {}

  bool run() override {
    discrete_gaussian_cpu(state, out, table, entry_count, level_count, count, state_count);
    return true;
  }

  const std::uint64_t* table;
  int entry_count;
  int level_count;
};

}  // namespace korvan::fhe
