#include <gtest/gtest.h>

#include <complex>
#include <functional>
#include <utility>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "fhe/ckks/config_builders.h"
#include "fhe/data/bootstrap_key.h"
#include "fhe/data/conjugation_key.h"
#include "fhe/data/linear_transform_plan.h"
#include "fhe/data/long_text.h"
#include "fhe/data/lossy_bootstrap_key.h"
#include "fhe/data/relinearization_key.h"
#include "fhe/data/rotation_key.h"
#include "fhe/data/secret_key.h"
#include "fhe/data/small_bootstrap_key.h"
#include "fhe/data/unit_ciphertext.h"
#include "fhe/engine/ckks_engine.h"
#include "tests/engine/small_engine.h"

namespace korvan::fhe {
namespace {

using namespace testing;
using Values = std::vector<std::complex<double>>;

// Bootstrapping approximates the modular reduction by a polynomial and three
// double angles: the measured error is about 5e-5 on values of magnitude at
// most 0.7; 1e-3 leaves a margin of 20 and still fails any wrong stage,
// factor or key (those give errors of the values' own size).
constexpr double kBootstrapTolerance = 1e-3;

// The bootstrap preset (N = 2^16) at 4 slots, where one stage is the only
// stage count allowed, so plans stay small; keys are made once for the whole
// binary. "parallel" with two workers: a "cpu" run takes over two minutes.
struct Fixture {
  std::unique_ptr<CKKSEngine> engine;
  std::unique_ptr<SecretKey> secret;
  std::unique_ptr<RelinearizationKey> relinearization;
  std::unique_ptr<ConjugationKey> conjugation;
  std::unique_ptr<BootstrapKey> bootstrap;
};

constexpr int kStages = 1;

Fixture& fixture() {
  static Fixture* made = [] {
    auto* f = new Fixture;
    CKKSConfig config = bootstrap_config_for_slots(4);
    config.mode = EngineMode::kParallel;
    config.thread_count = 2;
    f->engine = std::make_unique<CKKSEngine>(config);
    CKKSEngine& e = *f->engine;
    f->secret.reset(e.create_secret_key_at_default_level());
    f->relinearization.reset(e.create_relinearization_key_at_default_level(f->secret.get()));
    f->conjugation.reset(e.create_conjugation_key_at_default_level(f->secret.get()));
    f->bootstrap.reset(e.create_bootstrap_key(f->secret.get(), kStages, "medium"));
    return f;
  }();
  return *made;
}

Values small_values(int n) {
  Values values = test_complex_values(static_cast<std::size_t>(n));
  for (auto& v : values) v *= 0.5;
  return values;
}

TEST(BootstrappingTest, BootstrapKeyHoldsEveryRotationOnce) {
  Fixture& f = fixture();
  CKKSEngine& e = *f.engine;
  const auto& map = f.bootstrap->get_rotation_keys();
  EXPECT_EQ(map.count(0), 0u);
  for (const int delta : e.make_sparse_slot_rotation_deltas()) EXPECT_EQ(map.count(delta), 1u) << delta;
  const auto [cts, stc] = e.get_bootstrap_key_levels(kStages);
  ASSERT_EQ(f.bootstrap->get_slots_to_coefficients_plans().size(), 1u);
  EXPECT_EQ(f.bootstrap->get_coefficients_to_slots_plans()[0]->get_level(), cts);
  EXPECT_EQ(f.bootstrap->get_slots_to_coefficients_plans()[0]->get_level(), stc);
}

TEST(BootstrappingTest, BootstrappingWithBootstrapKeyRestoresValues) {
  Fixture& f = fixture();
  CKKSEngine& e = *f.engine;
  const Values values = small_values(e.get_slot_count());
  std::unique_ptr<Ciphertext> x(e.encrypt_complex_double_vector_with_secret_key(values, f.secret.get(), 3));
  std::unique_ptr<Ciphertext> y(
      e.bootstrap_ciphertext_with_bootstrap_key(x.get(), f.relinearization.get(), f.conjugation.get(),
                                                f.bootstrap.get()));
  // Each stage's product lands one level below its plan's: the result is one
  // below the last slots-to-coefficients plan.
  EXPECT_EQ(y->get_level(), e.get_bootstrap_key_levels(kStages).second - kStages);
  const Values got = e.decrypt_to_complex_double_vector(y.get(), f.secret.get());
  EXPECT_LT(max_error(got, values), kBootstrapTolerance);

  // The unit form on the text's only unit gives the same text: it decrypts
  // to the very same doubles.
  std::unique_ptr<UnitCiphertext> unit(e.bootstrap_unit_ciphertext_with_bootstrap_key(
      x->get_unit(0), f.relinearization.get(), f.conjugation.get(), f.bootstrap.get()));
  EXPECT_EQ(unit->get_level(), y->get_level());
  EXPECT_EQ(e.decrypt_unit_ciphertext_to_complex_double_vector(unit.get(), f.secret.get()), got);
}

TEST(BootstrappingTest, ModRaiseBootstrappingLiftsToDefaultKeyLevel) {
  Fixture& f = fixture();
  CKKSEngine& e = *f.engine;
  const Values values = small_values(2 * e.get_slot_count());
  std::unique_ptr<Ciphertext> x(e.encrypt_complex_double_vector_with_secret_key(values, f.secret.get(), 2));
  std::unique_ptr<Ciphertext> y(e.mod_raise_with_bootstrap_key(x.get(), f.bootstrap.get()));
  EXPECT_EQ(y->get_unit_count(), 2);
  EXPECT_EQ(y->get_level(), e.get_default_key_level());

  // Texts in NTT form are refused before any work.
  std::unique_ptr<Ciphertext> ntt(e.ntt_ciphertext(x.get()));
  for (const auto& [label, call] : std::vector<std::pair<std::string, std::function<void()>>>{
           {"Mod Raise With Bootstrap Key",
            [&] { delete e.mod_raise_with_bootstrap_key(ntt.get(), f.bootstrap.get()); }},
           {"Bootstrap Ciphertext With Bootstrap Key",
            [&] {
              delete e.bootstrap_ciphertext_with_bootstrap_key(ntt.get(), f.relinearization.get(),
                                                                f.conjugation.get(), f.bootstrap.get());
            }},
       }) {
    try {
      call();
      ADD_FAILURE() << label;
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()).rfind(label + ": ", 0), 0u) << error.what();
    }
  }
}

// The rotation-key transforms on a small ring with 2s + 1 levels (no
// bootstrap support is needed below the bootstrap operations): the coefficients-to-slots matrices
// are 1/56 of the inverse of the slots-to-coefficients ones, and the
// conjugate pair recombines to twice the slots, so StC(CtS(x)) = x / 28.
// Four chained rotations and products at scale 2^40 keep the error near
// 1e-9; 1e-6 still fails any misplaced diagonal (errors near 0.01).
TEST(BootstrappingTransformsTest, RotationKeyStagesInvertEachOther) {
  for (const int stages : {1, 2}) {
    CKKSEngine e(config_for_slots_and_max_level(8, 2 * stages + 1));
    std::unique_ptr<SecretKey> secret(e.create_secret_key_at_default_level());
    std::unique_ptr<RotationKey> rotation(e.create_rotation_key_at_default_level(secret.get()));
    std::unique_ptr<ConjugationKey> conjugation(e.create_conjugation_key_at_default_level(secret.get()));
    const Values values = small_values(e.get_slot_count());
    std::unique_ptr<Ciphertext> x(
        e.encrypt_complex_double_vector_with_secret_key(values, secret.get(), e.get_max_level()));
    const auto [first, second] =
        e.coefficients_to_slots_with_rotation_key(x->get_unit(0), conjugation.get(), rotation.get(), stages);
    std::unique_ptr<UnitCiphertext> a(first);
    std::unique_ptr<UnitCiphertext> b(second);
    std::unique_ptr<UnitCiphertext> y(
        e.slots_to_coefficients_with_rotation_key(a.get(), b.get(), rotation.get(), stages));
    Values want(values);
    for (auto& v : want) v /= 28.0;
    EXPECT_LT(max_error(e.decrypt_unit_ciphertext_to_complex_double_vector(y.get(), secret.get()), want), 1e-6)
        << stages;
  }
}

}  // namespace
}  // namespace korvan::fhe
