#include "tests/support/device_emulator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/cuda_standin_fixture.h"

// Registration entry point of the runtime, as nvcc's host stubs call it.
extern "C" void __cudaRegisterFunction(void** module, const char* host_stub, char* device_function,
                                       const char* device_name, int thread_limit, uint3* tid, uint3* bid, dim3* block,
                                       dim3* grid, int* warp_size);

namespace korvan::fhe {
namespace {

namespace emu = korvan_device_emulation;
using testing::CudaCall;
using DeviceEmulatorTest = testing::CudaStandinTest;

// Kernels written against the emulator's interface directly, registered the
// way nvcc's stubs and the host twin register theirs. Their "host stubs" are
// only distinct addresses.

// Each thread writes its index to shared memory; after the barrier it reads
// its mirror's slot. Without a real barrier half the threads read fresh bytes.
void mirror_kernel(long* out, int n) {
  // Each block's shared memory is sized by the launch, here kThreads longs, so slot t exists for
  // every thread of the block.
  auto* shared = static_cast<long*>(emu::dynamic_shared());
  const auto t = static_cast<int>(emu::current_thread().thread_idx.x);
  const auto b = static_cast<int>(emu::current_thread().block_idx.x);
  const auto threads = static_cast<int>(emu::current_thread().block_dim.x);
  // Naming the range first makes any write outside the block's shared memory fault instead of
  // landing in host memory.
  emu::check_range(shared + t, sizeof(long));
  shared[t] = t;
  emu::sync_threads();
  // With 64 threads, thread 5 reads slot 58, which holds 58 only if thread 58 wrote before this
  // thread passed the barrier.
  const long mirrored = shared[threads - 1 - t];
  emu::sync_threads();
  shared[t] = 0;  // a thread still before the second barrier would read this
  // Threads past n write nothing: with n = 187, threads 59 to 63 of block 2 stay idle.
  if (b * threads + t < n) {
    emu::check_range(out + b * threads + t, sizeof(long));
    out[b * threads + t] = mirrored;
  }
}

// Thread 0 of each block writes, the others read it without a barrier: right
// only when thread 0 happens to run first.
void ordered_kernel(long* out) {
  auto* shared = static_cast<long*>(emu::dynamic_shared());
  const auto t = emu::current_thread().thread_idx.x;
  // Without a barrier, any thread the shuffle runs before thread 0 reads the fill bytes instead of
  // 42.
  if (t == 0) shared[0] = 42;
  emu::check_range(out + t, sizeof(long));
  out[t] = shared[0];
}

// Reads one word past what it is given.
void stray_kernel(long* out, int n) {
  // With n = 8 and eight words allocated, out + n is one word past the end, so this check faults
  // before the read.
  emu::check_range(out + n, sizeof(long));
  out[0] = out[n];
}

// Does nothing: for the launch checks alone.
void idle_kernel(long* /*out*/) {}

// Only their addresses matter: a launch finds its kernel by the stub address given to
// __cudaRegisterFunction.
char mirror_stub, ordered_stub, stray_stub, idle_stub;

// Runs during static initialisation, so every stub is registered before any test launches.
struct Registration {
  Registration() {
    emu::register_kernel("korvan::fhe::mirror_kernel", &mirror_kernel);
    emu::register_kernel("korvan::fhe::ordered_kernel", &ordered_kernel);
    emu::register_kernel("korvan::fhe::stray_kernel", &stray_kernel);
    emu::register_kernel("korvan::fhe::idle_kernel", &idle_kernel);
    static char module;
    auto* m = reinterpret_cast<void**>(&module);
    // The demangled device name must equal a registered name plus its parameter types; the stray
    // fault message below relies on that form.
    __cudaRegisterFunction(m, &mirror_stub, nullptr, "_ZN6korvan3fhe13mirror_kernelEPli", -1, nullptr, nullptr,
                           nullptr, nullptr, nullptr);
    __cudaRegisterFunction(m, &ordered_stub, nullptr, "_ZN6korvan3fhe14ordered_kernelEPl", -1, nullptr, nullptr,
                           nullptr, nullptr, nullptr);
    __cudaRegisterFunction(m, &idle_stub, nullptr, "_ZN6korvan3fhe11idle_kernelEPl", -1, nullptr, nullptr, nullptr,
                           nullptr, nullptr);
    __cudaRegisterFunction(m, &stray_stub, nullptr, "_ZN6korvan3fhe12stray_kernelEPli", -1, nullptr, nullptr,
                           nullptr, nullptr, nullptr);
  }
} registration;

struct DeviceWords {
  // EXPECT rather than ASSERT: a failed allocation is reported, and the test goes on.
  explicit DeviceWords(int n) : n(n) { EXPECT_EQ(cudaMalloc(reinterpret_cast<void**>(&p), sizeof(long) * n), cudaSuccess); }
  ~DeviceWords() { EXPECT_EQ(cudaFree(p), cudaSuccess); }
  std::vector<long> read() const {
    std::vector<long> host(n);
    EXPECT_EQ(cudaMemcpy(host.data(), p, sizeof(long) * n, cudaMemcpyDeviceToHost), cudaSuccess);
    return host;
  }
  long* p = nullptr;
  int n;
};

TEST_F(DeviceEmulatorTest, BarrierAndSharedMemoryHoldForEveryBlockAndSeed) {
  // 64 × 3 − 5 = 187 words, so the last block has five idle threads.
  constexpr int kThreads = 64, kBlocks = 3, kCount = kThreads * kBlocks - 5;  // last block partly idle
  for (std::uint64_t seed : {1u, 2u, 3u}) {
    testing::set_thread_order_seed(seed);
    DeviceWords out(kCount);
    int n = kCount;
    void* args[] = {&out.p, &n};
    ASSERT_EQ(cudaLaunchKernel(&mirror_stub, dim3(kBlocks), dim3(kThreads), args, kThreads * sizeof(long), nullptr),
              cudaSuccess);
    const auto host = out.read();
    // Word i comes from thread i % 64 of its block, which read its mirror slot; for example, i =
    // 70 expects 63 − 6 = 57.
    for (int i = 0; i < kCount; ++i) ASSERT_EQ(host[i], kThreads - 1 - i % kThreads) << "seed " << seed << " i " << i;
  }
  // An empty fault shows that no launch under any seed touched a range outside its memory.
  EXPECT_EQ(testing::device_fault(), "");
}

TEST_F(DeviceEmulatorTest, ShuffledThreadOrderExposesAnOrderDependentKernel) {
  constexpr int kThreads = 256;
  DeviceWords out(kThreads);
  void* args[] = {&out.p};
  ASSERT_EQ(cudaLaunchKernel(&ordered_stub, dim3(1), dim3(kThreads), args, sizeof(long), nullptr), cudaSuccess);
  const auto host = out.read();
  int wrong = 0;
  for (long v : host) wrong += v != 42;
  // For a given seed, thread 0 running first among 256 shuffled threads is only one order in 256.
  EXPECT_GT(wrong, 0) << "thread 0 ran first: the order is not shuffled";
}

TEST_F(DeviceEmulatorTest, StrayAccessFaultsAndStaysUntilReset) {
  cudaStream_t stream = nullptr;
  ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
  {
    DeviceWords out(8);
    int n = 8;
    void* args[] = {&out.p, &n};
    // The launch itself succeeds. The fault is recorded at once and surfaces only at the next
    // synchronisation.
    EXPECT_EQ(cudaLaunchKernel(&stray_stub, dim3(1), dim3(1), args, 0, stream), cudaSuccess);
    EXPECT_NE(testing::device_fault().find("korvan::fhe::stray_kernel(long*, int): 8 bytes at"), std::string::npos)
        << testing::device_fault();
    EXPECT_EQ(cudaStreamSynchronize(stream), cudaErrorIllegalAddress);
    // A second synchronisation still reports the fault, so it is not cleared by being reported
    // once.
    EXPECT_EQ(cudaStreamSynchronize(stream), cudaErrorIllegalAddress);
    long word = 0;
    // After a fault, even a plain copy fails until the fixture resets the device.
    EXPECT_EQ(cudaMemcpy(&word, out.p, sizeof word, cudaMemcpyDeviceToHost), cudaErrorIllegalAddress);
  }
  EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
}

TEST_F(DeviceEmulatorTest, RefusesWhatADeviceRefuses) {
  struct Case {
    const char* name;
    dim3 grid, block;
    std::size_t shared;
    cudaError_t expected;
  };
  // The cases probe the limits at their edges: 1024 threads per block, block.z up to 64, grid.y up
  // to 65535, 48 KiB of dynamic shared memory, and no zero dimension. Only too much shared memory
  // gives cudaErrorInvalidValue.
  const Case cases[] = {
      {"1024 threads", dim3(1), dim3(1024), 0, cudaSuccess},
      {"1025 threads", dim3(1), dim3(1025), 0, cudaErrorInvalidConfiguration},
      {"32x33 threads", dim3(1), dim3(32, 33), 0, cudaErrorInvalidConfiguration},
      {"block.z 65", dim3(1), dim3(1, 1, 65), 0, cudaErrorInvalidConfiguration},
      {"zero blocks", dim3(0), dim3(32), 0, cudaErrorInvalidConfiguration},
      {"zero threads", dim3(1), dim3(0), 0, cudaErrorInvalidConfiguration},
      {"zero grid.z", dim3(1, 1, 0), dim3(32), 0, cudaErrorInvalidConfiguration},
      {"grid.y 65535", dim3(1, 65535), dim3(1), 0, cudaSuccess},
      {"grid.y 65536", dim3(1, 65536), dim3(1), 0, cudaErrorInvalidConfiguration},
      {"48 KiB shared", dim3(1), dim3(1), 48 << 10, cudaSuccess},
      {"48 KiB + 1 shared", dim3(1), dim3(1), (48 << 10) + 1, cudaErrorInvalidValue},
  };
  for (const Case& c : cases) {
    // idle_kernel ignores its argument, but the argument array still needs one pointer per
    // parameter.
    long* none = nullptr;
    void* args[] = {&none};
    EXPECT_EQ(cudaLaunchKernel(&idle_stub, c.grid, c.block, args, c.shared, nullptr), c.expected) << c.name;
    // A refused launch also leaves its error as the last error, so both calls must agree.
    EXPECT_EQ(cudaGetLastError(), c.expected) << c.name;
  }
  EXPECT_EQ(testing::device_fault(), "");
}

}  // namespace
}  // namespace korvan::fhe
