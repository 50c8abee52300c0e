/*
 * Tests the CKKS engine's slot rotations and conjugations of plaintexts, ciphertexts and single
 * units, using fixed keys, composite rotation keys, batches and bootstrap keys, in every engine
 * mode. All keys come from one lazily built SharedKeys set that every test reuses, so each
 * fixture's TearDown hands those keys to testing::leave_device. Each case compares decrypted or
 * decoded slots with rotated or conjugated copies of the plain values within kTolerance, and
 * checks level, form and unit count. Failure cases compare exception text from message_of row by
 * row. The last test requires the cpu, parallel and gpu engines to produce identical texts.
 */
#include <gtest/gtest.h>

#include <complex>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "fhe/data/bootstrap_key.h"
#include "fhe/data/conjugation_key.h"
#include "fhe/data/fixed_rotation_key.h"
#include "fhe/data/lossy_bootstrap_key.h"
#include "fhe/data/relinearization_key.h"
#include "fhe/data/rotation_key.h"
#include "fhe/engine/ckks_engine.h"
#include "tests/engine/encrypted_values.h"
#include "tests/engine/mock_data.h"
#include "tests/support/cuda_standin_fixture.h"

namespace korvan::fhe {
namespace {

using namespace testing;

// A rotation is a permutation plus one key switch per fixed key applied; a
// fresh encryption decodes within about 1e-11 and each key switch adds about
// 1e-11 at these scales. 1e-6 is far above that and far below the values, so
// a slot moved the wrong way or a missing key switch shows.
constexpr double kTolerance = 1e-6;

// Keys are slow to make; every test shares one secret key and the keys made
// for it, at the default key level of the small engine.
struct SharedKeys {
  // Shared with every fixture's secret_key, so texts encrypted in any test decrypt with it.
  std::shared_ptr<SecretKey> secret;
  std::unique_ptr<RotationKey> rotation;
  std::unique_ptr<ConjugationKey> conjugation;
  std::unique_ptr<RelinearizationKey> relinearization;
  // Single-amount keys for rotations by 1 and by 3, used directly and in fixed-key batches.
  std::unique_ptr<FixedRotationKey> by_1;
  std::unique_ptr<FixedRotationKey> by_3;
};

const SharedKeys& shared_keys() {
  // A function-local static is built once, on first call and thread-safely, so the slow key
  // generation runs a single time for the whole binary. A CPU engine makes the keys, and engines
  // of the other modes then use the same keys.
  static const SharedKeys keys = [] {
    CKKSEngine engine(small_config(EngineMode::kCpu));
    SharedKeys made;
    // The secret key is made at the maximum level so that texts at any level, including the extra
    // top level, can be encrypted and decrypted with it.
    made.secret.reset(engine.create_secret_key(engine.get_max_level()));
    // Every switching key uses the engine's default key level; the tests rely on this when they
    // expect results at top - 1.
    const int level = engine.get_default_key_level();
    made.rotation.reset(engine.create_rotation_key(made.secret.get(), level));
    made.conjugation.reset(engine.create_conjugation_key(made.secret.get(), level));
    made.relinearization.reset(engine.create_relinearization_key(made.secret.get(), level));
    made.by_1.reset(engine.create_fixed_rotation_key(made.secret.get(), 1, level));
    made.by_3.reset(engine.create_fixed_rotation_key(made.secret.get(), 3, level));
    return made;
  }();
  return keys;
}

// C++ % keeps the sign of delta, so adding slots and reducing again gives a value in [0, slots).
// With 8 slots, -16 gives 0 and so true, while -3 gives -3, then 5, then 5 and so false.
bool reduces_to_zero(int delta, int slots) { return ((delta % slots) + slots) % slots == 0; }

class RotationTest : public EncryptedValuesTest {
 protected:
  void SetUp() override {
    EncryptedValuesTest::SetUp();
    // Replaces the per-test secret key with the shared one, because every shared switching key was
    // made from it.
    secret_key = shared_keys().secret;
  }
  void TearDown() override {
    const SharedKeys& keys = shared_keys();
    // Runs after each test because the shared keys outlive every test's engine; any device state a
    // key gained in this test is dropped before the next one starts.
    testing::leave_device({keys.secret.get(), keys.rotation.get(), keys.conjugation.get(), keys.relinearization.get(),
                           keys.by_1.get(), keys.by_3.get()});
  }

  RotationKey* rotation_key() const { return shared_keys().rotation.get(); }

  // A rotation key holding only fixed keys of these deltas.
  std::unique_ptr<RotationKey> partial_rotation_key(const std::vector<int>& deltas, int level) {
    std::vector<FixedRotationKey*> keys;
    // Each delta gets its own fixed key from the fixture's secret key; the RotationKey built from
    // the vector holds exactly these keys and no others.
    for (const int delta : deltas) keys.push_back(engine->create_fixed_rotation_key(secret_key.get(), delta, level));
    return std::make_unique<RotationKey>(std::move(keys), level);
  }

  Values decode_any(Plaintext* pt) {
    // NTT-form plaintexts are converted back to coefficient form first, since decode is only
    // called on coefficient-form texts.
    if (!is_ntt_form(pt->get_flags())) return decode(pt);
    // The converted copy is a new object owned here, so the caller's plaintext stays in NTT form.
    std::unique_ptr<Plaintext> coefficients(engine->intt_plaintext(pt));
    return decode(coefficients.get());
  }
};

TEST_P(RotationTest, PlaintextsKeepTheirForm) {
  const Values v = values(1, 2);
  auto pt = encode(v, top);
  std::unique_ptr<Plaintext> ntt(engine->ntt_plaintext(pt.get()));
  // Runs the same checks for the coefficient-form and the NTT-form encoding of the same values.
  for (Plaintext* text : {pt.get(), ntt.get()}) {
    // Covers positive and negative amounts, 0, whole multiples of the slot count, and amounts
    // beyond one turn; slots + 2 must act like 2, and -(2 * slots + 5) like -5.
    for (const int delta : {1, 3, -1, 0, slots, -slots, slots + 2, -(2 * slots + 5)}) {
      SCOPED_TRACE(delta);
      std::unique_ptr<Plaintext> result(engine->rotate_plaintext(text, delta));
      // Even an amount that reduces to 0 must return a new plaintext rather than the input.
      ASSERT_NE(result.get(), text);
      EXPECT_EQ(result->get_flags(), text->get_flags());
      // Plaintext rotation needs no key switch, so the level stays at top.
      EXPECT_EQ(result->get_level(), top);
      EXPECT_LT(max_error(decode_any(result.get()), rotated(v, delta, slots)), kTolerance);
    }
    std::unique_ptr<Plaintext> conjugate(engine->conjugate_plaintext(text));
    EXPECT_EQ(conjugate->get_flags(), text->get_flags());
    EXPECT_LT(max_error(decode_any(conjugate.get()), conjugated(v)), kTolerance);
  }
  // Unit 0 holds the first slots values of v, so unit-level results are compared against that
  // prefix.
  const Values first(v.begin(), v.begin() + slots);
  std::unique_ptr<UnitPlaintext> unit(engine->rotate_unit_plaintext(pt->get_unit(0), -2));
  EXPECT_LT(max_error(decode(unit.get()), rotated(first, -2, slots)), kTolerance);
  std::unique_ptr<UnitPlaintext> unit_conjugate(engine->conjugate_unit_plaintext(pt->get_unit(0)));
  EXPECT_LT(max_error(decode(unit_conjugate.get()), conjugated(first)), kTolerance);
  // All plaintext work must be finished by this point, with no queued engine operations left
  // behind.
  expect_nothing_pending(*engine);
}

// Key switches leave coefficient-form results, one level lower when the
// text sits on the extra top level, whose keys are made one level lower.
TEST_P(RotationTest, FixedKeysAndConjugation) {
  const Values v = values(2, 2);
  auto ct = encrypt(v, top);
  // The rotations below take the NTT-form copy, while the level-1 input stays in coefficient form,
  // so both input forms are covered.
  std::unique_ptr<Ciphertext> ntt(engine->ntt_ciphertext(ct.get()));
  auto low = encrypt(v, 1);
  const SharedKeys& keys = shared_keys();

  std::unique_ptr<Ciphertext> by_3(engine->rotate_ciphertext_with_fixed_rotation_key(ntt.get(), keys.by_3.get()));
  std::unique_ptr<Ciphertext> low_by_3(engine->rotate_ciphertext_with_fixed_rotation_key(low.get(), keys.by_3.get()));
  std::unique_ptr<Ciphertext> conjugate(engine->conjugate_ciphertext(ntt.get(), keys.conjugation.get()));
  std::unique_ptr<Ciphertext> low_conjugate(engine->conjugate_ciphertext(low.get(), keys.conjugation.get()));
  // Every key-switched result must sit at top - 1 in coefficient form with two polynomials,
  // whichever of the two inputs it came from.
  for (Ciphertext* result : {by_3.get(), low_by_3.get(), conjugate.get(), low_conjugate.get()}) {
    EXPECT_EQ(result->get_level(), top - 1);
    EXPECT_FALSE(is_ntt_form(result->get_flags()));
    EXPECT_EQ(result->get_unit_count(), 2);
  }
  // The key switch must not change the scale, so the rotated text keeps the scale of a fresh
  // encryption.
  EXPECT_EQ(by_3->get_scale(), low->get_scale());
  EXPECT_LT(max_error(decrypt(by_3.get()), rotated(v, 3, slots)), kTolerance);
  EXPECT_LT(max_error(decrypt(low_by_3.get()), rotated(v, 3, slots)), kTolerance);
  EXPECT_LT(max_error(decrypt(conjugate.get()), conjugated(v)), kTolerance);
  EXPECT_LT(max_error(decrypt(low_conjugate.get()), conjugated(v)), kTolerance);

  const Values first(v.begin(), v.begin() + slots);
  std::unique_ptr<UnitCiphertext> unit(
      engine->rotate_unit_ciphertext_with_fixed_rotation_key(ntt->get_unit(0), keys.by_1.get()));
  std::unique_ptr<UnitCiphertext> unit_conjugate(
      engine->conjugate_unit_ciphertext(ntt->get_unit(0), keys.conjugation.get()));
  EXPECT_LT(max_error(decrypt(unit.get()), rotated(first, 1, slots)), kTolerance);
  EXPECT_LT(max_error(decrypt(unit_conjugate.get()), conjugated(first)), kTolerance);
  expect_nothing_pending(*engine);
}

// Slot k moves to k + delta modulo the slot count; amounts that reduce to 0
// give a coefficient-form copy at the input's own level.
TEST_P(RotationTest, ChainedRotations) {
  const Values v = values(3, 2);
  auto ct = encrypt(v, top);
  std::unique_ptr<Ciphertext> ntt(engine->ntt_ciphertext(ct.get()));
  // Worked cases with 8 slots: 2 * slots + 3 reduces to 3 and -3 reduces to 5, while 0, slots and
  // -2 * slots all reduce to 0.
  for (const int delta : {1, 5, 7, -1, -3, 0, slots, -2 * slots, 2 * slots + 3}) {
    SCOPED_TRACE(delta);
    std::unique_ptr<Ciphertext> result(engine->rotate_ciphertext_with_rotation_key(ntt.get(), rotation_key(), delta));
    ASSERT_NE(result.get(), ntt.get());
    // The result's units must be new objects and may not be shared with the input.
    EXPECT_NE(result->get_unit(0), ntt->get_unit(0));
    // Only amounts that reduce to 0 skip the key switch and keep the top level; every other amount
    // costs one level.
    EXPECT_EQ(result->get_level(), reduces_to_zero(delta, slots) ? top : top - 1);
    EXPECT_FALSE(is_ntt_form(result->get_flags()));
    EXPECT_LT(max_error(decrypt(result.get()), rotated(v, delta, slots)), kTolerance);
    expect_nothing_pending(*engine);
  }
  // Modulo N/2 instead of the slot count: -1 becomes N/2 - 1 and takes every
  // fixed key, which moves the slots of a sparse packing by -1 all the same.
  const Values first(v.begin(), v.begin() + slots);
  std::unique_ptr<UnitCiphertext> unit(
      engine->rotate_unit_ciphertext_with_rotation_key(ct->get_unit(0), rotation_key(), -1, false));
  EXPECT_LT(max_error(decrypt(unit.get()), rotated(first, -1, slots)), kTolerance);
  std::unique_ptr<UnitCiphertext> unit_zero(
      engine->rotate_unit_ciphertext_with_rotation_key(ct->get_unit(0), rotation_key(), slots, true));
  EXPECT_NE(unit_zero.get(), ct->get_unit(0));
  EXPECT_EQ(unit_zero->get_level(), top);
  EXPECT_LT(max_error(decrypt(unit_zero.get()), first), kTolerance);
  // The source ciphertext must still decrypt to v, so none of the rotations wrote into their
  // input.
  EXPECT_LT(max_error(decrypt(ct.get()), v), kTolerance);
}

// Every result is its own new text, also for repeated amounts and for 0
// (which come back converted, one level lower from the extra top level).
TEST_P(RotationTest, BatchRotations) {
  const Values v = values(4, 2);
  auto ct = encrypt(v, top);
  // Includes a repeated 3, a 0 and slots, which reduces to 0, to check that none of these share or
  // skip a result.
  const std::vector<int> deltas = {3, 5, 0, 3, -1, slots, 6};
  const std::vector<Ciphertext*> raw =
      engine->batch_rotate_ciphertext_with_rotation_key(ct.get(), rotation_key(), deltas);
  // The engine returns raw pointers owned by the caller; wrapping them at once frees every result
  // even if an assertion below returns early.
  std::vector<std::unique_ptr<Ciphertext>> results(raw.begin(), raw.end());
  ASSERT_EQ(results.size(), deltas.size());
  // Starts with the input and its units, so a result that aliases the input, or aliases another
  // result, fails the insertion.
  std::set<const void*> seen = {ct.get(), ct->get_unit(0), ct->get_unit(1)};
  for (std::size_t i = 0; i < deltas.size(); ++i) {
    SCOPED_TRACE(deltas[i]);
    EXPECT_TRUE(seen.insert(results[i].get()).second);
    for (UnitCiphertext* unit : results[i]->get_units()) EXPECT_TRUE(seen.insert(unit).second);
    EXPECT_EQ(results[i]->get_unit_count(), 2);
    // Unlike single rotations, the batch gives top - 1 even for 0 and slots, so every entry goes
    // through the same conversion.
    EXPECT_EQ(results[i]->get_level(), top - 1);
    EXPECT_LT(max_error(decrypt(results[i].get()), rotated(v, deltas[i], slots)), kTolerance);
  }
  expect_nothing_pending(*engine);

  const Values first(v.begin(), v.begin() + slots);
  const std::vector<int> unit_deltas = {3, 3, 0, 0, 7};
  const std::vector<UnitCiphertext*> raw_units =
      engine->batch_rotate_unit_ciphertext_with_rotation_key(ct->get_unit(0), rotation_key(), unit_deltas);
  std::vector<std::unique_ptr<UnitCiphertext>> units(raw_units.begin(), raw_units.end());
  for (std::size_t i = 0; i < unit_deltas.size(); ++i) {
    // Unit results are added to the same set, so they must also differ from every earlier result
    // and unit.
    EXPECT_TRUE(seen.insert(units[i].get()).second);
    EXPECT_EQ(units[i]->get_level(), top - 1);
    EXPECT_LT(max_error(decrypt(units[i].get()), rotated(first, unit_deltas[i], slots)), kTolerance);
  }

  // Fixed keys of different amounts, one result per key in key order.
  const SharedKeys& keys = shared_keys();
  const std::vector<Ciphertext*> raw_fixed = engine->batch_rotate_ciphertext_with_fixed_rotation_keys(
      ct.get(), {keys.by_3.get(), keys.by_1.get(), keys.by_3.get()});
  std::vector<std::unique_ptr<Ciphertext>> fixed(raw_fixed.begin(), raw_fixed.end());
  ASSERT_EQ(fixed.size(), 3u);
  // The amount each key in the list above rotates by, in the same order.
  const int amounts[] = {3, 1, 3};
  for (std::size_t i = 0; i < fixed.size(); ++i) {
    EXPECT_TRUE(seen.insert(fixed[i].get()).second);
    EXPECT_EQ(fixed[i]->get_level(), top - 1);
    EXPECT_LT(max_error(decrypt(fixed[i].get()), rotated(v, amounts[i], slots)), kTolerance);
  }
  expect_nothing_pending(*engine);
}

// A rotation key whose fixed keys do not add up to the amount cannot make
// the rotation: the operation fails under its label before any work instead
// of handing back the input or a text rotated by something else.
TEST_P(RotationTest, RefusesRotationKeysThatMissTheAmount) {
  const Values v = values(5);
  auto ct = encrypt(v, 1);
  const int level = engine->get_default_key_level();
  // With keys {1, 4}, 1, 4 and 5 can be built, but 2 cannot, and neither can 7.
  auto gapped = partial_rotation_key({1, 4}, level);
  // With keys {1, 3}, the row below expects a rotation by 3 to be refused even though a key for 3
  // exists. This fits an amount being split into powers of two, where 3 needs the keys for 1 and
  // 2.
  auto overlapping = partial_rotation_key({1, 3}, level);
  // A rotation key with no fixed keys can only perform rotations that reduce to 0.
  auto empty = std::make_unique<RotationKey>(std::vector<FixedRotationKey*>{}, level);

  // This rotation by 5 succeeds, so refusals below come from the amount and not from the key as a
  // whole.
  std::unique_ptr<Ciphertext> by_5(engine->rotate_ciphertext_with_rotation_key(ct.get(), gapped.get(), 5));
  EXPECT_LT(max_error(decrypt(by_5.get()), rotated(v, 5, slots)), kTolerance);
  std::unique_ptr<Ciphertext> by_0(engine->rotate_ciphertext_with_rotation_key(ct.get(), empty.get(), 0));
  EXPECT_LT(max_error(decrypt(by_0.get()), v), kTolerance);
  const std::vector<Ciphertext*> raw =
      engine->batch_rotate_ciphertext_with_rotation_key(ct.get(), gapped.get(), {5, 1, 4});
  std::vector<std::unique_ptr<Ciphertext>> batch(raw.begin(), raw.end());
  EXPECT_LT(max_error(decrypt(batch[0].get()), rotated(v, 5, slots)), kTolerance);

  struct Row {
    std::function<void()> run;
    std::string message;
  };
  // Each row deletes any result it gets, so a call that wrongly succeeds does not leak.
  const Row rows[] = {
      {[&] { delete engine->rotate_ciphertext_with_rotation_key(ct.get(), gapped.get(), 2); },
       "Rotate Ciphertext With Rotation Key: the input rotation key cannot rotate by 2."},
      {[&] { delete engine->rotate_ciphertext_with_rotation_key(ct.get(), gapped.get(), -1); },
       "Rotate Ciphertext With Rotation Key: the input rotation key cannot rotate by 7."},
      {[&] { delete engine->rotate_ciphertext_with_rotation_key(ct.get(), overlapping.get(), 3); },
       "Rotate Ciphertext With Rotation Key: the input rotation key cannot rotate by 3."},
      {[&] { delete engine->rotate_unit_ciphertext_with_rotation_key(ct->get_unit(0), empty.get(), 1, true); },
       "Rotate Unit Ciphertext With Rotation Key: the input rotation key cannot rotate by 1."},
      {[&] {
         // The 5 could be built, but the 2 cannot; the whole batch is refused and names the
         // failing amount.
         for (Ciphertext* r : engine->batch_rotate_ciphertext_with_rotation_key(ct.get(), gapped.get(), {5, 2}))
           delete r;
       },
       "Batch Rotate Ciphertext With Rotation Key: the input rotation key cannot rotate by 2."},
      {[&] {
         for (Ciphertext* r : engine->batch_rotate_ciphertext_with_rotation_key(ct.get(), overlapping.get(), {3}))
           delete r;
       },
       "Batch Rotate Ciphertext With Rotation Key: the input rotation key cannot rotate by 3."},
      {[&] {
         // 0 needs no key, so the failure is reported for 6, the first amount in the list that the
         // empty key cannot build.
         for (UnitCiphertext* r :
              engine->batch_rotate_unit_ciphertext_with_rotation_key(ct->get_unit(0), empty.get(), {0, 6}))
           delete r;
       },
       "Batch Rotate Unit Ciphertext With Rotation Key: the input rotation key cannot rotate by 6."},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(message_of(row.run), row.message);
    // A refusal must leave no queued work behind, which is what makes the failure happen before
    // any work.
    expect_nothing_pending(*engine);
  }
  // After all the failed calls, the input ciphertext is still intact.
  EXPECT_LT(max_error(decrypt(ct.get()), v), kTolerance);
}

TEST_P(RotationTest, CheckMessages) {
  auto ct = encrypt(values(6), top);
  auto level_one = encrypt(values(6), 1);
  // A product made without relinearization is used here as the input that every two-polynomial
  // check rejects.
  std::unique_ptr<Ciphertext> product(engine->multiply_ciphertexts(ct.get(), ct.get()));
  // Keys at level 0 are below level_one, so they trigger the level checks.
  std::unique_ptr<FixedRotationKey> low_fixed(engine->create_fixed_rotation_key(secret_key.get(), 1, 0));
  std::unique_ptr<ConjugationKey> low_conjugation(engine->create_conjugation_key(secret_key.get(), 0));
  auto low_rotation = partial_rotation_key({1, 2, 4}, 0);
  // A mock key that the engine does not accept as its own.
  std::unique_ptr<FixedRotationKey> foreign(mock_fixed_rotation_key(1, 1, 1));
  const SharedKeys& keys = shared_keys();

  struct Row {
    std::function<void()> run;
    std::string message;
  };
  const Row rows[] = {
      {[&] { delete engine->rotate_ciphertext_with_fixed_rotation_key(product.get(), keys.by_1.get()); },
       "Rotate Ciphertext With Fixed Rotation Key: the input ciphertext should have 2 polynomials."},
      {[&] { delete engine->rotate_ciphertext_with_rotation_key(product.get(), rotation_key(), 1); },
       "Rotate Ciphertext With Rotation Key: the input ciphertext should have 2 polynomials."},
      {[&] { delete engine->conjugate_unit_ciphertext(product->get_unit(0), keys.conjugation.get()); },
       "Conjugate Unit Ciphertext: the input unit ciphertext should have 2 polynomials."},
      {[&] {
         for (Ciphertext* r :
              engine->batch_rotate_ciphertext_with_fixed_rotation_keys(product.get(), {keys.by_1.get()}))
           delete r;
       },
       "Batch Rotate Ciphertext With Fixed Rotation Keys: the input ciphertext should have 2 polynomials."},
      {[&] { delete engine->rotate_ciphertext_with_fixed_rotation_key(ct.get(), foreign.get()); },
       "Rotate Ciphertext With Fixed Rotation Key: the input fixed rotation key is not compatible with this engine."},
      {[&] { delete engine->rotate_ciphertext_with_fixed_rotation_key(level_one.get(), low_fixed.get()); },
       "Rotate Ciphertext With Fixed Rotation Key: the level of the input ciphertext is greater than that of the "
       "input fixed rotation key."},
      {[&] {
         delete engine->rotate_unit_ciphertext_with_rotation_key(level_one->get_unit(0), low_rotation.get(), 1, true);
       },
       "Rotate Unit Ciphertext With Rotation Key: the level of the input unit ciphertext is greater than that of the "
       "input rotation key."},
      {[&] { delete engine->conjugate_ciphertext(level_one.get(), low_conjugation.get()); },
       "Conjugate Ciphertext: the level of the input ciphertext is greater than that of the input conjugation key."},
      {[&] {
         // The first key passes the level check and the second fails; the message names the
         // position of the failing key.
         for (Ciphertext* r : engine->batch_rotate_ciphertext_with_fixed_rotation_keys(
                  level_one.get(), {keys.by_1.get(), low_fixed.get()}))
           delete r;
       },
       "Batch Rotate Ciphertext With Fixed Rotation Keys: the level of the input ciphertext is greater than that of "
       "the second input fixed rotation key."},
      {[&] {
         // An empty key vector or delta vector is rejected rather than returning an empty result.
         for (Ciphertext* r : engine->batch_rotate_ciphertext_with_fixed_rotation_keys(ct.get(), {})) delete r;
       },
       "Batch Rotate Ciphertext With Fixed Rotation Keys: the input fixed rotation key vector is empty."},
      {[&] {
         for (Ciphertext* r : engine->batch_rotate_ciphertext_with_rotation_key(ct.get(), rotation_key(), {})) delete r;
       },
       "Batch Rotate Ciphertext With Rotation Key: the input delta vector is empty."},
      {[&] {
         for (UnitCiphertext* r :
              engine->batch_rotate_unit_ciphertext_with_rotation_key(ct->get_unit(0), rotation_key(), {}))
           delete r;
       },
       "Batch Rotate Unit Ciphertext With Rotation Key: the input delta vector is empty."},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(message_of(row.run), row.message);
    expect_nothing_pending(*engine);
  }
}

// The rotation contexts of bootstrap keys; their rotations are exercised
// with bootstrapping.
TEST_P(RotationTest, BootstrapKeyContexts) {
  std::unique_ptr<BootstrapKey> bootstrap_key(mock_bootstrap_key<BootstrapKey>());
  std::unique_ptr<LossyBootstrapKey> lossy_key(mock_bootstrap_key<LossyBootstrapKey>());
  // The mock keys hold a rotation context for delta 1, and the lookup must return that exact
  // stored entry.
  EXPECT_EQ(engine->find_rotation_context_in_bootstrap_key("Label", bootstrap_key.get(), 1),
            bootstrap_key->get_rotation_keys().at(1));
  EXPECT_EQ(engine->find_rotation_context_in_lossy_bootstrap_key_forward("Label", lossy_key.get(), 1),
            lossy_key->get_rotation_keys().at(1));
  // The label passed in becomes the prefix of the message, and a delta with no context is an
  // error.
  EXPECT_EQ(
      message_of([&] { engine->find_rotation_context_in_bootstrap_key_forward("Label", bootstrap_key.get(), 3); }),
      "Label: the bootstrap key does not contain a rotation context for delta 3.");
  EXPECT_EQ(message_of([&] { engine->find_rotation_context_in_lossy_bootstrap_key("Label", lossy_key.get(), 0); }),
            "Label: the lossy bootstrap key does not contain a rotation context for delta 0.");

  const Values v = values(7);
  auto ct = encrypt(v, 1);
  // slots reduces to 0, so the call returns a new copy of the input with the same values.
  std::unique_ptr<Ciphertext> copy(engine->rotate_ciphertext_with_bootstrap_key(ct.get(), bootstrap_key.get(), slots));
  EXPECT_NE(copy.get(), ct.get());
  EXPECT_LT(max_error(decrypt(copy.get()), v), kTolerance);
  // -2 is reported as 6 with 8 slots, so the amount is reduced before the context lookup fails.
  EXPECT_EQ(
      message_of([&] { delete engine->rotate_ciphertext_with_lossy_bootstrap_key(ct.get(), lossy_key.get(), -2); }),
      "Rotate Ciphertext with Lossy Bootstrap Key: the lossy bootstrap key does not contain a rotation context "
      "for delta 6.");
  expect_nothing_pending(*engine);
}

// Runs every RotationTest case once per mode given by every_mode, naming each run with mode_name.
INSTANTIATE_TEST_SUITE_P(Modes, RotationTest, testing::every_mode(), mode_name);

// The same inputs give the same words in "cpu", "parallel" and "gpu" mode
// (on the stand-in, its kernels emulated).
class RotationModesTest : public testing::CudaStandinTest {
 protected:
  void TearDown() override {
    // Releases the shared keys before the base fixture's TearDown runs.
    const SharedKeys& keys = shared_keys();
    testing::leave_device({keys.secret.get(), keys.rotation.get(), keys.conjugation.get(), keys.relinearization.get(),
                           keys.by_1.get(), keys.by_3.get()});
    CudaStandinTest::TearDown();
  }
};

TEST_F(RotationModesTest, ModesAgreeWordForWord) {
  const SharedKeys& keys = shared_keys();
  CKKSEngine cpu(small_config(EngineMode::kCpu));
  CKKSEngine parallel(small_config(EngineMode::kParallel));
  auto gpu = std::make_unique<CKKSEngine>(small_config(EngineMode::kGpu));
  const Values a = test_complex_values(16, 31);
  const Values b = test_complex_values(16, 32);
  // Both inputs are encrypted once by the cpu engine, at levels 2 and 1, and are then fed to all
  // three engines; the sum therefore mixes levels.
  std::unique_ptr<Ciphertext> ca(cpu.encrypt_complex_double_vector_with_secret_key(a, keys.secret.get(), 2));
  std::unique_ptr<Ciphertext> cb(cpu.encrypt_complex_double_vector_with_secret_key(b, keys.secret.get(), 1));

  using Run = std::function<std::vector<Ciphertext*>(CKKSEngine&)>;
  // Each run returns its results as a vector, so single operations and the batch are compared the
  // same way.
  const std::pair<const char*, Run> runs[] = {
      {"sum", [&](CKKSEngine& e) { return std::vector<Ciphertext*>{e.add_ciphertexts(ca.get(), cb.get())}; }},
      {"difference with a constant",
       [&](CKKSEngine& e) { return std::vector<Ciphertext*>{e.subtract_double_scalar_by_ciphertext(0.25, ca.get())}; }},
      {"product",
       [&](CKKSEngine& e) {
         return std::vector<Ciphertext*>{
             e.multiply_ciphertexts_then_relinearize(ca.get(), cb.get(), keys.relinearization.get())};
       }},
      {"vector product",
       [&](CKKSEngine& e) {
         return std::vector<Ciphertext*>{e.multiply_ciphertext_and_complex_double_vector(ca.get(), b)};
       }},
      {"rotation",
       [&](CKKSEngine& e) {
         return std::vector<Ciphertext*>{e.rotate_ciphertext_with_rotation_key(ca.get(), keys.rotation.get(), 5)};
       }},
      {"conjugation",
       [&](CKKSEngine& e) {
         return std::vector<Ciphertext*>{e.conjugate_ciphertext(cb.get(), keys.conjugation.get())};
       }},
      {"batch",
       [&](CKKSEngine& e) {
         return e.batch_rotate_ciphertext_with_rotation_key(ca.get(), keys.rotation.get(), {1, 6, 0});
       }},
  };
  for (const auto& [name, run] : runs) {
    SCOPED_TRACE(name);
    // The same run goes to each engine in turn, with identical inputs and shared keys.
    const std::vector<Ciphertext*> raw_cpu = run(cpu);
    const std::vector<Ciphertext*> raw_parallel = run(parallel);
    const std::vector<Ciphertext*> raw_gpu = run(*gpu);
    std::vector<std::unique_ptr<Ciphertext>> from_cpu(raw_cpu.begin(), raw_cpu.end());
    std::vector<std::unique_ptr<Ciphertext>> from_parallel(raw_parallel.begin(), raw_parallel.end());
    std::vector<std::unique_ptr<Ciphertext>> from_gpu(raw_gpu.begin(), raw_gpu.end());
    ASSERT_EQ(from_cpu.size(), from_parallel.size());
    ASSERT_EQ(from_cpu.size(), from_gpu.size());
    for (std::size_t i = 0; i < from_cpu.size(); ++i) {
      ASSERT_EQ(from_cpu[i]->get_unit_count(), from_parallel[i]->get_unit_count());
      ASSERT_EQ(from_cpu[i]->get_unit_count(), from_gpu[i]->get_unit_count());
      for (int u = 0; u < from_cpu[i]->get_unit_count(); ++u) {
        // Each unit is compared exactly through same_text on the cpu engine, and not within a
        // tolerance.
        EXPECT_TRUE(same_text(cpu, *from_cpu[i]->get_unit(u), *from_parallel[i]->get_unit(u)));
        EXPECT_TRUE(same_text(cpu, *from_cpu[i]->get_unit(u), *from_gpu[i]->get_unit(u)));
      }
    }
  }
  // An empty device_fault string means the gpu engine recorded no device error during the runs.
  ASSERT_EQ(testing::device_fault(), "");
  // The inputs, uploaded by the gpu engine, go back before it does.
  ca->free_on_device();
  cb->free_on_device();
  // The gpu engine is destroyed only after the inputs it uploaded have been freed on the device.
  gpu.reset();
}

}  // namespace
}  // namespace korvan::fhe
