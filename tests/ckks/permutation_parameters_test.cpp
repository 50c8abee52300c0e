/*
 * Tests PermutationParameters, which holds a host vector of int indices and at most one device
 * copy. The copy is made either on a context's stream by upload or on a numbered device by
 * upload_to_device. get_data(false) returns the host buffer, and get_data(true) returns the device
 * array or null. The tests check the calls each path makes and the refusal of a second upload.
 * They also check that the caller's device is restored, that copies rebuild their own device array
 * the same way, that failures leave no memory and can be retried, that the array is freed exactly
 * once, and what nbytes counts.
 */
#include "fhe/ckks/permutation_parameters.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "fhe/cuda/cuda_device_context.h"
#include "fhe/cuda/cuda_error.h"
#include "tests/support/cuda_standin_fixture.h"
#include "tests/support/message_of.h"

namespace korvan::fhe {
namespace {

using testing::CudaCall;
using testing::message_of;

// Spreads n values over roughly [-n/2, n/2) in a scrambled order: for n = 8, the first value is 3
// - 4 = -1 and the next is 10 % 8 - 4 = -2.
std::vector<int> table_of(int n) {
  std::vector<int> v(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = (7 * i + 3) % n - n / 2;
  return v;
}

// Compares host.size() * sizeof(int) bytes, so an empty host vector always matches.
bool device_holds(const int* device, const std::vector<int>& host) {
  // The stand-in's device memory is host memory.
  return std::memcmp(device, host.data(), host.size() * sizeof(int)) == 0;
}

class PermutationParametersDeviceTest : public testing::CudaStandinTest {
 protected:
  void SetUp() override {
    CudaStandinTest::SetUp();
    // Two devices let upload_to_device(1) target a device other than the current device 0.
    testing::set_device_count(2);
  }
};

TEST_F(PermutationParametersDeviceTest, StreamUploadCopiesTheTableOnce) {
  CudaDeviceContext context(0);
  {
    PermutationParameters table(table_of(64));
    // Before any upload, the host pointer is the indices vector's own buffer.
    EXPECT_EQ(table.get_data(false), table.get_indices().data());
    testing::clear_calls();
    table.upload(&context);
    const int* device = table.get_data(true);
    ASSERT_NE(device, nullptr);
    EXPECT_TRUE(device_holds(device, table.get_indices()));
    const auto allocations = testing::calls(CudaCall::malloc_async);
    ASSERT_EQ(allocations.size(), 1u);
    // One asynchronous allocation of the whole table (64 ints) and one asynchronous copy.
    EXPECT_EQ(allocations[0].bytes, 64 * sizeof(int));
    EXPECT_EQ(testing::call_count(CudaCall::memcpy_async), 1u);

    // At most one copy for life, and a refused upload changes nothing.
    EXPECT_EQ(message_of([&] { table.upload(&context); }), "Already allocated on device");
    // Once a copy exists, either upload path is refused, whichever path made it.
    EXPECT_EQ(message_of([&] { table.upload_to_device(1); }), "Already allocated on device");
    EXPECT_EQ(table.get_data(true), device);
    // The refusals allocate nothing, so one array is still live.
    EXPECT_EQ(testing::live_allocation_count(), 1u);
  }
  EXPECT_EQ(testing::live_allocation_count(), 0u);
  // Destruction frees the stream copy with a single asynchronous free.
  EXPECT_EQ(testing::call_count(CudaCall::free_async), 1u);
}

TEST_F(PermutationParametersDeviceTest, DeviceIdUploadSwitchesDevicesAndRestoresTheCaller) {
  {
    PermutationParameters table(table_of(32));
    testing::clear_calls();
    table.upload_to_device(1);
    // The upload ran on device 1, yet the caller's current device afterwards is still 0.
    EXPECT_EQ(cuda_get_device(), 0);
    EXPECT_TRUE(table.get_device_copy().on_device);
    EXPECT_EQ(table.get_device_copy().device_id, 1);
    // The device-id path records on_device and device_id but no context. After the scope, its
    // array is released with a plain free on device 1.
    EXPECT_EQ(table.get_device_copy().context, nullptr);
    const auto allocations = testing::calls(CudaCall::malloc);
    ASSERT_EQ(allocations.size(), 1u);
    EXPECT_EQ(allocations[0].device, 1);
    EXPECT_EQ(allocations[0].bytes, 32 * sizeof(int));
    const auto copies = testing::calls(CudaCall::memcpy);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].device, 1);
    EXPECT_EQ(copies[0].kind, cudaMemcpyHostToDevice);
    EXPECT_TRUE(device_holds(table.get_data(true), table.get_indices()));
    EXPECT_EQ(message_of([&] { table.upload_to_device(1); }), "Already allocated on device");
    // Clearing here drops the upload calls, so the log read after the scope holds only the
    // destructor's calls.
    testing::clear_calls();
  }
  const auto frees = testing::calls(CudaCall::free);
  ASSERT_EQ(frees.size(), 1u);
  EXPECT_EQ(frees[0].device, 1);
  EXPECT_EQ(cuda_get_device(), 0);
}

TEST_F(PermutationParametersDeviceTest, CopyMakesItsOwnDeviceCopyTheSameWay) {
  CudaDeviceContext context(0);
  PermutationParameters on_id(table_of(16));
  on_id.upload_to_device(1);
  PermutationParameters on_stream(table_of(16));
  on_stream.upload(&context);
  const PermutationParameters host_only(table_of(16));

  {
    // Copying a device-id table makes a new host buffer and a new array on the same device id.
    const PermutationParameters copy(on_id);
    EXPECT_EQ(copy.get_indices(), on_id.get_indices());
    EXPECT_NE(copy.get_data(false), on_id.get_data(false));
    EXPECT_NE(copy.get_data(true), on_id.get_data(true));
    EXPECT_TRUE(copy.get_device_copy().on_device);
    EXPECT_EQ(copy.get_device_copy().device_id, 1);
    EXPECT_TRUE(device_holds(copy.get_data(true), copy.get_indices()));

    const PermutationParameters stream_copy(on_stream);
    // A stream-uploaded source gives a copy on the same context, with a distinct device array.
    EXPECT_EQ(stream_copy.get_device_copy().context, &context);
    EXPECT_NE(stream_copy.get_data(true), on_stream.get_data(true));

    const PermutationParameters plain_copy(host_only);
    EXPECT_EQ(plain_copy.get_data(true), nullptr);
    // Four live arrays: the two sources' and the two device copies'; the host-only copy adds none.
    EXPECT_EQ(testing::live_allocation_count(), 4u);
  }
  // Leaving the scope frees the two copies' arrays and leaves the sources' two.
  EXPECT_EQ(testing::live_allocation_count(), 2u);
}

TEST_F(PermutationParametersDeviceTest, FailuresLeaveNoDeviceMemory) {
  CudaDeviceContext context(0);
  // Each case fails the first call of one kind on one upload path: allocations fail with an
  // allocation error, copies with an invalid value.
  const struct {
    std::string name;
    CudaCall call;
    cudaError_t status;
    bool by_id;
  } cases[] = {{"stream allocation", CudaCall::malloc_async, cudaErrorMemoryAllocation, false},
               {"stream copy", CudaCall::memcpy_async, cudaErrorInvalidValue, false},
               {"device allocation", CudaCall::malloc, cudaErrorMemoryAllocation, true},
               {"device copy", CudaCall::memcpy, cudaErrorInvalidValue, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      PermutationParameters table(table_of(8));
      testing::fail_nth(c.call, 1, c.status);
      const std::string text = message_of([&] {
        if (c.by_id) table.upload_to_device(0);
        else table.upload(&context);
      });
      // rfind at position 0 checks that the message starts with the CUDA error prefix.
      EXPECT_EQ(text.rfind("CUDA Error: stand-in: ", 0), 0u) << text;
    }
    // This is read after the table is destroyed, so an array allocated before a failed copy must
    // not survive.
    EXPECT_EQ(testing::live_allocation_count(), 0u);
  }

  // A copy whose upload fails releases what it made.
  PermutationParameters source(table_of(8));
  source.upload_to_device(1);
  testing::fail_nth(CudaCall::memcpy, 1, cudaErrorInvalidValue);
  // The copy constructor uploads to the source's device id, and that copy fails. The only live
  // array left is the source's.
  EXPECT_EQ(message_of([&] { PermutationParameters copy(source); }), "CUDA Error: stand-in: invalid value");
  EXPECT_EQ(testing::live_allocation_count(), 1u);
}

TEST_F(PermutationParametersDeviceTest, FailedDeviceUploadRestoresTheCallerAndCanBeRetried) {
  PermutationParameters table(table_of(8));
  testing::fail_nth(CudaCall::memcpy, 1, cudaErrorInvalidValue);
  EXPECT_EQ(message_of([&] { table.upload_to_device(1); }), "CUDA Error: stand-in: invalid value");
  EXPECT_EQ(cuda_get_device(), 0);
  EXPECT_EQ(testing::live_allocation_count(), 0u);
  // The failed upload leaves no device array, so the retry below is accepted.
  EXPECT_EQ(table.get_data(true), nullptr);
  table.upload_to_device(1);  // not "Already allocated on device"
  EXPECT_TRUE(device_holds(table.get_data(true), table_of(8)));
  EXPECT_EQ(cuda_get_device(), 0);
}

TEST_F(PermutationParametersDeviceTest, DeviceArrayIsFreedExactlyOnce) {
  {
    PermutationParameters table(table_of(8));
    table.upload_to_device(0);
    // A second allocation frees the array it replaces instead of dropping it.
    table.allocate_device_indices();
    EXPECT_EQ(testing::live_allocation_count(), 1u);
    EXPECT_EQ(testing::call_count(CudaCall::free), 1u);
  }
  // The destructor frees the current array once (a second free of the same
  // address would fail in the stand-in and end the process).
  EXPECT_EQ(testing::call_count(CudaCall::free), 2u);
  EXPECT_EQ(testing::live_allocation_count(), 0u);
}

TEST(PermutationParametersTest, NbytesCountsTheTableCapacity) {
  std::vector<int> indices;
  indices.reserve(100);
  indices.resize(10);
  const PermutationParameters table(std::move(indices));
  // nbytes counts the vector's capacity (at least 100 after reserve), not its size of 10, plus 48
  // bytes.
  EXPECT_EQ(table.nbytes(), table.get_indices().capacity() * sizeof(int) + 48);
  // size() reports the element count, 10, not the capacity.
  EXPECT_EQ(table.size(), 10);
}

}  // namespace
}  // namespace korvan::fhe
