/*
 * Times CKKS encode-then-encrypt with a public key, and decrypt-then-decode with the secret key,
 * for four presets each in cpu and parallel mode. The benchmark's two arguments select the preset
 * and the mode. setup_for uses them to build and cache one Setup per pair, holding the core, the
 * keys and random slot values. Each benchmark labels its run with the preset, the mode and the
 * prime count at the key level.
 */
#include <benchmark/benchmark.h>

#include <complex>
#include <map>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "fhe/ckks/ckks_engine_core.h"
#include "fhe/ckks/config_builders.h"
#include "fhe/data/public_key.h"
#include "fhe/data/secret_key.h"
#include "fhe/data/unit_ciphertext.h"
#include "fhe/data/unit_plaintext.h"

namespace korvan::fhe {
namespace {

using Complex = std::complex<double>;

// The presets the Python module reaches: tiers iron and bronze (the
// default), the bootstrap preset (ring 2^16) and the multiparty preset.
enum Preset { kIron, kBronze, kBootstrap, kMultiparty };

// kBronze, like any value not listed, gets a default-constructed CKKSConfig.
CKKSConfig preset_config(int preset) {
  switch (preset) {
    case kIron:
      return config_from_tier("iron", false);
    case kBootstrap:
      return bootstrap_config();
    case kMultiparty:
      return multiparty_config_for_max_level(4);
    default:
      return CKKSConfig{};
  }
}

// A core with keys at the default key level and complex slot values; built
// once per preset and mode ("parallel" with four workers).
struct Setup {
  // Members initialise in declaration order (core, level, sk, pk), and the initialiser list
  // depends on that order: level reads core, and pk reads sk.
  Setup(int preset, bool parallel)
      : core(parallel ? config_with_mode(preset_config(preset), "parallel", 4, 4, 0) : preset_config(preset)),
        level(core.get_parameters().get_default_key_level()),
        sk(core.create_secret_key(level)),
        pk(core.create_public_key(sk.get(), level)) {
    // Seed 1 gives every preset and run the same values. Real and imaginary parts each lie in [-1,
    // 1).
    std::mt19937_64 rng(1);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    values.resize(static_cast<std::size_t>(core.get_slot_count()));
    for (Complex& x : values) x = {value(rng), value(rng)};
    core.flush();
  }

  CKKSEngineCore core;
  int level;
  std::unique_ptr<SecretKey> sk;
  std::unique_ptr<PublicKey> pk;
  std::vector<Complex> values;
};

Setup& setup_for(const benchmark::State& state) {
  // Each Setup is held through a unique_ptr, so it never moves. An entry that is still nullptr
  // marks one not built yet.
  static std::map<std::pair<int, bool>, std::unique_ptr<Setup>> setups;
  // presets_and_modes passes 0 or 1 in range(1); any nonzero value counts as parallel.
  const std::pair<int, bool> key{static_cast<int>(state.range(0)), state.range(1) != 0};
  auto& setup = setups[key];
  if (setup == nullptr) setup = std::make_unique<Setup>(key.first, key.second);
  return *setup;
}

void label(benchmark::State& state, const Setup& setup) {
  // This array is indexed by range(0), so its order must match the Preset enum, kIron = 0 through
  // kMultiparty = 3.
  static const char* const names[] = {"iron", "bronze", "bootstrap", "multiparty"};
  // Builds a label such as "iron cpu, <count> primes", where the count is the prime count at the
  // index the key level maps to.
  state.SetLabel(
      std::string(names[state.range(0)]) + (state.range(1) != 0 ? " parallel" : " cpu") + ", " +
      std::to_string(setup.core.get_parameters().get_prime_count(setup.core.level_to_index(setup.level), false)) +
      " primes");
}

// Encode complex slot values at the key level and encrypt with the public key.
void BM_EncodeEncrypt(benchmark::State& state) {
  Setup& setup = setup_for(state);
  CKKSEngineCore& core = setup.core;
  for (auto _ : state) {
    std::unique_ptr<UnitPlaintext> pt(core.encode_complex_vector(setup.values, setup.level, false));
    std::unique_ptr<UnitCiphertext> ct(core.encrypt_with_public_key(pt.get(), setup.pk.get()));
    core.flush();
    // Keeps the ciphertext pointer live so the encryption is not optimised away.
    benchmark::DoNotOptimize(ct.get());
  }
  label(state, setup);
}

// Decrypt a fresh ciphertext and decode it to complex slot values.
void BM_DecryptDecode(benchmark::State& state) {
  Setup& setup = setup_for(state);
  CKKSEngineCore& core = setup.core;
  // One ciphertext is made before the loop, and every iteration decrypts that same ciphertext.
  std::unique_ptr<UnitPlaintext> pt(core.encode_complex_vector(setup.values, setup.level, false));
  std::unique_ptr<UnitCiphertext> ct(core.encrypt_with_public_key(pt.get(), setup.pk.get()));
  core.flush();
  for (auto _ : state) {
    std::unique_ptr<UnitPlaintext> out(core.decrypt_unit_ciphertext(ct.get(), setup.sk.get()));
    std::vector<Complex> slots = core.decode_to_complex_vector(out.get());
    benchmark::DoNotOptimize(slots.data());
  }
  label(state, setup);
}

void presets_and_modes(benchmark::internal::Benchmark* b) {
  // Registers eight argument pairs: each preset with parallel set to 0 and then 1.
  for (const int preset : {kIron, kBronze, kBootstrap, kMultiparty})
    for (const int parallel : {0, 1}) b->Args({preset, parallel});
  // ArgNames makes the runs read as, for example, BM_EncodeEncrypt/preset:1/parallel:0.
  b->ArgNames({"preset", "parallel"})->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_EncodeEncrypt)->Apply(presets_and_modes);
BENCHMARK(BM_DecryptDecode)->Apply(presets_and_modes);

}  // namespace
}  // namespace korvan::fhe
