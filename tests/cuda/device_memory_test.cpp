/*
 * Exercises the typed device-memory helpers against a runtime that records every CUDA call, so
 * each test makes its calls and then reads testing::calls() for the byte count, pointers, copy
 * direction and stream each helper passed. The synchronous helpers are checked with a round trip
 * and with failures armed by fail_nth, which must come back as exceptions carrying the runtime's
 * error text. The stream-ordered helpers run as a typed suite over eight element types, each test
 * getting a stream made in SetUp and destroyed in TearDown. The fill and 64-bit count tests reuse
 * the long instance of that fixture.
 */
#include "fhe/cuda/device_memory.h"

#include <gtest/gtest.h>

#include <complex>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/cuda_standin_fixture.h"
#include "tests/support/message_of.h"

namespace korvan::fhe {
namespace {

using testing::CudaCall;
using testing::CudaCallRecord;
using testing::message_of;

// Host values with distinct bytes, so a copy of the wrong length or from the
// wrong place shows.
template <class T>
std::vector<T> patterned(int n, unsigned char seed) {
  // Byte i is seed + 7*i truncated to a byte, e.g. seed 3 gives 3, 10, 17, ...; since 7 is odd, no
  // byte value repeats within 256 bytes, so every block these tests use has all-distinct bytes.
  std::vector<T> values(n);
  auto* bytes = reinterpret_cast<unsigned char*>(values.data());
  for (std::size_t i = 0; i < values.size() * sizeof(T); ++i) bytes[i] = static_cast<unsigned char>(seed + 7 * i);
  return values;
}

template <class T>
bool same_bytes(const std::vector<T>& a, const std::vector<T>& b) {
  // The size test comes first so memcmp never reads past the shorter vector.
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

// Checks that one recorded memcpy succeeded and moved exactly this many bytes from src to dst in
// the given direction.
void expect_copy(const CudaCallRecord& record, const void* src, const void* dst, std::size_t bytes,
                 cudaMemcpyKind kind) {
  EXPECT_EQ(record.result, cudaSuccess);
  EXPECT_EQ(record.src, src);
  EXPECT_EQ(record.dst, dst);
  EXPECT_EQ(record.bytes, bytes);
  EXPECT_EQ(record.kind, kind);
}

// ---------------------------------------------------------------------------
// Synchronous family

using SynchronousMemoryTest = testing::CudaStandinTest;

// Five longs are 5 * 8 = 40 bytes, the count expected at allocation and at both copies.
TEST_F(SynchronousMemoryTest, LongBlockRoundTripsWithItsByteCounts) {
  const int n = 5;
  const auto host = patterned<long>(n, 3);
  std::vector<long> back(n);

  long* device = cuda_malloc<long>(n);
  cuda_memcpy_to_device<long>(host.data(), device, n);
  cuda_memcpy_to_host<long>(device, back.data(), n);
  cuda_free<long>(device);

  EXPECT_TRUE(same_bytes(host, back));
  const auto log = testing::calls();
  // Exactly four records: the helpers add no calls of their own around the runtime calls.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].call, CudaCall::malloc);
  EXPECT_EQ(log[0].bytes, 40u);
  expect_copy(log[1], host.data(), device, 40, cudaMemcpyHostToDevice);
  expect_copy(log[2], device, back.data(), 40, cudaMemcpyDeviceToHost);
  EXPECT_EQ(log[3].call, CudaCall::free);
  EXPECT_EQ(log[3].dst, device);
}

// Three pointers, one of them null, are 3 * 8 = 24 bytes; the table is read back with a raw
// cudaMemcpy so the check does not lean on cuda_memcpy_to_host.
TEST_F(SynchronousMemoryTest, LimbPointerTableUploads) {
  long a = 0, b = 0;
  const std::vector<long*> table = {&a, &b, nullptr};
  long** device = cuda_malloc<long*>(3);
  cuda_memcpy_to_device<long*>(table.data(), device, 3);
  std::vector<long*> back(3);
  ASSERT_EQ(cudaMemcpy(back.data(), device, 24, cudaMemcpyDeviceToHost), cudaSuccess);
  // The pointer values come back unchanged, the null entry included.
  EXPECT_EQ(back, table);
  const auto log = testing::calls();
  EXPECT_EQ(log[0].bytes, 24u);
  expect_copy(log[1], table.data(), device, 24, cudaMemcpyHostToDevice);
  cuda_free<long*>(device);
}

// The blocks come from raw cudaMalloc (8 * 4 and 16 * 4 bytes) so that only the frees go through
// the helpers, and they must be logged in call order with the original addresses.
TEST_F(SynchronousMemoryTest, FreesDoubleAndComplexArrays) {
  void* doubles = nullptr;
  void* complexes = nullptr;
  ASSERT_EQ(cudaMalloc(&doubles, 8 * 4), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&complexes, 16 * 4), cudaSuccess);
  cuda_free<double>(static_cast<double*>(doubles));
  cuda_free<std::complex<double>>(static_cast<std::complex<double>*>(complexes));
  const auto frees = testing::calls(CudaCall::free);
  ASSERT_EQ(frees.size(), 2u);
  EXPECT_EQ(frees[0].dst, doubles);
  EXPECT_EQ(frees[1].dst, complexes);
}

TEST_F(SynchronousMemoryTest, FailuresThrowAndLeaveNothingAllocated) {
  // A negative count keeps its sign when widened: the runtime sees a huge size.
  EXPECT_EQ(message_of([] { cuda_malloc<long>(-1); }), "CUDA Error: stand-in: out of memory");
  // -1 times 8 bytes, widened to size_t, is 2^64 - 8, which is what the runtime recorded.
  EXPECT_EQ(testing::calls(CudaCall::malloc)[0].bytes, static_cast<std::size_t>(-8));

  // The next malloc returns cudaErrorMemoryAllocation; the helper must throw, and
  // live_allocation_count shows no block was left behind.
  testing::fail_nth(CudaCall::malloc, 1, cudaErrorMemoryAllocation);
  EXPECT_EQ(message_of([] { cuda_malloc<long*>(4); }), "CUDA Error: stand-in: out of memory");
  EXPECT_EQ(testing::live_allocation_count(), 0u);

  long* device = cuda_malloc<long>(2);
  std::vector<long> host(2);
  // A failure is armed again before each call that should break.
  testing::fail_nth(CudaCall::memcpy, 1, cudaErrorIllegalAddress);
  EXPECT_EQ(message_of([&] { cuda_memcpy_to_device<long>(host.data(), device, 2); }),
            "CUDA Error: stand-in: illegal address");
  testing::fail_nth(CudaCall::memcpy, 1, cudaErrorLaunchFailure);
  EXPECT_EQ(message_of([&] { cuda_memcpy_to_host<long>(device, host.data(), 2); }), "CUDA Error: stand-in: kernel fault");
  // One element too many runs past the block.
  EXPECT_EQ(message_of([&] { cuda_memcpy_to_host<long>(device, host.data(), 3); }), "CUDA Error: stand-in: invalid value");
  testing::fail_nth(CudaCall::free, 1, cudaErrorInvalidValue);
  EXPECT_EQ(message_of([&] { cuda_free<long>(device); }), "CUDA Error: stand-in: invalid value");
  // The free whose failure was armed did not release the block, so this second free does.
  cuda_free<long>(device);
}

// ---------------------------------------------------------------------------
// Stream-ordered family, over its eight element types

template <class T>
struct Element;
// Expected per-element sizes are written as literals so byte counts are checked against fixed
// numbers: pointers take 8 bytes, unsigned __int128 and std::complex<double> take 16.
template <> struct Element<int> { static constexpr std::size_t size = 4; };
template <> struct Element<long> { static constexpr std::size_t size = 8; };
template <> struct Element<long*> { static constexpr std::size_t size = 8; };
template <> struct Element<unsigned long> { static constexpr std::size_t size = 8; };
template <> struct Element<unsigned __int128> { static constexpr std::size_t size = 16; };
template <> struct Element<unsigned __int128*> { static constexpr std::size_t size = 8; };
template <> struct Element<double> { static constexpr std::size_t size = 8; };
template <> struct Element<std::complex<double>> { static constexpr std::size_t size = 16; };

// Each test gets its own stream; creation must succeed before the test runs, and destruction is
// checked before the base teardown.
template <class T>
class StreamMemoryTest : public testing::CudaStandinTest {
 protected:
  void SetUp() override {
    testing::CudaStandinTest::SetUp();
    ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
  }
  void TearDown() override {
    EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
    testing::CudaStandinTest::TearDown();
  }
  cudaStream_t stream = nullptr;
};

using ElementTypes = ::testing::Types<int, long, long*, unsigned long, unsigned __int128, unsigned __int128*, double,
                                      std::complex<double>>;
TYPED_TEST_SUITE(StreamMemoryTest, ElementTypes);

TYPED_TEST(StreamMemoryTest, RoundTripOnTheStreamWithElementSizedByteCounts) {
  using T = TypeParam;
  const int n = 3;
  // At n = 3 this is 12 bytes for int and 48 for std::complex<double>.
  const std::size_t bytes = n * Element<T>::size;
  // The async helpers take a pointer to the stream, not the stream itself.
  cudaStream_t* s = &this->stream;
  const auto host = patterned<T>(n, 11);
  std::vector<T> back(n);
  // Drops the stream creation recorded in SetUp, so the log holds only the seven helper calls.
  testing::clear_calls();

  T* a = cuda_malloc_async<T>(s, n);
  T* b = cuda_malloc_async<T>(s, n);
  cuda_memcpy_to_device_async<T>(s, host.data(), a, n);
  cuda_memcpy_on_device_async<T>(s, a, b, n);
  cuda_memcpy_to_host_async<T>(s, b, back.data(), n);
  cuda_free_async<T>(s, a);
  cuda_free_async<T>(s, b);

  EXPECT_TRUE(same_bytes(host, back));
  const auto log = testing::calls();
  ASSERT_EQ(log.size(), 7u);
  for (const auto& record : log) EXPECT_EQ(record.stream, this->stream);
  EXPECT_EQ(log[0].call, CudaCall::malloc_async);
  EXPECT_EQ(log[0].bytes, bytes);
  EXPECT_EQ(log[1].bytes, bytes);
  expect_copy(log[2], host.data(), a, bytes, cudaMemcpyHostToDevice);
  // back matches host only if all three copies, the device-to-device one included, moved the full
  // byte count.
  expect_copy(log[3], a, b, bytes, cudaMemcpyDeviceToDevice);
  expect_copy(log[4], b, back.data(), bytes, cudaMemcpyDeviceToHost);
  EXPECT_EQ(log[5].call, CudaCall::free_async);
  EXPECT_EQ(log[5].dst, a);
  EXPECT_EQ(log[6].dst, b);
}

TYPED_TEST(StreamMemoryTest, FailuresThrowTheRuntimeTextAndLeaveNothingAllocated) {
  using T = TypeParam;
  cudaStream_t* s = &this->stream;
  testing::fail_nth(CudaCall::malloc_async, 1, cudaErrorMemoryAllocation);
  EXPECT_EQ(message_of([&] { cuda_malloc_async<T>(s, 8); }), "CUDA Error: stand-in: out of memory");
  // The failed allocation of 8 elements leaves no live block.
  EXPECT_EQ(testing::live_allocation_count(), 0u);

  T* p = cuda_malloc_async<T>(s, 2);
  std::vector<T> host(2);
  const std::string fault = "CUDA Error: stand-in: kernel fault";
  testing::fail_nth(CudaCall::memcpy_async, 1, cudaErrorLaunchFailure);
  EXPECT_EQ(message_of([&] { cuda_memcpy_to_device_async<T>(s, host.data(), p, 2); }), fault);
  testing::fail_nth(CudaCall::memcpy_async, 1, cudaErrorLaunchFailure);
  EXPECT_EQ(message_of([&] { cuda_memcpy_to_host_async<T>(s, p, host.data(), 2); }), fault);
  testing::fail_nth(CudaCall::memcpy_async, 1, cudaErrorLaunchFailure);
  EXPECT_EQ(message_of([&] { cuda_memcpy_on_device_async<T>(s, p, p, 2); }), fault);
  testing::fail_nth(CudaCall::free_async, 1, cudaErrorLaunchFailure);
  EXPECT_EQ(message_of([&] { cuda_free_async<T>(s, p); }), fault);
  // The free that failed left p allocated, so this second free releases it.
  cuda_free_async<T>(s, p);
}

using StreamFillTest = StreamMemoryTest<long>;

// The diagonals of an n x n matrix at n = 2^16 are 2^32 elements: the count
// must reach the runtime whole, not wrapped to an int.
TEST_F(StreamFillTest, AllocationCountsAre64Bit) {
  // n = 2^32 elements of 8 bytes is 2^35 bytes; the runtime refuses it, yet the log must show the
  // whole count, where an int-wrapped count would have been 0.
  const std::int64_t n = std::int64_t{1} << 32;
  EXPECT_EQ(message_of([&] { cuda_malloc_async<long>(&stream, n); }), "CUDA Error: stand-in: out of memory");
  const auto allocations = testing::calls(CudaCall::malloc_async);
  // Guards back() against an empty log.
  ASSERT_FALSE(allocations.empty());
  EXPECT_EQ(allocations.back().bytes, std::size_t{8} << 32);
}

TEST_F(StreamFillTest, MemsetCountsEightByteWords) {
  const int n = 5;
  // One word more than the fill, so the word past the count can be read back.
  long* p = cuda_malloc_async<long>(&stream, n + 1);
  testing::clear_calls();
  cuda_memset_async(&stream, p, 0, n);
  std::vector<long> back(n + 1);
  cuda_memcpy_to_host_async<long>(&stream, p, back.data(), n + 1);
  cuda_free_async<long>(&stream, p);

  const auto fills = testing::calls(CudaCall::memset_async);
  ASSERT_EQ(fills.size(), 1u);
  EXPECT_EQ(fills[0].dst, p);
  // The count is in 8-byte words: 5 words are 40 bytes.
  EXPECT_EQ(fills[0].bytes, 8u * n);
  EXPECT_EQ(fills[0].value, 0);
  EXPECT_EQ(fills[0].stream, stream);
  for (int i = 0; i < n; ++i) EXPECT_EQ(back[i], 0) << i;
  EXPECT_NE(back[n], 0) << "the word after the count is untouched";

  testing::fail_nth(CudaCall::memset_async, 1, cudaErrorIllegalAddress);
  EXPECT_EQ(message_of([&] { cuda_memset_async(&stream, p, 0, 1); }), "CUDA Error: stand-in: illegal address");
}

// The helpers read the stream through the pointer at each call, so setting the cell to null
// between calls sends the free to the default stream; log[size - 2] is the malloc and the last
// record is the free.
TEST_F(StreamFillTest, StreamIsReadThroughTheCellAtEveryCall) {
  cudaStream_t cell = stream;
  long* p = cuda_malloc_async<long>(&cell, 1);
  cell = nullptr;  // the legacy default stream
  cuda_free_async<long>(&cell, p);
  const auto log = testing::calls();
  EXPECT_EQ(log[log.size() - 2].stream, stream);
  EXPECT_EQ(log.back().stream, nullptr);
}

}  // namespace
}  // namespace korvan::fhe
