// Construction, teardown and stream bookkeeping of the engine core in each
// mode. "gpu" mode runs on the CUDA stand-in, which records every runtime
// call and checks that nothing is left behind.

#include "fhe/ckks/ckks_engine_core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>

#include "fhe/ckks/config_builders.h"
#include "fhe/ckks/config_validation.h"
#include "fhe/cuda/cuda_device_context.h"
#include "fhe/cuda/cuda_job_queue.h"
#include "fhe/math/polynomial.h"
#include "fhe/parallel/job_scheduler.h"
#include "tests/ckks/core_test_support.h"
#include "tests/support/cuda_standin_fixture.h"

namespace korvan::fhe {
namespace {

using testing::CudaCall;

// One configuration per preset the constructors reach, the way they build it.
struct PresetCase {
  // Label shown by SCOPED_TRACE.
  const char* name;
  // The captureless lambdas in kPresets convert to this plain function pointer.
  CKKSConfig (*make)();
};

const PresetCase kPresets[] = {
    {"plain", [] { return config_for_scheme("ckks"); }},
    {"bootstrap", [] { return bootstrap_config(); }},
    {"multiparty", [] { return multiparty_config_for_max_level(1); }},
    {"power_of_two", [] { return config_from_tier("bronze", true); }},
};

TEST(CKKSEngineCoreTest, EveryPresetBuildsAndTearsDownInCpuAndParallelMode) {
  for (const PresetCase& preset : kPresets) {
    for (const char* mode : {"cpu", "parallel"}) {
      SCOPED_TRACE(std::string(preset.name) + " " + mode);
      // The arguments after the mode are the thread count, CUDA grid size multiplier and device
      // id, as KeepsTheConfiguration in the parameters tests shows; the thread count is 0 here.
      const CKKSConfig config = config_with_mode(preset.make(), mode, 0, 4, 0);
      validate_parameters(config);
      CKKSEngineCore core(config);
      const bool parallel = config.mode == EngineMode::kParallel;

      EXPECT_EQ(core.get_parameters().get_scheme_preset(), config.scheme_preset);
      // The tables hold 2^log_coeff_count coefficients, for example 8192 for a log of 13.
      EXPECT_EQ(core.get_tables().get_coeff_count(), 1 << config.log_coeff_count);
      EXPECT_EQ(core.get_stream_index(), 0);
      EXPECT_TRUE(core.get_cuda_contexts().empty());
      EXPECT_EQ(core.get_cuda_job_queue(), nullptr);
      EXPECT_EQ(core.get_partition_cache().descriptor_entry_count(), 0u);
      EXPECT_EQ(core.uses_thread_pool(), parallel);
      EXPECT_FALSE(core.uses_cuda());

      const SerialExecutor* serial = core.get_serial_executor();
      ASSERT_NE(serial, nullptr);
      EXPECT_EQ(serial->get_n(), core.get_coeff_count());
      EXPECT_EQ(serial->get_log_n(), config.log_coeff_count);
      // The serial executor's m is twice the slot count, so its log is one above the log slot
      // count.
      EXPECT_EQ(serial->get_m(), 2 * core.get_slot_count());
      EXPECT_EQ(serial->get_log_m(), core.get_log_slot_count() + 1);

      // "cpu" mode keeps thread count 0 and so one generator state; "parallel"
      // mode made it 4: four workers, one state each.
      const int workers = parallel ? 4 : 0;
      EXPECT_EQ(core.get_sampler().get_state_count(), parallel ? 4 : 1);
      // ASSERT so that the dereference below runs only when a scheduler exists, which is exactly
      // in parallel mode.
      ASSERT_EQ(core.get_job_scheduler() != nullptr, parallel);
      if (parallel) {
        const JobScheduler& scheduler = *core.get_job_scheduler();
        EXPECT_EQ(scheduler.get_workers().size(), static_cast<std::size_t>(workers));
        EXPECT_EQ(scheduler.get_n(), core.get_coeff_count());
        EXPECT_EQ(scheduler.get_m(), core.get_fft_length());
      }
      // flush on a fresh core leaves the stream index at 0.
      core.flush();
      EXPECT_EQ(core.get_stream_index(), 0);
    }
  }
}

// A parallel core given thread count 0 runs four workers, and an explicit count is kept; in every
// case the sampler holds one generator state per worker.
TEST(CKKSEngineCoreTest, ParallelModeWithoutAThreadCountRunsFourWorkers) {
  const struct {
    int threads;
    int workers;
  } cases[] = {{0, 4}, {1, 1}, {3, 3}};
  for (const auto& c : cases) {
    auto core = testing::make_core(6, 13, EngineMode::kParallel, 1, c.threads);
    EXPECT_EQ(core->get_job_scheduler()->get_workers().size(), static_cast<std::size_t>(c.workers)) << c.threads;
    EXPECT_EQ(core->get_sampler().get_state_count(), c.workers) << c.threads;
  }
}

// next_stream_index counts up by one per unit and, in parallel mode, moves the scheduler's current
// stream with it. set_stream_index accepts 7 directly, and after barrier and synchronize the index
// is back to 0.
TEST(CKKSEngineCoreTest, StreamIndexCountsUnitsAndFlushReturnsToZero) {
  for (const EngineMode mode : {EngineMode::kCpu, EngineMode::kParallel}) {
    auto core = testing::make_core(6, 13, mode);
    core->reset_stream_index();
    for (int unit = 0; unit < 3; ++unit) {
      EXPECT_EQ(core->get_stream_index(), unit);
      if (mode == EngineMode::kParallel) {
        EXPECT_EQ(core->get_job_scheduler()->get_current_stream(), unit);
      }
      core->next_stream_index();
    }
    EXPECT_EQ(core->get_stream_index(), 3);
    core->set_stream_index(7);
    EXPECT_EQ(core->get_stream_index(), 7);
    core->barrier();
    core->synchronize();
    EXPECT_EQ(core->get_stream_index(), 0);
    if (mode == EngineMode::kParallel) {
      EXPECT_EQ(core->get_job_scheduler()->get_current_stream(), 0);
    }
  }
}

// A ModeFlagSuspension clears a mode flag while it lives and puts the earlier value back when
// destroyed, also when an exception unwinds past it.
TEST(CKKSEngineCoreTest, SuspendedModeFlagsComeBackWhenAnErrorPasses) {
  auto core = testing::make_core(6, 13, EngineMode::kParallel);
  try {
    const ModeFlagSuspension on_host = core->suspend_thread_pool();
    EXPECT_FALSE(core->uses_thread_pool());
    throw std::runtime_error("in the middle");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(core->uses_thread_pool());
  {
    // Suspending CUDA on a core that never used it restores false, not true, because the earlier
    // value comes back.
    const ModeFlagSuspension off = core->suspend_cuda();
    EXPECT_FALSE(core->uses_cuda());
  }
  EXPECT_FALSE(core->uses_cuda());
}

class CKKSEngineCoreGpuTest : public testing::CudaStandinTest {
 protected:
  static CKKSConfig gpu_config(int preset = 6) {
    // The power-of-two modulus needs a ring of 2^14 at least.
    CKKSConfig config = testing::core_config(preset, preset == 9 ? 14 : 13, EngineMode::kCpu);
    // Switches to gpu mode with 64 threads, grid multiplier 4 and device 0; the 64 reappears as
    // the sampler's state count and the queue's threads per block.
    return config_with_mode(config, "gpu", 64, 4, 0);
  }
};

TEST_F(CKKSEngineCoreGpuTest, BuildsOneContextUploadsEverythingAndWaitsOnce) {
  {
    CKKSEngineCore core(gpu_config());
    ASSERT_EQ(core.get_cuda_contexts().size(), 1u);
    CudaDeviceContext* context = core.get_cuda_contexts()[0].get();
    EXPECT_EQ(core.current_cuda_context(), context);
    EXPECT_EQ(core.current_device_id(), 0);
    EXPECT_TRUE(core.uses_cuda());
    EXPECT_EQ(core.get_job_scheduler(), nullptr);
    EXPECT_EQ(core.get_tables().get_cuda_context(), context);
    EXPECT_EQ(core.get_sampler().get_device_context(), context);
    EXPECT_EQ(core.get_sampler().get_state_count(), 64);

    const CudaJobQueue* queue = core.get_cuda_job_queue();
    ASSERT_NE(queue, nullptr);
    EXPECT_EQ(queue->get_current(), context);
    EXPECT_EQ(queue->get_threads_per_block(), 64);
    EXPECT_EQ(queue->get_grid_size_multiplier(), 4);
    EXPECT_EQ(queue->get_n(), core.get_coeff_count());
    EXPECT_EQ(queue->get_fft_length(), core.get_fft_length());

    // The uploads are complete when the constructor returns: one wait, after them.
    const auto log = testing::calls();
    const auto last_copy =
        std::find_if(log.rbegin(), log.rend(), [](const auto& c) { return c.call == CudaCall::memcpy_async; });
    const auto wait =
        std::find_if(log.begin(), log.end(), [](const auto& c) { return c.call == CudaCall::stream_synchronize; });
    ASSERT_NE(last_copy, log.rend());
    ASSERT_NE(wait, log.end());
    // Turns both iterators into positions from the front. For a log of 10 calls whose last copy is
    // at position 6, rend - last_copy is 7, and minus 1 gives 6; the first wait must come later
    // than that.
    EXPECT_GT(wait - log.begin(), log.rend() - last_copy - 1);
    // Exactly one wait in the whole construction log.
    EXPECT_EQ(testing::call_count(CudaCall::stream_synchronize), 1u);

    // One context: the stream index stays 0.
    core.next_stream_index();
    EXPECT_EQ(core.get_stream_index(), 0);
    EXPECT_EQ(queue->get_current(), context);
    // Clearing here leaves only the destructor's calls in the log read after the scope.
    testing::clear_calls();
  }
  // Teardown frees every device copy before the stream goes.
  const auto log = testing::calls();
  const auto destroy =
      std::find_if(log.begin(), log.end(), [](const auto& c) { return c.call == CudaCall::stream_destroy; });
  ASSERT_NE(destroy, log.end());
  EXPECT_GT(testing::call_count(CudaCall::free_async), 0u);
  // Every free comes before the stream is destroyed.
  EXPECT_TRUE(std::none_of(destroy, log.end(), [](const auto& c) { return c.call == CudaCall::free_async; }));
}

// Three operations queue three jobs. The core is destroyed without a flush, and no kernel is
// launched.
TEST_F(CKKSEngineCoreGpuTest, QueuedJobsAreDroppedWithTheCore) {
  {
    CKKSEngineCore core(gpu_config());
    Polynomial* a = core.new_level_polynomial(0);
    Polynomial* b = core.new_level_polynomial(0);
    core.copy(a, b, {.limb_count = 1});
    core.release_polynomial(a);
    core.release_polynomial(b);
    EXPECT_EQ(core.get_cuda_job_queue()->get_jobs().size(), 3u);
  }
  EXPECT_EQ(testing::call_count(CudaCall::launch_kernel), 0u);
}

// Each case makes the nth runtime call of one kind fail with cudaErrorMemoryAllocation. The
// constructor must throw the runtime_error built from that failure and leave no allocation or
// stream alive.
TEST_F(CKKSEngineCoreGpuTest, FailedConstructionLeavesNothingBehind) {
  const struct {
    const char* name;
    CudaCall call;
    int nth;
  } cases[] = {
      {"stream creation", CudaCall::stream_create, 1},   {"first table allocation", CudaCall::malloc_async, 1},
      {"a later allocation", CudaCall::malloc_async, 7}, {"a copy", CudaCall::memcpy_async, 3},
      {"the wait", CudaCall::stream_synchronize, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // reset clears the previous case's call log and failure setting.
    testing::reset();
    testing::fail_nth(c.call, c.nth, cudaErrorMemoryAllocation);
    try {
      CKKSEngineCore core(gpu_config());
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()), "CUDA Error: stand-in: out of memory");
    }
    EXPECT_EQ(testing::live_allocation_count(), 0u);
    EXPECT_EQ(testing::live_stream_count(), 0u);
  }
}

// Preset 9 in gpu mode throws invalid_argument before any stream is created.
TEST_F(CKKSEngineCoreGpuTest, ThePowerOfTwoModulusIsRefusedBeforeAnyDeviceWork) {
  try {
    CKKSEngineCore core(gpu_config(9));
    ADD_FAILURE() << "no error";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "CKKS Parameters: unsupported config.");
  }
  EXPECT_EQ(testing::call_count(CudaCall::stream_create), 0u);
}

}  // namespace
}  // namespace korvan::fhe
