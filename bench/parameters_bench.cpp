/*
 * Times the construction of CKKSParameters for each tier's configuration, in plain, multiparty and
 * power-of-two-modulus variants, and for the bootstrap configuration. Every benchmark goes through
 * run, which builds one parameter object per iteration.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "fhe/ckks/ckks_parameters.h"
#include "fhe/ckks/config_builders.h"

namespace korvan::fhe {
namespace {

// Parameters are built three times per engine (engine, core, tables); this
// is what each of those costs, prime lists and level maps included.
void run(benchmark::State& state, const CKKSConfig& config) {
  for (auto _ : state) {
    // A fresh object is built each iteration, so the whole construction is timed. Passing the
    // computed max level through DoNotOptimize keeps the build from being discarded.
    CKKSParameters parameters(config);
    benchmark::DoNotOptimize(parameters.get_computed_max_level());
  }
}

void BM_PlainTier(benchmark::State& state, const char* tier) { run(state, config_from_tier(tier, false)); }
void BM_MultipartyTier(benchmark::State& state, const char* tier) {
  CKKSConfig config = config_from_tier(tier, false);
  // This is the same tier configuration with only the preset switched, so the timing differs from
  // the plain tier just by what the multiparty preset changes.
  config.scheme_preset = SchemePreset::kMultiparty;
  run(state, config);
}
void BM_PowerOfTwoModulusTier(benchmark::State& state, const char* tier) { run(state, config_from_tier(tier, true)); }
void BM_Bootstrap(benchmark::State& state) { run(state, bootstrap_config()); }

BENCHMARK_CAPTURE(BM_PlainTier, iron, "iron");
BENCHMARK_CAPTURE(BM_PlainTier, bronze, "bronze");
BENCHMARK_CAPTURE(BM_PlainTier, silver, "silver");
BENCHMARK_CAPTURE(BM_PlainTier, gold, "gold");
BENCHMARK_CAPTURE(BM_PlainTier, platinum, "platinum");
BENCHMARK(BM_Bootstrap);
BENCHMARK_CAPTURE(BM_MultipartyTier, bronze, "bronze");
BENCHMARK_CAPTURE(BM_MultipartyTier, silver, "silver");
BENCHMARK_CAPTURE(BM_MultipartyTier, gold, "gold");
BENCHMARK_CAPTURE(BM_MultipartyTier, platinum, "platinum");
BENCHMARK_CAPTURE(BM_PowerOfTwoModulusTier, bronze, "bronze");
BENCHMARK_CAPTURE(BM_PowerOfTwoModulusTier, platinum, "platinum");

}  // namespace
}  // namespace korvan::fhe
