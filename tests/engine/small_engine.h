#pragma once

// Small real engines and plain-math helpers for the tests of the engine's
// operations.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "fhe/ckks/ckks_engine_core.h"
#include "fhe/ckks/config_builders.h"
#include "fhe/cuda/polynomial_cuda.h"
#include "fhe/data/cuda_data.h"
#include "fhe/data/data.h"
#include "fhe/engine/ckks_engine.h"
#include "fhe/parallel/job_scheduler.h"
#include "tests/support/cuda_standin.h"
#include "tests/support/message_of.h"

namespace korvan::fhe::testing {

// Two workers in "parallel" mode; in "gpu" mode (on the CUDA stand-in,
// whose emulator runs every thread of a block on the host) blocks of 32
// threads, the fewest the max-absolute fold takes whole.
inline int mode_thread_count(EngineMode mode) {
  return mode == EngineMode::kParallel ? 2 : mode == EngineMode::kGpu ? 32 : 0;
}

// The smallest ring (N = 2^13) with 8 slots and every level its primes give:
// preset 6 keeps switching keys one level below the extra top level.
inline CKKSConfig small_config(EngineMode mode, int log_slot_count = 3) {
  CKKSConfig config;
  config.log_coeff_count = 13;
  config.log_slot_count = log_slot_count;
  config.mode = mode;
  config.thread_count = mode_thread_count(mode);
  return config;
}

// Preset 8 on its smallest ring (N = 2^14), 8 slots, levels 0 and 1.
inline CKKSConfig multiparty_config(EngineMode mode) {
  CKKSConfig config = multiparty_config_for_slots_and_max_level(8, 1);
  config.mode = mode;
  config.thread_count = mode_thread_count(mode);
  return config;
}

// The slot error any correct result stays within. Texts outside the
// rescaled state carry scale 2^80 (the level's 2^40 times the extra prime),
// so encoding rounding and fresh noise (multiparty smudging included, at
// 2^100 or more) stay below 1e-10 in a slot; a rescaled text at 2^40 adds
// about sqrt(N) / 2^40 < 1e-10 of rounding. 1e-8 leaves a factor of 100 and
// still fails any wrong prime, key, form or scale by many orders.
constexpr double kSlotTolerance = 1e-8;

inline const char* mode_name(const ::testing::TestParamInfo<EngineMode>& info) {
  return info.param == EngineMode::kCpu ? "cpu" : info.param == EngineMode::kParallel ? "parallel" : "gpu";
}

// The modes every engine suite runs in: "gpu" on the CUDA stand-in, its
// kernels run by the host emulator.
inline auto every_mode() { return ::testing::Values(EngineMode::kCpu, EngineMode::kParallel, EngineMode::kGpu); }

// Base of the mode-parameterised fixtures: in "gpu" mode each test starts on
// a fresh stand-in and leaves no device memory, stream or kernel fault behind.
// A base, so that its destructor runs after the fixture's engine and keys
// are gone.
class ModeTest : public ::testing::TestWithParam<EngineMode> {
 protected:
  ModeTest() {
    if (GetParam() == EngineMode::kGpu) reset();
  }
  ~ModeTest() override {
    if (GetParam() != EngineMode::kGpu) return;
    EXPECT_EQ(device_fault(), "");
    EXPECT_EQ(live_allocation_count(), 0u) << "device memory leaked";
    EXPECT_EQ(live_stream_count(), 0u) << "stream leaked";
    reset();
  }
};

// Keys a suite makes once and shares: a "gpu" test brings them to the
// stand-in's device, and they go back to the host before the stand-in is
// reset for the next test.
inline void leave_device(std::initializer_list<CudaData*> objects) {
  for (CudaData* object : objects) {
    if (object != nullptr && object->is_allocated_on_device()) object->free_on_device();
  }
}

// Polynomial p where the object's current value lives, for the core's own
// transforms in the object's mode.
inline const Polynomial* current_polynomial(const Data& data, int p) {
  if (data.is_allocated_on_device()) return data.get_device_polynomial(p);
  return data.get_polynomial(p);
}

// The words of limb l of polynomial p where the object's current value
// lives: its device copy when it has one (the stand-in's device memory is
// host memory), else the host polynomial.
inline const long* limb_words(const Data& data, int p, int l) {
  return current_polynomial(data, p)->get_limb(l);
}

// Reproducible values in [-1, 1).
inline std::vector<double> test_values(std::size_t n, unsigned seed = 7) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  std::vector<double> values(n);
  for (double& v : values) v = dist(rng);
  return values;
}

inline std::vector<std::complex<double>> test_complex_values(std::size_t n, unsigned seed = 11) {
  const std::vector<double> re = test_values(n, seed);
  const std::vector<double> im = test_values(n, seed + 1);
  std::vector<std::complex<double>> values(n);
  for (std::size_t i = 0; i < n; ++i) values[i] = {re[i], im[i]};
  return values;
}

// The largest distance between got[i] and the expected value, which is
// want[i] below want.size() and 0 after it (zero padding).
template <class T>
double max_error(const std::vector<T>& got, const std::vector<T>& want) {
  double worst = 0.0;
  for (std::size_t i = 0; i < got.size(); ++i) {
    const T expected = i < want.size() ? want[i] : T{};
    worst = std::max(worst, static_cast<double>(std::abs(got[i] - expected)));
  }
  return worst;
}

// Nothing left behind by a failed operation: no temporaries, no staged
// job, stream 0.
inline void expect_nothing_pending(CKKSEngine& engine) {
  EXPECT_EQ(engine.get_unit_temporary_count(), 0u);
  EXPECT_EQ(engine.get_text_temporary_count(), 0u);
  EXPECT_EQ(engine.get_core().get_stream_index(), 0);
  if (JobScheduler* scheduler = engine.get_core().get_job_scheduler()) {
    EXPECT_TRUE(scheduler->get_stages().empty());
  }
}

}  // namespace korvan::fhe::testing
