// The power-of-two-modulus preset (preset 9, bronze tier: N = 2^14, levels 7
// to 0) through the engine's public operations, level by level, against
// plain complex arithmetic on the encrypted values. Every level holds a
// power-of-two factor or reaches one in its NTT or wide index, so each
// operation meets the 2^e limb, the borrowed primes and the wide index.

#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fhe/ckks/config_builders.h"
#include "fhe/data/conjugation_key.h"
#include "fhe/data/fixed_rotation_key.h"
#include "fhe/data/public_key.h"
#include "fhe/data/relinearization_key.h"
#include "fhe/data/rotation_key.h"
#include "fhe/engine/ckks_engine.h"
#include "tests/engine/encrypted_values.h"

namespace korvan::fhe {
namespace {

using namespace testing;

// The scale is 2^40 as in preset 6, so the ordinary presets' bounds apply:
// fresh encryptions within kSlotTolerance, and 1e-6 after products, key
// switches and rescales (each adds about 1e-10 per slot). A wrong residue of
// the 2^e limb or a key switch that overflows its primes is off by far more.
constexpr double kTolerance = 1e-6;

// 16 slots keep the 16 x 16 matrix products and the sums small; the key
// switching and rescaling paths do not depend on the slot count.
CKKSConfig preset_config(EngineMode mode) {
  CKKSConfig config = config_from_tier("bronze", true);
  config.log_slot_count = 4;
  config.mode = mode;
  config.thread_count = mode == EngineMode::kParallel ? 2 : 0;
  return config;
}

// Keys are slow to make: one set, shared by both modes. The secret key lives
// on the top level, which the preset's extra level keeps above the default
// key level of the others; a second secret key lives on the key level.
struct PresetKeys {
  std::shared_ptr<SecretKey> secret;
  std::unique_ptr<SecretKey> secret_at_key_level;
  std::unique_ptr<PublicKey> public_key;
  std::unique_ptr<RelinearizationKey> relinearization;
  std::unique_ptr<ConjugationKey> conjugation;
  // Deltas 1, 2, 4 and 8: every rotation of 16 slots by chains.
  std::unique_ptr<RotationKey> rotation;
};

const PresetKeys& preset_keys() {
  static const PresetKeys keys = [] {
    CKKSEngine engine(preset_config(EngineMode::kCpu));
    const int level = engine.get_default_key_level();
    PresetKeys made;
    made.secret.reset(engine.create_secret_key(engine.get_max_level()));
    made.secret_at_key_level.reset(engine.create_secret_key(level));
    made.public_key.reset(engine.create_public_key(made.secret.get(), level));
    made.relinearization.reset(engine.create_relinearization_key(made.secret.get(), level));
    made.conjugation.reset(engine.create_conjugation_key(made.secret.get(), level));
    std::vector<FixedRotationKey*> fixed;
    for (const int delta : {1, 2, 4, 8})
      fixed.push_back(engine.create_fixed_rotation_key(made.secret.get(), delta, level));
    made.rotation = std::make_unique<RotationKey>(std::move(fixed), level);
    return made;
  }();
  return keys;
}

// y[r] = sum over s of A[r * n + s] x[s].
Values matrix_product(const std::vector<double>& a, const Values& x, int n) {
  Values y(x.size());
  for (int r = 0; r < n; ++r) {
    for (int s = 0; s < n; ++s) y[r] += a[static_cast<std::size_t>(r * n + s)] * x[s];
  }
  return y;
}

Values every_slot(std::complex<double> value, int n) { return Values(static_cast<std::size_t>(n), value); }

class PowerOfTwoPresetTest : public EncryptedValuesTest {
 protected:
  PowerOfTwoPresetTest() : EncryptedValuesTest(preset_config(EngineMode::kCpu)) {}

  void SetUp() override {
    EncryptedValuesTest::SetUp();
    secret_key = preset_keys().secret;
  }

  FixedRotationKey* fixed_key(int k) const { return preset_keys().rotation->get_keys()[static_cast<std::size_t>(k)]; }
};

// One operation on an encrypted x (and y) at some level: the texts it
// returns, each with the plain values it must decrypt to and its level.
struct Outcome {
  std::unique_ptr<Ciphertext> text;
  Values expected;
  int level;
};
struct Operation {
  const char* name;
  int lowest_level;
  // The compound operations repeat the key switches and products above; they
  // run at the top, a middle and their lowest level only.
  bool sampled;
  std::function<std::vector<Outcome>(Ciphertext* x, Ciphertext* y, int level)> run;
};

TEST_P(PowerOfTwoPresetTest, EveryOperationMatchesPlainMathAtEveryLevel) {
  const PresetKeys& keys = preset_keys();
  ASSERT_EQ(top, 7);
  const int key_level = engine->get_default_key_level();
  ASSERT_EQ(key_level, top - 1);
  const Values a = values(1);
  const Values b = values(2);
  const std::vector<double> matrix = test_values(static_cast<std::size_t>(slots * slots), 3);
  auto one = [](Ciphertext* text, Values expected, int level) {
    std::vector<Outcome> out;
    out.push_back({std::unique_ptr<Ciphertext>(text), std::move(expected), level});
    return out;
  };
  auto many = [](std::vector<Ciphertext*> texts, const std::vector<Values>& expected, int level) {
    std::vector<Outcome> out;
    for (std::size_t i = 0; i < texts.size(); ++i)
      out.push_back({std::unique_ptr<Ciphertext>(texts[i]), expected[i], level});
    return out;
  };
  RotationKey* rotation = keys.rotation.get();
  // Key switches of a text on the extra top level run a level below it.
  auto below_top = [&](int l) { return std::min(l, key_level); };

  const Operation operations[] = {
      {"integer scalar", 0, false,
       [&](Ciphertext* x, Ciphertext*, int l) {
         return one(engine->multiply_ciphertext_and_integer_scalar(x, 3), scaled(a, 3.0), l);
       }},
      {"negative integer scalar", 0, false,
       [&](Ciphertext* x, Ciphertext*, int l) {
         return one(engine->multiply_integer_scalar_and_ciphertext(-5, x), scaled(a, -5.0), l);
       }},
      {"double scalar", 1, false,
       [&](Ciphertext* x, Ciphertext*, int l) {
         return one(engine->multiply_ciphertext_and_double_scalar(x, -0.75), scaled(a, -0.75), l - 1);
       }},
      {"product, relinearized", 1, false,
       [&](Ciphertext* x, Ciphertext* y, int l) {
         return one(engine->multiply_ciphertexts_then_relinearize(x, y, keys.relinearization.get()), times(a, b),
                    l - 1);
       }},
      {"square, relinearized", 1, false,
       [&](Ciphertext* x, Ciphertext*, int l) {
         return one(engine->square_ciphertext_then_relinearize(x, keys.relinearization.get()), times(a, a), l - 1);
       }},
      {"rotation, fixed keys", 0, false,
       [&](Ciphertext* x, Ciphertext*, int l) {
         return many({engine->rotate_ciphertext_with_fixed_rotation_key(x, fixed_key(0)),
                      engine->rotate_ciphertext_with_fixed_rotation_key(x, fixed_key(3))},
                     {rotated(a, 1, slots), rotated(a, 8, slots)}, below_top(l));
       }},
      {"rotation, rotation key", 0, false,
       [&](Ciphertext* x, Ciphertext*, int l) {
         return many({engine->rotate_ciphertext_with_rotation_key(x, rotation, 3),
                      engine->rotate_ciphertext_with_rotation_key(x, rotation, -5)},
                     {rotated(a, 3, slots), rotated(a, -5, slots)}, below_top(l));
       }},
      {"batch rotation, fixed keys", 0, false,
       [&](Ciphertext* x, Ciphertext*, int l) {
         return many(
             engine->batch_rotate_ciphertext_with_fixed_rotation_keys(x, {fixed_key(0), fixed_key(1), fixed_key(2)}),
             {rotated(a, 1, slots), rotated(a, 2, slots), rotated(a, 4, slots)}, below_top(l));
       }},
      {"hoisted rotation, rotation key", 0, false,
       [&](Ciphertext* x, Ciphertext*, int l) {
         return many(engine->batch_rotate_ciphertext_with_rotation_key(x, rotation, {1, 6, 7, 13}),
                     {rotated(a, 1, slots), rotated(a, 6, slots), rotated(a, 7, slots), rotated(a, 13, slots)},
                     below_top(l));
       }},
      {"conjugation", 0, false,
       [&](Ciphertext* x, Ciphertext*, int l) {
         return one(engine->conjugate_ciphertext(x, keys.conjugation.get()), conjugated(a), below_top(l));
       }},
      {"rescale", 1, false,
       [&](Ciphertext* x, Ciphertext*, int l) { return one(engine->rescale_ciphertext(x), a, l); }},
      {"level down, every lower level", 1, false,
       [&](Ciphertext* x, Ciphertext*, int l) {
         std::vector<Outcome> out;
         for (int target = l - 1; target >= 0; --target)
           out.push_back({std::unique_ptr<Ciphertext>(engine->level_down_ciphertext(x, target)), a, target});
         return out;
       }},
      {"rescale, then level down", 1, false,
       [&](Ciphertext* x, Ciphertext*, int l) {
         std::unique_ptr<Ciphertext> rescaled(engine->rescale_ciphertext(x));
         return one(engine->level_down_ciphertext(rescaled.get(), l - 1), a, l - 1);
       }},
      {"sum of the slots", 0, true,
       [&](Ciphertext* x, Ciphertext*, int l) {
         std::complex<double> total = 0.0;
         for (const auto& v : a) total += v;
         return one(engine->sum_ciphertext_along_axis_1(x, rotation), every_slot(total, slots), below_top(l));
       }},
      {"polynomial 0.5 - x + 2 x^2", 2, true,
       [&](Ciphertext* x, Ciphertext*, int l) {
         Values p(a.size());
         for (std::size_t i = 0; i < a.size(); ++i) p[i] = 0.5 - a[i] + 2.0 * a[i] * a[i];
         return one(engine->evaluate_polynomial_with_ciphertext_double(x, {0.5, -1.0, 2.0}, keys.relinearization.get()),
                    p, l - 2);
       }},
      {"matrix product", 1, true,
       [&](Ciphertext* x, Ciphertext*, int l) {
         return one(engine->multiply_double_matrix_and_ciphertext(matrix.data(), x, rotation),
                    matrix_product(matrix, a, slots), below_top(l) - 1);
       }},
  };

  for (int level = top; level >= 0; --level) {
    SCOPED_TRACE(::testing::Message() << "level " << level);
    // Both encryptions, at the key level too; the public key reaches no higher.
    std::unique_ptr<Ciphertext> x = encrypt(a, level);
    std::unique_ptr<Ciphertext> y(level <= key_level
                                      ? engine->encrypt_complex_double_vector(b, keys.public_key.get(), level)
                                      : encrypt(b, level).release());
    EXPECT_LT(max_error(decrypt(x.get()), a), kSlotTolerance);
    EXPECT_LT(max_error(decrypt(y.get()), b), kSlotTolerance);
    if (level <= key_level) {
      SecretKey* low = keys.secret_at_key_level.get();
      std::unique_ptr<Ciphertext> z(engine->encrypt_complex_double_vector_with_secret_key(b, low, level));
      EXPECT_LT(max_error(engine->decrypt_to_complex_double_vector(z.get(), low), b), kSlotTolerance);
    }
    for (const Operation& operation : operations) {
      if (level < operation.lowest_level) continue;
      if (operation.sampled && level != top && level != top / 2 && level != operation.lowest_level) continue;
      SCOPED_TRACE(operation.name);
      for (Outcome& outcome : operation.run(x.get(), y.get(), level)) {
        EXPECT_EQ(outcome.text->get_level(), outcome.level);
        EXPECT_LT(max_error(decrypt(outcome.text.get()), outcome.expected), kTolerance);
      }
    }
    expect_nothing_pending(*engine);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, PowerOfTwoPresetTest, ::testing::Values(EngineMode::kCpu, EngineMode::kParallel),
                         mode_name);

}  // namespace
}  // namespace korvan::fhe
