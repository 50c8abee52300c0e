/*
 * Times key generation (secret, public, relinearisation and fixed rotation keys) and the creation
 * of a key switcher on the engine core, for tiers iron to gold in cpu and parallel mode. core_for
 * caches one core per (tier, mode). Each benchmark makes any secret key it needs before its loop
 * and flushes, and every timed iteration ends with a flush. The three heavier benchmarks also
 * report page faults through a PageFaults object made after that set-up.
 */
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "bench/page_faults.h"
#include "fhe/ckks/ckks_engine_core.h"
#include "fhe/ckks/config_builders.h"
#include "fhe/data/fixed_rotation_key.h"
#include "fhe/data/key_switcher.h"
#include "fhe/data/key_switching_key.h"
#include "fhe/data/public_key.h"
#include "fhe/data/relinearization_key.h"
#include "fhe/data/secret_key.h"
#include "fhe/math/polynomial.h"

namespace korvan::fhe {
namespace {

// One engine per (tier, mode), built once: the benchmarks time key work only.
CKKSEngineCore& core_for(const std::string& tier, const std::string& mode) {
  // This static map of unique_ptr builds each core on first request and keeps it for the whole
  // run. Construction therefore happens once per pair and outside any timed loop.
  static std::map<std::pair<std::string, std::string>, std::unique_ptr<CKKSEngineCore>> cores;
  auto& core = cores[{tier, mode}];
  if (!core) {
    // Parallel mode passes 4 in the third argument and cpu passes 0; the remaining arguments are
    // the same.
    const CKKSConfig config = config_with_mode(config_from_tier(tier, false), mode, mode == "parallel" ? 4 : 0, 4, 0);
    core = std::make_unique<CKKSEngineCore>(config);
  }
  return *core;
}

// Every key and the polynomial in BM_KeySwitch use this level.
int key_level(const CKKSEngineCore& core) { return core.get_parameters().get_default_key_level(); }

void BM_SecretKey(benchmark::State& state, const char* tier, const char* mode) {
  CKKSEngineCore& core = core_for(tier, mode);
  for (auto _ : state) {
    // Each iteration makes a new secret key and frees it at the end of the iteration.
    std::unique_ptr<SecretKey> sk(core.create_secret_key(key_level(core)));
    core.flush();
  }
}

void BM_PublicKey(benchmark::State& state, const char* tier, const char* mode) {
  CKKSEngineCore& core = core_for(tier, mode);
  // A single secret key serves every public key made in the loop.
  std::unique_ptr<SecretKey> sk(core.create_secret_key(key_level(core)));
  core.flush();
  for (auto _ : state) {
    std::unique_ptr<PublicKey> pk(core.create_public_key(sk.get(), key_level(core)));
    core.flush();
  }
}

void BM_RelinearizationKey(benchmark::State& state, const char* tier, const char* mode) {
  CKKSEngineCore& core = core_for(tier, mode);
  std::unique_ptr<SecretKey> sk(core.create_secret_key(key_level(core)));
  core.flush();
  const PageFaults faults;
  for (auto _ : state) {
    std::unique_ptr<RelinearizationKey> key(core.create_relinearization_key(sk.get(), key_level(core)));
    core.flush();
  }
  faults.report(state);
}

void BM_FixedRotationKey(benchmark::State& state, const char* tier, const char* mode) {
  CKKSEngineCore& core = core_for(tier, mode);
  std::unique_ptr<SecretKey> sk(core.create_secret_key(key_level(core)));
  core.flush();
  const PageFaults faults;
  for (auto _ : state) {
    // Every iteration makes a rotation key with argument 1 from the same secret key.
    std::unique_ptr<FixedRotationKey> key(core.create_fixed_rotation_key(sk.get(), key_level(core), 1));
    core.flush();
  }
  faults.report(state);
}

// One polynomial at the key level switched with a relinearization key.
void BM_KeySwitch(benchmark::State& state, const char* tier, const char* mode) {
  CKKSEngineCore& core = core_for(tier, mode);
  const int level = key_level(core);
  // Polynomial calls take the index that the level maps to, while the key constructors take the
  // level itself.
  const int index = core.level_to_index(level);
  std::unique_ptr<SecretKey> sk(core.create_secret_key(level));
  std::unique_ptr<RelinearizationKey> key(core.create_relinearization_key(sk.get(), level));
  std::unique_ptr<Polynomial> x(core.new_level_polynomial(index));
  // Fills x with uniform residues at that index, so the input to the switch is random rather than
  // zero.
  core.sample_uniform_residues(x.get(), index, false);
  core.flush();
  const PageFaults faults;
  for (auto _ : state) {
    // Times the creation of a KeySwitcher for x with the relinearisation key's inner key. x and
    // the key are reused across all iterations.
    std::unique_ptr<KeySwitcher> ks(core.create_key_switcher(x.get(), key->get_key(), index));
    core.flush();
  }
  faults.report(state);
}

// Registers ten benchmarks per tier. The two cheap key kinds keep the default time unit; the rest
// report in milliseconds.
#define KEY_BENCHMARKS(tier)                                        \
  BENCHMARK_CAPTURE(BM_SecretKey, tier##_cpu, #tier, "cpu");        \
  BENCHMARK_CAPTURE(BM_SecretKey, tier##_parallel, #tier, "parallel"); \
  BENCHMARK_CAPTURE(BM_PublicKey, tier##_cpu, #tier, "cpu");        \
  BENCHMARK_CAPTURE(BM_PublicKey, tier##_parallel, #tier, "parallel"); \
  BENCHMARK_CAPTURE(BM_RelinearizationKey, tier##_cpu, #tier, "cpu")->Unit(benchmark::kMillisecond); \
  BENCHMARK_CAPTURE(BM_RelinearizationKey, tier##_parallel, #tier, "parallel")->Unit(benchmark::kMillisecond); \
  BENCHMARK_CAPTURE(BM_FixedRotationKey, tier##_cpu, #tier, "cpu")->Unit(benchmark::kMillisecond); \
  BENCHMARK_CAPTURE(BM_FixedRotationKey, tier##_parallel, #tier, "parallel")->Unit(benchmark::kMillisecond); \
  BENCHMARK_CAPTURE(BM_KeySwitch, tier##_cpu, #tier, "cpu")->Unit(benchmark::kMillisecond); \
  BENCHMARK_CAPTURE(BM_KeySwitch, tier##_parallel, #tier, "parallel")->Unit(benchmark::kMillisecond)

KEY_BENCHMARKS(iron);
KEY_BENCHMARKS(bronze);
KEY_BENCHMARKS(silver);
// Four tiers give forty registered benchmarks in total.
KEY_BENCHMARKS(gold);

}  // namespace
}  // namespace korvan::fhe
