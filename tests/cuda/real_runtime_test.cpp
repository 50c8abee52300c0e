// Linked against the real static CUDA runtime, not the stand-in. The build
// machines have no driver: every runtime call fails there, and the library
// must report it as a CUDA error rather than fail to load or crash.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "fhe/cuda/cuda_device_context.h"
#include "fhe/cuda/cuda_error.h"
#include "fhe/cuda/device_probe.h"
#include "tests/support/message_of.h"

namespace korvan::fhe {
namespace {

using testing::message_of;

// The runtime's own text, as the machine without a driver reports it.
cudaError_t driver_status() {
  int count = 0;
  return cudaGetDeviceCount(&count);
}

class RealRuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (driver_status() == cudaSuccess) GTEST_SKIP() << "a CUDA driver is present";
  }
};

TEST_F(RealRuntimeTest, ContextConstructionThrowsTheRuntimeText) {
  const cudaError_t status = driver_status();
  EXPECT_EQ(message_of([] { CudaDeviceContext context(0); }), std::string("CUDA Error: ") + cudaGetErrorString(status));
}

TEST_F(RealRuntimeTest, NoDriverIsReportedInTheRuntimeWords) {
  ASSERT_EQ(driver_status(), cudaErrorInsufficientDriver);
  EXPECT_EQ(message_of([] { cuda_set_device(0); }),
            "CUDA Error: CUDA driver version is insufficient for CUDA runtime version");
  EXPECT_EQ(message_of([] { cuda_get_device(); }),
            "CUDA Error: CUDA driver version is insufficient for CUDA runtime version");
}

TEST(RealRuntimeErrorTest, CheckNamesTheStatusInTheRuntimeWords) {
  check_cuda_error(cudaSuccess);
  EXPECT_EQ(message_of([] { check_cuda_error(cudaErrorMemoryAllocation); }), "CUDA Error: out of memory");
  EXPECT_EQ(message_of([] { check_cuda_error(cudaErrorInvalidValue); }), "CUDA Error: invalid argument");
}

TEST_F(RealRuntimeTest, DeviceCodeIsLinkedAndItsLaunchFailsCleanly) {
  cudaStream_t stream = nullptr;
  const std::string message =
      message_of([&] { launch_device_probe_kernel(nullptr, nullptr, nullptr, 97, 1, 4, 32, &stream); });
  EXPECT_EQ(message, std::string("CUDA Error: ") + cudaGetErrorString(driver_status()));
}

}  // namespace
}  // namespace korvan::fhe
