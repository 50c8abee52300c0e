// Engine construction cost of the parameter record and the tables, per tier.
// The tables dominate: one NTT record per distinct prime, N - 1 twiddles each
// way, so the cost grows with N times the chain length.

#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

#include "fhe/ckks/ckks_parameters.h"
#include "fhe/ckks/ckks_tables.h"
#include "fhe/ckks/config_builders.h"

namespace korvan::fhe {
namespace {

std::vector<std::pair<std::string, CKKSConfig>> configurations() {
  std::vector<std::pair<std::string, CKKSConfig>> out;
  for (const char* tier : {"iron", "bronze", "silver", "gold", "platinum"})
    out.emplace_back(tier, config_from_tier(tier, false));
  out.emplace_back("bootstrap", bootstrap_config());
  out.emplace_back("multiparty_platinum", multiparty_config_for_max_level(29));
  return out;
}

void BM_Parameters(benchmark::State& state, const CKKSConfig& config) {
  for (auto _ : state) {
    CKKSParameters parameters(config);
    benchmark::DoNotOptimize(parameters.get_computed_max_level());
  }
}

void BM_Tables(benchmark::State& state, const CKKSConfig& config) {
  std::size_t chain = 0;
  for (auto _ : state) {
    CKKSTables tables(config);
    chain = tables.get_moduli_list().size();
    benchmark::DoNotOptimize(tables.get_forward_twiddles(0, false));
  }
  state.counters["primes"] = static_cast<double>(chain);
  state.counters["log_n"] = config.log_coeff_count;
}

const bool registered = [] {
  for (const auto& [name, config] : configurations()) {
    benchmark::RegisterBenchmark(("BM_Parameters/" + name).c_str(), BM_Parameters, config)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_Tables/" + name).c_str(), BM_Tables, config)->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace
}  // namespace korvan::fhe
