#include "tests/support/cuda_standin.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/cuda_standin_fixture.h"

namespace korvan::fhe::testing {
namespace {

// The stand-in is what the device tests trust to catch misuse of the runtime,
// so its own checks are tested here, directly through the runtime API.
using CudaStandinSelfTest = CudaStandinTest;

TEST_F(CudaStandinSelfTest, CopiesAreCheckedForBoundsAndDirection) {
  char* device = nullptr;
  ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&device), 64), cudaSuccess);
  char* other = nullptr;
  ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&other), 64), cudaSuccess);
  std::vector<char> host(128, 1);

  // A pointer outside any live allocation gives cudaErrorInvalidValue even when the kind claims
  // device, while a live device pointer passed where the kind says host gives
  // cudaErrorInvalidMemcpyDirection.
  const struct {
    const char* name;
    void* dst;
    const void* src;
    std::size_t bytes;
    cudaMemcpyKind kind;
    cudaError_t expected;
  } cases[] = {
      {"whole block in", device, host.data(), 64, cudaMemcpyHostToDevice, cudaSuccess},
      {"interior range out", host.data(), device + 16, 48, cudaMemcpyDeviceToHost, cudaSuccess},
      {"device to device", other, device, 64, cudaMemcpyDeviceToDevice, cudaSuccess},
      {"empty copy", nullptr, nullptr, 0, cudaMemcpyHostToDevice, cudaSuccess},
      {"one byte past the end", device, host.data(), 65, cudaMemcpyHostToDevice, cudaErrorInvalidValue},
      {"interior past the end", host.data(), device + 60, 8, cudaMemcpyDeviceToHost, cudaErrorInvalidValue},
      {"host memory as device", host.data(), host.data() + 64, 8, cudaMemcpyDeviceToHost, cudaErrorInvalidValue},
      {"device source sent as host", other, device, 8, cudaMemcpyHostToDevice, cudaErrorInvalidMemcpyDirection},
      {"device target sent as host", device, other, 8, cudaMemcpyDeviceToHost, cudaErrorInvalidMemcpyDirection},
      {"host to host", host.data(), host.data() + 64, 8, cudaMemcpyHostToHost, cudaErrorInvalidMemcpyDirection},
  };
  // Each case goes through both the synchronous copy and the stream-ordered copy on the null
  // stream, so both paths must apply the same checks.
  for (const auto& c : cases) {
    EXPECT_EQ(cudaMemcpy(c.dst, c.src, c.bytes, c.kind), c.expected) << c.name;
    EXPECT_EQ(cudaMemcpyAsync(c.dst, c.src, c.bytes, c.kind, nullptr), c.expected) << c.name;
  }
  // Eight plus 56 ends exactly at byte 64, the end of the block; 57 bytes reach one past it.
  EXPECT_EQ(cudaMemset(device + 8, 0, 56), cudaSuccess);
  EXPECT_EQ(cudaMemset(device + 8, 0, 57), cudaErrorInvalidValue);
  EXPECT_EQ(cudaMemsetAsync(host.data(), 0, 8, nullptr), cudaErrorInvalidValue);
  EXPECT_EQ(cudaFree(device), cudaSuccess);
  EXPECT_EQ(cudaFree(other), cudaSuccess);
}

// The two blocks come from different allocation modes, so each must go back through its own
// release call.
TEST_F(CudaStandinSelfTest, ReleasesAreChecked) {
  void* sync = nullptr;
  void* ordered = nullptr;
  ASSERT_EQ(cudaMalloc(&sync, 16), cudaSuccess);
  ASSERT_EQ(cudaMallocAsync(&ordered, 16, nullptr), cudaSuccess);
  EXPECT_EQ(cudaFree(ordered), cudaErrorInvalidValue) << "released in another mode";
  EXPECT_EQ(cudaFreeAsync(sync, nullptr), cudaErrorInvalidValue) << "released in another mode";
  // Eight bytes into the block is inside live memory but is not the start of an allocation.
  EXPECT_EQ(cudaFree(static_cast<char*>(sync) + 8), cudaErrorInvalidValue) << "interior pointer";
  EXPECT_EQ(cudaFree(sync), cudaSuccess);
  EXPECT_EQ(cudaFree(sync), cudaErrorInvalidValue) << "double free";
  EXPECT_EQ(cudaFreeAsync(ordered, nullptr), cudaSuccess);
  EXPECT_EQ(cudaFree(nullptr), cudaSuccess);
}

// With a limit of 100 and 60 bytes live, 40 bytes remain: 41 is refused and 40 fits exactly.
TEST_F(CudaStandinSelfTest, FreshMemoryIsNotZeroAndTheLimitHolds) {
  set_memory_limit(100);
  void* p = nullptr;
  ASSERT_EQ(cudaMalloc(&p, 60), cudaSuccess);
  EXPECT_EQ(live_allocation_bytes(), 60u);
  unsigned char first = 0;
  // Nothing has been written yet, so this byte shows the fill that fresh memory receives.
  ASSERT_EQ(cudaMemcpy(&first, p, 1, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_NE(first, 0);
  void* q = nullptr;
  EXPECT_EQ(cudaMalloc(&q, 41), cudaErrorMemoryAllocation);
  EXPECT_EQ(cudaMalloc(&q, 40), cudaSuccess);
  EXPECT_EQ(cudaFree(q), cudaSuccess);
  EXPECT_EQ(cudaFree(p), cudaSuccess);
}

// With two devices, the valid ordinals are 0 and 1.
TEST_F(CudaStandinSelfTest, StreamsAndDevicesAreChecked) {
  set_device_count(2);
  EXPECT_EQ(cudaSetDevice(2), cudaErrorInvalidDevice);
  EXPECT_EQ(cudaSetDevice(-1), cudaErrorInvalidDevice);
  int count = 0;
  EXPECT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
  EXPECT_EQ(count, 2);

  cudaStream_t stream = nullptr;
  ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
  EXPECT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
  EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
  void* p = nullptr;
  // Once a stream is destroyed, its handle is refused by every call that takes it.
  EXPECT_EQ(cudaMallocAsync(&p, 8, stream), cudaErrorInvalidResourceHandle) << "destroyed stream";
  EXPECT_EQ(cudaStreamSynchronize(stream), cudaErrorInvalidResourceHandle);
  EXPECT_EQ(cudaStreamDestroy(stream), cudaErrorInvalidResourceHandle);
  // The last error holds the most recent failure until it is read.
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidResourceHandle);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "reading clears the last error";

  set_device_count(0);
  EXPECT_EQ(cudaGetDeviceCount(&count), cudaErrorNoDevice);
}

// The count of k starts at fail_nth, so the second malloc after it fails, and the third succeeds
// because only the k-th call is failed.
TEST_F(CudaStandinSelfTest, InjectedFailureHitsTheKthCallAndHasNoEffect) {
  fail_nth(CudaCall::malloc, 2, cudaErrorMemoryAllocation);
  void* a = nullptr;
  void* b = nullptr;
  EXPECT_EQ(cudaMalloc(&a, 8), cudaSuccess);
  EXPECT_EQ(cudaMalloc(&b, 8), cudaErrorMemoryAllocation);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(live_allocation_count(), 1u);
  EXPECT_EQ(cudaMalloc(&b, 8), cudaSuccess);
  EXPECT_EQ(cudaGetErrorString(cudaErrorMemoryAllocation), std::string("stand-in: out of memory"));

  // The failed call is still logged, with its status, in second place.
  const auto log = calls(CudaCall::malloc);
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[1].result, cudaErrorMemoryAllocation);
  EXPECT_EQ(cudaFree(a), cudaSuccess);
  EXPECT_EQ(cudaFree(b), cudaSuccess);
}

// A plain test rather than the fixture, so nothing checks for leaks in between; the first reset
// makes state left by earlier tests irrelevant.
TEST(CudaStandinResetTest, ResetReleasesWhatATestLeftBehind) {
  reset();
  void* p = nullptr;
  cudaStream_t stream = nullptr;
  ASSERT_EQ(cudaMalloc(&p, 8), cudaSuccess);
  ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
  reset();
  EXPECT_EQ(live_allocation_count(), 0u);
  EXPECT_EQ(live_stream_count(), 0u);
  EXPECT_TRUE(calls().empty());
}

}  // namespace
}  // namespace korvan::fhe::testing
