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
#include "fhe/ckks/config_builders.h"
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

// The same ring up to its highest level, 2: the extra top level, whose texts
// switch keys with the keys of level 1.
inline CKKSConfig reader_top_level_config() {
  CKKSConfig config = reader_config();
  config.max_level = 2;
  return config;
}

// The engine and what it made itself, to use read objects with.
struct Fixture {
  explicit Fixture(const CKKSConfig& config = reader_config()) : engine(config) {}

  CKKSEngine engine;
  std::unique_ptr<SecretKey> secret_key{engine.create_secret_key_at_default_level()};
  std::unique_ptr<PublicKey> public_key{engine.create_public_key_at_default_level(secret_key.get())};
  std::unique_ptr<RelinearizationKey> relinearization_key{
      engine.create_relinearization_key_at_default_level(secret_key.get())};
  std::unique_ptr<RotationKey> rotation_key{engine.create_rotation_key_at_default_level(secret_key.get())};
  std::unique_ptr<FixedRotationKey> fixed_rotation_key{
      engine.create_fixed_rotation_key_at_default_level(secret_key.get(), 1)};
  std::unique_ptr<ConjugationKey> conjugation_key{engine.create_conjugation_key_at_default_level(secret_key.get())};
  std::unique_ptr<Ciphertext> ciphertext{
      engine.encrypt_double_vector_at_default_level({0.5, -0.25, 1.0}, public_key.get())};
  // Read keys are level-0 keys (the seeds'): they are used on this text.
  std::unique_ptr<Ciphertext> low{engine.encrypt_double_vector({0.5, -0.25, 1.0}, public_key.get(), 0)};
};

inline Fixture& fixture() {
  static Fixture* made = new Fixture();  // lives as long as the process
  return *made;
}

inline Fixture& top_level_fixture() {
  static Fixture* made = new Fixture(reader_top_level_config());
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

// A multiparty engine (the power-of-two-modulus preset, whose key switches
// have a layout of their own) and one party's joint keys, otherwise as above.
inline CKKSConfig reader_multiparty_config() {
  CKKSConfig config = multiparty_config_for_max_level(1);
  config.log_slot_count = 2;
  return config;
}

struct MultipartyFixture {
  CKKSEngine engine{reader_multiparty_config()};
  std::unique_ptr<SecretKey> secret_key{engine.create_secret_key_at_default_level()};
  std::unique_ptr<PublicKeyA> public_key_a{engine.create_public_key_a_at_default_level()};
  std::unique_ptr<PublicKeyB> public_key_b{
      engine.create_public_key_b_at_default_level(secret_key.get(), public_key_a.get())};
  std::unique_ptr<PublicKey> public_key{
      engine.create_multiparty_public_key_at_default_level({public_key_b.get()}, public_key_a.get())};
  std::unique_ptr<RelinearizationKey> relinearization_key{joint(
      engine.create_individual_relinearization_key_at_default_level(secret_key.get(), public_key.get()),
      &CKKSEngine::create_multiparty_relinearization_key_at_default_level)};
  std::unique_ptr<RotationKey> rotation_key{
      joint(engine.create_individual_rotation_key_at_default_level(secret_key.get(), public_key.get()),
            &CKKSEngine::create_multiparty_rotation_key_at_default_level)};
  std::unique_ptr<FixedRotationKey> fixed_rotation_key{
      joint(engine.create_individual_fixed_rotation_key_at_default_level(secret_key.get(), public_key.get(), 1),
            &CKKSEngine::create_multiparty_fixed_rotation_key_at_default_level)};
  std::unique_ptr<ConjugationKey> conjugation_key{
      joint(engine.create_individual_conjugation_key_at_default_level(secret_key.get(), public_key.get()),
            &CKKSEngine::create_multiparty_conjugation_key_at_default_level)};
  std::unique_ptr<Ciphertext> ciphertext{
      engine.encrypt_double_vector_at_default_level({0.5, -0.25, 1.0}, public_key.get())};

  std::unique_ptr<DecryptedShare> share(Ciphertext* text) {
    return std::unique_ptr<DecryptedShare>(engine.individual_decrypt(text, secret_key.get()));
  }

 private:
  // The joint key of the one party's individual key.
  template <class Key>
  Key* joint(Key* individual, Key* (CKKSEngine::*combine)(const std::vector<Key*>&)) {
    std::unique_ptr<Key> owned(individual);
    return (engine.*combine)({owned.get()});
  }
};

inline MultipartyFixture& multiparty_fixture() {
  static MultipartyFixture* made = new MultipartyFixture();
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

// Every operation that switches a ciphertext's key, with the engine's own keys.
inline void use_with_switching_keys(CKKSEngine& engine, Ciphertext* text, RelinearizationKey* relinearization_key,
                                    RotationKey* rotation_key, FixedRotationKey* fixed_rotation_key,
                                    ConjugationKey* conjugation_key) {
  use([&] { Owned<Ciphertext>(engine.relinearize_ciphertext(text, relinearization_key)); });
  use([&] {
    Owned<Ciphertext>(engine.multiply_ciphertexts_then_relinearize(text, text, relinearization_key));
  });
  use([&] { Owned<Ciphertext>(engine.square_ciphertext_then_relinearize(text, relinearization_key)); });
  use([&] { Owned<Ciphertext>(engine.rotate_ciphertext_with_fixed_rotation_key(text, fixed_rotation_key)); });
  use([&] { Owned<Ciphertext>(engine.rotate_ciphertext_with_rotation_key(text, rotation_key, 1)); });
  use([&] {
    for (Ciphertext* rotated : engine.batch_rotate_ciphertext_with_rotation_key(text, rotation_key, {0, 1, 3})) {
      Owned<Ciphertext> owned(rotated);
    }
  });
  use([&] { Owned<Ciphertext>(engine.conjugate_ciphertext(text, conjugation_key)); });
  use([&] { Owned<Ciphertext>(engine.sum_ciphertext_along_all_axes(text, rotation_key)); });
}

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

inline void use_ciphertext_in(Fixture& f, Ciphertext* text) {
  use([&] { f.engine.decrypt_to_double_vector(text, f.secret_key.get()); });
  use([&] { Owned<Ciphertext>(f.engine.add_ciphertexts(text, f.ciphertext.get())); });
  use([&] {
    Owned<Ciphertext>(
        f.engine.multiply_ciphertexts_then_relinearize(text, f.ciphertext.get(), f.relinearization_key.get()));
  });
  use([&] { Owned<Ciphertext>(f.engine.multiply_ciphertext_and_double_scalar(text, 0.5)); });
  use_with_switching_keys(f.engine, text, f.relinearization_key.get(), f.rotation_key.get(), f.fixed_rotation_key.get(),
                          f.conjugation_key.get());
}

inline void use_ciphertext(Ciphertext* text) { use_ciphertext_in(fixture(), text); }

inline void use_top_level_ciphertext(Ciphertext* text) { use_ciphertext_in(top_level_fixture(), text); }

// The mod raise switches the text's key twice, with the small bootstrap key.
inline void use_ciphertext_to_bootstrap(Ciphertext* text) {
  BootstrapFixture& f = bootstrap_fixture();
  use([&] { Owned<Ciphertext>(f.engine.mod_raise_with_small_bootstrap_key(text, f.small_key.get())); });
}

inline void use_multiparty_ciphertext(Ciphertext* text) {
  MultipartyFixture& f = multiparty_fixture();
  use([&] { f.engine.multiparty_decrypt_to_double_vector(text, {f.share(text).get()}); });
  use_with_switching_keys(f.engine, text, f.relinearization_key.get(), f.rotation_key.get(), f.fixed_rotation_key.get(),
                          f.conjugation_key.get());
}

}  // namespace korvan::fhe::testing
