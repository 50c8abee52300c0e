/*
 * Tests that the CKKS engine encrypts and decrypts correctly in every engine mode, and that its
 * checks refuse bad input with exact messages. Each fixture builds an engine from a test config
 * and keys at the default level. Tests encrypt through vector, buffer, unit and plaintext entry
 * points with a public or a secret key, decrypt with the secret key, and compare with max_error
 * against kTolerance. Refusals are read through message_of and matched word for word. The
 * multiparty fixture joins three parties' public key halves into one key, and each party's secret
 * key turns a ciphertext into a share that the engine then combines.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "fhe/data/public_key.h"
#include "fhe/data/secret_key.h"
#include "tests/engine/small_engine.h"

namespace korvan::fhe {
namespace {

using testing::max_error;
using testing::message_of;
using testing::test_complex_values;
using testing::test_values;

// Upper bound on max_error that every round-trip check below must stay under, shared with the
// other engine tests through the testing helpers.
constexpr double kTolerance = testing::kSlotTolerance;

// Built once per test and per mode. Members are initialized in declaration order, and each one
// depends on the one before it: slots reads engine, and public_key is derived from secret_key.
class EncryptionTest : public testing::ModeTest {
 protected:
  // The initializer list follows the declaration order. The order of the member declarations is
  // what actually counts: moving public_key above secret_key would pass an uninitialized pointer.
  EncryptionTest()
      : engine(testing::small_config(GetParam())),
        slots(engine.get_slot_count()),
        secret_key(engine.create_secret_key_at_default_level()),
        public_key(engine.create_public_key_at_default_level(secret_key.get())) {}

  CKKSEngine engine;
  // Values one unit holds (S in the comments). S + 1 values therefore spill into a second unit.
  const int slots;
  // Owned here, and handed to engine calls as a raw pointer through get().
  std::unique_ptr<SecretKey> secret_key;
  std::unique_ptr<PublicKey> public_key;
};

// Runs every TEST_P of this fixture once for each mode from every_mode, named by mode_name.
INSTANTIATE_TEST_SUITE_P(Modes, EncryptionTest, testing::every_mode(),
                         testing::mode_name);

// Every encryption of S + 1 values makes two units at the level, which every
// decryption reads back in full (2S values, the padding close to 0).
TEST_P(EncryptionTest, VectorsAndBuffersRoundTripWithEitherKey) {
  // With S + 1 values, unit 0 is filled and unit 1 holds only values[S]. Every form is therefore
  // tested across a unit boundary.
  const std::vector<double> values = test_values(static_cast<std::size_t>(slots + 1));
  const std::vector<std::complex<double>> complex_values = test_complex_values(static_cast<std::size_t>(slots + 1));
  // Length given to the buffer forms, so they see exactly the same data as the vector forms.
  const int n = slots + 1;
  SecretKey* sk = secret_key.get();
  PublicKey* pk = public_key.get();
  // One entry point under test: a name for SCOPED_TRACE, a call that encrypts at a chosen level,
  // and whether the data is complex. The flag picks the decryption path and the expected unit
  // flag.
  struct Row {
    std::string name;
    std::function<Ciphertext*(int level)> encrypt;
    bool complex;
  };
  // The lambdas capture by reference, so values, complex_values, pk, sk and n must outlive the
  // table. They do, since all live in this test body.
  const Row rows[] = {
      {"double vector, public key", [&](int l) { return engine.encrypt_double_vector(values, pk, l); }, false},
      {"double vector, secret key", [&](int l) { return engine.encrypt_double_vector_with_secret_key(values, sk, l); },
       false},
      {"complex vector, public key", [&](int l) { return engine.encrypt_complex_double_vector(complex_values, pk, l); },
       true},
      {"complex vector, secret key",
       [&](int l) { return engine.encrypt_complex_double_vector_with_secret_key(complex_values, sk, l); }, true},
      {"double buffer, public key", [&](int l) { return engine.encrypt_double_buffer(values.data(), pk, n, l); },
       false},
      {"double buffer, secret key",
       [&](int l) { return engine.encrypt_double_buffer_with_secret_key(values.data(), sk, n, l); }, false},
      {"complex buffer, public key",
       [&](int l) { return engine.encrypt_complex_double_buffer(complex_values.data(), pk, n, l); }, true},
      {"complex buffer, secret key",
       [&](int l) { return engine.encrypt_complex_double_buffer_with_secret_key(complex_values.data(), sk, n, l); },
       true},
  };
  for (const Row& row : rows) {
    // Covers both ends of the level range: the bottom level 0 and the engine's maximum level.
    for (int level : {0, engine.get_max_level()}) {
      SCOPED_TRACE(row.name + " at level " + std::to_string(level));
      // The engine returns a raw pointer; unique_ptr frees the ciphertext at the end of each
      // iteration.
      std::unique_ptr<Ciphertext> ct(row.encrypt(level));
      // ASSERT ends the whole test on a wrong unit count, so later rows are not run against a
      // malformed ciphertext.
      ASSERT_EQ(ct->get_unit_count(), 2);
      for (UnitCiphertext* unit : ct->get_units()) {
        EXPECT_EQ(unit->get_level(), level);
        // A fresh encryption has two polynomials per unit. Only a product before relinearization
        // has three, as the product test below shows.
        EXPECT_EQ(unit->get_polynomial_count(), 2);
        EXPECT_EQ(is_complex(unit->get_flags()), row.complex);
      }
      if (row.complex) {
        const std::vector<std::complex<double>> got = engine.decrypt_to_complex_double_vector(ct.get(), sk);
        ASSERT_EQ(got.size(), static_cast<std::size_t>(2 * slots));
        EXPECT_LT(max_error(got, complex_values), kTolerance);
      } else {
        const std::vector<double> got = engine.decrypt_to_double_vector(ct.get(), sk);
        ASSERT_EQ(got.size(), static_cast<std::size_t>(2 * slots));
        EXPECT_LT(max_error(got, values), kTolerance);
        // Sized for all 2S decrypted values of the two units, since decrypt_to_double_buffer
        // writes into caller memory.
        std::vector<double> buffer(static_cast<std::size_t>(2 * slots));
        engine.decrypt_to_double_buffer(ct.get(), buffer.data(), sk);
        EXPECT_LT(max_error(buffer, values), kTolerance);
      }
    }
  }
  testing::expect_nothing_pending(engine);
}

// Checks the forms that work on one unit at a time, plus the plaintext path that goes through a
// single unit.
TEST_P(EncryptionTest, UnitFormsRoundTrip) {
  const std::vector<double> values = test_values(static_cast<std::size_t>(slots));
  // Three complex values fit in one unit, so the unit encoder accepts them.
  const std::vector<std::complex<double>> complex_values = test_complex_values(3);
  std::unique_ptr<UnitCiphertext> by_pk(engine.encode_double_vector_to_unit_ciphertext(values, public_key.get(), 1));
  std::unique_ptr<UnitCiphertext> by_sk(
      engine.encode_double_vector_to_unit_ciphertext_with_secret_key_at_default_level(values, secret_key.get()));
  EXPECT_EQ(by_pk->get_level(), 1);
  // The secret-key form at the default level lands at get_max_level, so the default level here is
  // the top level.
  EXPECT_EQ(by_sk->get_level(), engine.get_max_level());
  for (UnitCiphertext* ct : {by_pk.get(), by_sk.get()}) {
    EXPECT_LT(max_error(engine.decrypt_unit_ciphertext_to_double_vector(ct, secret_key.get()), values), kTolerance);
  }
  std::unique_ptr<UnitCiphertext> complex_ct(
      engine.encode_complex_double_vector_to_unit_ciphertext_at_default_level(complex_values, public_key.get()));
  EXPECT_LT(max_error(engine.decrypt_unit_ciphertext_to_complex_double_vector(complex_ct.get(), secret_key.get()),
                      complex_values),
            kTolerance);

  // Encode at level 0, encrypt unit 0 with the public key, decrypt back to a unit plaintext and
  // decode. The level must survive every step.
  std::unique_ptr<Plaintext> pt(engine.encode_double_vector(values, 0));
  std::unique_ptr<UnitCiphertext> from_pt(engine.encrypt_unit_plaintext(pt->get_unit(0), public_key.get()));
  std::unique_ptr<UnitPlaintext> back(
      engine.decrypt_unit_ciphertext_to_unit_plaintext(from_pt.get(), secret_key.get()));
  EXPECT_EQ(back->get_level(), 0);
  EXPECT_LT(max_error(engine.decode_unit_plaintext_to_double_vector(back.get()), values), kTolerance);

  // S + 1 values do not fit in one unit, so the unit encoder must refuse. The delete frees the
  // result only if the call returns instead of refusing.
  EXPECT_EQ(message_of([&] {
              delete engine.encode_double_vector_to_unit_ciphertext(test_values(slots + 1), public_key.get(), 0);
            }),
            "Encode Double Vector To Unit Ciphertext: the given input is too long to be processed.");
}

// Plaintexts in NTT form are encrypted from their coefficient form; a
// rescaled plaintext is refused until a level down.
TEST_P(EncryptionTest, PlaintextsInEitherFormEncrypt) {
  const std::vector<double> values = test_values(static_cast<std::size_t>(slots + 1));
  // Encoded at level 2, so the plaintext can be rescaled and then lowered further down this test.
  std::unique_ptr<Plaintext> pt(engine.encode_double_vector(values, 2));
  std::unique_ptr<Plaintext> ntt(engine.ntt_plaintext(pt.get()));
  // The same checks run on the coefficient-form plaintext and on its NTT copy.
  for (Plaintext* input : {pt.get(), ntt.get()}) {
    SCOPED_TRACE(is_ntt_form(input->get_flags()) ? "NTT form" : "coefficient form");
    std::unique_ptr<Ciphertext> by_pk(engine.encrypt_plaintext(input, public_key.get()));
    std::unique_ptr<Ciphertext> by_sk(engine.encrypt_plaintext_with_secret_key(input, secret_key.get()));
    for (Ciphertext* ct : {by_pk.get(), by_sk.get()}) {
      // The output ciphertext is in coefficient form whatever form the input plaintext was in.
      EXPECT_FALSE(is_ntt_form(ct->get_flags()));
      EXPECT_LT(max_error(engine.decrypt_to_double_vector(ct, secret_key.get()), values), kTolerance);
    }
    // Unit 1 of an S + 1 value plaintext holds only values[S], so it decrypts to that single
    // value.
    std::unique_ptr<UnitCiphertext> unit(
        engine.encrypt_unit_plaintext_with_secret_key(input->get_unit(1), secret_key.get()));
    EXPECT_LT(max_error(engine.decrypt_unit_ciphertext_to_double_vector(unit.get(), secret_key.get()),
                        std::vector<double>{values[static_cast<std::size_t>(slots)]}),
              kTolerance);
  }
  // After the loop, the engine's unit and text temporaries must all have been given back.
  EXPECT_EQ(engine.get_unit_temporary_count() + engine.get_text_temporary_count(), 0u);

  // Encrypting the rescaled plaintext is refused. After level_down_plaintext it encrypts and
  // decrypts to the original values.
  std::unique_ptr<Plaintext> rescaled(engine.rescale_plaintext(pt.get()));
  EXPECT_EQ(message_of([&] { delete engine.encrypt_plaintext(rescaled.get(), public_key.get()); }),
            "Encrypt Plaintext: the input plaintext should not be rescaled.");
  std::unique_ptr<Plaintext> lowered(engine.level_down_plaintext(rescaled.get(), 1));
  std::unique_ptr<Ciphertext> ct(engine.encrypt_plaintext(lowered.get(), public_key.get()));
  EXPECT_LT(max_error(engine.decrypt_to_double_vector(ct.get(), secret_key.get()), values), kTolerance);
}

// Decryption reads every state: NTT form, rescaled (one level down) and the
// three polynomials of a product, checked against the plain product.
TEST_P(EncryptionTest, DecryptionReadsEveryStateOfACiphertext) {
  // The core exposes unit-level operations, used here to build a three-polynomial product by hand.
  CKKSEngineCore& core = engine.get_core();
  const std::vector<double> a = test_values(static_cast<std::size_t>(slots + 1), 3);
  const std::vector<double> b = test_values(static_cast<std::size_t>(slots + 1), 4);
  // Both inputs start at level 2, so each can be rescaled once and still be decrypted.
  std::unique_ptr<Ciphertext> ct_a(engine.encrypt_double_vector(a, public_key.get(), 2));
  std::unique_ptr<Ciphertext> ct_b(engine.encrypt_double_vector(b, public_key.get(), 2));

  // An NTT-form ciphertext decrypts to the same values as its coefficient-form source.
  std::unique_ptr<Ciphertext> ntt_a(engine.ntt_ciphertext(ct_a.get()));
  EXPECT_LT(max_error(engine.decrypt_to_double_vector(ntt_a.get(), secret_key.get()), a), kTolerance);

  // Rescaling ct_a at level 2 and decrypting gives a plaintext at level 1 that no longer carries
  // the rescaled flag. Decoding it still gives a.
  std::unique_ptr<Ciphertext> rescaled(engine.rescale_ciphertext(ct_a.get()));
  std::unique_ptr<Plaintext> pt(engine.decrypt_to_plaintext(rescaled.get(), secret_key.get()));
  EXPECT_EQ(pt->get_level(), 1);
  EXPECT_FALSE(is_rescaled(pt->get_flags()));
  EXPECT_LT(max_error(engine.decode_plaintext(pt.get()), a), kTolerance);

  // The product of two rescaled texts (scale about 2^80), as multiplication
  // makes it before relinearization.
  std::unique_ptr<Ciphertext> factor_a(engine.rescale_ciphertext(ntt_a.get()));
  // Both factors go through NTT and then rescale, so they are in the same state when multiplied
  // unit by unit.
  std::unique_ptr<Ciphertext> ntt_b(engine.ntt_ciphertext(ct_b.get()));
  std::unique_ptr<Ciphertext> factor_b(engine.rescale_ciphertext(ntt_b.get()));
  std::vector<UnitCiphertext*> products;
  // Multiplies unit 0 with unit 0 and unit 1 with unit 1, giving one product unit per slot range.
  for (int i = 0; i < 2; ++i) {
    products.push_back(core.multiply_unit_ciphertexts(factor_a->get_unit(i), factor_b->get_unit(i)));
  }
  // Waits for the core's multiplications to finish before the product units are wrapped and
  // decrypted.
  core.synchronize();
  Ciphertext product(products);
  // Three polynomials: the unrelinearized product state that decryption must also read.
  ASSERT_EQ(product.get_polynomial_count(), 3);
  std::vector<double> expected(a.size());
  // Expected slot values: the plain elementwise product, e.g. a[i] = 2 and b[i] = 3 give
  // expected[i] = 6.
  for (std::size_t i = 0; i < a.size(); ++i) expected[i] = a[i] * b[i];
  EXPECT_LT(max_error(engine.decrypt_to_double_vector(&product, secret_key.get()), expected), kTolerance);
  // Unit 1 holds only the last slot, so its decryption is compared with expected.back() alone.
  EXPECT_LT(max_error(engine.decrypt_unit_ciphertext_to_double_vector(product.get_unit(1), secret_key.get()),
                      std::vector<double>{expected.back()}),
            kTolerance);
  testing::expect_nothing_pending(engine);
}

// Each refusal is triggered by one bad argument, and the exact message is checked, including the
// entry point's name.
TEST_P(EncryptionTest, ChecksRefuseWithTheirMessages) {
  const std::vector<double> values = test_values(3);
  const std::vector<std::complex<double>> complex_values = test_complex_values(3);
  // Keys created at level 0 cannot reach level 1. They serve both the "provided keys" encryption
  // refusals and the decryption level refusal.
  std::unique_ptr<SecretKey> low_key(engine.create_secret_key(0));
  std::unique_ptr<PublicKey> low_public_key(engine.create_public_key(low_key.get(), 0));
  std::unique_ptr<Ciphertext> ct(engine.encrypt_double_vector(values, public_key.get(), 1));
  std::unique_ptr<Ciphertext> bottom(engine.encrypt_double_vector(values, public_key.get(), 0));
  // A level-0 unit rescaled through the core gives a ciphertext rescaled at level 0, which
  // decrypt_to_plaintext must refuse.
  std::unique_ptr<UnitCiphertext> bottom_rescaled(engine.get_core().rescale_unit_ciphertext(bottom->get_unit(0)));
  engine.get_core().synchronize();
  Ciphertext rescaled_at_zero({bottom_rescaled.release()});
  // A second engine built from a different config. Its secret key is rejected by this engine as
  // not compatible.
  CKKSEngine other(testing::small_config(GetParam(), 4));
  std::unique_ptr<SecretKey> foreign_key(other.create_secret_key(0));
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> not_finite = values;
  // One non-finite entry is enough to refuse: -inf among the doubles, and NaN in the imaginary
  // part of a complex value.
  not_finite[2] = -inf;
  std::vector<std::complex<double>> complex_not_finite = complex_values;
  complex_not_finite[0] = {0.0, nan};
  PublicKey* pk = public_key.get();
  SecretKey* sk = secret_key.get();
  struct Row {
    std::function<void()> call;
    std::string message;
  };
  // Every call deletes or discards its result, so a call that wrongly succeeds does not leak
  // before its message check fails.
  const Row rows[] = {
      {[&] { delete engine.encrypt_double_vector(values, low_public_key.get(), 1); },
       "Encrypt Double Vector: the target level cannot be reached with the provided keys."},
      {[&] { delete engine.encrypt_double_vector(values, pk, engine.get_max_level() + 1); },
       "Encrypt Double Vector: the target level cannot be reached with the current engine parameters."},
      {[&] { delete engine.encrypt_complex_double_vector_with_secret_key(complex_values, foreign_key.get(), 0); },
       "Encrypt Complex Double Vector With Secret Key: the input secret key is not compatible with this engine."},
      {[&] { delete engine.encrypt_double_buffer_with_secret_key(values.data(), low_key.get(), 3, 1); },
       "Encrypt Double Buffer With Secret Key: the target level cannot be reached with the provided keys."},
      {[&] { delete engine.encrypt_double_buffer(values.data(), pk, -1, 0); },
       "Encrypt Double Buffer: the given input length is negative."},
      {[&] { delete engine.encrypt_complex_double_buffer_with_secret_key(complex_values.data(), sk, -3, 0); },
       "Encrypt Complex Double Buffer With Secret Key: the given input length is negative."},
      {[&] { engine.decrypt_to_double_vector(ct.get(), low_key.get()); },
       "Decrypt To Double Vector: the level of the input ciphertext is greater than that of the input secret key."},
      {[&] { engine.decrypt_to_double_vector(ct.get(), foreign_key.get()); },
       "Decrypt To Double Vector: the input secret key is not compatible with this engine."},
      {[&] { delete engine.decrypt_to_plaintext(&rescaled_at_zero, sk); },
       "Decrypt To Plaintext: the input ciphertext should not be rescaled at level 0."},
      {[&] { delete engine.individual_decrypt(ct.get(), sk); },
       "Individual Decrypt: the input ciphertext should be in multiparty state."},
      {[&] { engine.multiparty_decrypt_to_double_vector(ct.get(), {}); },
       "Multiparty Decrypt To Double Vector: the input ciphertext should be in multiparty state."},
  };
  // message_of runs the call and returns its refusal message, which must equal the row's text
  // exactly.
  for (const Row& row : rows) EXPECT_EQ(message_of(row.call), row.message);

  // Non-finite checks are kept in their own table, covering vector, buffer and unit encoders with
  // either key type.
  const std::pair<std::function<void()>, std::string> not_finite_rows[] = {
      {[&] { delete engine.encrypt_double_vector(not_finite, pk, 0); },
       "Encrypt Double Vector: the input contains a value that is not finite."},
      {[&] { delete engine.encrypt_complex_double_vector_with_secret_key(complex_not_finite, sk, 0); },
       "Encrypt Complex Double Vector With Secret Key: the input contains a value that is not finite."},
      {[&] { delete engine.encrypt_double_buffer(not_finite.data(), pk, 3, 0); },
       "Encrypt Double Buffer: the input contains a value that is not finite."},
      {[&] { delete engine.encode_complex_double_vector_to_unit_ciphertext(complex_not_finite, pk, 0); },
       "Encode Complex Double Vector To Unit Ciphertext: the input contains a value that is not finite."},
  };
  for (const auto& [call, message] : not_finite_rows) EXPECT_EQ(message_of(call), message);
  // The refusals above must leave nothing pending in the engine.
  testing::expect_nothing_pending(engine);
}

// Three parties share one public key; each turns the ciphertext into a
// share, and any order of all shares decrypts it.
class MultipartyDecryptionTest : public testing::ModeTest {
 protected:
  // Builds the shared public key A first, because every party's B half is derived from it and from
  // that party's own secret key. The three halves are then joined with A into one multiparty
  // public key.
  MultipartyDecryptionTest() : engine(testing::multiparty_config(GetParam())), slots(engine.get_slot_count()) {
    public_key_a.reset(engine.create_public_key_a_at_default_level());
    std::vector<PublicKeyB*> halves;
    for (int p = 0; p < 3; ++p) {
      secret_keys.emplace_back(engine.create_secret_key_at_default_level());
      public_key_bs.emplace_back(
          engine.create_public_key_b_at_default_level(secret_keys.back().get(), public_key_a.get()));
      halves.push_back(public_key_bs.back().get());
    }
    public_key.reset(engine.create_multiparty_public_key_at_default_level(halves, public_key_a.get()));
  }

  // One share per party, in the order of secret_keys. All three are needed to decrypt.
  std::vector<std::unique_ptr<DecryptedShare>> shares_of(Ciphertext* ct) {
    std::vector<std::unique_ptr<DecryptedShare>> shares;
    for (const auto& sk : secret_keys) shares.emplace_back(engine.individual_decrypt(ct, sk.get()));
    return shares;
  }

  CKKSEngine engine;
  const int slots;
  // Parallel to public_key_bs: index p holds party p's secret key and the B half made from it.
  std::vector<std::unique_ptr<SecretKey>> secret_keys;
  std::unique_ptr<PublicKeyA> public_key_a;
  std::vector<std::unique_ptr<PublicKeyB>> public_key_bs;
  std::unique_ptr<PublicKey> public_key;
};

INSTANTIATE_TEST_SUITE_P(Modes, MultipartyDecryptionTest, testing::every_mode(),
                         testing::mode_name);

// Decrypts with all three shares in two different orders, in vector, plaintext and unit forms. It
// then shows that one party's key alone does not recover the values.
TEST_P(MultipartyDecryptionTest, AllSharesInAnyOrderDecrypt) {
  const std::vector<double> values = test_values(static_cast<std::size_t>(slots + 1));
  std::unique_ptr<Ciphertext> ct(engine.encrypt_double_vector_at_default_level(values, public_key.get()));
  // A ciphertext made under the multiparty public key carries the multiparty flag. Without it
  // individual_decrypt refuses.
  ASSERT_TRUE(is_multiparty(ct->get_flags()));
  std::vector<std::unique_ptr<DecryptedShare>> shares = shares_of(ct.get());
  // Each share matches the ciphertext: two units, since S + 1 values were encrypted, and the same
  // level.
  for (const auto& share : shares) {
    ASSERT_EQ(share->get_unit_count(), 2);
    EXPECT_EQ(share->get_level(), ct->get_level());
  }
  // Order 2, 0, 1 here, then reversed to 1, 0, 2 for the plaintext form. Both must decrypt.
  std::vector<DecryptedShare*> order = {shares[2].get(), shares[0].get(), shares[1].get()};
  EXPECT_LT(max_error(engine.multiparty_decrypt_to_double_vector(ct.get(), order), values), kTolerance);
  std::reverse(order.begin(), order.end());
  std::unique_ptr<Plaintext> pt(engine.multiparty_decrypt_to_plaintext(ct.get(), order));
  EXPECT_LT(max_error(engine.decode_plaintext(pt.get()), values), kTolerance);

  // Unit forms, on the second unit.
  std::vector<UnitDecryptedShare*> unit_shares;
  std::vector<std::unique_ptr<UnitDecryptedShare>> owned;
  for (const auto& sk : secret_keys) {
    owned.emplace_back(engine.individual_decrypt_unit_ciphertext(ct->get_unit(1), sk.get()));
    // Inserting at the front lists the unit shares in reverse party order, which tests a third
    // ordering.
    unit_shares.insert(unit_shares.begin(), owned.back().get());
  }
  EXPECT_LT(max_error(engine.multiparty_decrypt_unit_ciphertext_to_double_vector(ct->get_unit(1), unit_shares),
                      std::vector<double>{values.back()}),
            kTolerance);

  // One key alone decrypts the vector forms' way (no multiparty check), but
  // the buffer forms refuse a multiparty ciphertext.
  std::vector<double> buffer(static_cast<std::size_t>(2 * slots));
  // Buffer decryption checks the multiparty flag and refuses.
  EXPECT_EQ(message_of([&] { engine.decrypt_to_double_buffer(ct.get(), buffer.data(), secret_keys[0].get()); }),
            "Decrypt To Double Buffer: the input ciphertext should not be in multiparty state.");
  // Vector decryption with party 0's key alone runs but gives values far from the input, with an
  // error above 1.0.
  EXPECT_GT(max_error(engine.decrypt_to_double_vector(ct.get(), secret_keys[0].get()), values), 1.0);
  testing::expect_nothing_pending(engine);
}

// A rescaled ciphertext is shared and combined one level down.
TEST_P(MultipartyDecryptionTest, RescaledCiphertextsAreSharedOneLevelDown) {
  const std::vector<double> values = test_values(5);
  // Encrypted at level 1, so the rescale moves the ciphertext down to level 0.
  std::unique_ptr<Ciphertext> ct(engine.encrypt_double_vector(values, public_key.get(), 1));
  std::unique_ptr<Ciphertext> rescaled(engine.rescale_ciphertext(ct.get()));
  std::vector<std::unique_ptr<DecryptedShare>> shares = shares_of(rescaled.get());
  // Shares of a rescaled ciphertext are taken one level down, here at level 0.
  EXPECT_EQ(shares[0]->get_level(), 0);
  std::unique_ptr<Plaintext> pt(
      engine.multiparty_decrypt_to_plaintext(rescaled.get(), {shares[1].get(), shares[2].get(), shares[0].get()}));
  EXPECT_EQ(pt->get_level(), 0);
  EXPECT_LT(max_error(engine.decode_plaintext(pt.get()), values), kTolerance);
}

// Shares that do not belong to the ciphertext are refused before the core
// adds them: too few units, another level, or an empty list.
TEST_P(MultipartyDecryptionTest, SharesOfAnotherCiphertextAreRefused) {
  // Builds shares that mismatch ct: one from a shorter ciphertext and one from a ciphertext at
  // level 0 instead of level 1.
  const std::vector<double> values = test_values(static_cast<std::size_t>(slots + 1));
  std::unique_ptr<Ciphertext> ct(engine.encrypt_double_vector(values, public_key.get(), 1));
  // Two values fill only one unit, so this share has fewer units than ct's two.
  std::unique_ptr<Ciphertext> short_ct(engine.encrypt_double_vector(test_values(2), public_key.get(), 1));
  std::unique_ptr<Ciphertext> low_ct(engine.encrypt_double_vector(values, public_key.get(), 0));
  std::vector<std::unique_ptr<DecryptedShare>> good = shares_of(ct.get());
  std::unique_ptr<DecryptedShare> short_share(engine.individual_decrypt(short_ct.get(), secret_keys[1].get()));
  std::unique_ptr<DecryptedShare> low_share(engine.individual_decrypt(low_ct.get(), secret_keys[2].get()));
  std::unique_ptr<UnitDecryptedShare> low_unit_share(
      engine.individual_decrypt_unit_ciphertext(low_ct->get_unit(0), secret_keys[2].get()));

  // The message names the failing share by its position in the list: here the second.
  EXPECT_EQ(message_of([&] {
              engine.multiparty_decrypt_to_double_vector(ct.get(), {good[0].get(), short_share.get(), good[2].get()});
            }),
            "Multiparty Decrypt To Double Vector: the second input decrypted share has fewer units than the input "
            "ciphertext.");
  // The level mismatch is found on the third share, the one taken at level 0.
  EXPECT_EQ(message_of([&] {
              delete engine.multiparty_decrypt_to_plaintext(ct.get(), {good[0].get(), good[1].get(), low_share.get()});
            }),
            "Multiparty Decrypt To Plaintext: the level of the third input decrypted share does not match that of "
            "the input ciphertext.");
  EXPECT_EQ(message_of([&] { delete engine.multiparty_decrypt_to_plaintext(ct.get(), {}); }),
            "Multiparty Decrypt To Plaintext: the input decrypted share vector is empty.");
  // The unit form checks levels too: a level-0 unit share against ct's level-1 unit.
  EXPECT_EQ(message_of([&] {
              delete engine.multiparty_decrypt_unit_ciphertext_to_unit_plaintext(ct->get_unit(0),
                                                                                 {low_unit_share.get()});
            }),
            "Multiparty Decrypt Unit Ciphertext To Unit Plaintext: the level of the input decrypted share does not "
            "match that of the input ciphertext.");
  testing::expect_nothing_pending(engine);
}

// The text checks come before the engine's multiparty support.
TEST(EncryptionCheckOrderTest, IndividualDecryptChecksTheTextFirst) {
  CKKSEngine engine(testing::small_config(EngineMode::kCpu));
  std::unique_ptr<SecretKey> sk(engine.create_secret_key(0));
  std::unique_ptr<Ciphertext> ct(engine.encrypt_double_vector_with_secret_key(test_values(2), sk.get(), 0));
  EXPECT_EQ(message_of([&] { delete engine.individual_decrypt(ct.get(), sk.get()); }),
            "Individual Decrypt: the input ciphertext should be in multiparty state.");
  EXPECT_EQ(message_of([&] { delete engine.individual_decrypt_unit_ciphertext(ct->get_unit(0), sk.get()); }),
            "Individual Decrypt Unit DecryptedShare: the input unit ciphertext should be in multiparty state.");
}

}  // namespace
}  // namespace korvan::fhe
