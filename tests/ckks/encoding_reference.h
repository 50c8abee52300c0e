#pragma once

// Reference arithmetic for the encoding and encryption tests of the core:
// random slot values, engines of the presets under test, and the integer
// value of a residue vector by balanced mixed radix (128-bit words, long
// double sums), nothing shared with the library beyond reading limbs.

#include <algorithm>
#include <complex>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "fhe/ckks/ckks_engine_core.h"
#include "fhe/ckks/config_builders.h"
#include "fhe/math/polynomial_base.h"

namespace korvan::fhe::testing {

using Complex = std::complex<double>;

inline std::vector<double> random_reals(int count, double bound, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> value(-bound, bound);
  std::vector<double> out(static_cast<std::size_t>(count));
  for (double& x : out) x = value(rng);
  return out;
}

inline std::vector<Complex> random_complexes(int count, double bound, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> value(-bound, bound);
  std::vector<Complex> out(static_cast<std::size_t>(count));
  for (Complex& x : out) x = {value(rng), value(rng)};
  return out;
}

template <class A, class B>
double worst_error(const std::vector<A>& got, const std::vector<B>& want) {
  double worst = 0;
  for (std::size_t i = 0; i < want.size(); ++i) worst = std::max(worst, std::abs(Complex(got[i]) - Complex(want[i])));
  return worst;
}

// The presets the Python module reaches, small where a size can be chosen.
// The power-of-two-modulus preset is reached only by configurations built
// directly; its smallest ring is bronze.
enum class Preset { kIron, kBronze, kIronSparse, kBootstrap, kBootstrapSparse, kMultiparty, kPowerOfTwo };

inline CKKSConfig preset_config(Preset preset) {
  switch (preset) {
    case Preset::kIron:
      return config_from_tier("iron", false);
    case Preset::kBronze:
      return CKKSConfig{};
    case Preset::kIronSparse: {
      CKKSConfig config = config_from_tier("iron", false);
      config.log_slot_count = 5;
      return config;
    }
    case Preset::kBootstrap:
      return bootstrap_config();
    case Preset::kBootstrapSparse:
      return bootstrap_config_for_slots(64);
    case Preset::kMultiparty:
      return multiparty_config_for_max_level(1);
    case Preset::kPowerOfTwo:
      return config_from_tier("bronze", true);
  }
  return CKKSConfig{};
}

inline const char* preset_name(Preset preset) {
  switch (preset) {
    case Preset::kIron:
      return "iron";
    case Preset::kBronze:
      return "bronze";
    case Preset::kIronSparse:
      return "iron, 32 slots";
    case Preset::kBootstrap:
      return "bootstrap";
    case Preset::kBootstrapSparse:
      return "bootstrap, 64 slots";
    case Preset::kMultiparty:
      return "multiparty";
    case Preset::kPowerOfTwo:
      return "power-of-two modulus";
  }
  return "";
}

// One engine core per preset and mode, built on first use and kept for the
// test binary ("parallel" with three workers).
inline CKKSEngineCore& shared_core(Preset preset, bool parallel) {
  static std::map<std::pair<Preset, bool>, std::unique_ptr<CKKSEngineCore>> cores;
  auto& core = cores[{preset, parallel}];
  if (core == nullptr) {
    CKKSConfig config = preset_config(preset);
    if (parallel) config = config_with_mode(config, "parallel", 3, 4, 0);
    core = std::make_unique<CKKSEngineCore>(config);
  }
  return *core;
}

inline std::uint64_t mul_mod_ref(std::uint64_t a, std::uint64_t b, std::uint64_t q) {
  return static_cast<std::uint64_t>(static_cast<unsigned __int128>(a % q) * (b % q) % q);
}

inline std::uint64_t pow_mod_ref(std::uint64_t a, std::uint64_t e, std::uint64_t q) {
  std::uint64_t r = 1 % q;
  for (a %= q; e > 0; e >>= 1) {
    if (e & 1) r = mul_mod_ref(r, a, q);
    a = mul_mod_ref(a, a, q);
  }
  return r;
}

inline std::int64_t residue_ref(__int128 v, std::uint64_t q) {
  __int128 r = v % static_cast<__int128>(q);
  if (r < 0) r += q;
  return static_cast<std::int64_t>(r);
}

// The integer in (-Q/2, Q/2] with the given residues modulo the primes q:
// digits y_i in (-q_i/2, q_i/2] of the radix W_i = q_0 ... q_(i-1), so that a
// value far below Q has zero high digits and sums exactly in long double.
class BalancedRadix {
 public:
  explicit BalancedRadix(std::vector<std::uint64_t> primes) : q(std::move(primes)) {
    const std::size_t l = q.size();
    weights.assign(l, std::vector<std::uint64_t>(l, 0));
    inverses.assign(l, 0);
    for (std::size_t i = 0; i < l; ++i) {
      std::uint64_t w = 1 % q[i];
      for (std::size_t j = 0; j < l; ++j) {
        weights[i][j] = w;  // W_j mod q_i
        if (j < i) w = mul_mod_ref(w, q[j], q[i]);
      }
      inverses[i] = pow_mod_ref(weights[i][i], q[i] - 2, q[i]);
    }
  }

  // residues[i] may be any word congruent to the value (lazy forms included).
  long double value(const std::vector<std::int64_t>& residues) const {
    std::vector<std::int64_t> digits(q.size());
    long double sum = 0, weight = 1;
    for (std::size_t i = 0; i < q.size(); ++i) {
      __int128 partial = 0;
      for (std::size_t j = 0; j < i; ++j) partial += static_cast<__int128>(digits[j]) * weights[i][j];
      const std::int64_t r = residue_ref(static_cast<__int128>(residues[i]) - partial, q[i]);
      auto y = static_cast<std::int64_t>(mul_mod_ref(static_cast<std::uint64_t>(r), inverses[i], q[i]));
      if (static_cast<std::uint64_t>(y) > q[i] / 2) y -= static_cast<std::int64_t>(q[i]);
      digits[i] = y;
      sum += static_cast<long double>(y) * weight;
      weight *= static_cast<long double>(q[i]);
    }
    return sum;
  }

 private:
  std::vector<std::uint64_t> q;
  std::vector<std::vector<std::uint64_t>> weights;
  std::vector<std::uint64_t> inverses;
};

// The integer coefficients j = 0, stride, 2*stride, ... of a polynomial's
// first `count` limbs at `index`.
inline std::vector<long double> coefficient_values(const CKKSEngineCore& core,
                                                   const PolynomialBaseInterface<long>& poly, int index, int count,
                                                   int stride = 1) {
  const std::uint64_t* q = core.get_tables().get_moduli(index, false);
  const BalancedRadix radix(std::vector<std::uint64_t>(q, q + count));
  const int n = poly.get_coefficient_count();
  std::vector<long double> out;
  std::vector<std::int64_t> residues(static_cast<std::size_t>(count));
  for (int j = 0; j < n; j += stride) {
    for (int i = 0; i < count; ++i) residues[static_cast<std::size_t>(i)] = poly.get_limb(i)[j];
    out.push_back(radix.value(residues));
  }
  return out;
}

}  // namespace korvan::fhe::testing
