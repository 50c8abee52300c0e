/*
 * Covers the form and level changes on ciphertexts and plaintexts: NTT and INTT conversion,
 * rescaling, level-down, cloning, refusal messages, the impl workers' temporary recording, cleanup
 * after a failing unit, and device residency in gpu mode. Two helpers compare texts: same_words
 * matches residues modulo each prime, and same_text also requires distinct unit objects with equal
 * flags, level and scale. The LevelsTest fixture encrypts a vector one longer than the slot count
 * under a default-level secret key, and measures each result's decryption error against that
 * vector.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "fhe/ckks/ckks_tables.h"
#include "fhe/data/secret_key.h"
#include "fhe/engine/operation_frame.h"
#include "fhe/math/polynomial.h"
#include "tests/engine/small_engine.h"
#include "tests/support/cuda_standin_fixture.h"

namespace korvan::fhe {
namespace {

using testing::max_error;
using testing::message_of;
using testing::test_values;

// A single tolerance for every decryption and decode check in this file.
constexpr double kTolerance = testing::kSlotTolerance;

// Equal residues word by word (words may be lazily below 2q), with the same
// shape: index, polynomial count, limb count.
::testing::AssertionResult same_words(const CKKSEngine& engine, const Data& a, const Data& b) {
  // Shapes are compared first so the loops below index both texts within the same bounds.
  if (a.get_backend_index() != b.get_backend_index() || a.get_polynomial_count() != b.get_polynomial_count() ||
      a.get_limb_count() != b.get_limb_count()) {
    return ::testing::AssertionFailure() << "shapes differ";
  }
  // get_core is reached through a const_cast because the helper takes the engine by const
  // reference.
  const CKKSEngineCore& core = const_cast<CKKSEngine&>(engine).get_core();
  const std::uint64_t* q = core.get_tables().get_moduli(a.get_backend_index(), false);
  for (int p = 0; p < a.get_polynomial_count(); ++p) {
    for (int l = 0; l < a.get_limb_count(); ++l) {
      const long* x = testing::limb_words(a, p, l);
      const long* y = testing::limb_words(b, p, l);
      for (int j = 0; j < a.get_coefficient_count(); ++j) {
        // Comparing x % q and y % q accepts lazily reduced words: with q = 17, the words 20 and 3
        // both give 3 and count as equal.
        if (static_cast<std::uint64_t>(x[j]) % q[l] != static_cast<std::uint64_t>(y[j]) % q[l]) {
          return ::testing::AssertionFailure() << "polynomial " << p << " limb " << l << " word " << j;
        }
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// Applies same_words to each unit pair of two long texts of either kind.
template <class Unit>
::testing::AssertionResult same_text(const CKKSEngine& engine, const LongText<Unit>& a, const LongText<Unit>& b) {
  if (a.get_unit_count() != b.get_unit_count()) return ::testing::AssertionFailure() << "unit counts differ";
  for (int i = 0; i < a.get_unit_count(); ++i) {
    const Unit& x = *a.get_unit(i);
    const Unit& y = *b.get_unit(i);
    // Two texts sharing a unit object would not be independent copies, so sharing counts as a
    // failure even though the data match.
    if (&x == &y) return ::testing::AssertionFailure() << "unit " << i << " is shared";
    if (x.get_flags() != y.get_flags() || x.get_level() != y.get_level() || x.get_scale() != y.get_scale()) {
      return ::testing::AssertionFailure() << "unit " << i << " has another state";
    }
    ::testing::AssertionResult words = same_words(engine, x, y);
    // Keeps same_words' position message and appends the unit index.
    if (!words) return words << " of unit " << i;
  }
  return ::testing::AssertionSuccess();
}

class LevelsTest : public testing::ModeTest {
 protected:
  // Members are initialized in declaration order with the engine first, which slots, secret_key
  // and values all depend on.
  LevelsTest()
      : engine(testing::small_config(GetParam())),
        slots(engine.get_slot_count()),
        secret_key(engine.create_secret_key_at_default_level()),
        values(test_values(static_cast<std::size_t>(slots + 1))) {}

  // Two units at the level, in coefficient form.
  std::unique_ptr<Ciphertext> encrypt(int level) {
    // The caller owns the returned ciphertext; encryption uses the fixture's secret key at the
    // requested level.
    return std::unique_ptr<Ciphertext>(engine.encrypt_double_vector_with_secret_key(values, secret_key.get(), level));
  }
  // Decrypts with the fixture's secret key and returns the largest deviation from the encrypted
  // values.
  double error_of(Ciphertext* ct) { return max_error(engine.decrypt_to_double_vector(ct, secret_key.get()), values); }

  CKKSEngine engine;
  const int slots;
  std::unique_ptr<SecretKey> secret_key;
  const std::vector<double> values;
};

INSTANTIATE_TEST_SUITE_P(Modes, LevelsTest, testing::every_mode(),
                         testing::mode_name);

TEST_P(LevelsTest, NttAndInttConvertEveryUnitAndCopyWhenThereIsNothingToDo) {
  // The tests below use levels 0 to 2 and stop if this configuration has a different max level.
  ASSERT_EQ(engine.get_max_level(), 2);
  std::unique_ptr<Ciphertext> ct = encrypt(2);
  std::unique_ptr<Ciphertext> ntt(engine.ntt_ciphertext(ct.get()));
  // Two units are expected here, because the encrypted vector is one value longer than the slot
  // count.
  ASSERT_EQ(ntt->get_unit_count(), 2);
  for (UnitCiphertext* unit : ntt->get_units()) {
    EXPECT_TRUE(is_ntt_form(unit->get_flags()));
    EXPECT_EQ(unit->get_level(), 2);
    EXPECT_EQ(unit->get_scale(), ct->get_scale());
  }
  EXPECT_LT(error_of(ntt.get()), kTolerance);

  // NTT on a text already in NTT form yields an equal but separate copy, which same_text checks
  // through unit identity.
  std::unique_ptr<Ciphertext> again(engine.ntt_ciphertext(ntt.get()));
  EXPECT_TRUE(same_text(engine, *again, *ntt));
  std::unique_ptr<Ciphertext> back(engine.intt_ciphertext(ntt.get()));
  EXPECT_TRUE(same_text(engine, *back, *ct));
  // INTT on coefficient-form input likewise returns a copy rather than the input.
  std::unique_ptr<Ciphertext> copy(engine.intt_ciphertext(ct.get()));
  EXPECT_TRUE(same_text(engine, *copy, *ct));

  std::unique_ptr<UnitCiphertext> unit_ntt(engine.ntt_unit_ciphertext(ct->get_unit(1)));
  // The unit-level conversion must produce the same words as unit 1 of the long-form conversion.
  EXPECT_TRUE(same_words(engine, *unit_ntt, *ntt->get_unit(1)));
  std::unique_ptr<UnitCiphertext> unit_back(engine.intt_unit_ciphertext(unit_ntt.get()));
  EXPECT_TRUE(same_words(engine, *unit_back, *ct->get_unit(1)));

  std::unique_ptr<Plaintext> pt(engine.encode_double_vector(values, 1));
  std::unique_ptr<Plaintext> pt_ntt(engine.ntt_plaintext(pt.get()));
  // Only unit 1 of the plaintext is inspected; its flag must show NTT form.
  EXPECT_TRUE(is_ntt_form(pt_ntt->get_unit(1)->get_flags()));
  std::unique_ptr<Plaintext> pt_back(engine.intt_plaintext(pt_ntt.get()));
  EXPECT_TRUE(same_text(engine, *pt_back, *pt));
  std::unique_ptr<UnitPlaintext> pt_unit_ntt(engine.ntt_unit_plaintext(pt->get_unit(0)));
  std::unique_ptr<UnitPlaintext> pt_unit(engine.intt_unit_plaintext(pt_unit_ntt.get()));
  EXPECT_TRUE(same_words(engine, *pt_unit, *pt->get_unit(0)));
}

// A long text is judged by its first unit: its form decides for all.
TEST_P(LevelsTest, LongTextsFollowTheirFirstUnit) {
  std::unique_ptr<Ciphertext> ct = encrypt(1);
  std::unique_ptr<UnitCiphertext> first(engine.ntt_unit_ciphertext(ct->get_unit(0)));
  // A mixed text whose first unit is in NTT form and whose second is in coefficient form.
  Ciphertext mixed({first.release(), engine.clone_unit_ciphertext(ct->get_unit(1))});
  std::unique_ptr<Ciphertext> ntt(engine.ntt_ciphertext(&mixed));
  // The first unit makes the whole text count as NTT form, so the call copies it unchanged and
  // leaves the second unit in coefficient form.
  EXPECT_TRUE(same_text(engine, *ntt, mixed));
  EXPECT_FALSE(is_ntt_form(ntt->get_unit(1)->get_flags()));
}

// Rescaling keeps the level number and the form, drops one prime and sets
// the rescaled state; a rescaled text is copied as it is.
TEST_P(LevelsTest, RescaleDropsOnePrimeInEitherForm) {
  std::unique_ptr<Ciphertext> ct = encrypt(2);
  std::unique_ptr<Ciphertext> ntt(engine.ntt_ciphertext(ct.get()));
  for (Ciphertext* input : {ct.get(), ntt.get()}) {
    const bool in_ntt_form = is_ntt_form(input->get_flags());
    SCOPED_TRACE(in_ntt_form ? "NTT form" : "coefficient form");
    std::unique_ptr<Ciphertext> rescaled(engine.rescale_ciphertext(input));
    for (UnitCiphertext* unit : rescaled->get_units()) {
      EXPECT_TRUE(is_rescaled(unit->get_flags()));
      EXPECT_EQ(is_ntt_form(unit->get_flags()), in_ntt_form);
      EXPECT_EQ(unit->get_level(), 2);
      // The level number stays at 2 while each unit loses one limb.
      EXPECT_EQ(unit->get_limb_count(), input->get_unit(0)->get_limb_count() - 1);
    }
    EXPECT_LT(error_of(rescaled.get()), kTolerance);
    // Rescaling an already rescaled text yields an equal copy.
    std::unique_ptr<Ciphertext> again(engine.rescale_ciphertext(rescaled.get()));
    EXPECT_TRUE(same_text(engine, *again, *rescaled));
    // No unit or text temporary may remain after a public call returns.
    EXPECT_EQ(engine.get_unit_temporary_count() + engine.get_text_temporary_count(), 0u);
  }
  std::unique_ptr<UnitCiphertext> unit(engine.rescale_unit_ciphertext(ntt->get_unit(0)));
  EXPECT_TRUE(is_rescaled(unit->get_flags()) && is_ntt_form(unit->get_flags()));

  std::unique_ptr<Plaintext> pt(engine.encode_double_vector(values, 2));
  std::unique_ptr<Plaintext> pt_rescaled(engine.rescale_plaintext(pt.get()));
  // A rescaled plaintext can be lowered to level 1 and still decode to the original values.
  std::unique_ptr<Plaintext> pt_lowered(engine.level_down_plaintext(pt_rescaled.get(), 1));
  EXPECT_LT(max_error(engine.decode_plaintext(pt_lowered.get()), values), kTolerance);
}

TEST_P(LevelsTest, LevelDownReachesTheTargetInTheInputsForm) {
  std::unique_ptr<Ciphertext> ct = encrypt(2);
  std::unique_ptr<Ciphertext> ntt(engine.ntt_ciphertext(ct.get()));
  std::unique_ptr<Ciphertext> rescaled(engine.rescale_ciphertext(ct.get()));
  for (Ciphertext* input : {ct.get(), ntt.get(), rescaled.get()}) {
    // Names the input's state in failure output, checking the rescaled flag first.
    SCOPED_TRACE(is_rescaled(input->get_flags()) ? "rescaled" : is_ntt_form(input->get_flags()) ? "NTT" : "coeff");
    for (int target : {1, 0}) {
      std::unique_ptr<Ciphertext> lowered(engine.level_down_ciphertext(input, target));
      for (UnitCiphertext* unit : lowered->get_units()) {
        EXPECT_EQ(unit->get_level(), target);
        EXPECT_EQ(is_ntt_form(unit->get_flags()), is_ntt_form(input->get_flags()));
        // The result is never left flagged as rescaled, even when the input was.
        EXPECT_FALSE(is_rescaled(unit->get_flags()));
      }
      EXPECT_LT(error_of(lowered.get()), kTolerance) << "target " << target;
    }
  }
  // A target equal to the current level returns an equal copy.
  std::unique_ptr<Ciphertext> same(engine.level_down_ciphertext(ntt.get(), 2));
  EXPECT_TRUE(same_text(engine, *same, *ntt));
  std::unique_ptr<UnitCiphertext> unit(engine.level_down_unit_ciphertext(ntt->get_unit(1), 1));
  EXPECT_EQ(unit->get_level(), 1);

  std::unique_ptr<Plaintext> pt(engine.encode_double_vector(values, 2));
  std::unique_ptr<Plaintext> pt_ntt(engine.ntt_plaintext(pt.get()));
  std::unique_ptr<Plaintext> pt_lowered(engine.level_down_plaintext(pt_ntt.get(), 1));
  // Level-down keeps the plaintext in NTT form.
  EXPECT_TRUE(is_ntt_form(pt_lowered->get_flags()));
  EXPECT_EQ(pt_lowered->get_level(), 1);
  EXPECT_LT(max_error(engine.decode_plaintext(pt_lowered.get()), values), kTolerance);
  // As with rescaling, nothing stays recorded after these calls.
  EXPECT_EQ(engine.get_unit_temporary_count() + engine.get_text_temporary_count(), 0u);
}

TEST_P(LevelsTest, ClonesAreEqualAndIndependent) {
  std::unique_ptr<Ciphertext> ct = encrypt(1);
  std::unique_ptr<Ciphertext> copy(engine.clone_ciphertext(ct.get()));
  EXPECT_TRUE(same_text(engine, *copy, *ct));
  std::unique_ptr<Plaintext> pt(engine.encode_double_vector(values, 1));
  std::unique_ptr<Plaintext> pt_copy(engine.clone_plaintext(pt.get()));
  EXPECT_TRUE(same_text(engine, *pt_copy, *pt));
  std::unique_ptr<UnitCiphertext> unit(engine.clone_unit_ciphertext(ct->get_unit(1)));
  EXPECT_TRUE(same_words(engine, *unit, *ct->get_unit(1)));
  std::unique_ptr<UnitPlaintext> pt_unit(engine.clone_unit_plaintext(pt->get_unit(0)));
  EXPECT_TRUE(same_words(engine, *pt_unit, *pt->get_unit(0)));

  // The copy lives on when the original goes.
  ct.reset();
  // The copy still decrypts after the original is freed, so it holds its own data.
  EXPECT_LT(error_of(copy.get()), kTolerance);
}

TEST_P(LevelsTest, ChecksRefuseWithTheirMessages) {
  std::unique_ptr<Ciphertext> ct = encrypt(2);
  // The level-0 text and plaintext give inputs that cannot be rescaled and a plaintext that cannot
  // be raised to level 1.
  std::unique_ptr<Ciphertext> bottom = encrypt(0);
  std::unique_ptr<Plaintext> pt(engine.encode_double_vector(values, 0));
  CKKSEngine other(testing::small_config(GetParam(), 4));
  // The temporary secret key lives until the end of this full expression, so it outlasts the
  // encryption call that reads it.
  std::unique_ptr<Ciphertext> foreign(other.encrypt_double_vector_with_secret_key(
      values, std::unique_ptr<SecretKey>(other.create_secret_key(1)).get(), 1));
  struct Row {
    std::function<void()> call;
    std::string message;
  };
  const Row rows[] = {
      {[&] { delete engine.rescale_ciphertext(bottom.get()); },
       "Rescale Ciphertext: the input ciphertext should have a positive level."},
      {[&] { delete engine.rescale_plaintext(pt.get()); },
       "Rescale Plaintext: the input plaintext should have a positive level."},
      {[&] { delete engine.rescale_unit_ciphertext(bottom->get_unit(0)); },
       "Rescale Unit Ciphertext: the input unit ciphertext should have a positive level."},
      {[&] { delete engine.rescale_unit_plaintext(pt->get_unit(0)); },
       "Rescale Unit Plaintext: the input unit plaintext should have a positive level."},
      {[&] { delete engine.level_down_ciphertext(ct.get(), 3); },
       "Level Down Ciphertext: the target level cannot be reached."},
      {[&] { delete engine.level_down_ciphertext(ct.get(), -1); },
       "Level Down Ciphertext: the target level cannot be reached."},
      {[&] { delete engine.level_down_plaintext(pt.get(), 1); },
       "Level Down Plaintext: the target level cannot be reached."},
      {[&] { delete engine.level_down_unit_ciphertext(ct->get_unit(0), 5); },
       "Level Down Unit Ciphertext: the target level cannot be reached."},
      {[&] { delete engine.level_down_unit_plaintext(pt->get_unit(0), -1); },
       "Level Down Unit Plaintext: the target level cannot be reached."},
      {[&] { delete engine.ntt_ciphertext(foreign.get()); },
       "NTT Ciphertext: the input ciphertext is not compatible with this engine."},
      {[&] { delete engine.intt_unit_ciphertext(foreign->get_unit(0)); },
       "INTT Unit Ciphertext: the input unit ciphertext is not compatible with this engine."},
      {[&] { delete engine.clone_ciphertext(foreign.get()); },
       "Clone Ciphertext: the input ciphertext is not compatible with this engine."},
      {[&] { delete engine.level_down_ciphertext(foreign.get(), 0); },
       "Level Down Ciphertext: the input ciphertext is not compatible with this engine."},
  };
  // Every row is checked, and the engine must have nothing pending afterwards.
  for (const Row& row : rows) EXPECT_EQ(message_of(row.call), row.message);
  testing::expect_nothing_pending(engine);
}

// With record_temporary a worker borrows: the input itself when there is
// nothing to do, else a recorded new text; without it the caller owns a new
// text either way.
TEST_P(LevelsTest, WorkersRecordWhatTheyMakeWhenAskedTo) {
  std::unique_ptr<Ciphertext> ct = encrypt(2);
  std::unique_ptr<Ciphertext> ntt(engine.ntt_ciphertext(ct.get()));
  // The frame lets the impl workers record temporaries until finish is called.
  OperationFrame frame(engine, "Workers");
  // With record true and nothing to do, the worker returns the input pointer itself.
  EXPECT_EQ(engine.ntt_ciphertext_impl(ntt.get(), true), ntt.get());
  EXPECT_EQ(engine.level_down_unit_ciphertext_impl(ct->get_unit(0), 2, true), ct->get_unit(0));
  // Neither borrowed result was recorded.
  EXPECT_EQ(engine.get_unit_temporary_count() + engine.get_text_temporary_count(), 0u);

  // With record false the caller owns a new text even when no conversion was needed.
  std::unique_ptr<Ciphertext> copy(engine.ntt_ciphertext_impl(ntt.get(), false));
  EXPECT_NE(copy.get(), ntt.get());
  EXPECT_TRUE(same_text(engine, *copy, *ntt));

  // The returned pointer is owned by the frame's recorded temporaries, so the test does not delete
  // it.
  Ciphertext* converted = engine.intt_ciphertext_impl(ntt.get(), true);
  EXPECT_NE(converted, ntt.get());
  EXPECT_EQ(engine.get_text_temporary_count(), 1u);
  // INTT copy, rescaled copy, and the result back in NTT form.
  UnitCiphertext* rescaled = engine.rescale_unit_ciphertext_impl(ntt->get_unit(1), true);
  // Three units recorded: the coefficient-form copy, its rescaled form, and that result taken back
  // to NTT form.
  EXPECT_EQ(engine.get_unit_temporary_count(), 3u);
  EXPECT_TRUE(is_rescaled(rescaled->get_flags()) && is_ntt_form(rescaled->get_flags()));
  // The input unit is not modified in place.
  EXPECT_FALSE(is_rescaled(ntt->get_unit(1)->get_flags()));
  frame.finish();
  // finish releases every recorded temporary.
  EXPECT_EQ(engine.get_unit_temporary_count() + engine.get_text_temporary_count(), 0u);
}

// A unit that fails after the first one's work was queued: the queued work
// is dropped, nothing stays recorded, nothing leaks, and the engine goes on.
TEST_P(LevelsTest, FailureOnALaterUnitLeavesNothingPending) {
  CKKSEngineCore& core = engine.get_core();
  std::unique_ptr<Ciphertext> high = encrypt(2);
  std::unique_ptr<Ciphertext> low = encrypt(0);
  // Both rescaled, the second at level 0, where no level-down constant exists.
  std::unique_ptr<Ciphertext> high_rescaled(engine.rescale_ciphertext(high.get()));
  // The level-0 unit is rescaled through the core, which the engine refuses at level 0;
  // synchronize then completes that work before the unit is used.
  std::unique_ptr<UnitCiphertext> low_rescaled(core.rescale_unit_ciphertext(low->get_unit(0)));
  core.synchronize();
  // The first unit is rescaled at level 2 and the second at level 0, so the first unit's work is
  // queued before the second fails.
  Ciphertext mixed({engine.clone_unit_ciphertext(high_rescaled->get_unit(0)), low_rescaled.release()});
  EXPECT_THROW(delete engine.level_down_ciphertext(&mixed, 1), std::out_of_range);
  testing::expect_nothing_pending(engine);

  // After the failure, the same engine still lowers a valid text correctly.
  std::unique_ptr<Ciphertext> lowered(engine.level_down_ciphertext(high_rescaled.get(), 1));
  EXPECT_LT(error_of(lowered.get()), kTolerance);
}

// "gpu" mode on the test's CUDA stand-in, which copies but runs no kernel.
class LevelsGpuTest : public testing::CudaStandinTest {};

// Texts that live in host memory only are brought to the device before
// device work reads them. (The stand-in runs no kernel, so only residency is
// observed here.)
TEST_F(LevelsGpuTest, LongFormOperationsBringHostInputsToTheDevice) {
  // A cpu-mode engine makes host-only ciphertexts for the gpu engine to read.
  CKKSEngine host_engine(testing::small_config(EngineMode::kCpu));
  std::unique_ptr<SecretKey> secret_key(host_engine.create_secret_key(1));
  CKKSConfig config = testing::small_config(EngineMode::kGpu);
  config.thread_count = 512;
  CKKSEngine engine(config);

  // Each conversion is run on a fresh host-resident input.
  const std::function<Ciphertext*(Ciphertext*)> operations[] = {
      [&](Ciphertext* ct) { return engine.clone_ciphertext(ct); },
      [&](Ciphertext* ct) { return engine.ntt_ciphertext(ct); },
      [&](Ciphertext* ct) { return engine.intt_ciphertext(ct); },
  };
  for (const auto& operation : operations) {
    // A new ciphertext each pass, because the operation moves its input to the device and a reused
    // one would fail the next residency ASSERT.
    std::unique_ptr<Ciphertext> ct(
        host_engine.encrypt_double_vector_with_secret_key(test_values(9), secret_key.get(), 1));
    ASSERT_FALSE(ct->is_allocated_on_device());
    const std::unique_ptr<Ciphertext> result(operation(ct.get()));
    // The input itself now resides on the device, along with the result.
    EXPECT_TRUE(ct->is_allocated_on_device());
    EXPECT_TRUE(result->is_allocated_on_device());
  }
}

}  // namespace
}  // namespace korvan::fhe
