/*
 * Tests the CUDA error helpers against the recorded runtime. check_cuda_error throws
 * std::runtime_error whose text is a fixed prefix plus the runtime's text for the status it was
 * given, and it clears the pending last error once along the way. check_last_cuda_error reads the
 * last error and passes it to that check. The device helpers set and read a current device kept
 * per thread, and release_or_terminate turns a throwing release into process death.
 */
#include "fhe/cuda/cuda_error.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

#include "tests/support/cuda_standin_fixture.h"
#include "tests/support/message_of.h"

namespace korvan::fhe {
namespace {

using testing::CudaCall;
using testing::message_of;
using CudaErrorTest = testing::CudaStandinTest;

TEST_F(CudaErrorTest, SuccessMakesNoRuntimeCall) {
  check_cuda_error(cudaSuccess);
  // Success returns before any runtime call, not even one to clear the last error.
  EXPECT_TRUE(testing::calls().empty());
}

TEST_F(CudaErrorTest, FailureClearsTheLastErrorOnceAndNamesItsOwnStatus) {
  // A later status is pending as the last error; the message must still name
  // the status that was checked.
  testing::fail_nth(CudaCall::get_last_error, 1, cudaErrorLaunchFailure);
  EXPECT_EQ(message_of([] { check_cuda_error(cudaErrorMemoryAllocation); }), "CUDA Error: stand-in: out of memory");
  // The single get_last_error call only clears the pending launch failure. The message still comes
  // from the status passed in, because get_error_string was asked about that status alone.
  EXPECT_EQ(testing::call_count(CudaCall::get_last_error), 1u);
  const auto texts = testing::calls(CudaCall::get_error_string);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].value, cudaErrorMemoryAllocation);
}

TEST_F(CudaErrorTest, MessageIsThePrefixAndTheRuntimeTextOnly) {
  const struct {
    cudaError_t status;
    const char* message;
  } cases[] = {
      {cudaErrorInvalidValue, "CUDA Error: stand-in: invalid value"},
      {cudaErrorInvalidDevice, "CUDA Error: stand-in: no such device"},
      {cudaErrorIllegalAddress, "CUDA Error: stand-in: illegal address"},
      {static_cast<cudaError_t>(999), "CUDA Error: stand-in: status 999"},
  };
  for (const auto& c : cases) {
    try {
      check_cuda_error(c.status);
      ADD_FAILURE() << "no exception for status " << c.status;
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
}

TEST_F(CudaErrorTest, LastErrorCheckReadsTwiceOnFailureAndOnceOnSuccess) {
  check_last_cuda_error();
  EXPECT_EQ(testing::call_count(CudaCall::get_last_error), 1u);
  testing::clear_calls();

  testing::fail_nth(CudaCall::get_last_error, 1, cudaErrorLaunchFailure);
  testing::fail_nth(CudaCall::get_last_error, 2, cudaErrorIllegalAddress);
  // The first read returns the launch failure, and the message names it. The second read is
  // check_cuda_error clearing the last error, so the illegal-address status it returns is never
  // reported.
  EXPECT_EQ(message_of([] { check_last_cuda_error(); }), "CUDA Error: stand-in: kernel fault");
  EXPECT_EQ(testing::call_count(CudaCall::get_last_error), 2u);
}

TEST_F(CudaErrorTest, CurrentDeviceIsSetAndRead) {
  testing::set_device_count(3);
  EXPECT_EQ(cuda_get_device(), 0);
  cuda_set_device(2);
  EXPECT_EQ(cuda_get_device(), 2);
  const auto sets = testing::calls(CudaCall::set_device);
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].value, 2);

  EXPECT_EQ(message_of([] { cuda_set_device(3); }), "CUDA Error: stand-in: no such device");
  // A failed switch leaves the current device as it was.
  EXPECT_EQ(cuda_get_device(), 2);
  testing::fail_nth(CudaCall::get_device, 1, cudaErrorInvalidValue);
  EXPECT_EQ(message_of([] { cuda_get_device(); }), "CUDA Error: stand-in: invalid value");
}

TEST_F(CudaErrorTest, CurrentDeviceIsPerThread) {
  testing::set_device_count(2);
  cuda_set_device(1);
  int seen = -1;
  std::thread([&seen] { seen = cuda_get_device(); }).join();
  // A new thread starts on device 0 whatever device the spawning thread selected.
  EXPECT_EQ(seen, 0);
  EXPECT_EQ(cuda_get_device(), 1);
}

TEST(CudaReleaseTest, FailedReleaseEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(release_or_terminate([] { check_cuda_error(cudaErrorInvalidValue); }), "CUDA Error: stand-in: invalid value");
  int runs = 0;
  // When the release returns normally it runs exactly once and the process continues.
  release_or_terminate([&runs] { ++runs; });
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace korvan::fhe
