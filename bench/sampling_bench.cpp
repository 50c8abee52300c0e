/*
 * Times the host samplers rand_int_cpu and discrete_gaussian_cpu over 2^12, 2^14 and 2^16 outputs,
 * reporting time per sample. Both start from the same 16-word state that one_state builds.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "fhe/math/discrete_gaussian_table.h"
#include "fhe/math/sampling_kernels.h"

namespace korvan::fhe {
namespace {

std::vector<std::int64_t> one_state() {
  std::vector<std::int64_t> state(16);
  // The constant is odd, so its multiples by 1..16 are distinct and nonzero modulo 2^32. The mask
  // keeps each word to its low 32 bits.
  for (int i = 0; i < 16; ++i) state[i] = 0x9e3779b9u * (i + 1) & 0xffffffffu;
  state[12] = 0;
  state[13] = 0;
  return state;
}

// Time per sample ("1.5n" is 1.5 ns); one ChaCha20 block gives four.
void set_sample_counter(benchmark::State& state, std::int64_t n) {
  state.counters["per_sample"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate |
                                                     benchmark::Counter::kInvert);
}

void BM_rand_int_cpu(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  std::vector<std::int64_t> s = one_state(), out(n);
  for (auto _ : state) {
    rand_int_cpu(s.data(), out.data(), 1152921504606584833ULL, 0, n, 1);
    benchmark::DoNotOptimize(out.data());
  }
  set_sample_counter(state, n);
}
BENCHMARK(BM_rand_int_cpu)->Arg(1 << 12)->Arg(1 << 14)->Arg(1 << 16);

void BM_discrete_gaussian_cpu(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  // The table is built once, outside the timed loop, so each iteration times only the sampling.
  DiscreteGaussianTable table;
  make_default_gaussian_table(table);
  std::vector<std::int64_t> s = one_state(), out(n);
  for (auto _ : state) {
    discrete_gaussian_cpu(s.data(), out.data(), table.thresholds, table.entry_count, table.level_count, n, 1);
    benchmark::DoNotOptimize(out.data());
  }
  set_sample_counter(state, n);
}
BENCHMARK(BM_discrete_gaussian_cpu)->Arg(1 << 12)->Arg(1 << 14)->Arg(1 << 16);

}  // namespace
}  // namespace korvan::fhe
