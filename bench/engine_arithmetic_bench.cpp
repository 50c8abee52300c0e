// The engine's arithmetic on long texts of one unit: a product with its
// relinearisation and rescale, rotations with a fixed key and with a rotation
// key, and a hoisted batch of eight rotations, for the plain (smallest ring),
// multiparty and bootstrapping presets in "cpu" and "parallel" mode. Every
// operation includes its checks, alignment, synchronisation and release.

#include <benchmark/benchmark.h>

#include <complex>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fhe/ckks/config_builders.h"
#include "fhe/data/fixed_rotation_key.h"
#include "fhe/data/relinearization_key.h"
#include "fhe/data/rotation_key.h"
#include "fhe/data/secret_key.h"
#include "fhe/engine/ckks_engine.h"
#include "fhe/engine/engine_factories.h"

namespace korvan::fhe {
namespace {

CKKSConfig config_named(const std::string& name) {
  if (name == "plain_iron") return config_from_tier("iron", false);
  if (name == "multiparty") return multiparty_config_for_max_level(2);
  return bootstrap_config();
}

// One engine per (preset, mode) with its keys at the default key level, made
// once: the benchmarks time the operations only. The rotation key holds the
// fixed keys 1, 2 and 4, which serve every amount below 8 and keep the set-up
// of the large rings short.
struct Setup {
  std::unique_ptr<CKKSEngine> engine;
  std::unique_ptr<SecretKey> secret_key;
  std::unique_ptr<RelinearizationKey> relinearization_key;
  std::unique_ptr<FixedRotationKey> fixed_rotation_key;
  std::unique_ptr<RotationKey> rotation_key;
  // At the max level (a product that can still be rescaled) and at the key level.
  std::unique_ptr<Ciphertext> top_ciphertext;
  std::unique_ptr<Ciphertext> ciphertext;
};

Setup& setup_for(const std::string& name, const std::string& mode) {
  static std::map<std::pair<std::string, std::string>, Setup> setups;
  Setup& setup = setups[{name, mode}];
  if (!setup.engine) {
    setup.engine.reset(create_engine_for_mode(config_named(name), mode, mode == "parallel" ? 4 : 0, 4, 0));
    CKKSEngine& engine = *setup.engine;
    const int level = engine.get_default_key_level();
    setup.secret_key.reset(engine.create_secret_key(engine.get_max_level()));
    setup.relinearization_key.reset(engine.create_relinearization_key(setup.secret_key.get(), level));
    setup.fixed_rotation_key.reset(engine.create_fixed_rotation_key(setup.secret_key.get(), 1, level));
    std::vector<FixedRotationKey*> keys;
    for (const int delta : {1, 2, 4})
      keys.push_back(engine.create_fixed_rotation_key(setup.secret_key.get(), delta, level));
    setup.rotation_key = std::make_unique<RotationKey>(std::move(keys), level);
    const std::vector<std::complex<double>> values(static_cast<std::size_t>(engine.get_slot_count()), {0.5, -0.25});
    SecretKey* sk = setup.secret_key.get();
    setup.top_ciphertext.reset(
        engine.encrypt_complex_double_vector_with_secret_key(values, sk, engine.get_max_level()));
    setup.ciphertext.reset(engine.encrypt_complex_double_vector_with_secret_key(values, sk, level));
  }
  return setup;
}

void BM_MultiplyRelinearizeRescale(benchmark::State& state, const char* name, const char* mode) {
  Setup& setup = setup_for(name, mode);
  CKKSEngine& engine = *setup.engine;
  Ciphertext* ct = setup.top_ciphertext.get();
  for (auto _ : state) {
    std::unique_ptr<Ciphertext> product(
        engine.multiply_ciphertexts_then_relinearize(ct, ct, setup.relinearization_key.get()));
    std::unique_ptr<Ciphertext> result(engine.rescale_ciphertext(product.get()));
  }
}

void BM_RotateWithFixedKey(benchmark::State& state, const char* name, const char* mode) {
  Setup& setup = setup_for(name, mode);
  for (auto _ : state) {
    std::unique_ptr<Ciphertext> result(setup.engine->rotate_ciphertext_with_fixed_rotation_key(
        setup.ciphertext.get(), setup.fixed_rotation_key.get()));
  }
}

// Amount 5: two key switches (1 and 4).
void BM_RotateWithRotationKey(benchmark::State& state, const char* name, const char* mode) {
  Setup& setup = setup_for(name, mode);
  for (auto _ : state) {
    std::unique_ptr<Ciphertext> result(
        setup.engine->rotate_ciphertext_with_rotation_key(setup.ciphertext.get(), setup.rotation_key.get(), 5));
  }
}

// The baby steps 0 .. 7: one key switch per nonzero amount, from shared
// decompositions.
void BM_BatchRotateEight(benchmark::State& state, const char* name, const char* mode) {
  Setup& setup = setup_for(name, mode);
  const std::vector<int> deltas = {0, 1, 2, 3, 4, 5, 6, 7};
  for (auto _ : state) {
    for (Ciphertext* result : setup.engine->batch_rotate_ciphertext_with_rotation_key(
             setup.ciphertext.get(), setup.rotation_key.get(), deltas)) {
      delete result;
    }
  }
}

// Short default runs: a tenth of a second per benchmark after its set-up.
#define ENGINE_BENCHMARK(function, name, mode) \
  BENCHMARK_CAPTURE(function, name##_##mode, #name, #mode)->Unit(benchmark::kMillisecond)->MinTime(0.1)

#define ENGINE_ARITHMETIC_BENCHMARKS(name)                         \
  ENGINE_BENCHMARK(BM_MultiplyRelinearizeRescale, name, cpu);      \
  ENGINE_BENCHMARK(BM_MultiplyRelinearizeRescale, name, parallel); \
  ENGINE_BENCHMARK(BM_RotateWithFixedKey, name, cpu);              \
  ENGINE_BENCHMARK(BM_RotateWithFixedKey, name, parallel);         \
  ENGINE_BENCHMARK(BM_RotateWithRotationKey, name, cpu);           \
  ENGINE_BENCHMARK(BM_RotateWithRotationKey, name, parallel);      \
  ENGINE_BENCHMARK(BM_BatchRotateEight, name, cpu);                \
  ENGINE_BENCHMARK(BM_BatchRotateEight, name, parallel)

ENGINE_ARITHMETIC_BENCHMARKS(plain_iron);
ENGINE_ARITHMETIC_BENCHMARKS(multiparty);
ENGINE_ARITHMETIC_BENCHMARKS(bootstrap);

}  // namespace
}  // namespace korvan::fhe
