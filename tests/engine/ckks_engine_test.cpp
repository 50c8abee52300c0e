/*
 * Checks what CKKSEngine reports about itself and how it fails. It covers slot count and levels
 * read from its parameters, rotation deltas reduced into a fixed range, the device name and the
 * scheduler or queue each mode holds, and a parameter error escaping the constructor unchanged.
 * Every engine starts from small_config, so 8 slots and N/2 = 4096 follow from log N = 13 and log
 * slots = 3.
 */
#include "fhe/engine/ckks_engine.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "fhe/ckks/ckks_engine_core.h"
#include "tests/support/cuda_standin_fixture.h"

namespace korvan::fhe {
namespace {

// The smallest ring the parameters accept, with 8 slots.
CKKSConfig small_config(EngineMode mode, int thread_count = 0) {
  CKKSConfig config;
  config.log_coeff_count = 13;
  config.log_slot_count = 3;
  config.mode = mode;
  config.thread_count = thread_count;
  return config;
}

TEST(CKKSEngineTest, QueriesReadTheParameters) {
  CKKSEngine engine(small_config(EngineMode::kCpu));
  EXPECT_EQ(engine.get_slot_count(), 8);
  // Preset 6 keeps switching keys one level below its extra top level.
  EXPECT_EQ(engine.get_max_level(), engine.get_parameters().get_computed_max_level());
  EXPECT_EQ(engine.get_default_key_level(), engine.get_max_level() - 1);

  CKKSConfig capped = small_config(EngineMode::kCpu);
  capped.max_level = 1;
  // A log slot count of -1 takes the full N/2 slots, 2^13 / 2 = 4096 = 1 << 12, while max_level 1
  // caps the level below the computed maximum.
  capped.log_slot_count = -1;
  CKKSEngine capped_engine(capped);
  EXPECT_EQ(capped_engine.get_max_level(), 1);
  EXPECT_EQ(capped_engine.get_slot_count(), 1 << 12);
}

TEST(CKKSEngineTest, NormalizesRotationDeltas) {
  CKKSEngine engine(small_config(EngineMode::kCpu));
  struct Row {
    int delta;
    bool use_slot_count;
    int expected;
  };
  // Modulo the 8 slots, or modulo N/2 = 4096.
  const Row rows[] = {
      {-1, true, 7}, {8, true, 0},        {-9, true, 7},        {0, true, 0},
      {13, true, 5}, {-1, false, 4095},   {4096, false, 0},     {-4097, false, 4095},
      {8, false, 8}, {2147483647, true, 7}, {-2147483647 - 1, true, 0},
  };
  // Each result lies in [0, modulus). -9 gives 7 because -9 + 16 = 7, and 8 stays 8 modulo 4096.
  // The int extremes 2^31 - 1 and -2^31 reduce to 7 and 0, so the reduction must not overflow on
  // them.
  for (const Row& row : rows) {
    EXPECT_EQ(engine.normalize_rotation_delta(row.delta, row.use_slot_count), row.expected)
        << row.delta << (row.use_slot_count ? " mod slots" : " mod N/2");
  }
}

TEST(CKKSEngineTest, NamesItsDevice) {
  EXPECT_EQ(CKKSEngine(small_config(EngineMode::kCpu)).get_device_name(), "cpu");
  CKKSEngine parallel(small_config(EngineMode::kParallel, 2));
  EXPECT_EQ(parallel.get_device_name(), "parallel");
  EXPECT_NE(parallel.get_core().get_job_scheduler(), nullptr);
}

class CKKSEngineGpuTest : public testing::CudaStandinTest {};

// On the test's CUDA stand-in; the fixture checks that the engine leaves no
// device memory and no stream behind.
TEST_F(CKKSEngineGpuTest, NamesItsDevice) {
  CKKSConfig config = small_config(EngineMode::kGpu, 512);
  CKKSEngine engine(config);
  EXPECT_EQ(engine.get_device_name(), "gpu");
  EXPECT_NE(engine.get_core().get_cuda_job_queue(), nullptr);
}

TEST(CKKSEngineTest, ConstructionFailurePassesOn) {
  CKKSConfig config = small_config(EngineMode::kCpu);
  config.log_coeff_count = 12;
  // 2^12 is below the smallest accepted ring, so construction throws; the std::invalid_argument
  // keeps its type and exact message through the engine's constructor.
  try {
    CKKSEngine engine(config);
    FAIL() << "built an engine for N = 2^12";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "CKKS Parameters: unsupported config.");
  }
}

}  // namespace
}  // namespace korvan::fhe
