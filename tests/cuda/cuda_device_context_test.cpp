/*
 * Tests CudaDeviceContext against the fixture's recorded runtime with three devices. Construction
 * makes its device current and creates one stream on it, and the typed allocate, copy, memset and
 * free methods queue their work on that stream. Runtime failures surface as std::runtime_error
 * carrying the checked status's text. A failed stream destruction in the destructor ends the
 * process instead of throwing.
 */
#include "fhe/cuda/cuda_device_context.h"

#include <gtest/gtest.h>

#include <complex>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "fhe/cuda/cuda_error.h"
#include "tests/support/cuda_standin_fixture.h"
#include "tests/support/message_of.h"

namespace korvan::fhe {
namespace {

using testing::CudaCall;
using testing::message_of;

class CudaDeviceContextTest : public testing::CudaStandinTest {
 protected:
  void SetUp() override {
    testing::CudaStandinTest::SetUp();
    testing::set_device_count(3);
  }
};

TEST_F(CudaDeviceContextTest, ConstructionLeavesItsDeviceCurrentAndOwnsOneStream) {
  auto context = std::make_unique<CudaDeviceContext>(2);
  EXPECT_EQ(cuda_get_device(), 2);
  EXPECT_EQ(context->get_device_id(), 2);
  ASSERT_NE(context->get_stream(), nullptr);

  // Any device switches made during construction name device 2 only, so building the context
  // touches no other device.
  for (const auto& set : testing::calls(CudaCall::set_device)) EXPECT_EQ(set.value, 2);
  const auto created = testing::calls(CudaCall::stream_create);
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].device, 2) << "the stream belongs to the context's device";
  EXPECT_EQ(*context->get_stream(), created[0].stream);
  EXPECT_EQ(testing::live_stream_count(), 1u);

  // Deletion destroys the stream without waiting and leaves the current device alone.
  cuda_set_device(1);
  // Clearing the log first lets the check below require that deletion makes exactly one runtime
  // call.
  testing::clear_calls();
  const cudaStream_t stream = *context->get_stream();
  context.reset();
  const auto log = testing::calls();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].call, CudaCall::stream_destroy);
  EXPECT_EQ(log[0].stream, stream);
  EXPECT_EQ(cuda_get_device(), 1);
}

TEST_F(CudaDeviceContextTest, FailedConstructionThrowsAndLeavesNoStream) {
  // Device 3 is out of range when three devices exist, so construction fails at device selection,
  // before any stream is created.
  EXPECT_EQ(message_of([] { CudaDeviceContext context(3); }), "CUDA Error: stand-in: no such device");
  EXPECT_EQ(testing::call_count(CudaCall::stream_create), 0u);

  // Here device selection succeeds and the first stream creation fails; no stream is left alive,
  // so the failed constructor leaks nothing.
  testing::fail_nth(CudaCall::stream_create, 1, cudaErrorMemoryAllocation);
  EXPECT_EQ(message_of([] { CudaDeviceContext context(1); }), "CUDA Error: stand-in: out of memory");
  EXPECT_EQ(testing::live_stream_count(), 0u);
}

TEST_F(CudaDeviceContextTest, SynchronizeWaitsOnItsStreamAndReportsItsFault) {
  CudaDeviceContext context(0);
  context.synchronize();  // nothing queued: returns at once
  const auto waits = testing::calls(CudaCall::stream_synchronize);
  ASSERT_EQ(waits.size(), 1u);
  EXPECT_EQ(waits[0].stream, *context.get_stream());

  testing::fail_nth(CudaCall::stream_synchronize, 1, cudaErrorIllegalAddress);
  EXPECT_EQ(message_of([&] { context.synchronize(); }), "CUDA Error: stand-in: illegal address");
}

TEST_F(CudaDeviceContextTest, TypedMethodsQueueOnTheContextStream) {
  CudaDeviceContext context(1);
  const cudaStream_t stream = *context.get_stream();
  const int n = 3;
  const std::vector<std::complex<double>> host = {{1, 2}, {3, -4}, {0.5, 6}};
  std::vector<std::complex<double>> back(n);
  testing::clear_calls();

  // Seven runtime calls follow: two allocations, three copies and two frees, and each must land on
  // the context's stream.
  auto* a = context.allocate<std::complex<double>>(n);
  auto* b = context.allocate<std::complex<double>>(n);
  context.copy_to_device(host.data(), a, n);
  context.copy_on_device(a, b, n);
  context.copy_to_host(b, back.data(), n);
  context.free(a);
  context.free(b);

  EXPECT_EQ(back, host);
  const auto log = testing::calls();
  ASSERT_EQ(log.size(), 7u);
  for (const auto& record : log) EXPECT_EQ(record.stream, stream);
  // copy_to_host of three complex numbers moves 48 bytes, device to host.
  EXPECT_EQ(log[4].call, CudaCall::memcpy_async);
  EXPECT_EQ(log[4].src, b);
  EXPECT_EQ(log[4].dst, back.data());
  // Three std::complex<double> of 16 bytes each: 3 × 16 = 48 bytes.
  EXPECT_EQ(log[4].bytes, 48u);
  EXPECT_EQ(log[4].kind, cudaMemcpyDeviceToHost);
  // Memory made by a context goes back stream-ordered, queued behind its use.
  EXPECT_EQ(log[5].call, CudaCall::free_async);
  EXPECT_EQ(log[6].call, CudaCall::free_async);
  // No plain free appears; memory from allocate goes back only through the stream-ordered release.
  EXPECT_EQ(testing::call_count(CudaCall::free), 0u);
}

TEST_F(CudaDeviceContextTest, MemsetClearsEightBytesPerCountedWord) {
  CudaDeviceContext context(0);
  const int n = 4;
  // One word beyond n is allocated so the checks below can show memset stops after n words and
  // leaves the next one untouched.
  long* limb = context.allocate<long>(n + 1);
  context.memset(limb, 0, n);
  std::vector<long> back(n + 1);
  ASSERT_EQ(cudaMemcpy(back.data(), limb, 8 * (n + 1), cudaMemcpyDeviceToHost), cudaSuccess);
  const auto fills = testing::calls(CudaCall::memset_async);
  ASSERT_EQ(fills.size(), 1u);
  // The count is in elements, not bytes: 4 longs of 8 bytes make 32 bytes.
  EXPECT_EQ(fills[0].bytes, 32u);
  EXPECT_EQ(fills[0].stream, *context.get_stream());
  // The last element is compared with itself, so only the first four must be zero; the next line
  // requires the fifth to be nonzero.
  EXPECT_EQ(back, (std::vector<long>{0, 0, 0, 0, back[n]}));
  EXPECT_NE(back[n], 0);
  context.free(limb);
}

TEST_F(CudaDeviceContextTest, UseAfterQueuedFreeIsCaught) {
  // The stand-in runs stream work at once, so a release queued before the
  // last use of the memory shows up as a copy from freed memory.
  CudaDeviceContext context(0);
  double* p = context.allocate<double>(2);
  context.free(p);
  std::vector<double> back(2);
  // The fixture runs queued work at once, so the release above has already happened and the copy
  // reports an invalid value.
  EXPECT_EQ(message_of([&] { context.copy_to_host(p, back.data(), 2); }), "CUDA Error: stand-in: invalid value");
}

TEST_F(CudaDeviceContextTest, TypedMethodFailuresThrowAndLeakNothing) {
  CudaDeviceContext context(0);
  testing::fail_nth(CudaCall::malloc_async, 1, cudaErrorMemoryAllocation);
  // A failed allocation throws and leaves no live allocation, so the caller has nothing to free.
  EXPECT_EQ(message_of([&] { context.allocate<unsigned __int128>(4); }), "CUDA Error: stand-in: out of memory");
  EXPECT_EQ(testing::live_allocation_count(), 0u);

  int* indices = context.allocate<int>(3);
  const std::vector<int> host = {1, 2, 3};
  // Three ints of 4 bytes each: the requested size is count × sizeof(int), 12 bytes.
  EXPECT_EQ(testing::calls(CudaCall::malloc_async).back().bytes, 12u);
  testing::fail_nth(CudaCall::memcpy_async, 1, cudaErrorLaunchFailure);
  // Failures in the copy and memset calls come back as the checked status's message, not as a
  // later error on the stream.
  EXPECT_EQ(message_of([&] { context.copy_to_device(host.data(), indices, 3); }), "CUDA Error: stand-in: kernel fault");
  testing::fail_nth(CudaCall::memset_async, 1, cudaErrorLaunchFailure);
  EXPECT_EQ(message_of([&] { context.memset(indices, 0, 1); }), "CUDA Error: stand-in: kernel fault");
  context.free(indices);
}

TEST_F(CudaDeviceContextTest, FailedStreamDestructionEndsTheProcess) {
  // The threadsafe death-test style runs the statement in a newly started child process. The
  // context's destructor runs at the end of the block with stream destruction set to fail, and the
  // child must die with that status's message.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        CudaDeviceContext context(0);
        testing::fail_nth(CudaCall::stream_destroy, 1, cudaErrorInvalidResourceHandle);
      },
      "CUDA Error: stand-in: no such stream");
}

}  // namespace
}  // namespace korvan::fhe
