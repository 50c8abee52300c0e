/*
 * Checks every multiplication entry point of the CKKS engine against plain arithmetic: text by
 * text, squares, relinearisation, and products with plaintexts, real and complex vectors and
 * buffers, real scalars and integer or imaginary integer scalars, in both long and unit forms.
 * Each row runs an operation, then checks the result's polynomial count, level, rescaled flag and
 * NTT flag (through expect_shape), its scale for long forms, and its decrypted values against the
 * helpers' plain math. Further tests mix operand levels and forms, check which constants use a
 * level, check relinearisation key levels, check that the fused relinearising forms match the two
 * separate steps, and check every refusal message. A multiparty fixture repeats the arithmetic on
 * joint texts made from two parties' keys.
 */
#include <gtest/gtest.h>

#include <complex>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "fhe/data/fixed_rotation_key.h"
#include "fhe/data/public_key.h"
#include "fhe/data/relinearization_key.h"
#include "fhe/data/rotation_key.h"
#include "fhe/engine/ckks_engine.h"
#include "tests/engine/encrypted_values.h"

namespace korvan::fhe {
namespace {

using namespace testing;

// Products of values in the unit square stay below 2; a fresh encryption
// decodes within about 1e-11, and the rescale of a product or the key switch
// of a relinearisation add about 1e-10 at these scales. 1e-6 is far above
// that noise and far below the values, so a wrong operand, level, form or
// scale shows.
constexpr double kTolerance = 1e-6;

// What a result should look like: its polynomial count (3 for an unrelinearised product), its
// level, and whether it is rescaled and in NTT form.
struct Shape {
  int polynomials;
  int level;
  bool rescaled;
  bool ntt;
};

// Uses non-fatal expectations, so a row reports all of its shape mismatches at once instead of
// stopping at the first.
void expect_shape(const TextInterface& text, const Shape& shape) {
  EXPECT_EQ(text.get_polynomial_count(), shape.polynomials);
  EXPECT_EQ(text.get_level(), shape.level);
  EXPECT_EQ(is_rescaled(text.get_flags()), shape.rescaled);
  EXPECT_EQ(is_ntt_form(text.get_flags()), shape.ntt);
}

class MultiplicationTest : public EncryptedValuesTest {
 protected:
  // Makes a key from the fixture's secret key at the given level; the caller owns it.
  std::unique_ptr<RelinearizationKey> relinearization_key(int level) {
    return std::unique_ptr<RelinearizationKey>(engine->create_relinearization_key(secret_key.get(), level));
  }
  // The scale a text has once aligned for a product at its own level.
  long double rescaled_scale(Ciphertext* ct) {
    // The temporary rescaled clone lives until the end of this full expression, so its scale is
    // read before it is freed. Long products are then expected to have the scale r * r.
    return std::unique_ptr<Ciphertext>(engine->rescale_ciphertext(ct))->get_scale();
  }
};

// Every long form on two-unit texts at the top level; products land one
// level lower outside the rescaled state, integer constants keep the level.
TEST_P(MultiplicationTest, LongFormsMatchPlainMath) {
  const Values a = values(1, 2);
  const Values b = values(2, 2);
  Values complex_vector = values(3, 2);
  // Both vectors are one entry shorter than the two-unit text, so the path for inputs shorter than
  // the text runs; n is that shorter length.
  complex_vector.pop_back();
  Values real_vector = real_parts(values(4, 2));
  real_vector.pop_back();
  const std::vector<double> doubles = as_doubles(real_vector);
  const int n = static_cast<int>(doubles.size());
  auto ca = encrypt(a, top);
  auto cb = encrypt(b, top);
  auto pb = encode(b, top);
  auto key = relinearization_key(engine->get_default_key_level());
  // A three-polynomial product, made once as the input of the "relinearize" row.
  std::unique_ptr<Ciphertext> product(engine->multiply_ciphertexts(ca.get(), cb.get()));
  const long double r = rescaled_scale(ca.get());

  // The tensor product drops one level and stays in NTT form; relinearising leaves NTT form; a
  // plaintext product stays in NTT; a real scalar does not; integer and imaginary constants keep
  // the top level.
  const Shape tensor{3, top - 1, false, true};
  const Shape relinearized{2, top - 1, false, false};
  const Shape by_plaintext{2, top - 1, false, true};
  const Shape by_real{2, top - 1, false, false};
  const Shape kept{2, top, false, false};
  struct Row {
    const char* name;
    std::function<Ciphertext*()> run;
    Values expected;
    Shape shape;
    long double scale;
  };
  // Every level-lowering row expects the scale r * r. Integer and imaginary integer rows expect
  // ca's own scale, because those constants do not change it.
  const Row rows[] = {
      {"ct * ct", [&] { return engine->multiply_ciphertexts(ca.get(), cb.get()); }, times(a, b), tensor, r * r},
      {"ct * ct, relinearized",
       [&] { return engine->multiply_ciphertexts_then_relinearize(ca.get(), cb.get(), key.get()); }, times(a, b),
       relinearized, r * r},
      {"ct^2", [&] { return engine->square_ciphertext(ca.get()); }, times(a, a), tensor, r * r},
      {"ct^2, relinearized", [&] { return engine->square_ciphertext_then_relinearize(ca.get(), key.get()); },
       times(a, a), relinearized, r * r},
      {"relinearize", [&] { return engine->relinearize_ciphertext(product.get(), key.get()); }, times(a, b),
       relinearized, r * r},
      {"ct * pt", [&] { return engine->multiply_ciphertext_and_plaintext(ca.get(), pb.get()); }, times(a, b),
       by_plaintext, r * r},
      {"pt * ct", [&] { return engine->multiply_plaintext_and_ciphertext(pb.get(), ca.get()); }, times(a, b),
       by_plaintext, r * r},
      {"ct * vector", [&] { return engine->multiply_ciphertext_and_double_vector(ca.get(), doubles); },
       times(a, real_vector), by_plaintext, r * r},
      {"vector * ct", [&] { return engine->multiply_double_vector_and_ciphertext(doubles, ca.get()); },
       times(a, real_vector), by_plaintext, r * r},
      {"ct * complex vector",
       [&] { return engine->multiply_ciphertext_and_complex_double_vector(ca.get(), complex_vector); },
       times(a, complex_vector), by_plaintext, r * r},
      {"complex vector * ct",
       [&] { return engine->multiply_complex_double_vector_and_ciphertext(complex_vector, ca.get()); },
       times(a, complex_vector), by_plaintext, r * r},
      {"ct * buffer", [&] { return engine->multiply_ciphertext_and_double_buffer(ca.get(), doubles.data(), n); },
       times(a, real_vector), by_plaintext, r * r},
      {"buffer * ct", [&] { return engine->multiply_double_buffer_and_ciphertext(doubles.data(), ca.get(), n); },
       times(a, real_vector), by_plaintext, r * r},
      {"ct * complex buffer",
       [&] { return engine->multiply_ciphertext_and_complex_double_buffer(ca.get(), complex_vector.data(), n); },
       times(a, complex_vector), by_plaintext, r * r},
      {"complex buffer * ct",
       [&] { return engine->multiply_complex_double_buffer_and_ciphertext(complex_vector.data(), ca.get(), n); },
       times(a, complex_vector), by_plaintext, r * r},
      {"ct * x", [&] { return engine->multiply_ciphertext_and_double_scalar(ca.get(), -0.75); }, scaled(a, -0.75),
       by_real, r * r},
      {"x * ct", [&] { return engine->multiply_double_scalar_and_ciphertext(1.5, ca.get()); }, scaled(a, 1.5), by_real,
       r * r},
      {"ct * -3", [&] { return engine->multiply_ciphertext_and_integer_scalar(ca.get(), -3); }, scaled(a, -3.0), kept,
       ca->get_scale()},
      {"5 * ct", [&] { return engine->multiply_integer_scalar_and_ciphertext(5, ca.get()); }, scaled(a, 5.0), kept,
       ca->get_scale()},
      {"ct * 2i", [&] { return engine->multiply_ciphertext_and_imaginary_integer_scalar(ca.get(), 2); },
       scaled(a, {0.0, 2.0}), kept, ca->get_scale()},
      {"-3i * ct", [&] { return engine->multiply_imaginary_integer_scalar_and_ciphertext(-3, ca.get()); },
       scaled(a, {0.0, -3.0}), kept, ca->get_scale()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::unique_ptr<Ciphertext> result(row.run());
    // Each operation must return a new text, so ca stays usable by the later rows.
    ASSERT_NE(result.get(), ca.get());
    EXPECT_EQ(result->get_unit_count(), 2);
    expect_shape(*result, row.shape);
    // Scales are products of exact powers and primes: equal to the last bit
    // up to the rounding of a long double product.
    EXPECT_NEAR(static_cast<double>(result->get_scale() / row.scale), 1.0, 1e-15);
    EXPECT_LT(max_error(decrypt(result.get()), row.expected), kTolerance);
    expect_nothing_pending(*engine);
  }
  // After all the rows, ca still decrypts to a, so no operation changed its operand.
  EXPECT_LT(max_error(decrypt(ca.get()), a), kTolerance);
}

// The same table on single-unit texts. There is no scale column here; the shapes are the same as
// for the long forms.
TEST_P(MultiplicationTest, UnitFormsMatchPlainMath) {
  const Values a = values(5);
  const Values b = values(6);
  const Values complex_vector = values(7);
  const Values real_vector = real_parts(values(8));
  const std::vector<double> doubles = as_doubles(real_vector);
  auto ca = encrypt_unit(a, top);
  auto cb = encrypt_unit(b, top);
  auto pb = encode_unit(b, top);
  auto key = relinearization_key(engine->get_default_key_level());
  // An unrelinearised unit product for the "relinearize" row.
  std::unique_ptr<UnitCiphertext> product(engine->multiply_unit_ciphertexts(ca.get(), cb.get()));

  const Shape tensor{3, top - 1, false, true};
  const Shape relinearized{2, top - 1, false, false};
  const Shape by_plaintext{2, top - 1, false, true};
  const Shape by_real{2, top - 1, false, false};
  const Shape kept{2, top, false, false};
  struct Row {
    const char* name;
    std::function<UnitCiphertext*()> run;
    Values expected;
    Shape shape;
  };
  const Row rows[] = {
      {"ct * ct", [&] { return engine->multiply_unit_ciphertexts(ca.get(), cb.get()); }, times(a, b), tensor},
      {"ct * ct, relinearized",
       [&] { return engine->multiply_unit_ciphertexts_then_relinearize(ca.get(), cb.get(), key.get()); }, times(a, b),
       relinearized},
      {"ct^2", [&] { return engine->square_unit_ciphertext(ca.get()); }, times(a, a), tensor},
      {"ct^2, relinearized", [&] { return engine->square_unit_ciphertext_then_relinearize(ca.get(), key.get()); },
       times(a, a), relinearized},
      {"relinearize", [&] { return engine->relinearize_unit_ciphertext(product.get(), key.get()); }, times(a, b),
       relinearized},
      {"ct * pt", [&] { return engine->multiply_unit_ciphertext_and_unit_plaintext(ca.get(), pb.get()); }, times(a, b),
       by_plaintext},
      {"pt * ct", [&] { return engine->multiply_unit_plaintext_and_unit_ciphertext(pb.get(), ca.get()); }, times(a, b),
       by_plaintext},
      {"ct * vector", [&] { return engine->multiply_unit_ciphertext_and_double_vector(ca.get(), doubles); },
       times(a, real_vector), by_plaintext},
      {"vector * ct", [&] { return engine->multiply_double_vector_and_unit_ciphertext(doubles, ca.get()); },
       times(a, real_vector), by_plaintext},
      {"ct * complex vector",
       [&] { return engine->multiply_unit_ciphertext_and_complex_double_vector(ca.get(), complex_vector); },
       times(a, complex_vector), by_plaintext},
      {"complex vector * ct",
       [&] { return engine->multiply_complex_double_vector_and_unit_ciphertext(complex_vector, ca.get()); },
       times(a, complex_vector), by_plaintext},
      {"ct * x", [&] { return engine->multiply_unit_ciphertext_and_double_scalar(ca.get(), 0.625); }, scaled(a, 0.625),
       by_real},
      {"x * ct", [&] { return engine->multiply_double_scalar_and_unit_ciphertext(-2.0, ca.get()); }, scaled(a, -2.0),
       by_real},
      {"ct * 7", [&] { return engine->multiply_unit_ciphertext_and_integer_scalar(ca.get(), 7); }, scaled(a, 7.0),
       kept},
      {"-1 * ct", [&] { return engine->multiply_integer_scalar_and_unit_ciphertext(-1, ca.get()); }, scaled(a, -1.0),
       kept},
      {"ct * -i", [&] { return engine->multiply_unit_ciphertext_and_imaginary_integer_scalar(ca.get(), -1); },
       scaled(a, {0.0, -1.0}), kept},
      {"4i * ct", [&] { return engine->multiply_imaginary_integer_scalar_and_unit_ciphertext(4, ca.get()); },
       scaled(a, {0.0, 4.0}), kept},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::unique_ptr<UnitCiphertext> result(row.run());
    ASSERT_NE(result.get(), ca.get());
    expect_shape(*result, row.shape);
    EXPECT_LT(max_error(decrypt(result.get()), row.expected), kTolerance);
    expect_nothing_pending(*engine);
  }
}

// Operands at any level, form and rescaled state: the product is a * b one
// level below the lower operand.
TEST_P(MultiplicationTest, AlignsLevelsFormsAndRescaledStates) {
  const Values a = values(9);
  const Values b = values(10);
  auto plain_a = encrypt(a, top);
  auto plain_b = encrypt(b, top);
  auto plaintext_b = encode(b, top);
  struct State {
    const char* name;
    std::function<Ciphertext*(Ciphertext*)> make;
  };
  // Five operand states: a plain copy at the top level, NTT at the top level, NTT at level 1,
  // rescaled from the top, and rescaled from level 1. The nested loops below try all 25 pairs.
  const State states[] = {
      {"top", [&](Ciphertext* c) { return engine->clone_ciphertext(c); }},
      {"top ntt", [&](Ciphertext* c) { return engine->ntt_ciphertext(c); }},
      {"level 1 ntt",
       [&](Ciphertext* c) {
         // The level-1 copy is freed when the lambda returns; only its NTT form is handed back.
         std::unique_ptr<Ciphertext> low(engine->level_down_ciphertext(c, 1));
         return engine->ntt_ciphertext(low.get());
       }},
      {"rescaled top", [&](Ciphertext* c) { return engine->rescale_ciphertext(c); }},
      {"rescaled 1",
       [&](Ciphertext* c) {
         std::unique_ptr<Ciphertext> low(engine->level_down_ciphertext(c, 1));
         return engine->rescale_ciphertext(low.get());
       }},
  };
  for (const State& first : states) {
    std::unique_ptr<Ciphertext> x(first.make(plain_a.get()));
    for (const State& second : states) {
      SCOPED_TRACE(std::string(first.name) + " and " + second.name);
      std::unique_ptr<Ciphertext> y(second.make(plain_b.get()));
      // The product lands one level below the lower operand. For example, a top-level operand
      // times a level-1 operand gives a level-0 product.
      const int level = std::min(x->get_level(), y->get_level()) - 1;
      std::unique_ptr<Ciphertext> product(engine->multiply_ciphertexts(x.get(), y.get()));
      // Whatever the operands' forms and rescaled states, the result is an unrelinearised,
      // not-rescaled, NTT-form text.
      expect_shape(*product, {3, level, false, true});
      EXPECT_LT(max_error(decrypt(product.get()), times(a, b)), kTolerance);
      expect_nothing_pending(*engine);
    }
    // A top-level plaintext times x lands one level below x, not one below the plaintext.
    std::unique_ptr<Ciphertext> by_plaintext(engine->multiply_plaintext_and_ciphertext(plaintext_b.get(), x.get()));
    expect_shape(*by_plaintext, {2, x->get_level() - 1, false, true});
    EXPECT_LT(max_error(decrypt(by_plaintext.get()), times(a, b)), kTolerance);
  }
  // A plaintext below the ciphertext, rescaled, in NTT form.
  std::unique_ptr<Plaintext> low(engine->level_down_plaintext(plaintext_b.get(), 1));
  std::unique_ptr<Plaintext> rescaled(engine->rescale_plaintext(low.get()));
  std::unique_ptr<Plaintext> ntt(engine->ntt_plaintext(rescaled.get()));
  // The plaintext came down to level 1 before rescaling, so the product with the top-level text
  // lands at level 0.
  std::unique_ptr<Ciphertext> product(engine->multiply_ciphertext_and_plaintext(plain_a.get(), ntt.get()));
  expect_shape(*product, {2, 0, false, true});
  EXPECT_LT(max_error(decrypt(product.get()), times(a, b)), kTolerance);
  // All three polynomials of an unrelinearised product take the plaintext.
  std::unique_ptr<Ciphertext> tensor(engine->multiply_ciphertexts(plain_a.get(), plain_b.get()));
  // tensor sits at top - 1, and the plaintext product takes it one level lower, which these
  // parameters expect to be level 0. All three polynomials are kept, so the result decrypts to a *
  // b * b.
  std::unique_ptr<Ciphertext> tensor_product(
      engine->multiply_ciphertext_and_plaintext(tensor.get(), plaintext_b.get()));
  expect_shape(*tensor_product, {3, 0, false, true});
  EXPECT_LT(max_error(decrypt(tensor_product.get()), times(times(a, b), b)), kTolerance);
}

TEST_P(MultiplicationTest, ConstantsKeepOrLowerTheLevel) {
  const Values a = values(11, 2);
  // The text is made at level 1, so a level-lowering constant leaves exactly level 0, and an
  // integer constant leaves level 1.
  auto ca = encrypt(a, 1);
  std::unique_ptr<Ciphertext> ntt(engine->ntt_ciphertext(ca.get()));
  auto bottom = encrypt(a, 0);

  // The integer 1 changes nothing but the form; the real 1.0 costs a level.
  std::unique_ptr<Ciphertext> one(engine->multiply_ciphertext_and_integer_scalar(ntt.get(), 1));
  // The integer 1 keeps level 1 and the exact scale, and brings the NTT input out of NTT form.
  expect_shape(*one, {2, 1, false, false});
  EXPECT_EQ(one->get_scale(), ca->get_scale());
  EXPECT_LT(max_error(decrypt(one.get()), a), kTolerance);
  std::unique_ptr<Ciphertext> real_one(engine->multiply_ciphertext_and_double_scalar(ntt.get(), 1.0));
  // The real 1.0 takes the text from level 1 to level 0 and likewise leaves NTT form.
  expect_shape(*real_one, {2, 0, false, false});
  EXPECT_LT(max_error(decrypt(real_one.get()), a), kTolerance);

  // i twice is -1, in the input's form; integers work at level 0.
  std::unique_ptr<Ciphertext> i_once(engine->multiply_ciphertext_and_imaginary_integer_scalar(ntt.get(), 1));
  std::unique_ptr<Ciphertext> i_twice(engine->multiply_ciphertext_and_imaginary_integer_scalar(i_once.get(), 1));
  // Imaginary integers keep the level, the scale and NTT form; i * i = -1, so the text decrypts to
  // -a.
  expect_shape(*i_twice, {2, 1, false, true});
  EXPECT_EQ(i_twice->get_scale(), ca->get_scale());
  EXPECT_LT(max_error(decrypt(i_twice.get()), scaled(a, -1.0)), kTolerance);
  // Integer and imaginary integer scalars are accepted at level 0, where a real scalar is refused
  // (see CheckMessages).
  std::unique_ptr<Ciphertext> low_integer(engine->multiply_ciphertext_and_integer_scalar(bottom.get(), -4));
  std::unique_ptr<Ciphertext> low_imaginary(engine->multiply_ciphertext_and_imaginary_integer_scalar(bottom.get(), 3));
  expect_shape(*low_integer, {2, 0, false, false});
  EXPECT_LT(max_error(decrypt(low_integer.get()), scaled(a, -4.0)), kTolerance);
  EXPECT_LT(max_error(decrypt(low_imaginary.get()), scaled(a, {0.0, 3.0})), kTolerance);
}

// Relinearised products multiply again; the allowance of the "Then
// Relinearize" forms lets operands lie one level above the key, whose
// product lands on the key's level.
TEST_P(MultiplicationTest, RelinearizationKeyLevels) {
  const Values a = values(12);
  // A level-1 operand with a level-0 key: the operand sits one level above the key, which the
  // fused forms allow because their product lands on the key's level.
  auto ca = encrypt(a, 1);
  auto key = relinearization_key(0);
  std::unique_ptr<Ciphertext> square(engine->square_ciphertext_then_relinearize(ca.get(), key.get()));
  expect_shape(*square, {2, 0, false, false});
  EXPECT_LT(max_error(decrypt(square.get()), times(a, a)), kTolerance);

  auto top_key = relinearization_key(engine->get_default_key_level());
  auto c2 = encrypt(a, top);
  // The same text on both sides; with the default-level key, the product lands at level 1.
  std::unique_ptr<Ciphertext> p(engine->multiply_ciphertexts_then_relinearize(c2.get(), c2.get(), top_key.get()));
  expect_shape(*p, {2, 1, false, false});
  // p (level 1) times ca (level 1) with the level-0 key gives level 0. This shows that a
  // relinearised product can be multiplied again.
  std::unique_ptr<Ciphertext> q(engine->multiply_ciphertexts_then_relinearize(p.get(), ca.get(), key.get()));
  expect_shape(*q, {2, 0, false, false});
  EXPECT_LT(max_error(decrypt(q.get()), times(times(a, a), a)), kTolerance);
}

// The "Then Relinearize" forms run the product and its key switch as one
// piece of work: the words are those of the product relinearised apart.
TEST_P(MultiplicationTest, RelinearizedFormsGiveTheWordsOfTheTwoSteps) {
  auto ca = encrypt(values(14, 2), top);
  auto cb = encrypt(values(15, 2), top);
  auto key = relinearization_key(engine->get_default_key_level());
  // Takes ownership of the raw product, relinearises it with the same key, and frees the product
  // once the result exists.
  const auto two_steps = [&](Ciphertext* product) {
    std::unique_ptr<Ciphertext> owned_product(product);
    return std::unique_ptr<Ciphertext>(engine->relinearize_ciphertext(owned_product.get(), key.get()));
  };
  // Both fused and two-step texts are built while the array is initialised, from the same ca and
  // cb.
  const std::pair<std::unique_ptr<Ciphertext>, std::unique_ptr<Ciphertext>> pairs[] = {
      {std::unique_ptr<Ciphertext>(engine->multiply_ciphertexts_then_relinearize(ca.get(), cb.get(), key.get())),
       two_steps(engine->multiply_ciphertexts(ca.get(), cb.get()))},
      {std::unique_ptr<Ciphertext>(engine->square_ciphertext_then_relinearize(ca.get(), key.get())),
       two_steps(engine->square_ciphertext(ca.get()))},
  };
  for (const auto& [fused, apart] : pairs) {
    ASSERT_EQ(fused->get_unit_count(), apart->get_unit_count());
    for (int u = 0; u < fused->get_unit_count(); ++u) {
      // Each unit is compared with same_text; << u names the unit that differs.
      EXPECT_TRUE(same_text(*engine, *fused->get_unit(u), *apart->get_unit(u))) << u;
    }
  }
}

TEST_P(MultiplicationTest, CheckMessages) {
  auto ca = encrypt(values(13), top);
  auto level_one = encrypt(values(13), 1);
  auto bottom = encrypt(values(13), 0);
  auto two_units = encrypt(values(13, 2), top);
  auto bottom_pt = encode(values(14), 0);
  // A rescaled text, which every scalar multiplication refuses.
  std::unique_ptr<Ciphertext> rescaled(engine->rescale_ciphertext(ca.get()));
  // A three-polynomial product at level 0, from level-1 operands.
  std::unique_ptr<Ciphertext> product(engine->multiply_ciphertexts(level_one.get(), level_one.get()));
  auto low_key = relinearization_key(0);
  auto key = relinearization_key(engine->get_default_key_level());
  // A two-polynomial level-0 text, which relinearize refuses as input because it expects 3
  // polynomials.
  std::unique_ptr<Ciphertext> relinearized(engine->relinearize_ciphertext(product.get(), low_key.get()));
  // A unit built by hand with 4 polynomials, which no plaintext product accepts. release() hands
  // the raw pointer to the Ciphertext constructor.
  auto four = std::make_unique<Ciphertext>(std::vector<UnitCiphertext*>{
      shaped_like<UnitCiphertext>(*ca, 4, DataFlags{0}, top, 0, ca->get_scale()).release()});
  // A unit carrying the Multiparty flag, to clash with the single-party ca.
  auto multiparty = std::make_unique<Ciphertext>(std::vector<UnitCiphertext*>{
      shaped_like<UnitCiphertext>(*ca, 2, DataFlags::Multiparty, top, 0, ca->get_scale()).release()});
  CKKSConfig other = config;
  other.log_slot_count = 2;
  // An engine with a log slot count of 2, whose relinearisation key this engine must refuse as not
  // compatible.
  CKKSEngine other_engine(other);
  std::unique_ptr<SecretKey> other_secret(other_engine.create_secret_key(other_engine.get_max_level()));
  std::unique_ptr<RelinearizationKey> foreign_key(
      other_engine.create_relinearization_key(other_secret.get(), other_engine.get_default_key_level()));
  // 2 * slots + 1 entries: longer than even a two-unit text.
  const std::vector<double> too_long(static_cast<std::size_t>(2 * slots + 1));
  const std::vector<double> infinite(3, std::numeric_limits<double>::infinity());
  const std::vector<std::complex<double>> nan_vector(3, std::numeric_limits<double>::quiet_NaN());

  struct Row {
    std::function<void()> run;
    std::string message;
  };
  // Each call is wrapped in delete, so a call that returns instead of throwing does not leak its
  // result.
  const Row rows[] = {
      {[&] { delete engine->multiply_ciphertexts(product.get(), ca.get()); },
       "Multiply Ciphertexts: the first input ciphertext should have 2 polynomials."},
      {[&] { delete engine->multiply_ciphertexts(ca.get(), multiparty.get()); },
       "Multiply Ciphertexts: the multiparty state of the input ciphertexts does not match."},
      {[&] { delete engine->multiply_ciphertexts(ca.get(), two_units.get()); },
       "Multiply Ciphertexts: the size of the input ciphertexts does not match."},
      {[&] { delete engine->multiply_ciphertexts(ca.get(), bottom.get()); },
       "Multiply Ciphertexts: the second input ciphertext should have a positive level."},
      {[&] { delete engine->square_ciphertext(bottom.get()); },
       "Square Ciphertext: the input ciphertext should have a positive level."},
      {[&] { delete engine->square_ciphertext(product.get()); },
       "Square Ciphertext: the input ciphertext should have 2 polynomials."},
      {[&] { delete engine->relinearize_ciphertext(relinearized.get(), key.get()); },
       "Relinearize Ciphertext: the input ciphertext should have 3 polynomials."},
      {[&] { delete engine->relinearize_ciphertext(product.get(), foreign_key.get()); },
       "Relinearize Ciphertext: the input relinearization key is not compatible with this engine."},
      {[&] {
         // A product of two top-level texts sits above low_key's level 0; the refusal must come
         // from relinearize, not from the product.
         std::unique_ptr<Ciphertext> high(engine->multiply_ciphertexts(ca.get(), ca.get()));
         delete engine->relinearize_ciphertext(high.get(), low_key.get());
       },
       "Relinearize Ciphertext: the level of the input ciphertext is greater than that of the input "
       "relinearization key."},
      {[&] { delete engine->multiply_ciphertexts_then_relinearize(ca.get(), ca.get(), low_key.get()); },
       "Multiply Ciphertexts Then Relinearize: the level of the input ciphertext is greater than that of the input "
       "relinearization key."},
      {[&] { delete engine->square_ciphertext_then_relinearize(product.get(), key.get()); },
       "Square Ciphertext Then Relinearize: the input ciphertext should have 2 polynomials."},
      {[&] { delete engine->multiply_ciphertext_and_plaintext(four.get(), bottom_pt.get()); },
       "Multiply Ciphertext And Plaintext: the input ciphertext should have either 2 or 3 polynomials."},
      {[&] { delete engine->multiply_plaintext_and_ciphertext(bottom_pt.get(), ca.get()); },
       "Multiply Plaintext And Ciphertext: the input plaintext should have a positive level."},
      {[&] { delete engine->multiply_ciphertext_and_double_scalar(rescaled.get(), 2.0); },
       "Multiply Ciphertext And Double Scalar: the input ciphertext should not be rescaled."},
      {[&] { delete engine->multiply_integer_scalar_and_ciphertext(3, rescaled.get()); },
       "Multiply Integer Scalar And Ciphertext: the input ciphertext should not be rescaled."},
      {[&] { delete engine->multiply_ciphertext_and_imaginary_integer_scalar(rescaled.get(), 3); },
       "Multiply Ciphertext And Imaginary Integer Scalar: the input ciphertext should not be rescaled."},
      {[&] { delete engine->multiply_double_scalar_and_ciphertext(2.0, bottom.get()); },
       "Multiply Double Scalar And Ciphertext: the input ciphertext should have a positive level."},
      {[&] { delete engine->multiply_ciphertext_and_double_vector(two_units.get(), std::vector<double>(3)); },
       "Multiply Ciphertext And Double Vector: the given input is too short to be processed."},
      {[&] { delete engine->multiply_unit_ciphertext_and_double_vector(ca->get_unit(0), too_long); },
       "Multiply Unit Ciphertext And Double Vector: the given input is too long to be processed."},
      {[&] { delete engine->multiply_ciphertext_and_double_buffer(ca.get(), too_long.data(), slots + 1); },
       "Multiply Ciphertext And Double Buffer: the given input is too long to be processed."},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(message_of(row.run), row.message);
    expect_nothing_pending(*engine);
  }

  struct ValueRow {
    std::function<void()> run;
    std::string label;
  };
  // Non-finite scalars, vectors and buffers, real or complex, all give the same suffix after their
  // operation's name.
  const ValueRow value_rows[] = {
      {[&] { delete engine->multiply_ciphertext_and_double_scalar(ca.get(), infinite[0]); },
       "Multiply Ciphertext And Double Scalar"},
      {[&] { delete engine->multiply_double_scalar_and_unit_ciphertext(nan_vector[0].real(), ca->get_unit(0)); },
       "Multiply Double Scalar And Unit Ciphertext"},
      {[&] { delete engine->multiply_ciphertext_and_double_vector(ca.get(), infinite); },
       "Multiply Ciphertext And Double Vector"},
      {[&] { delete engine->multiply_complex_double_buffer_and_ciphertext(nan_vector.data(), ca.get(), 3); },
       "Multiply Complex Double Buffer And Ciphertext"},
  };
  for (const ValueRow& row : value_rows) {
    EXPECT_EQ(message_of(row.run),
              row.label + ": the input contains a value that is not finite.");
    expect_nothing_pending(*engine);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, MultiplicationTest, testing::every_mode(),
                         mode_name);

// Two parties on the multiparty engine: joint texts, joint keys from both
// parties' shares, and operands and keys whose multiparty states must agree;
// the arithmetic is that of the ordinary engine. Keys of the multiparty ring
// are slow to make, so this runs in one mode; the modes' agreement is shown
// on the small engine.
class MultipartyArithmeticTest : public JointValuesTest {};

TEST_P(MultipartyArithmeticTest, JointTextsMatchPlainMath) {
  // Each party makes an individual key share from its own secret and the joint public key. The
  // engine then combines the two shares into one relinearisation key, and likewise a fixed
  // rotation key by 3.
  const int level = engine->get_default_key_level();
  std::unique_ptr<RelinearizationKey> r1(
      engine->create_individual_relinearization_key(secret_key.get(), public_key.get(), level));
  std::unique_ptr<RelinearizationKey> r2(
      engine->create_individual_relinearization_key(second_key.get(), public_key.get(), level));
  std::unique_ptr<RelinearizationKey> relinearization_key(
      engine->create_multiparty_relinearization_key({r1.get(), r2.get()}, level));
  std::unique_ptr<FixedRotationKey> f1(
      engine->create_individual_fixed_rotation_key(secret_key.get(), public_key.get(), 3, level));
  std::unique_ptr<FixedRotationKey> f2(
      engine->create_individual_fixed_rotation_key(second_key.get(), public_key.get(), 3, level));
  std::unique_ptr<FixedRotationKey> by_3(engine->create_multiparty_fixed_rotation_key({f1.get(), f2.get()}, level));

  const Values a = values(21, 2);
  const Values b = values(22, 2);
  // Joint encryptions must carry the Multiparty flag; the checks below rely on this.
  auto ca = encrypt_jointly(a);
  auto cb = encrypt_jointly(b);
  ASSERT_TRUE(is_multiparty(ca->get_flags()));
  std::unique_ptr<Ciphertext> sum(engine->add_ciphertexts(ca.get(), cb.get()));
  std::unique_ptr<Ciphertext> difference(engine->subtract_ciphertext_by_double_scalar(ca.get(), 0.5));
  std::unique_ptr<Ciphertext> product(
      engine->multiply_ciphertexts_then_relinearize(ca.get(), cb.get(), relinearization_key.get()));
  std::unique_ptr<Ciphertext> by_vector(engine->multiply_ciphertext_and_complex_double_vector(ca.get(), b));
  // The batch form returns raw pointers; only entry 0 exists here, and it is taken into ownership.
  const std::vector<Ciphertext*> raw =
      engine->batch_rotate_ciphertext_with_fixed_rotation_keys(product.get(), {by_3.get()});
  std::unique_ptr<Ciphertext> rotated_product(raw.at(0));
  EXPECT_TRUE(is_multiparty(product->get_flags()));
  // A relinearised joint product keeps the Multiparty flag and drops one level, as on a
  // single-party engine.
  EXPECT_EQ(product->get_level(), top - 1);
  EXPECT_LT(max_error(decrypt_jointly(sum.get()), plus(a, b)), kTolerance);
  EXPECT_LT(max_error(decrypt_jointly(difference.get()), minus(a, Values(a.size(), 0.5))), kTolerance);
  EXPECT_LT(max_error(decrypt_jointly(by_vector.get()), times(a, b)), kTolerance);
  // Rotating the joint product by 3 must give the plain product rotated by 3 across the slots.
  EXPECT_LT(max_error(decrypt_jointly(rotated_product.get()), rotated(times(a, b), 3, slots)), kTolerance);

  // A text under one party's own key is not a joint text.
  auto single = encrypt(a, top);
  // Adding a single-party text to a joint text is refused as a multiparty mismatch.
  EXPECT_EQ(message_of([&] { delete engine->add_ciphertexts(ca.get(), single.get()); }),
            "Add Ciphertexts: the multiparty state of the input ciphertexts does not match.");
  std::unique_ptr<Ciphertext> single_product(engine->multiply_ciphertexts(single.get(), single.get()));
  // A single-party product cannot take the joint relinearisation key, and a single-party text
  // cannot take the joint rotation key.
  EXPECT_EQ(message_of([&] { delete engine->relinearize_ciphertext(single_product.get(), relinearization_key.get()); }),
            "Relinearize Ciphertext: the multiparty state of the inputs does not match.");
  EXPECT_EQ(message_of([&] { delete engine->rotate_ciphertext_with_fixed_rotation_key(single.get(), by_3.get()); }),
            "Rotate Ciphertext With Fixed Rotation Key: the multiparty state of the inputs does not match.");
  expect_nothing_pending(*engine);
}

// Joint keys are slow to make, so only the parallel and GPU modes run here.
INSTANTIATE_TEST_SUITE_P(Modes, MultipartyArithmeticTest, ::testing::Values(EngineMode::kParallel, EngineMode::kGpu),
                         mode_name);

}  // namespace
}  // namespace korvan::fhe
