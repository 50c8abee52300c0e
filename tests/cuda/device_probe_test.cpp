#include "fhe/cuda/device_probe.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "tests/support/cuda_standin_fixture.h"

namespace korvan::fhe {
namespace {

using testing::CudaCall;
using DeviceProbeTest = testing::CudaStandinTest;

// The stand-in runs no kernel; what it shows is that the device code is in the
// library, registered at load time, and launched with the geometry and stream
// asked for, with a failed launch reported as a CUDA error.
TEST_F(DeviceProbeTest, LaunchReachesTheRuntimeWithItsGeometry) {
  cudaStream_t stream = nullptr;
  ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
  try {
    launch_device_probe_kernel(nullptr, nullptr, nullptr, 97, 1, 300, 128, &stream);
    ADD_FAILURE() << "the stand-in does not run kernels";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), "CUDA Error: stand-in: kernel launch is not emulated");
  }
  const auto launches = testing::calls(CudaCall::launch_kernel);
  ASSERT_EQ(launches.size(), 1u);
  ASSERT_NE(launches[0].kernel, nullptr);
  EXPECT_NE(std::string(launches[0].kernel).find("device_probe_kernel"), std::string::npos);
  EXPECT_EQ(launches[0].grid.x, 3u);
  EXPECT_EQ(launches[0].block.x, 128u);
  EXPECT_EQ(launches[0].stream, stream);
  EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
}

TEST_F(DeviceProbeTest, EmptyInputLaunchesNothing) {
  cudaStream_t stream = nullptr;
  launch_device_probe_kernel(nullptr, nullptr, nullptr, 97, 1, 0, 128, &stream);
  EXPECT_TRUE(testing::calls().empty());
}

}  // namespace
}  // namespace korvan::fhe
