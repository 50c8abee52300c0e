#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "fhe/ckks/ckks_engine_core.h"
#include "fhe/data/secret_key.h"
#include "tests/engine/small_engine.h"
#include "tests/support/cuda_standin_fixture.h"

namespace korvan::fhe {
namespace {

using testing::max_error;
using testing::message_of;
using testing::test_complex_values;
using testing::test_values;

constexpr double kTolerance = testing::kSlotTolerance;

class EncodingTest : public testing::ModeTest {
 protected:
  // slots is read from engine in the initializer list, so engine must stay declared before slots;
  // members are built in declaration order, not list order.
  EncodingTest() : engine(testing::small_config(GetParam())), slots(engine.get_slot_count()) {}

  CKKSEngine engine;
  const int slots;
};

// Runs every TEST_P below once per engine mode, with mode_name giving each run a readable suffix.
INSTANTIATE_TEST_SUITE_P(Modes, EncodingTest, testing::every_mode(),
                         testing::mode_name);

// Lengths around the slot count: one unit per started chunk (one for none),
// each padded with zeros; decoding gives every unit's slots, never trimmed.
TEST_P(EncodingTest, VectorsAndBuffersBecomeOneUnitPerChunk) {
  // One case: an input length and the number of units the encoders must produce for it.
  struct Row {
    int length;
    long units;
  };
  // Each chunk of up to slots values that has been started needs a unit, so slots + 1 needs 2 and
  // 2 * slots + 3 needs 3. Length 0 still gets one unit.
  const Row rows[] = {{0, 1}, {1, 1}, {slots, 1}, {slots + 1, 2}, {2 * slots, 2}, {2 * slots + 3, 3}};
  for (const Row& row : rows) {
    SCOPED_TRACE("length " + std::to_string(row.length));
    const std::vector<double> values = test_values(static_cast<std::size_t>(row.length));
    const std::vector<std::complex<double>> complex_values = test_complex_values(static_cast<std::size_t>(row.length));
    // Decoding returns whole units, so a length of slots + 1 decodes to 2 * slots values.
    const std::size_t decoded = static_cast<std::size_t>(row.units * slots);

    std::unique_ptr<Plaintext> from_vector(engine.encode_double_vector_at_default_level(values));
    std::unique_ptr<Plaintext> from_buffer(engine.encode_double_buffer_at_default_level(values.data(), row.length));
    std::unique_ptr<Plaintext> from_complex(engine.encode_complex_double_vector_at_default_level(complex_values));
    std::unique_ptr<Plaintext> from_complex_buffer(
        engine.encode_complex_double_buffer_at_default_level(complex_values.data(), row.length));
    // All four encoders, vector or buffer and real or complex, must agree: same unit count, every
    // unit at the maximum level, in coefficient form and not rescaled.
    for (Plaintext* pt : {from_vector.get(), from_buffer.get(), from_complex.get(), from_complex_buffer.get()}) {
      ASSERT_EQ(pt->get_unit_count(), row.units);
      for (UnitPlaintext* unit : pt->get_units()) {
        EXPECT_EQ(unit->get_level(), engine.get_max_level());
        EXPECT_FALSE(is_ntt_form(unit->get_flags()));
        EXPECT_FALSE(is_rescaled(unit->get_flags()));
      }
    }
    // Only the complex encoders mark the text as complex; the flag is checked on one encoder of
    // each kind.
    EXPECT_FALSE(is_complex(from_vector->get_flags()));
    EXPECT_TRUE(is_complex(from_complex->get_flags()));

    for (Plaintext* pt : {from_vector.get(), from_buffer.get()}) {
      const std::vector<double> got = engine.decode_plaintext(pt);
      ASSERT_EQ(got.size(), decoded);
      EXPECT_LT(max_error(got, values), kTolerance);
    }
    for (Plaintext* pt : {from_complex.get(), from_complex_buffer.get()}) {
      const std::vector<std::complex<double>> got = engine.decode_complex_plaintext(pt);
      ASSERT_EQ(got.size(), decoded);
      EXPECT_LT(max_error(got, complex_values), kTolerance);
    }
  }
}

TEST_P(EncodingTest, DecodingIntoBuffersWritesEveryUnitAndNothingBeyond) {
  // slots + 2 values need two units, so the decoder writes exactly 2 * slots doubles.
  const std::vector<double> values = test_values(static_cast<std::size_t>(slots + 2));
  std::unique_ptr<Plaintext> pt(engine.encode_double_vector(values, 1));
  const double sentinel = 12345.0;
  // Four sentinel entries past the decoded length; the loop below requires each to be untouched.
  std::vector<double> buffer(static_cast<std::size_t>(2 * slots + 4), sentinel);
  engine.decode_plaintext_to_buffer(pt.get(), buffer.data());
  const std::vector<double> written(buffer.begin(), buffer.begin() + 2 * slots);
  EXPECT_LT(max_error(written, values), kTolerance);
  for (std::size_t i = static_cast<std::size_t>(2 * slots); i < buffer.size(); ++i) EXPECT_EQ(buffer[i], sentinel);

  const std::vector<std::complex<double>> complex_values = test_complex_values(static_cast<std::size_t>(slots));
  std::unique_ptr<Plaintext> complex_pt(engine.encode_complex_double_vector(complex_values, 0));
  // One extra sentinel entry past the slots a single unit decodes to. pop_back drops it before the
  // comparison, so only the written slots are compared.
  std::vector<std::complex<double>> complex_buffer(static_cast<std::size_t>(slots + 1), {sentinel, sentinel});
  engine.decode_complex_plaintext_to_buffer(complex_pt.get(), complex_buffer.data());
  complex_buffer.pop_back();
  EXPECT_LT(max_error(complex_buffer, complex_values), kTolerance);
}

TEST_P(EncodingTest, UnitFormsTakeOneChunk) {
  const std::vector<double> values = test_values(static_cast<std::size_t>(slots));
  std::unique_ptr<UnitPlaintext> unit(engine.encode_double_vector_to_unit_plaintext_at_default_level(values));
  // The core is synchronized after each unit encode before the unit is read, as wrap does below.
  engine.get_core().synchronize();
  EXPECT_EQ(unit->get_level(), engine.get_max_level());
  EXPECT_LT(max_error(engine.decode_unit_plaintext_to_double_vector(unit.get()), values), kTolerance);

  const std::vector<std::complex<double>> complex_values = test_complex_values(3);
  std::unique_ptr<UnitPlaintext> complex_unit(engine.encode_complex_double_vector_to_unit_plaintext(complex_values, 0));
  engine.get_core().synchronize();
  EXPECT_EQ(complex_unit->get_level(), 0);
  EXPECT_LT(max_error(engine.decode_unit_plaintext_to_complex_vector(complex_unit.get()), complex_values), kTolerance);

  // slots + 1 values cannot fit one unit, and the unit encoders refuse them instead of splitting
  // across units.
  const std::vector<double> too_many = test_values(static_cast<std::size_t>(slots + 1));
  EXPECT_EQ(message_of([&] { delete engine.encode_double_vector_to_unit_plaintext(too_many, 0); }),
            "Encode Double Vector To Unit Plaintext: the given input is too long to be processed.");
  EXPECT_EQ(message_of([&] {
              delete engine.encode_complex_double_vector_to_unit_plaintext(test_complex_values(slots + 1), 0);
            }),
            "Encode Complex Double Vector To Unit Plaintext: the given input is too long to be processed.");
}

// Every checked encoder takes the levels 0 to max and refuses the others,
// and refuses values that are not finite and negative buffer lengths.
TEST_P(EncodingTest, CheckedEncodersRefuseBadLevelsValuesAndLengths) {
  const std::vector<double> values = test_values(3);
  const std::vector<std::complex<double>> complex_values = test_complex_values(3);
  // Each gives its result as a long plaintext (a unit is wrapped in one).
  using Encode = std::function<Plaintext*(const std::vector<double>&, const std::vector<std::complex<double>>&, int)>;
  // Synchronizes, then wraps the unit in a one-unit Plaintext, so the unit encoders return the
  // same type as the long-text ones.
  const auto wrap = [&](UnitPlaintext* unit) {
    engine.get_core().synchronize();
    return new Plaintext({unit});
  };
  struct Encoder {
    std::string label;
    Encode encode;
  };
  const Encoder encoders[] = {
      {"Encode Double Vector", [&](auto& v, auto&, int level) { return engine.encode_double_vector(v, level); }},
      {"Encode Complex Double Vector",
       [&](auto&, auto& c, int level) { return engine.encode_complex_double_vector(c, level); }},
      {"Encode Double Buffer",
       [&](auto& v, auto&, int level) {
         return engine.encode_double_buffer(v.data(), static_cast<int>(v.size()), level);
       }},
      {"Encode Complex Double Buffer",
       [&](auto&, auto& c, int level) {
         return engine.encode_complex_double_buffer(c.data(), static_cast<int>(c.size()), level);
       }},
      {"Encode Double Vector To Unit Plaintext",
       [&](auto& v, auto&, int level) { return wrap(engine.encode_double_vector_to_unit_plaintext(v, level)); }},
      {"Encode Complex Double Vector To Unit Plaintext",
       [&](auto&, auto& c, int level) {
         return wrap(engine.encode_complex_double_vector_to_unit_plaintext(c, level));
       }},
  };
  // Takes ownership so each encoded text is freed as soon as its level has been read.
  const auto level_of = [](Plaintext* pt) {
    const std::unique_ptr<Plaintext> owned(pt);
    return static_cast<int>(owned->get_level());
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (const Encoder& encoder : encoders) {
    SCOPED_TRACE(encoder.label);
    EXPECT_EQ(level_of(encoder.encode(values, complex_values, 0)), 0);
    EXPECT_EQ(level_of(encoder.encode(values, complex_values, engine.get_max_level())), engine.get_max_level());
    // -1 and max + 1 are the nearest refused levels below and above the accepted range.
    for (int level : {-1, engine.get_max_level() + 1}) {
      EXPECT_EQ(message_of([&] { delete encoder.encode(values, complex_values, level); }),
                encoder.label + ": the target level cannot be reached with the current engine parameters.");
    }
    // The real input also gets a non-finite value at index 1: NaN + 0 gives NaN, and 0 + (-inf)
    // gives -inf. The complex input gets the pair itself at index 2.
    for (const std::complex<double> bad : {std::complex<double>(nan, 0), std::complex<double>(0, -inf)}) {
      std::vector<double> bad_values = values;
      bad_values[1] = bad.real() + bad.imag();
      std::vector<std::complex<double>> bad_complex = complex_values;
      bad_complex[2] = bad;
      EXPECT_EQ(message_of([&] { delete encoder.encode(bad_values, bad_complex, 0); }),
                encoder.label + ": the input contains a value that is not finite.");
    }
  }
  // Negative lengths can only be given through the buffer forms. Both the checked and the
  // default-level buffer encoders are tried.
  EXPECT_EQ(message_of([&] { delete engine.encode_double_buffer(values.data(), -1, 0); }),
            "Encode Double Buffer: the given input length is negative.");
  EXPECT_EQ(message_of([&] { delete engine.encode_complex_double_buffer_at_default_level(complex_values.data(), -8); }),
            "Encode Complex Double Buffer: the given input length is negative.");
  // Every refused call above must leave no recorded or staged work in the engine.
  testing::expect_nothing_pending(engine);
}

// An NTT-form plaintext decodes through its coefficient form; a rescaled one
// is refused until a level down takes it out of the rescaled state.
// A value whose scaled magnitude reaches half the level's modulus would wrap:
// it is refused under the operation's label before anything is made, vectors
// and scalars alike. Half the bound still encodes and decodes back.
TEST_P(EncodingTest, ValuesBeyondTheModulusAreRefused) {
  const CKKSTables& tables = engine.get_core().get_tables();
  const CKKSParameters& parameters = engine.get_parameters();
  // Half the modulus at the level's index divided by the scale, done in log2: the largest
  // magnitude whose scaled value stays below half the modulus. For example, a half modulus of 2^60
  // at scale 2^40 gives a bound of 2^20.
  const auto bound = [&](double scale, int level) {
    return std::exp2(tables.get_log2_half_modulus(parameters.level_to_index(level)) - std::log2(scale));
  };
  const double encode_bound = bound(static_cast<double>(tables.get_encoding_scale(0)), 0);
  const std::unique_ptr<SecretKey> key(engine.create_secret_key_at_default_level());
  const std::unique_ptr<Ciphertext> ct(engine.encrypt_double_vector_with_secret_key(test_values(4), key.get(), 1));
  const double vector_bound = bound(static_cast<double>(tables.get_encoding_scale(1)), 1);
  // A factor must keep its product with a message of magnitude one in bounds.
  const auto ct_scale = static_cast<double>(ct->get_scale());
  // A vector factor is encoded at the encoding scale and then multiplies a message held at the
  // default scale, so both scales go into its bound.
  const double vector_factor_bound =
      bound(static_cast<double>(tables.get_encoding_scale(1)) * tables.get_default_scale(), 1);
  // A scalar factor is bounded by its multiplier scale times the ciphertext's own scale; an addend
  // is bounded by its addend scale alone.
  const double product_bound = bound(tables.get_double_scalar_multiplier_scale(1) * ct_scale, 1);
  const double addend_bound = bound(tables.get_double_scalar_addend_scale(1), 1);

  const std::string too_large = ": the input contains a value that is too large for the modulus.";
  const std::string scalar_too_large = ": the given double scalar is not finite or too large.";
  // Each row uses twice a bound, or ±1e300, which exceeds any bound. Both signs appear because the
  // magnitude is tested, not the signed value.
  const std::pair<std::function<void()>, std::string> rows[] = {
      {[&] { delete engine.encode_double_vector({0.0, 2 * encode_bound}, 0); }, "Encode Double Vector" + too_large},
      {[&] { delete engine.encode_double_vector({-1e300}, 0); }, "Encode Double Vector" + too_large},
      {[&] { delete engine.encode_complex_double_vector({{0.0, 2 * encode_bound}}, 0); },
       "Encode Complex Double Vector" + too_large},
      {[&] { delete engine.encrypt_double_vector_with_secret_key({1e300}, key.get(), 1); },
       "Encrypt Double Vector With Secret Key" + too_large},
      {[&] { delete engine.add_ciphertext_and_double_vector(ct.get(), {2 * vector_bound}); },
       "Add Ciphertext And Double Vector" + too_large},
      {[&] { delete engine.multiply_ciphertext_and_double_vector(ct.get(), {-2 * vector_factor_bound}); },
       "Multiply Ciphertext And Double Vector" + too_large},
      {[&] { delete engine.multiply_ciphertext_and_double_scalar(ct.get(), 2 * product_bound); },
       "Multiply Ciphertext And Double Scalar" + scalar_too_large},
      {[&] { delete engine.add_ciphertext_and_double_scalar(ct.get(), -2 * addend_bound); },
       "Add Ciphertext And Double Scalar" + scalar_too_large},
  };
  for (const auto& [call, message] : rows) EXPECT_EQ(message_of(call), message);

  // Half the encoding bound must still encode and come back to within a relative error of 1e-6.
  const std::unique_ptr<Plaintext> near(engine.encode_double_vector({encode_bound / 2, -encode_bound / 2}, 0));
  const std::vector<double> decoded = engine.decode_plaintext(near.get());
  EXPECT_NEAR(decoded[0] / (encode_bound / 2), 1.0, 1e-6);
  EXPECT_NEAR(decoded[1] / (-encode_bound / 2), 1.0, 1e-6);
  // Within the bounds the results are right (test values lie in [-1, 1]).
  const std::vector<double> values = test_values(4);
  const auto expect_scaled = [&](Ciphertext* result, double factor) {
    std::unique_ptr<Ciphertext> owned(result);
    const std::vector<double> got = engine.decrypt_to_double_vector(owned.get(), key.get());
    // The tolerance grows with the factor because the absolute error of a product grows with it.
    for (std::size_t i = 0; i < values.size(); ++i) EXPECT_NEAR(got[i], values[i] * factor, 1e-6 * factor);
  };
  expect_scaled(engine.multiply_ciphertext_and_double_scalar(ct.get(), product_bound / 4), product_bound / 4);
  expect_scaled(engine.multiply_ciphertext_and_double_vector(ct.get(), std::vector<double>(4, vector_factor_bound / 4)),
                vector_factor_bound / 4);
  // An addend at half its bound only has to be accepted; the result is freed without checking its
  // values.
  delete engine.add_ciphertext_and_double_scalar(ct.get(), addend_bound / 2);
}

TEST_P(EncodingTest, DecodersReadAnyFormAndRefuseRescaledTexts) {
  const std::vector<double> values = test_values(static_cast<std::size_t>(slots + 1));
  // slots + 1 values at level 2 give two units, so unit 1 is checked for NTT form as well.
  std::unique_ptr<Plaintext> pt(engine.encode_double_vector(values, 2));
  std::unique_ptr<Plaintext> ntt(engine.ntt_plaintext(pt.get()));
  ASSERT_TRUE(is_ntt_form(ntt->get_unit(1)->get_flags()));
  EXPECT_LT(max_error(engine.decode_plaintext(ntt.get()), values), kTolerance);
  EXPECT_LT(max_error(engine.decode_unit_plaintext_to_double_vector(ntt->get_unit(0)), values), kTolerance);
  // Decoding works on a coefficient-form copy: the input stays in NTT form, and the copy is
  // released, so no unit or text temporaries remain.
  EXPECT_TRUE(is_ntt_form(ntt->get_flags()));  // the input stays as it was
  EXPECT_EQ(engine.get_unit_temporary_count() + engine.get_text_temporary_count(), 0u);

  // A rescaled plaintext is refused by all three decoders, each under its own label.
  std::unique_ptr<Plaintext> rescaled(engine.rescale_plaintext(pt.get()));
  EXPECT_EQ(message_of([&] { engine.decode_plaintext(rescaled.get()); }),
            "Decode Plaintext: the input plaintext should not be rescaled.");
  EXPECT_EQ(message_of([&] { engine.decode_complex_plaintext(rescaled.get()); }),
            "Decode Complex Plaintext: the input plaintext should not be rescaled.");
  EXPECT_EQ(message_of([&] { engine.decode_unit_plaintext_to_double_vector(rescaled->get_unit(0)); }),
            "Decode Unit Plaintext To Double Vector: the input unit plaintext should not be rescaled.");
  // Going down one level takes the text out of the rescaled state, and it decodes again.
  std::unique_ptr<Plaintext> lowered(engine.level_down_plaintext(rescaled.get(), 1));
  EXPECT_LT(max_error(engine.decode_plaintext(lowered.get()), values), kTolerance);
}

// A plaintext from an engine of other parameters is refused before decoding.
TEST_P(EncodingTest, DecodersRefuseForeignPlaintexts) {
  // The extra argument 4 gives this engine different parameters, so its plaintext does not match
  // the test's engine.
  CKKSEngine other(testing::small_config(GetParam(), 4));
  std::unique_ptr<Plaintext> foreign(other.encode_double_vector_at_default_level(test_values(2)));
  EXPECT_EQ(message_of([&] { engine.decode_plaintext(foreign.get()); }),
            "Decode Plaintext: the input plaintext is not compatible with this engine.");
}

// A decoder failure on a later unit: the first unit's NTT copy and decoding
// are done with, nothing stays recorded or staged, and the engine goes on.
TEST_P(EncodingTest, DecoderFailureOnALaterUnitLeavesNothingBehind) {
  CKKSEngineCore& core = engine.get_core();
  std::unique_ptr<Plaintext> good(engine.encode_double_vector(test_values(2), 0));
  std::unique_ptr<Plaintext> ntt_good(engine.ntt_plaintext(good.get()));
  // Level 0 rescaled: one prime, which the core cannot decode.
  std::unique_ptr<UnitPlaintext> one_prime(core.rescale_unit_plaintext(good->get_unit(0)));
  std::unique_ptr<UnitPlaintext> ntt_one_prime(core.ntt_unit_plaintext(one_prime.get()));
  core.synchronize();
  // The first unit decodes and the second fails, so the failure comes after the first unit's NTT
  // copy and decoding have been done.
  Plaintext mixed({core.clone_unit_plaintext(ntt_good->get_unit(0)), ntt_one_prime.release()});
  core.synchronize();

  // This message carries no operation label; it comes from the core's own check.
  EXPECT_EQ(message_of([&] { engine.decode_plaintext(&mixed); }),
            "A plaintext needs at least two chains to be decoded.");
  testing::expect_nothing_pending(engine);
  // The same engine still decodes a good NTT-form plaintext after the failure.
  EXPECT_LT(max_error(engine.decode_plaintext(ntt_good.get()), test_values(2)), kTolerance);
}

// "gpu" mode on the CUDA stand-in, which runs no kernel: the decoders bring a
// host-only plaintext to the device before device work reads it.
class DecodingGpuTest : public testing::CudaStandinTest {};

TEST_F(DecodingGpuTest, DecodersBringHostInputsToTheDevice) {
  // A "cpu" engine makes plaintexts that exist only on the host, and the "gpu" engine then decodes
  // them.
  CKKSEngine host_engine(testing::small_config(EngineMode::kCpu));
  CKKSConfig config = testing::small_config(EngineMode::kGpu);
  config.thread_count = 512;
  CKKSEngine engine(config);
  const std::function<void(Plaintext*)> decoders[] = {
      [&](Plaintext* p) { engine.decode_plaintext(p); },
      [&](Plaintext* p) { engine.decode_complex_plaintext(p); },
      [&](Plaintext* p) { engine.decode_unit_plaintext_to_double_vector(p->get_unit(0)); },
  };
  for (const auto& decode : decoders) {
    std::unique_ptr<Plaintext> pt(host_engine.encode_double_vector(test_values(3), 1));
    // Each decoder gets a fresh host-only plaintext; after decoding, its first unit must be
    // allocated on the device.
    ASSERT_FALSE(pt->is_allocated_on_device());
    decode(pt.get());
    EXPECT_TRUE(pt->get_unit(0)->is_allocated_on_device());
  }
}

}  // namespace
}  // namespace korvan::fhe
