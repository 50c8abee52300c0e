// The largest-absolute-value kernel through its launcher, run by the
// stand-in's emulator, against the CPU executor's result; its scratch and the
// copy back to the host.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "fhe/cuda/kernels/double_kernels.h"
#include "fhe/math/double_polynomial.h"
#include "fhe/math/serial_executor.h"
#include "tests/cuda/kernels/device_operands.h"
#include "tests/support/cuda_standin_fixture.h"

namespace korvan::fhe {
namespace {

using testing::CudaCall;
using testing::DeviceArray;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double cpu_max_absolute(const std::vector<double>& values) {
  const int n = static_cast<int>(values.size());
  DoublePolynomial d(n);
  std::copy(values.begin(), values.end(), d.get_data());
  double result = -1.0;
  SerialExecutor(1, 0, n, 0).max_absolute(&d, &result);
  return result;
}

class MaxAbsoluteLaunch : public testing::CudaStandinStreamTest {
 protected:
  // Launches on values and checks the one launch's geometry and that the scratch is gone.
  double run(const std::vector<double>& values, int threads) {
    const DeviceArray<double> in(values.empty() ? std::vector<double>{7.0} : values);
    const std::size_t live = testing::live_allocation_count();
    testing::clear_calls();
    double result = -1.0;
    launch_max_absolute_kernel(in.at(), &result, static_cast<int>(values.size()), threads, &stream);
    const auto launches = testing::calls(CudaCall::launch_kernel);
    EXPECT_EQ(launches.size(), 1u);
    if (!launches.empty()) {
      EXPECT_EQ(launches[0].grid.x, 1u);
      EXPECT_EQ(launches[0].block.x, static_cast<unsigned>(threads));
      EXPECT_EQ(launches[0].shared_bytes, 8u * threads);
      EXPECT_EQ(launches[0].stream, stream);
    }
    EXPECT_EQ(testing::call_count(CudaCall::malloc), 1u);
    EXPECT_EQ(testing::live_allocation_count(), live) << "scratch not freed";
    return result;
  }
};

// Fewer than 32 threads fold over the entries they wrote: the emulator would
// fault on a read past the block's shared memory.
TEST_F(MaxAbsoluteLaunch, EqualsTheCpuResultForEveryBlockSize) {
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> draw(-1.0, 1.0);
  for (int n : {1000, 37, 1}) {
    std::vector<double> values(n);
    for (double& v : values) v = draw(rng);
    for (int where : {0, n / 2, n - 1}) {
      for (double peak : {-3.25, 3.25}) {
        std::vector<double> x = values;
        x[where] = peak;
        const double want = cpu_max_absolute(x);
        ASSERT_EQ(want, 3.25);
        for (int threads : {1, 31, 32, 33, 256, 1024}) {
          SCOPED_TRACE("n " + std::to_string(n) + " at " + std::to_string(where) + " threads " +
                       std::to_string(threads));
          ASSERT_EQ(run(x, threads), want);
        }
      }
    }
  }
}

// Each element counts exactly once: the peak anywhere in 1000 values with 64 threads.
TEST_F(MaxAbsoluteLaunch, EveryElementIsConsidered) {
  std::vector<double> x(1000, 0.5);
  for (int where = 0; where < 1000; ++where) {
    x[where] = -9.0;
    ASSERT_EQ(run(x, 64), 9.0) << "at " << where;
    x[where] = 0.5;
  }
}

TEST_F(MaxAbsoluteLaunch, EmptyInputNaNAndInfinity) {
  struct Case {
    std::vector<double> values;
    double want;
  };
  const Case cases[] = {
      {{}, 0.0},
      {{-3.5, 2.0, kNaN}, 3.5},
      {{kNaN, -3.5, 2.0}, 3.5},
      {{kNaN, kNaN}, 0.0},
      {{-0.0, 0.0}, 0.0},
      {{-std::numeric_limits<double>::infinity(), 1.0}, std::numeric_limits<double>::infinity()},
  };
  for (const Case& c : cases) {
    for (int threads : {1, 2, 32, 64}) {
      const double got = run(c.values, threads);
      EXPECT_EQ(got, c.want) << c.values.size() << " values, threads " << threads;
      EXPECT_FALSE(std::signbit(got));
    }
  }
  // A negative count reads nothing.
  const DeviceArray<double> in(std::vector<double>{5.0});
  double result = -1.0;
  launch_max_absolute_kernel(in.at(), &result, -1, 32, &stream);
  EXPECT_EQ(result, 0.0);
}

// A refused launch throws the runtime's message and still frees the scratch;
// the host result is not written.
TEST_F(MaxAbsoluteLaunch, RefusedLaunchFreesTheScratch) {
  const DeviceArray<double> in(std::vector<double>(64, 1.0));
  for (int threads : {0, 2048}) {
    double result = -1.0;
    try {
      launch_max_absolute_kernel(in.at(), &result, 64, threads, &stream);
      ADD_FAILURE() << "no error for " << threads << " threads";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()).rfind("CUDA Error: ", 0), 0u) << e.what();
    }
    EXPECT_EQ(result, -1.0);
    EXPECT_EQ(testing::live_allocation_count(), 1u);
  }
  // And a failed scratch allocation launches nothing.
  testing::clear_calls();
  testing::fail_nth(CudaCall::malloc, 1, cudaErrorMemoryAllocation);
  double result = -1.0;
  EXPECT_THROW(launch_max_absolute_kernel(in.at(), &result, 64, 32, &stream), std::runtime_error);
  EXPECT_EQ(testing::call_count(CudaCall::launch_kernel), 0u);
  EXPECT_EQ(testing::live_allocation_count(), 1u);
}

}  // namespace
}  // namespace korvan::fhe
