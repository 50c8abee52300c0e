#pragma once

// A small engine with keys and texts of its own, and for each class the
// engine reads, the operations that use such an object. Shared by the
// reader fuzz targets and the header sweep test: an object the engine read
// must either be refused by these operations' checks or be used without a
// fault.

#include <functional>
#include <memory>
#include <stdexcept>

#include "fhe/ckks/ckks_config.h"
#include "fhe/data/conjugation_key.h"
#include "fhe/data/fixed_rotation_key.h"
#include "fhe/data/key_switching_key.h"
#include "fhe/data/public_key.h"
#include "fhe/data/relinearization_key.h"
#include "fhe/data/rotation_key.h"
#include "fhe/data/secret_key.h"
#include "fhe/data/small_bootstrap_key.h"
#include "fhe/engine/ckks_engine.h"

namespace korvan::fhe::testing {

// The smallest ring the engine takes (2^13 coefficients), 4 slots and levels
// 0 and 1 (with the extra top level): the smallest containers it writes.
inline CKKSConfig reader_config() {
  CKKSConfig config;
  config.log_coeff_count = 13;
  config.log_slot_count = 2;
  config.special_prime_count = 1;
  config.max_level = 1;
  return config;
}

// The engine and what it made itself, to use read objects with.
struct Fixture {
  CKKSEngine engine{reader_config()};
  std::unique_ptr<SecretKey> secret_key{engine.create_secret_key_at_default_level()};
  std::unique_ptr<PublicKey> public_key{engine.create_public_key_at_default_level(secret_key.get())};
  std::unique_ptr<RelinearizationKey> relinearization_key{
      engine.create_relinearization_key_at_default_level(secret_key.get())};
  std::unique_ptr<RotationKey> rotation_key{engine.create_rotation_key_at_default_level(secret_key.get())};
  std::unique_ptr<Ciphertext> ciphertext{
      engine.encrypt_double_vector_at_default_level({0.5, -0.25, 1.0}, public_key.get())};
  // Read keys are level-0 keys (the seeds'): they are used on this text.
  std::unique_ptr<Ciphertext> low{engine.encrypt_double_vector({0.5, -0.25, 1.0}, public_key.get(), 0)};
};

inline Fixture& fixture() {
  static Fixture* made = new Fixture();  // lives as long as the process
  return *made;
}

// A small bootstrap key needs a bootstrap preset: preset 7 on its smallest
// ring (2^14 coefficients), otherwise as above, where the key is a few
// megabytes. Made only by the target that reads such keys.
inline CKKSConfig reader_bootstrap_config() {
  CKKSConfig config = reader_config();
  config.scheme_preset = SchemePreset{7};
  config.log_coeff_count = 14;
  return config;
}

struct BootstrapFixture {
  CKKSEngine engine{reader_bootstrap_config()};
  std::unique_ptr<SecretKey> secret_key{engine.create_secret_key_at_default_level()};
  std::unique_ptr<SmallBootstrapKey> small_key{engine.create_small_bootstrap_key(secret_key.get())};
  std::unique_ptr<Ciphertext> ciphertext{
      engine.encrypt_double_vector_with_secret_key_at_default_level({0.5, -0.25, 1.0}, secret_key.get())};
};

inline BootstrapFixture& bootstrap_fixture() {
  static BootstrapFixture* made = new BootstrapFixture();
  return *made;
}

// One use of a read object: done, or refused by the engine's checks.
inline void use(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const std::runtime_error&) {
  } catch (const std::invalid_argument&) {
  }
}

template <class T>
using Owned = std::unique_ptr<T>;

inline void use_secret_key(SecretKey* key) {
  Fixture& f = fixture();
  use([&] { Owned<PublicKey>(f.engine.create_public_key_at_default_level(key)); });
  use([&] { Owned<RelinearizationKey>(f.engine.create_relinearization_key_at_default_level(key)); });
  use([&] { Owned<FixedRotationKey>(f.engine.create_fixed_rotation_key_at_default_level(key, 1)); });
  use([&] {
    Owned<Ciphertext> text(f.engine.encrypt_double_vector_with_secret_key_at_default_level({1.0}, key));
    f.engine.decrypt_to_double_vector(text.get(), key);
  });
  use([&] { f.engine.decrypt_to_double_vector(f.ciphertext.get(), key); });
}

inline void use_public_key(PublicKey* key) {
  Fixture& f = fixture();
  use([&] {
    Owned<Ciphertext> text(f.engine.encrypt_double_vector_at_default_level({1.0}, key));
    f.engine.decrypt_to_double_vector(text.get(), f.secret_key.get());
  });
}

inline void use_relinearization_key(RelinearizationKey* key) {
  Fixture& f = fixture();
  use([&] {
    Owned<Ciphertext> product(f.engine.multiply_ciphertexts(f.ciphertext.get(), f.ciphertext.get()));
    Owned<Ciphertext> low(f.engine.level_down_ciphertext(product.get(), 0));
    Owned<Ciphertext>(f.engine.relinearize_ciphertext(product.get(), key));
    Owned<Ciphertext>(f.engine.relinearize_ciphertext(low.get(), key));
  });
}

inline void use_conjugation_key(ConjugationKey* key) {
  Fixture& f = fixture();
  use([&] { Owned<Ciphertext>(f.engine.conjugate_ciphertext(f.low.get(), key)); });
}

inline void use_fixed_rotation_key(FixedRotationKey* key) {
  Fixture& f = fixture();
  use([&] { Owned<Ciphertext>(f.engine.rotate_ciphertext_with_fixed_rotation_key(f.low.get(), key)); });
}

inline void use_rotation_key(RotationKey* key) {
  Fixture& f = fixture();
  for (const int delta : {1, 3}) {
    use([&] { Owned<Ciphertext>(f.engine.rotate_ciphertext_with_rotation_key(f.low.get(), key, delta)); });
  }
}

// The mod raise switches a level-0 text with the first key and the raised
// text with the second: each must hold the primes of its text's level.
inline void use_small_bootstrap_key(SmallBootstrapKey* key) {
  BootstrapFixture& f = bootstrap_fixture();
  use([&] { Owned<Ciphertext>(f.engine.mod_raise_with_small_bootstrap_key(f.ciphertext.get(), key)); });
}

inline void use_plaintext(Plaintext* text) {
  Fixture& f = fixture();
  use([&] { f.engine.decode_plaintext(text); });
  use([&] { Owned<Ciphertext>(f.engine.add_ciphertext_and_plaintext(f.ciphertext.get(), text)); });
  use([&] { Owned<Ciphertext>(f.engine.multiply_ciphertext_and_plaintext(f.ciphertext.get(), text)); });
  use([&] { Owned<Ciphertext>(f.engine.encrypt_plaintext(text, f.public_key.get())); });
}

inline void use_ciphertext(Ciphertext* text) {
  Fixture& f = fixture();
  use([&] { f.engine.decrypt_to_double_vector(text, f.secret_key.get()); });
  use([&] { Owned<Ciphertext>(f.engine.add_ciphertexts(text, f.ciphertext.get())); });
  use([&] {
    Owned<Ciphertext>(
        f.engine.multiply_ciphertexts_then_relinearize(text, f.ciphertext.get(), f.relinearization_key.get()));
  });
  use([&] { Owned<Ciphertext>(f.engine.multiply_ciphertext_and_double_scalar(text, 0.5)); });
  use([&] { Owned<Ciphertext>(f.engine.rotate_ciphertext_with_rotation_key(text, f.rotation_key.get(), 1)); });
}

}  // namespace korvan::fhe::testing
