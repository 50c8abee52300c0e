#include "fhe/engine/operation_frame.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "fhe/math/polynomial.h"
#include "fhe/parallel/job_scheduler.h"
#include "tests/engine/mock_data.h"

namespace korvan::fhe {
namespace {

CKKSConfig small_config(EngineMode mode) {
  CKKSConfig config;
  config.log_coeff_count = 13;
  config.log_slot_count = 3;
  config.mode = mode;
  config.thread_count = mode == EngineMode::kParallel ? 2 : 0;
  return config;
}

// A temporary that reports its deletion.
class TrackedText final : public UnitCiphertext {
 public:
  explicit TrackedText(int& deletions)
      : UnitCiphertext(std::vector<Polynomial*>{}, DataFlags{0}, 6, 3, 13, 1, 0, 0, 0, 1 << 13, 1.0L),
        deletions(deletions) {}
  ~TrackedText() override { ++deletions; }

 private:
  int& deletions;
};

// A unit ciphertext of the engine at level 1 whose words tell position apart.
std::unique_ptr<UnitCiphertext> numbered_ciphertext(CKKSEngine& engine) {
  CKKSEngineCore& core = engine.get_core();
  std::unique_ptr<UnitCiphertext> text(
      core.new_unit_ciphertext(DataFlags{0}, engine.get_parameters().level_to_index(1), 2, 1.0L));
  for (int p = 0; p < 2; ++p) {
    for (int j = 0; j < text->get_limb_count(); ++j) {
      long* limb = text->get_polynomial(p)->get_limb(j);
      for (int i = 0; i < text->get_coefficient_count(); ++i) limb[i] = 100000L * p + 1000L * j + i % 997;
    }
  }
  return text;
}

bool same_words(const UnitCiphertext& a, const UnitCiphertext& b) {
  for (int p = 0; p < 2; ++p) {
    for (int j = 0; j < a.get_limb_count(); ++j) {
      for (int i = 0; i < a.get_coefficient_count(); ++i) {
        if (a.get_polynomial(p)->get_limb(j)[i] != b.get_polynomial(p)->get_limb(j)[i]) return false;
      }
    }
  }
  return true;
}

class OperationFrameTest : public ::testing::TestWithParam<EngineMode> {};

INSTANTIATE_TEST_SUITE_P(Modes, OperationFrameTest, ::testing::Values(EngineMode::kCpu, EngineMode::kParallel));

// A long-text result is complete when finish returns: each unit was queued on
// its own stream and the synchronisation ran it.
TEST_P(OperationFrameTest, FinishSynchronisesAndHandsOverTheResult) {
  CKKSEngine engine(small_config(GetParam()));
  std::unique_ptr<UnitCiphertext> input = numbered_ciphertext(engine);
  int deletions = 0;
  std::vector<int> streams;

  OperationFrame frame(engine, "Copy Units");
  engine.record_unit_temporary(new TrackedText(deletions));
  std::unique_ptr<Ciphertext> result(frame.finish(frame.for_each_unit(3, [&](int) {
    streams.push_back(engine.get_core().get_stream_index());
    return engine.get_core().clone_unit_ciphertext(input.get());
  })));

  ASSERT_EQ(result->get_unit_count(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(same_words(*result->get_unit(i), *input)) << "unit " << i;
  EXPECT_EQ(streams, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(engine.get_core().get_stream_index(), 0);
  EXPECT_EQ(deletions, 1);
  EXPECT_EQ(engine.get_unit_temporary_count(), 0u);
}

// An operation that fails after queuing work for its first unit: the work is
// dropped, so the caller may free the input at once; the operation's
// temporaries and partial units are deleted (the sanitizer build sees any
// leak or late read).
TEST_P(OperationFrameTest, FailureDropsQueuedWorkAndDeletesTemporaries) {
  CKKSEngine engine(small_config(GetParam()));
  CKKSEngineCore& core = engine.get_core();
  std::unique_ptr<UnitCiphertext> input = numbered_ciphertext(engine);
  int deletions = 0;
  try {
    OperationFrame frame(engine, "Look Up Units");
    engine.record_unit_temporary(new TrackedText(deletions));
    engine.record_text_temporary(new Ciphertext({new TrackedText(deletions), new TrackedText(deletions)}));
    std::unique_ptr<Ciphertext> result = frame.for_each_unit(3, [&](int i) -> UnitCiphertext* {
      if (i == 1) throw std::runtime_error("Look Up Units: no entry for unit 1.");
      return core.clone_unit_ciphertext(input.get());
    });
    frame.finish(std::move(result));
    FAIL() << "the operation succeeded";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Look Up Units: no entry for unit 1.");
  }
  EXPECT_EQ(deletions, 3);
  EXPECT_EQ(engine.get_unit_temporary_count(), 0u);
  EXPECT_EQ(engine.get_text_temporary_count(), 0u);
  EXPECT_EQ(core.get_stream_index(), 0);
  if (JobScheduler* scheduler = core.get_job_scheduler()) {
    EXPECT_TRUE(scheduler->get_stages().empty());
  }

  input.reset();
  core.synchronize();  // nothing is left that reads the freed input

  // The engine goes on as before.
  std::unique_ptr<UnitCiphertext> again = numbered_ciphertext(engine);
  OperationFrame frame(engine, "Copy Units");
  std::unique_ptr<Ciphertext> copy(frame.finish(frame.for_each_unit(2, [&](int) {
    return core.clone_unit_ciphertext(again.get());
  })));
  EXPECT_TRUE(same_words(*copy->get_unit(1), *again));
}

// A nested public operation releases its own temporaries only, whether it
// finishes or fails; the enclosing operation's stay until its own end.
TEST_P(OperationFrameTest, NestedOperationsReleaseOnlyTheirOwnTemporaries) {
  CKKSEngine engine(small_config(GetParam()));
  int outer_deletions = 0;
  int inner_deletions = 0;

  OperationFrame outer(engine, "Outer");
  engine.record_unit_temporary(new TrackedText(outer_deletions));
  {
    OperationFrame inner(engine, "Inner");
    engine.record_unit_temporary(new TrackedText(inner_deletions));
    engine.record_text_temporary(new Ciphertext({new TrackedText(inner_deletions)}));
    inner.finish();
  }
  EXPECT_EQ(inner_deletions, 2);
  EXPECT_EQ(outer_deletions, 0);
  EXPECT_EQ(engine.get_unit_temporary_count(), 1u);

  // A nested operation whose check fails.
  try {
    OperationFrame inner(engine, "Inner");
    engine.validate_text(inner.label, testing::MockText{}, {TextCheck::PositiveLevel});
    inner.finish();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Inner: the input unit ciphertext is not compatible with this engine.");
  }
  EXPECT_EQ(outer_deletions, 0);
  EXPECT_EQ(engine.get_unit_temporary_count(), 1u);

  outer.finish();
  EXPECT_EQ(outer_deletions, 1);
  EXPECT_EQ(engine.get_unit_temporary_count(), 0u);
}

TEST(OperationFrameLongTextTest, NoUnitsIsNoText) {
  std::vector<std::unique_ptr<UnitPlaintext>> none;
  EXPECT_THROW(adopt_units(std::move(none)), std::invalid_argument);
}

}  // namespace
}  // namespace korvan::fhe
