/*
 * Google Benchmark timings of CKKS ciphertext arithmetic on the engine core: a multiply,
 * relinearise and rescale chain, and a rotation, for five named configurations in "cpu" and
 * "parallel" mode. setup_for builds one core with its keys per (name, mode) and caches it, so that
 * set-up is paid once per process. fresh_ciphertext then encrypts a constant slot vector at the
 * key level for each benchmark. Every timed iteration ends with core.flush() before the next one
 * starts. A PageFaults object is made after all set-up and reports into the state after the loop.
 */
#include <benchmark/benchmark.h>

#include <complex>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/page_faults.h"
#include "fhe/ckks/ckks_engine_core.h"
#include "fhe/ckks/config_builders.h"
#include "fhe/data/fixed_rotation_key.h"
#include "fhe/data/relinearization_key.h"
#include "fhe/data/secret_key.h"
#include "fhe/data/unit_ciphertext.h"
#include "fhe/data/unit_plaintext.h"

namespace korvan::fhe {
namespace {

// Maps a benchmark name to a configuration. Any name that matches none of these, including
// "bootstrap", falls through to bootstrap_config().
CKKSConfig config_named(const std::string& name) {
  if (name == "plain_iron") return config_from_tier("iron", false);
  if (name == "plain_bronze") return config_from_tier("bronze", false);
  if (name == "plain_silver") return config_from_tier("silver", false);
  if (name == "multiparty") return multiparty_config_for_max_level(2);
  return bootstrap_config();
}

// One engine per (configuration, mode), with a secret key, a relinearisation
// key and a rotation key at the key level, built once: the benchmarks time
// the operations only.
struct Setup {
  std::unique_ptr<CKKSEngineCore> core;
  std::unique_ptr<SecretKey> sk;
  std::unique_ptr<RelinearizationKey> relinearization_key;
  std::unique_ptr<FixedRotationKey> rotation_key;
  int level = 0;
};

Setup& setup_for(const std::string& name, const std::string& mode) {
  // The map is function-local static, so its entries live for the whole run. std::map keeps
  // references stable when later pairs are inserted, so the returned reference stays valid.
  static std::map<std::pair<std::string, std::string>, Setup> setups;
  Setup& setup = setups[{name, mode}];
  // operator[] default-constructs an empty Setup on first use. A null core marks it as unbuilt, so
  // the engine and keys are made only once per (name, mode).
  if (!setup.core) {
    setup.core = std::make_unique<CKKSEngineCore>(
        config_with_mode(config_named(name), mode, mode == "parallel" ? 4 : 0, 4, 0));
    CKKSEngineCore& core = *setup.core;
    // All three keys are made at this default key level, which is also the level fresh_ciphertext
    // encodes at.
    setup.level = core.get_parameters().get_default_key_level();
    setup.sk.reset(core.create_secret_key(setup.level));
    setup.relinearization_key.reset(core.create_relinearization_key(setup.sk.get(), setup.level));
    setup.rotation_key.reset(core.create_fixed_rotation_key(setup.sk.get(), setup.level, 1));
    // Flushing here finishes key generation before any benchmark loop starts.
    core.flush();
  }
  return setup;
}

std::unique_ptr<UnitCiphertext> fresh_ciphertext(Setup& setup) {
  CKKSEngineCore& core = *setup.core;
  // Every slot holds 0.5 - 0.25i, and there are get_slot_count() of them.
  const std::vector<std::complex<double>> values(static_cast<std::size_t>(core.get_slot_count()), {0.5, -0.25});
  std::unique_ptr<UnitPlaintext> pt(core.encode_complex_vector(values, setup.level, false));
  std::unique_ptr<UnitCiphertext> ct(core.encrypt_with_secret_key(pt.get(), setup.sk.get()));
  core.flush();
  return ct;
}

// Product of two rescaled NTT-form texts at the key level, relinearised and
// rescaled.
void BM_MultiplyRelinearizeRescale(benchmark::State& state, const char* name, const char* mode) {
  Setup& setup = setup_for(name, mode);
  CKKSEngineCore& core = *setup.core;
  auto fresh = fresh_ciphertext(setup);
  // The operand is rescaled once and put into NTT form outside the loop. Each iteration then times
  // only the product chain on that same operand.
  std::unique_ptr<UnitCiphertext> rescaled(core.rescale_unit_ciphertext(fresh.get()));
  std::unique_ptr<UnitCiphertext> operand(core.ntt_unit_ciphertext(rescaled.get()));
  core.flush();
  const PageFaults faults;
  for (auto _ : state) {
    // Both arguments are the same text, so the operand is squared.
    std::unique_ptr<UnitCiphertext> product(core.multiply_unit_ciphertexts(operand.get(), operand.get()));
    std::unique_ptr<UnitCiphertext> relinearized(
        core.relinearize_unit_ciphertext(product.get(), setup.relinearization_key.get()));
    std::unique_ptr<UnitCiphertext> result(core.rescale_unit_ciphertext(relinearized.get()));
    // The flush sits inside the loop, so each iteration's time includes finishing the product,
    // relinearisation and rescale.
    core.flush();
  }
  faults.report(state);
}

void BM_Rotate(benchmark::State& state, const char* name, const char* mode) {
  Setup& setup = setup_for(name, mode);
  CKKSEngineCore& core = *setup.core;
  auto ct = fresh_ciphertext(setup);
  const PageFaults faults;
  for (auto _ : state) {
    // The same fresh ciphertext is rotated every iteration. Each result is freed at the end of its
    // iteration, so memory does not grow across the run.
    std::unique_ptr<UnitCiphertext> result(core.rotate_unit_ciphertext(ct.get(), setup.rotation_key.get()));
    core.flush();
  }
  faults.report(state);
}

// Registers four benchmarks per name: both operations in "cpu" and "parallel", named like
// BM_Rotate/plain_iron_cpu. #name passes the bare name string, which config_named matches.
#define ARITHMETIC_BENCHMARKS(name)                                                                            \
  BENCHMARK_CAPTURE(BM_MultiplyRelinearizeRescale, name##_cpu, #name, "cpu")->Unit(benchmark::kMillisecond);   \
  BENCHMARK_CAPTURE(BM_MultiplyRelinearizeRescale, name##_parallel, #name, "parallel")                         \
      ->Unit(benchmark::kMillisecond);                                                                         \
  BENCHMARK_CAPTURE(BM_Rotate, name##_cpu, #name, "cpu")->Unit(benchmark::kMillisecond);                       \
  BENCHMARK_CAPTURE(BM_Rotate, name##_parallel, #name, "parallel")->Unit(benchmark::kMillisecond)

ARITHMETIC_BENCHMARKS(plain_iron);
ARITHMETIC_BENCHMARKS(plain_bronze);
ARITHMETIC_BENCHMARKS(plain_silver);
ARITHMETIC_BENCHMARKS(multiparty);
// "bootstrap" reaches the fall-through branch of config_named.
ARITHMETIC_BENCHMARKS(bootstrap);

}  // namespace
}  // namespace korvan::fhe
