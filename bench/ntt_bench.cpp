#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "fhe/math/limb_kernels.h"
#include "fhe/math/montgomery.h"
#include "fhe/math/ntt.h"
#include "fhe/math/ntt_primes.h"

namespace korvan::fhe {
namespace {

struct Limb {
  explicit Limb(std::int32_t log_n)
      : params(ntt_primes_60(1 << log_n, 1).front(), kMontgomeryRadix, log_n, 1 << log_n,
               make_inverse_twiddle_order(1 << log_n)),
        words(static_cast<std::size_t>(1) << log_n) {
    std::mt19937_64 rng(1);
    for (auto& w : words) w = static_cast<std::int64_t>(rng() % params.modulus);
  }
  NTTParameters params;
  std::vector<std::int64_t> words;
};

// Time per butterfly (N/2 * log N butterflies per transform), printed in
// seconds with an SI suffix: "1.5n" is 1.5 ns.
void set_butterfly_counter(benchmark::State& state, const NTTParameters& p) {
  state.counters["per_butterfly"] = benchmark::Counter(static_cast<double>(p.n / 2) * p.log_n,
                                                       benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
}

void BM_ForwardNTT(benchmark::State& state) {
  Limb limb(static_cast<std::int32_t>(state.range(0)));
  const NTTParameters& p = limb.params;
  auto* y = reinterpret_cast<std::uint64_t*>(limb.words.data());
  for (auto _ : state) {
    ntt_cpu(limb.words.data(), y, p.forward_twiddles.data(), static_cast<std::int64_t>(p.twice_modulus), p.modulus,
            p.montgomery_inverse, p.n, p.log_n);
    benchmark::ClobberMemory();
  }
  set_butterfly_counter(state, p);
}

void BM_InverseNTT(benchmark::State& state) {
  Limb limb(static_cast<std::int32_t>(state.range(0)));
  const NTTParameters& p = limb.params;
  auto* y = reinterpret_cast<std::uint64_t*>(limb.words.data());
  for (auto _ : state) {
    intt_cpu(limb.words.data(), y, p.inverse_twiddles.data(), p.twice_modulus, p.modulus, p.montgomery_inverse, p.n,
             p.log_n);
    benchmark::ClobberMemory();
  }
  set_butterfly_counter(state, p);
}

void BM_MontgomeryProduct(benchmark::State& state) {
  Limb limb(static_cast<std::int32_t>(state.range(0)));
  const NTTParameters& p = limb.params;
  std::vector<std::int64_t> out(limb.words.size());
  for (auto _ : state) {
    mont_mult_cpu(limb.words.data(), limb.words.data(), out.data(), p.modulus, p.montgomery_inverse, p.n);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["per_product"] = benchmark::Counter(
      static_cast<double>(p.n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_ForwardNTT)->Arg(14)->Arg(16);
BENCHMARK(BM_InverseNTT)->Arg(14)->Arg(16);
BENCHMARK(BM_MontgomeryProduct)->Arg(14)->Arg(16);

}  // namespace
}  // namespace korvan::fhe
