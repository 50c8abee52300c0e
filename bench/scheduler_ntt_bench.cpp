// A forward NTT of 30 limbs through the scheduler: submit, then execute, with
// 1, 2, 4 and 8 workers. With chunk N each limb is one worker's run of log N
// unit stages, so the work splits over the workers limb by limb.

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "fhe/math/montgomery.h"
#include "fhe/math/ntt.h"
#include "fhe/math/ntt_primes.h"
#include "fhe/math/polynomial.h"
#include "fhe/math/serial_executor.h"
#include "fhe/parallel/job_scheduler.h"

namespace korvan::fhe {
namespace {

constexpr int kLimbs = 30;

struct Tables {
  explicit Tables(int log_n) : log_n(log_n), n(1 << log_n) {
    for (std::uint64_t prime : ntt_primes_60(n, kLimbs)) {
      const NTTParameters p(prime, kMontgomeryRadix, log_n, n, make_inverse_twiddle_order(n));
      q.push_back(p.modulus);
      qinv.push_back(p.montgomery_inverse);
      bound.push_back(p.twice_modulus);
      twiddles.insert(twiddles.end(), p.forward_twiddles.begin(), p.forward_twiddles.end());
    }
  }
  int log_n;
  int n;
  std::vector<std::uint64_t> q, qinv, bound, twiddles;
};

std::unique_ptr<Polynomial> random_polynomial(const Tables& t) {
  auto x = std::make_unique<Polynomial>(kLimbs, 0, 0, t.n);
  std::mt19937_64 rng(1);
  for (int i = 0; i < kLimbs; ++i) {
    for (int j = 0; j < t.n; ++j) x->get_limb(i)[j] = static_cast<long>(rng() % t.q[i]);
  }
  return x;
}

void BM_SchedulerNTT(benchmark::State& state) {
  const auto log_n = static_cast<int>(state.range(0));
  const auto workers = static_cast<int>(state.range(1));
  const Tables t(log_n);
  const auto x = random_polynomial(t);
  JobScheduler scheduler(workers, log_n, log_n - 1);
  for (auto _ : state) {
    // In place: each round transforms the previous result, which is as good
    // as fresh input for timing.
    scheduler.ntt(x.get(), x.get(), t.twiddles.data(), t.bound.data(), t.q.data(), t.qinv.data(), kLimbs, 0, 0);
    scheduler.execute();
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kLimbs);  // limbs per second
}

// The same transform on the calling thread, for comparison.
void BM_SerialNTT(benchmark::State& state) {
  const auto log_n = static_cast<int>(state.range(0));
  const Tables t(log_n);
  const auto x = random_polynomial(t);
  const SerialExecutor executor(t.n, log_n, t.n / 2, log_n - 1);
  for (auto _ : state) {
    executor.ntt(x.get(), x.get(), t.twiddles.data(), t.bound.data(), t.q.data(), t.qinv.data(), kLimbs, 0, 0);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kLimbs);
}

BENCHMARK(BM_SerialNTT)->ArgName("log_n")->Arg(13)->Arg(16)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_SchedulerNTT)
    ->ArgNames({"log_n", "workers"})
    ->ArgsProduct({{13, 16}, {1, 2, 4, 8}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace
}  // namespace korvan::fhe
