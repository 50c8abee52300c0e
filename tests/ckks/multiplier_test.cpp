#include "fhe/ckks/multiplier.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "fhe/cuda/cuda_device_context.h"
#include "tests/support/cuda_standin_fixture.h"

namespace korvan::fhe {
namespace {

using testing::CudaCall;

// A negative, a zero and a word with bit 61 set, so the byte comparison covers more than small
// positive values.
const std::vector<long> kValues = {11, -2, 1L << 61, 0, 7};

bool device_holds(const long* device, const std::vector<long>& host) {
  // The stand-in's device memory is host memory.
  return std::memcmp(device, host.data(), host.size() * sizeof(long)) == 0;
}

using MultiplierDeviceTest = testing::CudaStandinTest;

TEST_F(MultiplierDeviceTest, UploadCopiesTheValuesAndDestructionFreesThem) {
  CudaDeviceContext context(0);
  {
    Multiplier multiplier(kValues);
    // Before any upload, host data is the values' own buffer and there is no device pointer.
    EXPECT_EQ(multiplier.get_data(false), multiplier.get_values().data());
    EXPECT_EQ(multiplier.get_data(true), nullptr);
    // The record is cleared so the counts below hold only the calls made by upload.
    testing::clear_calls();
    multiplier.upload(&context);

    const long* device = multiplier.get_data(true);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(multiplier.get_context(), &context);
    EXPECT_TRUE(testing::is_device_pointer(device));
    EXPECT_TRUE(device_holds(device, kValues));
    const auto allocations = testing::calls(CudaCall::malloc_async);
    ASSERT_EQ(allocations.size(), 1u);
    // One buffer sized for all five words.
    EXPECT_EQ(allocations[0].bytes, kValues.size() * sizeof(long));
    const auto copies = testing::calls(CudaCall::memcpy_async);
    ASSERT_EQ(copies.size(), 1u);
    // The copy reads straight from the values' buffer into the new device buffer.
    EXPECT_EQ(copies[0].src, multiplier.get_values().data());
    EXPECT_EQ(copies[0].dst, device);
    EXPECT_EQ(copies[0].kind, cudaMemcpyHostToDevice);
    EXPECT_EQ(testing::live_allocation_count(), 1u);
  }
  // Leaving the scope ran the destructor, which issued exactly one free and left no allocation
  // live.
  EXPECT_EQ(testing::live_allocation_count(), 0u);
  EXPECT_EQ(testing::call_count(CudaCall::free_async), 1u);
}

TEST_F(MultiplierDeviceTest, MoveTakesTheValuesAndTheDeviceCopy) {
  CudaDeviceContext context(0);
  Multiplier source(kValues);
  source.upload(&context);
  const long* device = source.get_data(true);

  Multiplier moved(std::move(source));
  EXPECT_EQ(moved.get_values(), kValues);
  EXPECT_EQ(moved.get_data(true), device);
  EXPECT_EQ(moved.get_context(), &context);
  EXPECT_TRUE(source.get_values().empty());  // NOLINT(bugprone-use-after-move): the moved-from state is specified
  EXPECT_EQ(source.get_data(true), nullptr);
  EXPECT_EQ(source.get_context(), nullptr);

  source.release_device_copy();  // nothing left to free
  // Releasing the moved-from source freed nothing; the one allocation now belongs to moved.
  EXPECT_EQ(testing::live_allocation_count(), 1u);
  moved.release_device_copy();
  EXPECT_EQ(testing::live_allocation_count(), 0u);
  EXPECT_EQ(moved.get_data(true), nullptr);
}

TEST_F(MultiplierDeviceTest, SecondUploadReplacesTheFirstCopy) {
  CudaDeviceContext context(0);
  Multiplier multiplier(kValues);
  multiplier.upload(&context);
  multiplier.upload(&context);
  // Whether the first buffer was freed or reused, only one allocation stays live, and it holds the
  // values.
  EXPECT_EQ(testing::live_allocation_count(), 1u);
  EXPECT_TRUE(device_holds(multiplier.get_data(true), kValues));
}

TEST_F(MultiplierDeviceTest, FailedUploadLeavesNothingBehind) {
  CudaDeviceContext context(0);
  const struct {
    CudaCall call;
    cudaError_t status;
    std::string text;
  } cases[] = {{CudaCall::malloc_async, cudaErrorMemoryAllocation, "CUDA Error: stand-in: out of memory"},
               {CudaCall::memcpy_async, cudaErrorInvalidValue, "CUDA Error: stand-in: invalid value"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    {
      Multiplier multiplier(kValues);
      testing::fail_nth(c.call, 1, c.status);
      try {
        multiplier.upload(&context);
        ADD_FAILURE() << "expected a CUDA error";
      } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), c.text);
      }
    }
    // In the copy case the allocation already succeeded, so a live count of zero shows it was
    // released after the failure.
    EXPECT_EQ(testing::live_allocation_count(), 0u);
    // The call record is never cleared between cases, so every free from both cases must have
    // succeeded.
    for (const auto& call : testing::calls(CudaCall::free_async)) EXPECT_EQ(call.result, cudaSuccess);
  }
}

}  // namespace
}  // namespace korvan::fhe
