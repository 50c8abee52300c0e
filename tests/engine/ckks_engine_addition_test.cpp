/*
 * Checks the CKKS engine's addition, subtraction and negation in every engine mode. Each test
 * encrypts or encodes values through the EncryptedValuesTest fixture, runs engine operations and
 * decrypts the results. The results are compared with the same arithmetic on plain values within
 * kTolerance, while expect_shape checks each result's polynomial count, level, rescaled state and
 * NTT form. Tables of named rows drive most tests, with SCOPED_TRACE naming a failing row, and
 * each operation is followed by a check that the engine has nothing pending. The last test pins
 * the exact error messages of the input checks and which check fires first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "fhe/engine/ckks_engine.h"
#include "tests/engine/encrypted_values.h"

namespace korvan::fhe {
namespace {

using namespace testing;

// Fresh encryptions at these scales decode within about 1e-11 and every
// rescale or level down adds about sqrt(N) / 2^40 < 1e-10; 1e-6 is far above
// that noise and far below the values (about 1), so a wrong operand, sign,
// level, form or scale shows.
constexpr double kTolerance = 1e-6;

// Uses the fixture's engine, top level, slot count and value helpers; each test runs once for
// every mode given at the instantiation.
class AdditionTest : public EncryptedValuesTest {
 protected:
  // Same words as the operands of an aligned sum: level, state, form, scale.
  static void expect_shape(const TextInterface& text, int polynomials, int level, bool rescaled, bool ntt) {
    EXPECT_EQ(text.get_polynomial_count(), polynomials);
    EXPECT_EQ(text.get_level(), level);
    EXPECT_EQ(is_rescaled(text.get_flags()), rescaled);
    EXPECT_EQ(is_ntt_form(text.get_flags()), ntt);
  }
};

// Every long form on two-unit texts: results are new ciphertexts at the
// operands' level, state and scale; vectors and buffers one value short of
// two slot counts leave the last slot of the second unit at zero.
TEST_P(AdditionTest, LongFormsMatchPlainMath) {
  // values with a second argument of 2 gives two units' worth, so the long forms work on two-unit
  // texts.
  const Values a = values(1, 2);
  const Values b = values(2, 2);
  Values complex_vector = values(3, 2);
  complex_vector.pop_back();
  const Values real_vector = real_parts(values(4, 2));
  std::vector<double> doubles = as_doubles(real_vector);
  doubles.pop_back();
  // The shortened doubles expect these real values, which are real_vector without its last value.
  const Values real_short(real_vector.begin(), real_vector.end() - 1);
  const double x = 0.375;
  // As long as a, so plus(a, constant) adds x to every slot, including the last.
  const Values constant(a.size(), x);
  auto ca = encrypt(a, top);
  auto cb = encrypt(b, top);
  // pb encodes b at the top level, so each plaintext row expects the same values as the matching
  // ciphertext row.
  auto pb = encode(b, top);
  // The buffer rows take this count, the same length as the shortened vectors.
  const int n = static_cast<int>(doubles.size());

  struct Row {
    const char* name;
    std::function<Ciphertext*()> run;
    Values expected;
  };
  // Each lambda captures the operands by reference, so every row works on the same ca, cb and pb,
  // and the checks after the loop show they were never changed.
  const Row rows[] = {
      {"ct + ct", [&] { return engine->add_ciphertexts(ca.get(), cb.get()); }, plus(a, b)},
      {"ct + pt", [&] { return engine->add_ciphertext_and_plaintext(ca.get(), pb.get()); }, plus(a, b)},
      {"pt + ct", [&] { return engine->add_plaintext_and_ciphertext(pb.get(), ca.get()); }, plus(a, b)},
      {"ct + vector", [&] { return engine->add_ciphertext_and_double_vector(ca.get(), doubles); }, plus(a, real_short)},
      {"vector + ct", [&] { return engine->add_double_vector_and_ciphertext(doubles, ca.get()); }, plus(a, real_short)},
      {"ct + complex vector",
       [&] { return engine->add_ciphertext_and_complex_double_vector(ca.get(), complex_vector); },
       plus(a, complex_vector)},
      {"complex vector + ct",
       [&] { return engine->add_complex_double_vector_and_ciphertext(complex_vector, ca.get()); },
       plus(a, complex_vector)},
      {"ct + buffer", [&] { return engine->add_ciphertext_and_double_buffer(ca.get(), doubles.data(), n); },
       plus(a, real_short)},
      {"buffer + ct", [&] { return engine->add_double_buffer_and_ciphertext(doubles.data(), ca.get(), n); },
       plus(a, real_short)},
      {"ct + complex buffer",
       [&] { return engine->add_ciphertext_and_complex_double_buffer(ca.get(), complex_vector.data(), n); },
       plus(a, complex_vector)},
      {"complex buffer + ct",
       [&] { return engine->add_complex_double_buffer_and_ciphertext(complex_vector.data(), ca.get(), n); },
       plus(a, complex_vector)},
      {"ct + x", [&] { return engine->add_ciphertext_and_double_scalar(ca.get(), x); }, plus(a, constant)},
      {"x + ct", [&] { return engine->add_double_scalar_and_ciphertext(x, ca.get()); }, plus(a, constant)},
      {"ct - ct", [&] { return engine->subtract_ciphertexts(ca.get(), cb.get()); }, minus(a, b)},
      {"ct - pt", [&] { return engine->subtract_ciphertext_by_plaintext(ca.get(), pb.get()); }, minus(a, b)},
      {"pt - ct", [&] { return engine->subtract_plaintext_by_ciphertext(pb.get(), ca.get()); }, minus(b, a)},
      {"ct - vector", [&] { return engine->subtract_ciphertext_by_double_vector(ca.get(), doubles); },
       minus(a, real_short)},
      {"vector - ct", [&] { return engine->subtract_double_vector_by_ciphertext(doubles, ca.get()); },
       minus(real_short, a)},
      {"ct - complex vector",
       [&] { return engine->subtract_ciphertext_by_complex_double_vector(ca.get(), complex_vector); },
       minus(a, complex_vector)},
      {"complex vector - ct",
       [&] { return engine->subtract_complex_double_vector_by_ciphertext(complex_vector, ca.get()); },
       minus(complex_vector, a)},
      {"ct - buffer", [&] { return engine->subtract_ciphertext_by_double_buffer(ca.get(), doubles.data(), n); },
       minus(a, real_short)},
      {"buffer - ct", [&] { return engine->subtract_double_buffer_by_ciphertext(doubles.data(), ca.get(), n); },
       minus(real_short, a)},
      {"ct - complex buffer",
       [&] { return engine->subtract_ciphertext_by_complex_double_buffer(ca.get(), complex_vector.data(), n); },
       minus(a, complex_vector)},
      {"complex buffer - ct",
       [&] { return engine->subtract_complex_double_buffer_by_ciphertext(complex_vector.data(), ca.get(), n); },
       minus(complex_vector, a)},
      {"ct - x", [&] { return engine->subtract_ciphertext_by_double_scalar(ca.get(), x); }, minus(a, constant)},
      {"x - ct", [&] { return engine->subtract_double_scalar_by_ciphertext(x, ca.get()); }, minus(constant, a)},
      {"-ct", [&] { return engine->negate_ciphertext(ca.get()); }, scaled(a, -1.0)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::unique_ptr<Ciphertext> result(row.run());
    // A distinct pointer shows that the long form returned a new ciphertext rather than writing
    // into ca.
    ASSERT_NE(result.get(), ca.get());
    EXPECT_EQ(result->get_unit_count(), 2);
    // Every result keeps ca's two polynomials, its top level and its coefficient form, and is not
    // rescaled.
    expect_shape(*result, 2, top, false, false);
    // This is exact equality: adding a plaintext, vector or constant must not move the scale at
    // all.
    EXPECT_EQ(result->get_scale(), ca->get_scale());
    EXPECT_LT(max_error(decrypt(result.get()), row.expected), kTolerance);
    // The check runs after every row, so anything left pending is tied to the operation that left
    // it.
    expect_nothing_pending(*engine);
  }
  // The operands are untouched.
  EXPECT_LT(max_error(decrypt(ca.get()), a), kTolerance);
  EXPECT_LT(max_error(decrypt(cb.get()), b), kTolerance);
}

TEST_P(AdditionTest, UnitFormsMatchPlainMath) {
  // Here the vectors are as long as a, unlike in the long-form test, so every slot gets a value.
  const Values a = values(5);
  const Values b = values(6);
  const Values complex_vector = values(7);
  const Values real_vector = real_parts(values(8));
  const std::vector<double> doubles = as_doubles(real_vector);
  const double x = -1.25;
  const Values constant(a.size(), x);
  auto ca = encrypt_unit(a, top);
  auto cb = encrypt_unit(b, top);
  auto pb = encode_unit(b, top);

  struct Row {
    const char* name;
    std::function<UnitCiphertext*()> run;
    Values expected;
  };
  const Row rows[] = {
      {"ct + ct", [&] { return engine->add_unit_ciphertexts(ca.get(), cb.get()); }, plus(a, b)},
      {"ct + pt", [&] { return engine->add_unit_ciphertext_and_unit_plaintext(ca.get(), pb.get()); }, plus(a, b)},
      {"pt + ct", [&] { return engine->add_unit_plaintext_and_unit_ciphertext(pb.get(), ca.get()); }, plus(a, b)},
      {"ct + vector", [&] { return engine->add_unit_ciphertext_and_double_vector(ca.get(), doubles); },
       plus(a, real_vector)},
      {"vector + ct", [&] { return engine->add_double_vector_and_unit_ciphertext(doubles, ca.get()); },
       plus(a, real_vector)},
      {"ct + complex vector",
       [&] { return engine->add_unit_ciphertext_and_complex_double_vector(ca.get(), complex_vector); },
       plus(a, complex_vector)},
      {"complex vector + ct",
       [&] { return engine->add_complex_double_vector_and_unit_ciphertext(complex_vector, ca.get()); },
       plus(a, complex_vector)},
      {"ct + x", [&] { return engine->add_unit_ciphertext_and_double_scalar(ca.get(), x); }, plus(a, constant)},
      {"x + ct", [&] { return engine->add_double_scalar_and_unit_ciphertext(x, ca.get()); }, plus(a, constant)},
      {"ct - ct", [&] { return engine->subtract_unit_ciphertexts(ca.get(), cb.get()); }, minus(a, b)},
      {"ct - pt", [&] { return engine->subtract_unit_ciphertext_by_unit_plaintext(ca.get(), pb.get()); }, minus(a, b)},
      {"pt - ct", [&] { return engine->subtract_unit_plaintext_by_unit_ciphertext(pb.get(), ca.get()); }, minus(b, a)},
      {"ct - vector", [&] { return engine->subtract_unit_ciphertext_by_double_vector(ca.get(), doubles); },
       minus(a, real_vector)},
      {"vector - ct", [&] { return engine->subtract_double_vector_by_unit_ciphertext(doubles, ca.get()); },
       minus(real_vector, a)},
      {"ct - complex vector",
       [&] { return engine->subtract_unit_ciphertext_by_complex_double_vector(ca.get(), complex_vector); },
       minus(a, complex_vector)},
      {"complex vector - ct",
       [&] { return engine->subtract_complex_double_vector_by_unit_ciphertext(complex_vector, ca.get()); },
       minus(complex_vector, a)},
      {"ct - x", [&] { return engine->subtract_unit_ciphertext_by_double_scalar(ca.get(), x); }, minus(a, constant)},
      {"x - ct", [&] { return engine->subtract_double_scalar_by_unit_ciphertext(x, ca.get()); }, minus(constant, a)},
      {"-ct", [&] { return engine->negate_unit_ciphertext(ca.get()); }, scaled(a, -1.0)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::unique_ptr<UnitCiphertext> result(row.run());
    // Unit results must also be new objects, not ca itself.
    ASSERT_NE(result.get(), ca.get());
    expect_shape(*result, 2, top, false, false);
    EXPECT_EQ(result->get_scale(), ca->get_scale());
    EXPECT_LT(max_error(decrypt(result.get()), row.expected), kTolerance);
    expect_nothing_pending(*engine);
  }
  // ca still decrypts to a after all the rows have used it.
  EXPECT_LT(max_error(decrypt(ca.get()), a), kTolerance);
}

// In-place forms change the first ciphertext's own units and nothing else.
TEST_P(AdditionTest, InPlaceFormsChangeTheFirstCiphertext) {
  const Values a = values(9, 2);
  const Values b = values(10, 2);
  // Level 1 rather than top, so the in-place forms are also checked below the top level.
  auto ca = encrypt(a, 1);
  auto cb = encrypt(b, 1);
  auto pb = encode(b, 1);
  // The unit pointers are kept so the test can later show that the operations wrote into ca's own
  // units instead of replacing them.
  const std::vector<UnitCiphertext*> units = ca->get_units();
  const long double scale = ca->get_scale();

  engine->add_inplace_ciphertexts(ca.get(), cb.get());
  // expected tracks the running value: a + b, then + b twice and - b once, ending at a + 2b.
  Values expected = plus(a, b);
  EXPECT_LT(max_error(decrypt(ca.get()), expected), kTolerance);
  engine->add_inplace_ciphertext_and_plaintext(ca.get(), pb.get());
  expected = plus(expected, b);
  EXPECT_LT(max_error(decrypt(ca.get()), expected), kTolerance);
  engine->add_inplace_plaintext_and_ciphertext(pb.get(), ca.get());
  expected = plus(expected, b);
  EXPECT_LT(max_error(decrypt(ca.get()), expected), kTolerance);
  engine->subtract_inplace_ciphertexts(ca.get(), cb.get());
  expected = minus(expected, b);
  EXPECT_LT(max_error(decrypt(ca.get()), expected), kTolerance);
  // Same unit objects, same level, state, form and scale: only the words changed.
  EXPECT_EQ(ca->get_units(), units);
  expect_shape(*ca, 2, 1, false, false);
  EXPECT_EQ(ca->get_scale(), scale);
  EXPECT_LT(max_error(decrypt(cb.get()), b), kTolerance);

  // An NTT-form ciphertext takes a coefficient-form plaintext, converted on a
  // copy that the operation releases.
  std::unique_ptr<Ciphertext> ntt(engine->ntt_ciphertext(cb.get()));
  engine->add_inplace_ciphertext_and_plaintext(ntt.get(), pb.get());
  expect_shape(*ntt, 2, 1, false, true);
  EXPECT_LT(max_error(decrypt(ntt.get()), plus(b, b)), kTolerance);
  // pb still decodes to b, so the conversion worked on a copy and not on pb itself.
  EXPECT_LT(max_error(decode(pb.get()), b), kTolerance);
  expect_nothing_pending(*engine);

  auto ua = encrypt_unit(values(11), top);
  auto ub = encrypt_unit(values(12), top);
  auto upb = encode_unit(values(12), top);
  // Kept so the test can show that the unit in-place forms never replace ua.
  UnitCiphertext* same = ua.get();
  engine->add_inplace_unit_ciphertexts(ua.get(), ub.get());
  engine->add_inplace_unit_ciphertext_and_unit_plaintext(ua.get(), upb.get());
  engine->add_inplace_unit_plaintext_and_unit_ciphertext(upb.get(), ua.get());
  engine->subtract_inplace_unit_ciphertexts(ua.get(), ub.get());
  EXPECT_EQ(ua.get(), same);
  // values(11), plus values(12) three times, minus it once, gives values(11) + 2 * values(12).
  EXPECT_LT(max_error(decrypt(ua.get()), plus(values(11), scaled(values(12), 2.0))), kTolerance);
}

// Every pair of operand states: the result holds a ± b at the lower level,
// rescaled when either operand is after levelling, in the first operand's form.
TEST_P(AdditionTest, AlignsLevelsFormsAndRescaledStates) {
  const Values a = values(13, 2);
  const Values b = values(14, 2);
  auto plain_a = encrypt(a, top);
  auto plain_b = encrypt(b, top);
  auto plaintext_b = encode(b, top);

  struct State {
    const char* name;
    std::function<Ciphertext*(Ciphertext*)> make;
  };
  // Five operand states, each made from the top-level coefficient-form texts. The lambdas return
  // new ciphertexts and free their intermediates through unique_ptr.
  const State states[] = {
      {"top ntt", [&](Ciphertext* c) { return engine->ntt_ciphertext(c); }},
      {"level 1", [&](Ciphertext* c) { return engine->level_down_ciphertext(c, 1); }},
      {"level 0 ntt",
       [&](Ciphertext* c) {
         std::unique_ptr<Ciphertext> low(engine->level_down_ciphertext(c, 0));
         return engine->ntt_ciphertext(low.get());
       }},
      {"rescaled top", [&](Ciphertext* c) { return engine->rescale_ciphertext(c); }},
      {"rescaled 1 ntt",
       [&](Ciphertext* c) {
         // Levelled to 1 before rescaling, so this text is rescaled at level 1. Rescaling keeps
         // the level, as the rescaled top state in ConstantsInEveryState stays at top.
         std::unique_ptr<Ciphertext> low(engine->level_down_ciphertext(c, 1));
         std::unique_ptr<Ciphertext> rescaled(engine->rescale_ciphertext(low.get()));
         return engine->ntt_ciphertext(rescaled.get());
       }},
  };
  // All 25 ordered pairs are tried, because the result takes its form from the first operand, so
  // the order matters.
  for (const State& first : states) {
    std::unique_ptr<Ciphertext> x(first.make(plain_a.get()));
    for (const State& second : states) {
      SCOPED_TRACE(std::string(first.name) + " and " + second.name);
      std::unique_ptr<Ciphertext> y(second.make(plain_b.get()));
      // Example: "rescaled top" with "level 1" gives level 1 and no rescaled state, since the
      // rescaled operand sits at top. Likewise, "rescaled 1 ntt" with "level 0 ntt" gives level 0,
      // not rescaled.
      const int level = std::min(x->get_level(), y->get_level());
      // Levelling a rescaled text down leaves the rescaled state, so only an
      // operand already at the lower level brings its state along.
      const auto rescaled_at = [&](const Ciphertext& t) {
        return t.get_level() == level && is_rescaled(t.get_flags());
      };
      // Example: "level 1" with "rescaled 1 ntt" has the second operand rescaled at level 1
      // itself, so the sum is rescaled.
      const bool rescaled = rescaled_at(*x) || rescaled_at(*y);
      // Only the first operand counts: "level 1" plus "top ntt" gives coefficient form.
      const bool ntt = is_ntt_form(x->get_flags());
      std::unique_ptr<Ciphertext> sum(engine->add_ciphertexts(x.get(), y.get()));
      expect_shape(*sum, 2, level, rescaled, ntt);
      EXPECT_LT(max_error(decrypt(sum.get()), plus(a, b)), kTolerance);
      std::unique_ptr<Ciphertext> difference(engine->subtract_ciphertexts(x.get(), y.get()));
      expect_shape(*difference, 2, level, rescaled, ntt);
      EXPECT_LT(max_error(decrypt(difference.get()), minus(a, b)), kTolerance);
      expect_nothing_pending(*engine);
    }
    // A plaintext at the top level and in coefficient form meets every state.
    std::unique_ptr<Ciphertext> with_plaintext(engine->add_ciphertext_and_plaintext(x.get(), plaintext_b.get()));
    // The plaintext is brought to x, so the result keeps x's level, rescaled state and form.
    expect_shape(*with_plaintext, 2, x->get_level(), is_rescaled(x->get_flags()), is_ntt_form(x->get_flags()));
    EXPECT_LT(max_error(decrypt(with_plaintext.get()), plus(a, b)), kTolerance);
    std::unique_ptr<Ciphertext> from_plaintext(engine->subtract_plaintext_by_ciphertext(plaintext_b.get(), x.get()));
    EXPECT_LT(max_error(decrypt(from_plaintext.get()), minus(b, a)), kTolerance);
  }
  // A plaintext below the ciphertext, in NTT form and rescaled.
  std::unique_ptr<Plaintext> low_plaintext(engine->level_down_plaintext(plaintext_b.get(), 1));
  std::unique_ptr<Plaintext> rescaled_plaintext(engine->rescale_plaintext(low_plaintext.get()));
  std::unique_ptr<Plaintext> ntt_plaintext(engine->ntt_plaintext(rescaled_plaintext.get()));
  std::unique_ptr<Ciphertext> top_ntt(engine->ntt_ciphertext(plain_a.get()));
  std::unique_ptr<Ciphertext> sum(engine->add_ciphertext_and_plaintext(top_ntt.get(), ntt_plaintext.get()));
  // The sum drops to the plaintext's level 1 and takes its rescaled state, while keeping the
  // ciphertext's NTT form.
  expect_shape(*sum, 2, 1, true, true);
  EXPECT_LT(max_error(decrypt(sum.get()), plus(a, b)), kTolerance);
}

// A product's third polynomial survives a sum in either order; a difference
// keeps the order of its operands.
TEST_P(AdditionTest, ThreePolynomialOperands) {
  const Values a = values(15);
  const Values b = values(16);
  const Values c = values(17);
  auto ca = encrypt(a, top);
  auto cb = encrypt(b, top);
  auto cc = encrypt(c, 1);
  // cc sits at level 1, so every result below drops to level 1 while keeping the product's third
  // polynomial.
  std::unique_ptr<Ciphertext> product(engine->multiply_ciphertexts(ca.get(), cb.get()));
  ASSERT_EQ(product->get_polynomial_count(), 3);
  // times(a, b) gives the plain values the product should decrypt to.
  const Values ab = times(a, b);

  std::unique_ptr<Ciphertext> sum(engine->add_ciphertexts(product.get(), cc.get()));
  std::unique_ptr<Ciphertext> swapped(engine->add_ciphertexts(cc.get(), product.get()));
  std::unique_ptr<Ciphertext> difference(engine->subtract_ciphertexts(product.get(), cc.get()));
  std::unique_ptr<Ciphertext> reversed(engine->subtract_ciphertexts(cc.get(), product.get()));
  std::unique_ptr<Ciphertext> negated(engine->negate_ciphertext(product.get()));
  // With the product first, the sum takes the product's NTT form; with cc first, the results are
  // in cc's coefficient form.
  expect_shape(*sum, 3, 1, false, true);
  expect_shape(*swapped, 3, 1, false, false);
  expect_shape(*reversed, 3, 1, false, false);
  EXPECT_LT(max_error(decrypt(sum.get()), plus(ab, c)), kTolerance);
  EXPECT_LT(max_error(decrypt(swapped.get()), plus(ab, c)), kTolerance);
  EXPECT_LT(max_error(decrypt(difference.get()), minus(ab, c)), kTolerance);
  EXPECT_LT(max_error(decrypt(reversed.get()), minus(c, ab)), kTolerance);
  EXPECT_LT(max_error(decrypt(negated.get()), scaled(ab, -1.0)), kTolerance);
}

// Constants take the direct route in coefficient form outside the rescaled
// state and the encoder otherwise; both give the same values.
TEST_P(AdditionTest, ConstantsInEveryState) {
  const Values a = values(18, 2);
  auto ca = encrypt(a, top);
  // The three states tried are coefficient form, NTT form and rescaled, all at top.
  std::unique_ptr<Ciphertext> ntt(engine->ntt_ciphertext(ca.get()));
  std::unique_ptr<Ciphertext> rescaled(engine->rescale_ciphertext(ca.get()));
  const double x = 0.8125;
  // Each state may take a different route for the constant, yet all must give the same values.
  for (Ciphertext* text : {ca.get(), ntt.get(), rescaled.get()}) {
    std::unique_ptr<Ciphertext> sum(engine->add_ciphertext_and_double_scalar(text, x));
    std::unique_ptr<Ciphertext> difference(engine->subtract_ciphertext_by_double_scalar(text, x));
    std::unique_ptr<Ciphertext> reversed(engine->subtract_double_scalar_by_ciphertext(x, text));
    // Only the sum's shape is checked: it keeps the text's level, rescaled state and form.
    expect_shape(*sum, 2, top, is_rescaled(text->get_flags()), is_ntt_form(text->get_flags()));
    const Values constant(a.size(), x);
    EXPECT_LT(max_error(decrypt(sum.get()), plus(a, constant)), kTolerance);
    EXPECT_LT(max_error(decrypt(difference.get()), minus(a, constant)), kTolerance);
    EXPECT_LT(max_error(decrypt(reversed.get()), minus(constant, a)), kTolerance);
  }
  // Negating twice gives the text back, in its level, form, state and scale.
  std::unique_ptr<Ciphertext> once(engine->negate_ciphertext(rescaled.get()));
  std::unique_ptr<Ciphertext> twice(engine->negate_ciphertext(once.get()));
  // Two negations must keep the rescaled state, the coefficient form and the top level of the
  // rescaled text.
  expect_shape(*twice, 2, top, true, false);
  EXPECT_EQ(twice->get_scale(), rescaled->get_scale());
  EXPECT_LT(max_error(decrypt(twice.get()), a), kTolerance);
}

TEST_P(AdditionTest, CheckMessages) {
  // ca is one unit at top. two_units, low (level 1), pt and two_unit_pt serve as operands that
  // mismatch it in one respect each.
  auto ca = encrypt(values(19), top);
  auto two_units = encrypt(values(19, 2), top);
  auto low = encrypt(values(20), 1);
  auto pt = encode(values(20), top);
  auto two_unit_pt = encode(values(20, 2), top);
  std::unique_ptr<Ciphertext> ntt(engine->ntt_ciphertext(ca.get()));
  std::unique_ptr<Ciphertext> rescaled(engine->rescale_ciphertext(ca.get()));
  std::unique_ptr<Ciphertext> product(engine->multiply_ciphertexts(ca.get(), ca.get()));
  // Builds a one-unit ciphertext like ca but with the given polynomial count, flags and scale, so
  // that exactly one check breaks.
  const auto crafted = [&](int polynomials, DataFlags flags, long double scale) {
    return std::make_unique<Ciphertext>(std::vector<UnitCiphertext*>{
        shaped_like<UnitCiphertext>(*ca, polynomials, flags, ca->get_level(), ca->get_backend_index(), scale)
            .release()});
  };
  auto four = crafted(4, DataFlags{0}, ca->get_scale());
  auto multiparty = crafted(2, DataFlags::Multiparty, ca->get_scale());
  // A relative difference of 0.0002, twice the 0.0001 allowed, so the scale check fails.
  auto off_scale = crafted(2, DataFlags{0}, ca->get_scale() * 1.0002L);
  // Same shape as ca but with backend index 0 and the last argument set, which the engine refuses
  // as not compatible, as the second row expects.
  auto foreign = std::make_unique<Ciphertext>(std::vector<UnitCiphertext*>{
      shaped_like<UnitCiphertext>(*ca, 2, DataFlags{0}, top, 0, ca->get_scale(), true).release()});
  // slots values are too short for the two-unit text; 2 * slots + 1 values are too long for both
  // one and two units.
  const Values short_vector(static_cast<std::size_t>(slots));
  const Values long_vector(static_cast<std::size_t>(2 * slots + 1));
  const std::vector<double> nan_vector(4, std::numeric_limits<double>::quiet_NaN());
  const double infinite = std::numeric_limits<double>::infinity();
  // Holds 2 * slots values, but passed with a count of slots it is too short for two units, and a
  // count of -1 is too short for any text.
  const std::vector<double> buffer(static_cast<std::size_t>(2 * slots), 0.5);

  struct Row {
    std::function<void()> run;
    std::string message;
  };
  // Each row breaks one rule. Where a row breaks two, it pins which check runs first: product (3
  // polynomials) and low (level 1) differ in both count and level, and the count is the one
  // reported.
  const Row rows[] = {
      {[&] { delete engine->add_ciphertexts(four.get(), ca.get()); },
       "Add Ciphertexts: the first input ciphertext should have either 2 or 3 polynomials."},
      {[&] { delete engine->add_ciphertexts(ca.get(), foreign.get()); },
       "Add Ciphertexts: the second input ciphertext is not compatible with this engine."},
      {[&] { delete engine->add_ciphertexts(ca.get(), multiparty.get()); },
       "Add Ciphertexts: the multiparty state of the input ciphertexts does not match."},
      {[&] { delete engine->subtract_ciphertexts(ca.get(), off_scale.get()); },
       "Subtract Ciphertexts: the ckks scale of the input ciphertexts does not match."},
      {[&] { delete engine->add_ciphertexts(ca.get(), two_units.get()); },
       "Add Ciphertexts: the size of the input ciphertexts does not match."},
      {[&] { delete engine->add_ciphertext_and_plaintext(ca.get(), two_unit_pt.get()); },
       "Add Ciphertext And Plaintext: the size of the input ciphertext and plaintext does not match."},
      {[&] { delete engine->add_plaintext_and_ciphertext(pt.get(), four.get()); },
       "Add Plaintext And Ciphertext: the input ciphertext should have either 2 or 3 polynomials."},
      {[&] { engine->add_inplace_ciphertexts(product.get(), low.get()); },
       "Add Inplace Ciphertexts: the polynomial count of the input ciphertexts does not match."},
      {[&] { engine->add_inplace_ciphertexts(ca.get(), low.get()); },
       "Add Inplace Ciphertexts: the level of the input ciphertexts does not match."},
      {[&] { engine->subtract_inplace_ciphertexts(ca.get(), ntt.get()); },
       "Subtract Inplace Ciphertexts: the NTT state of the input ciphertexts does not match."},
      {[&] { engine->add_inplace_ciphertexts(ca.get(), rescaled.get()); },
       "Add Inplace Ciphertexts: the rescaled state of the input ciphertexts does not match."},
      {[&] { engine->add_inplace_ciphertext_and_plaintext(low.get(), pt.get()); },
       "Add Inplace Ciphertext And Plaintext: the level of the input ciphertext and plaintext does not match."},
      {[&] { engine->add_inplace_plaintext_and_ciphertext(pt.get(), rescaled.get()); },
       "Add Inplace Plaintext And Ciphertext: the rescaled state of the input ciphertext and plaintext does not "
       "match."},
      {[&] { delete engine->add_ciphertext_and_complex_double_vector(two_units.get(), short_vector); },
       "Add Ciphertext And Complex Double Vector: the given input is too short to be processed."},
      {[&] { delete engine->subtract_complex_double_vector_by_ciphertext(long_vector, two_units.get()); },
       "Subtract Complex Double Vector By Ciphertext: the given input is too long to be processed."},
      {[&] { delete engine->add_unit_ciphertext_and_complex_double_vector(ca->get_unit(0), long_vector); },
       "Add Unit Ciphertext And Complex Double Vector: the given input is too long to be processed."},
      {[&] { delete engine->add_ciphertext_and_double_buffer(two_units.get(), buffer.data(), slots); },
       "Add Ciphertext And Double Buffer: the given input is too short to be processed."},
      {[&] { delete engine->subtract_double_buffer_by_ciphertext(buffer.data(), ca.get(), -1); },
       "Subtract Double Buffer By Ciphertext: the given input is too short to be processed."},
      {[&] { delete engine->negate_ciphertext(four.get()); },
       "Negate Ciphertext: the input ciphertext should have either 2 or 3 polynomials."},
      {[&] { delete engine->negate_unit_ciphertext(four->get_unit(0)); },
       "Negate Unit Ciphertext: the input unit ciphertext should have either 2 or 3 polynomials."},
  };
  for (const Row& row : rows) {
    // The delete in each row frees a result if the call returns instead of throwing, so only the
    // message comparison fails.
    EXPECT_EQ(message_of(row.run), row.message);
    expect_nothing_pending(*engine);
  }
  // Failed in-place forms leave the first ciphertext as it was.
  EXPECT_LT(max_error(decrypt(ca.get()), values(19)), kTolerance);

  // Values that are not finite never reach the encoder or the core.
  struct ValueRow {
    std::function<void()> run;
    std::string label;
  };
  // Infinity, minus infinity and NaN each reach a different input form: scalar, unit scalar,
  // vector and buffer.
  const ValueRow value_rows[] = {
      {[&] { delete engine->add_ciphertext_and_double_scalar(ca.get(), infinite); },
       "Add Ciphertext And Double Scalar"},
      {[&] { delete engine->subtract_double_scalar_by_unit_ciphertext(-infinite, ca->get_unit(0)); },
       "Subtract Double Scalar By Unit Ciphertext"},
      {[&] { delete engine->subtract_ciphertext_by_double_scalar(ca.get(), nan_vector[0]); },
       "Subtract Ciphertext By Double Scalar"},
      {[&] { delete engine->add_double_vector_and_ciphertext(nan_vector, ca.get()); },
       "Add Double Vector And Ciphertext"},
      {[&] { delete engine->add_ciphertext_and_double_buffer(ca.get(), nan_vector.data(), 4); },
       "Add Ciphertext And Double Buffer"},
  };
  for (const ValueRow& row : value_rows) {
    // Each message is the operation's label followed by the same sentence.
    EXPECT_EQ(message_of(row.run),
              row.label + ": the input contains a value that is not finite.");
    expect_nothing_pending(*engine);
  }

  // Scales within a relative 0.0001 pass; at another level no scale is compared.
  auto close_scale = crafted(2, DataFlags{0}, ca->get_scale() * 1.00005L);
  // 1.00005 is half the allowed relative difference of 0.0001.
  EXPECT_NO_THROW(engine->check_add_ciphertexts_inputs("Add Ciphertexts", ca.get(), close_scale.get()));
  // off_scale, refused against ca above, passes here because low is at level 1 and off_scale at
  // top.
  EXPECT_NO_THROW(engine->check_add_ciphertexts_inputs("Add Ciphertexts", low.get(), off_scale.get()));
}

// Runs every AdditionTest once for each mode from every_mode, naming each instance with mode_name.
INSTANTIATE_TEST_SUITE_P(Modes, AdditionTest, testing::every_mode(), mode_name);

}  // namespace
}  // namespace korvan::fhe
