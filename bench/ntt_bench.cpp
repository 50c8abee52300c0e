/*
 * Microbenchmarks the per-limb NTT arithmetic: forward and inverse transforms on each
 * instruction-set path, a Montgomery product, and a multiply-accumulate step on the limb kernels.
 * Each run builds a Limb, which is one random vector of N = 2^log_n words reduced below an NTT
 * prime, together with its NTTParameters. It then calls the kernel table for the path chosen by
 * range(0), and a path this CPU cannot run is marked skipped. Counters turn the iteration time
 * into time per butterfly, per product or per word.
 */
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "fhe/math/limb_kernel_paths.h"
#include "fhe/math/limb_kernels.h"
#include "fhe/math/montgomery.h"
#include "fhe/math/ntt.h"
#include "fhe/math/ntt_paths.h"
#include "fhe/math/ntt_primes.h"

namespace korvan::fhe {
namespace {

struct Limb {
  // A bits value of 40 picks ntt_primes_40, and any other value picks the 60-bit list. The first
  // prime of that list becomes the modulus.
  explicit Limb(std::int32_t log_n, std::int64_t bits = 60)
      : params((bits == 40 ? ntt_primes_40(1 << log_n, 1) : ntt_primes_60(1 << log_n, 1)).front(), kMontgomeryRadix,
               log_n, 1 << log_n, make_inverse_twiddle_order(1 << log_n)),
        words(static_cast<std::size_t>(1) << log_n) {
    std::mt19937_64 rng(1);
    // Seed 1 makes the input the same across runs, and the reduction keeps each word below the
    // modulus.
    for (auto& w : words) w = static_cast<std::int64_t>(rng() % params.modulus);
  }
  NTTParameters params;
  std::vector<std::int64_t> words;
};

// Time per butterfly (N/2 * log N butterflies per transform), printed in
// seconds with an SI suffix: "1.5n" is 1.5 ns.
void set_butterfly_counter(benchmark::State& state, const NTTParameters& p) {
  // For example, log_n = 14 gives 8192 * 14 = 114688 butterflies per transform. kInvert turns the
  // rate into seconds per butterfly.
  state.counters["per_butterfly"] = benchmark::Counter(static_cast<double>(p.n / 2) * p.log_n,
                                                       benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
}

// The kernels of the path in range(0), or nullptr after marking the run
// skipped when this CPU cannot run it.
const NTTKernels* path_kernels(benchmark::State& state) {
  // range(0) carries the InstructionSet value as an integer, taken from the first row of
  // kPathsAndSizes.
  const auto path = static_cast<InstructionSet>(state.range(0));
  const NTTKernels* kernels = ntt_kernels(path);
  // Callers return at once on nullptr, so no Limb is built and the loop never runs.
  if (kernels == nullptr) state.SkipWithError("path not supported on this CPU");
  // The label is set even when the run is skipped.
  state.SetLabel(instruction_set_name(path));
  return kernels;
}

void BM_ForwardNTT(benchmark::State& state) {
  const NTTKernels* kernels = path_kernels(state);
  if (kernels == nullptr) return;
  // range(1) is log_n and range(2) is the prime size in bits.
  Limb limb(static_cast<std::int32_t>(state.range(1)), state.range(2));
  const NTTParameters& p = limb.params;
  // y aliases the words, so the transform writes in place and each iteration transforms the
  // previous iteration's output.
  auto* y = reinterpret_cast<std::uint64_t*>(limb.words.data());
  for (auto _ : state) {
    kernels->ntt(limb.words.data(), y, p.forward_twiddles.data(), static_cast<std::int64_t>(p.twice_modulus),
                 p.modulus, p.montgomery_inverse, p.n, p.log_n);
    // Forces the in-place writes to count as observable so the loop is not removed.
    benchmark::ClobberMemory();
  }
  set_butterfly_counter(state, p);
}

void BM_InverseNTT(benchmark::State& state) {
  const NTTKernels* kernels = path_kernels(state);
  if (kernels == nullptr) return;
  Limb limb(static_cast<std::int32_t>(state.range(1)), state.range(2));
  const NTTParameters& p = limb.params;
  auto* y = reinterpret_cast<std::uint64_t*>(limb.words.data());
  for (auto _ : state) {
    kernels->intt(limb.words.data(), y, p.inverse_twiddles.data(), p.twice_modulus, p.modulus, p.montgomery_inverse,
                  p.n, p.log_n);
    benchmark::ClobberMemory();
  }
  set_butterfly_counter(state, p);
}

void BM_MontgomeryProduct(benchmark::State& state) {
  // Only log_n is passed, so the default 60-bit prime is used.
  Limb limb(static_cast<std::int32_t>(state.range(0)));
  const NTTParameters& p = limb.params;
  std::vector<std::int64_t> out(limb.words.size());
  for (auto _ : state) {
    // Passes the same vector as both factors, so each word is squared into out; that is n products
    // per call.
    mont_mult_cpu(limb.words.data(), limb.words.data(), out.data(), p.modulus, p.montgomery_inverse, p.n);
    benchmark::DoNotOptimize(out.data());
  }
  // For example, log_n = 16 gives 65536 products per iteration, reported as time per product.
  state.counters["per_product"] = benchmark::Counter(
      static_cast<double>(p.n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// One step of a basis conversion: a source limb times a constant added into a
// target limb, on the limb kernels of the path in range(0).
void BM_TiledAccumulation(benchmark::State& state) {
  const auto path = static_cast<InstructionSet>(state.range(0));
  // limb_kernels returns nullptr for a path without a table of its own, and the run is then
  // skipped before any Limb is built.
  const LimbKernels* kernels = limb_kernels(path);
  if (kernels == nullptr) {
    state.SkipWithError("path has no limb kernels of its own");
    return;
  }
  state.SetLabel(instruction_set_name(path));
  Limb limb(static_cast<std::int32_t>(state.range(1)));
  const NTTParameters& p = limb.params;
  // out starts as a copy of the input and keeps accumulating across iterations.
  std::vector<std::int64_t> out(limb.words);
  // The multiplier is word 1 of the random input, which is below the modulus.
  const auto constant = static_cast<std::uint64_t>(limb.words[1]);
  for (auto _ : state) {
    kernels->mont_enter_add(limb.words.data(), out.data(), constant, static_cast<std::int64_t>(p.twice_modulus),
                            p.modulus, p.montgomery_inverse, p.n);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["per_word"] = benchmark::Counter(
      static_cast<double>(p.n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// path (0 scalar, 1 AVX2, 2 AVX-512, 3 AVX-512 IFMA) x log N x prime bits
const std::vector<std::vector<std::int64_t>> kPathsAndSizes = {
    {static_cast<std::int64_t>(InstructionSet::scalar), static_cast<std::int64_t>(InstructionSet::avx2),
     static_cast<std::int64_t>(InstructionSet::avx512), static_cast<std::int64_t>(InstructionSet::avx512ifma)},
    {13, 14, 16},
    {40, 60}};
// ArgsProduct runs every combination: 4 paths x 3 sizes x 2 prime sizes gives 24 runs per
// transform.
BENCHMARK(BM_ForwardNTT)->ArgsProduct(kPathsAndSizes)->ArgNames({"path", "log_n", "bits"});
BENCHMARK(BM_InverseNTT)->ArgsProduct(kPathsAndSizes)->ArgNames({"path", "log_n", "bits"});
BENCHMARK(BM_MontgomeryProduct)->Arg(14)->Arg(16);
// Runs only the scalar and AVX-512 paths, at log_n = 16.
BENCHMARK(BM_TiledAccumulation)
    ->ArgsProduct({{static_cast<std::int64_t>(InstructionSet::scalar), static_cast<std::int64_t>(InstructionSet::avx512)},
                   {16}})
    ->ArgNames({"path", "log_n"});

}  // namespace
}  // namespace korvan::fhe
