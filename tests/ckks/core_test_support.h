#pragma once

// Engine cores and polynomials for the core's tests: small rings, random
// residues from a seed, and words read back as plain vectors.

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "fhe/ckks/ckks_config.h"
#include "fhe/ckks/ckks_engine_core.h"
#include "fhe/math/polynomial.h"

namespace korvan::fhe::testing {

inline CKKSConfig core_config(int preset, int log_n, EngineMode mode, int special_primes = 1, int threads = 0) {
  CKKSConfig config;
  config.scheme_preset = SchemePreset{static_cast<std::uint8_t>(preset)};
  config.log_coeff_count = log_n;
  config.special_prime_count = special_primes;
  config.mode = mode;
  config.thread_count = threads;
  return config;
}

inline std::unique_ptr<CKKSEngineCore> make_core(int preset, int log_n, EngineMode mode, int special_primes = 1,
                                                 int threads = 0) {
  return std::make_unique<CKKSEngineCore>(core_config(preset, log_n, mode, special_primes, threads));
}

// The moduli of an index as the parameters list them (a leading 2^e in the
// power-of-two-modulus mode), special primes last.
inline std::vector<std::uint64_t> moduli_of(const CKKSEngineCore& core, int index, bool extended) {
  std::vector<std::uint64_t> all = core.get_parameters().get_level_moduli(index);
  all.resize(static_cast<std::size_t>(core.get_parameters().get_prime_count(index, extended)));
  return all;
}

// Uniform words below each limb's modulus.
inline void fill_residues(Polynomial& poly, const std::vector<std::uint64_t>& moduli, std::mt19937_64& rng) {
  for (int i = 0; i < poly.get_limb_count(); ++i) {
    std::uniform_int_distribution<std::uint64_t> word(0, moduli[static_cast<std::size_t>(i)] - 1);
    long* limb = poly.get_limb(i);
    for (int j = 0; j < poly.get_coefficient_count(); ++j) limb[j] = static_cast<long>(word(rng));
  }
}

// A host polynomial at `index` with random residues of its moduli.
inline std::unique_ptr<Polynomial> random_polynomial(const CKKSEngineCore& core, int index, bool extended,
                                                     std::mt19937_64& rng) {
  const std::vector<std::uint64_t> moduli = moduli_of(core, index, extended);
  auto poly = std::make_unique<Polynomial>(static_cast<int>(moduli.size()),
                                           extended ? static_cast<std::uint16_t>(DataFlags::ExtendedBasis) : 0, index,
                                           core.get_coeff_count());
  fill_residues(*poly, moduli, rng);
  return poly;
}

inline std::vector<long> words_of(const PolynomialBaseInterface<long>& poly) {
  std::vector<long> out;
  for (int i = 0; i < poly.get_limb_count(); ++i)
    out.insert(out.end(), poly.get_limb(i), poly.get_limb(i) + poly.get_coefficient_count());
  return out;
}

inline std::vector<long> limb_of(const PolynomialBaseInterface<long>& poly, int i) {
  return {poly.get_limb(i), poly.get_limb(i) + poly.get_coefficient_count()};
}

}  // namespace korvan::fhe::testing
