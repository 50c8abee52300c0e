#pragma once

// Slot vectors in and out of the engine core for tests of scheme operations:
// random values in [-1, 1], encryption under a secret key, decryption and
// decoding back to slots, and the largest slot error.

#include <algorithm>
#include <complex>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "fhe/ckks/ckks_engine_core.h"
#include "fhe/data/secret_key.h"
#include "fhe/data/unit_ciphertext.h"
#include "fhe/data/unit_plaintext.h"

namespace korvan::fhe::testing {

using Slots = std::vector<std::complex<double>>;

// Real parts and, unless `real`, imaginary parts uniform in [-1, 1].
inline Slots random_slots(int count, bool real, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  Slots slots(static_cast<std::size_t>(count));
  for (auto& slot : slots) slot = {value(rng), real ? 0.0 : value(rng)};
  return slots;
}

inline double max_error(const Slots& actual, const Slots& expected) {
  double error = 0;
  for (std::size_t k = 0; k < expected.size(); ++k) error = std::max(error, std::abs(actual.at(k) - expected[k]));
  return error;
}

// Real slots (every imaginary part 0) go through the real encoder.
inline std::unique_ptr<UnitPlaintext> encode(CKKSEngineCore& core, const Slots& slots, int level) {
  const bool real = std::all_of(slots.begin(), slots.end(), [](auto v) { return v.imag() == 0; });
  if (!real) return std::unique_ptr<UnitPlaintext>(core.encode_complex_vector(slots, level, false));
  std::vector<double> values;
  for (const auto& v : slots) values.push_back(v.real());
  return std::unique_ptr<UnitPlaintext>(core.encode_double_vector(values, level, false));
}

// Slot k of the result holds slot k - delta of the input.
inline Slots rotated(const Slots& slots, int delta) {
  const int n = static_cast<int>(slots.size());
  Slots out(slots.size());
  for (int k = 0; k < n; ++k) out[static_cast<std::size_t>(((k + delta) % n + n) % n)] = slots[static_cast<std::size_t>(k)];
  return out;
}

inline Slots conjugated(const Slots& slots) {
  Slots out(slots.size());
  for (std::size_t k = 0; k < slots.size(); ++k) out[k] = std::conj(slots[k]);
  return out;
}

inline std::unique_ptr<UnitCiphertext> encrypt(CKKSEngineCore& core, const Slots& slots, int level,
                                               const SecretKey* sk) {
  auto pt = encode(core, slots, level);
  std::unique_ptr<UnitCiphertext> ct(core.encrypt_with_secret_key(pt.get(), sk));
  core.flush();
  return ct;
}

inline Slots decode(CKKSEngineCore& core, const UnitPlaintext* pt) {
  if (!is_ntt_form(pt->get_flags())) return core.decode_to_complex_vector(pt);
  std::unique_ptr<UnitPlaintext> coefficients(core.intt_unit_plaintext(pt));
  core.flush();
  return core.decode_to_complex_vector(coefficients.get());
}

// Any form; three polynomials (NTT form) are decrypted with s^2.
inline Slots decrypt(CKKSEngineCore& core, const UnitCiphertext* ct, const SecretKey* sk) {
  std::unique_ptr<UnitPlaintext> pt;
  if (ct->get_polynomial_count() == 3) {
    pt.reset(core.decrypt_unrelinearized_unit_ciphertext(ct, sk));
  } else if (is_ntt_form(ct->get_flags())) {
    std::unique_ptr<UnitCiphertext> coefficients(core.intt_unit_ciphertext(ct));
    pt.reset(core.decrypt_unit_ciphertext(coefficients.get(), sk));
    core.flush();
  } else {
    pt.reset(core.decrypt_unit_ciphertext(ct, sk));
  }
  core.flush();
  return decode(core, pt.get());
}

}  // namespace korvan::fhe::testing
