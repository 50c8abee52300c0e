#pragma once

// Encrypted test values for the arithmetic, multiplication and rotation tests
// of the engine: a small engine per mode with a secret key, texts made and
// read back through the engine's own encryption, and plain complex math to
// compare with.

#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
#include <cstdint>
#include <memory>
#include <vector>

#include "fhe/ckks/ckks_engine_core.h"
#include "fhe/data/public_key.h"
#include "fhe/data/secret_key.h"
#include "fhe/data/unit_ciphertext.h"
#include "fhe/data/unit_plaintext.h"
#include "fhe/engine/ckks_engine.h"
#include "fhe/math/polynomial.h"
#include "tests/engine/small_engine.h"

namespace korvan::fhe::testing {

using Values = std::vector<std::complex<double>>;

// Element-wise plain math; the shorter operand counts as zero-padded.
template <class Op>
Values zip(const Values& a, const Values& b, Op op) {
  Values out(std::max(a.size(), b.size()));
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = op(i < a.size() ? a[i] : 0.0, i < b.size() ? b[i] : 0.0);
  }
  return out;
}
inline Values plus(const Values& a, const Values& b) { return zip(a, b, std::plus<>()); }
inline Values minus(const Values& a, const Values& b) { return zip(a, b, std::minus<>()); }
inline Values times(const Values& a, const Values& b) { return zip(a, b, std::multiplies<>()); }
inline Values scaled(const Values& a, std::complex<double> c) {
  Values out(a);
  for (auto& v : out) v *= c;
  return out;
}
inline Values real_parts(const Values& a) {
  Values out(a);
  for (auto& v : out) v = v.real();
  return out;
}
inline std::vector<double> as_doubles(const Values& a) {
  std::vector<double> out;
  for (const auto& v : a) out.push_back(v.real());
  return out;
}
// Slot k of a block of `slots` values moves to (k + delta) mod slots, in every block.
inline Values rotated(const Values& a, int delta, int slots) {
  Values out(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::size_t block = i - i % static_cast<std::size_t>(slots);
    const int k = static_cast<int>(i % static_cast<std::size_t>(slots));
    out[block + static_cast<std::size_t>(((k + delta) % slots + slots) % slots)] = a[i];
  }
  return out;
}
inline Values conjugated(const Values& a) {
  Values out(a);
  for (auto& v : out) v = std::conj(v);
  return out;
}

// A text with dummy polynomials (one coefficient, one limb each) and the
// given words, for checks, which read nothing else. A foreign one claims
// another log slot count than the model's engine.
template <class T>
std::unique_ptr<T> shaped_like(const DataInterface& model, int polynomial_count, DataFlags flags, int level, int index,
                               long double scale, bool foreign = false) {
  std::vector<Polynomial*> polynomials;
  for (int i = 0; i < polynomial_count; ++i) polynomials.push_back(new Polynomial(1, 0, index, 1));
  const auto log_slot_count = static_cast<std::uint8_t>(model.get_log_slot_count() + (foreign ? 1 : 0));
  return std::make_unique<T>(std::move(polynomials), flags, model.get_scheme_preset(), log_slot_count,
                             model.get_log_coefficient_count(), model.get_special_prime_count(),
                             static_cast<std::uint16_t>(index), static_cast<std::uint8_t>(level), 1, 1, scale);
}

// One engine of the mode under test with a secret key at its max level.
class EncryptedValuesTest : public ModeTest {
 protected:
  explicit EncryptedValuesTest(CKKSConfig config = small_config(EngineMode::kCpu)) : config(config) {}

  void SetUp() override {
    config.mode = GetParam();
    config.thread_count = mode_thread_count(GetParam());
    engine = std::make_unique<CKKSEngine>(config);
    secret_key.reset(engine->create_secret_key(engine->get_max_level()));
    slots = engine->get_slot_count();
    top = engine->get_max_level();
  }

  // Random complex values in the unit square, `units` slot counts of them.
  Values values(unsigned seed, int units = 1) const {
    return test_complex_values(static_cast<std::size_t>(slots * units), seed);
  }

  std::unique_ptr<Ciphertext> encrypt(const Values& v, int level) {
    return std::unique_ptr<Ciphertext>(
        engine->encrypt_complex_double_vector_with_secret_key(v, secret_key.get(), level));
  }
  std::unique_ptr<UnitCiphertext> encrypt_unit(const Values& v, int level) {
    return std::unique_ptr<UnitCiphertext>(
        engine->encode_complex_double_vector_to_unit_ciphertext_with_secret_key(v, secret_key.get(), level));
  }
  std::unique_ptr<Plaintext> encode(const Values& v, int level) {
    return std::unique_ptr<Plaintext>(engine->encode_complex_double_vector(v, level));
  }
  std::unique_ptr<UnitPlaintext> encode_unit(const Values& v, int level) {
    return std::unique_ptr<UnitPlaintext>(engine->encode_complex_double_vector_to_unit_plaintext(v, level));
  }

  Values decrypt(Ciphertext* ct) { return engine->decrypt_to_complex_double_vector(ct, secret_key.get()); }
  Values decrypt(UnitCiphertext* ct) {
    return engine->decrypt_unit_ciphertext_to_complex_double_vector(ct, secret_key.get());
  }
  Values decode(Plaintext* pt) { return engine->decode_complex_plaintext(pt); }
  Values decode(UnitPlaintext* pt) { return engine->decode_unit_plaintext_to_complex_vector(pt); }

  CKKSConfig config;
  std::unique_ptr<CKKSEngine> engine;
  // Shared so that a suite can hand every test the key its stored keys were made for.
  std::shared_ptr<SecretKey> secret_key;
  int slots = 0;
  int top = 0;
};

// Two parties on a multiparty engine (preset 8): texts under their joint
// public key carry the multiparty state; both shares decrypt them.
class JointValuesTest : public EncryptedValuesTest {
 protected:
  JointValuesTest() : EncryptedValuesTest(multiparty_config(EngineMode::kCpu)) {}

  void SetUp() override {
    EncryptedValuesTest::SetUp();
    second_key.reset(engine->create_secret_key(top));
    std::unique_ptr<PublicKeyA> a(engine->create_public_key_a(top));
    std::unique_ptr<PublicKeyB> b1(engine->create_public_key_b(secret_key.get(), a.get(), top));
    std::unique_ptr<PublicKeyB> b2(engine->create_public_key_b(second_key.get(), a.get(), top));
    public_key.reset(engine->create_multiparty_public_key({b1.get(), b2.get()}, a.get(), top));
  }

  std::unique_ptr<Ciphertext> encrypt_jointly(const Values& v) {
    return std::unique_ptr<Ciphertext>(engine->encrypt_complex_double_vector(v, public_key.get(), top));
  }
  Values decrypt_jointly(Ciphertext* ct) {
    std::unique_ptr<DecryptedShare> s1(engine->individual_decrypt(ct, secret_key.get()));
    std::unique_ptr<DecryptedShare> s2(engine->individual_decrypt(ct, second_key.get()));
    return engine->multiparty_decrypt_to_complex_double_vector(ct, {s1.get(), s2.get()});
  }

  std::unique_ptr<SecretKey> second_key;
  std::unique_ptr<PublicKey> public_key;
};

// Equal residues word for word (modulo each prime: words may lie lazily
// below 2q) and the same words: the same text.
inline ::testing::AssertionResult same_text(CKKSEngine& engine, const UnitCiphertext& a, const UnitCiphertext& b) {
  if (a.get_backend_index() != b.get_backend_index() || a.get_polynomial_count() != b.get_polynomial_count() ||
      a.get_limb_count() != b.get_limb_count() || a.get_flags() != b.get_flags() || a.get_scale() != b.get_scale()) {
    return ::testing::AssertionFailure() << "shapes differ";
  }
  const std::uint64_t* q = engine.get_core().get_tables().get_moduli(a.get_backend_index(), false);
  for (int p = 0; p < a.get_polynomial_count(); ++p) {
    for (int l = 0; l < a.get_limb_count(); ++l) {
      const long* x = testing::limb_words(a, p, l);
      const long* y = testing::limb_words(b, p, l);
      for (int j = 0; j < a.get_coefficient_count(); ++j) {
        if (static_cast<std::uint64_t>(x[j]) % q[l] != static_cast<std::uint64_t>(y[j]) % q[l]) {
          return ::testing::AssertionFailure() << "polynomial " << p << " limb " << l << " word " << j;
        }
      }
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace korvan::fhe::testing
