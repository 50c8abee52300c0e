#pragma once

// A test-only CUDA runtime over host memory. Test binaries link it in place of
// cudart: the library's runtime calls land here, where "device" memory is
// ordinary host memory kept in a registry that checks every copy, every fill
// and every release. Stream work runs at once, which is one valid order of a
// stream. The control interface below configures it and reads what happened.
//
// Kernels run on the host where the test binary links their host twin
// (see set_thread_order_seed below).
//
// Stricter than the runtime where the library has a rule: memory goes back in
// the mode it came in (cudaFree for cudaMalloc, cudaFreeAsync for
// cudaMallocAsync), copies are only host to device, device to host or device
// to device, and fresh memory is filled with a non-zero byte.

#include <cuda_runtime_api.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace korvan::fhe::testing {

enum class CudaCall {
  get_device,
  set_device,
  get_device_count,
  stream_create,
  stream_destroy,
  stream_synchronize,
  malloc,
  free,
  malloc_async,
  free_async,
  memcpy,
  memcpy_async,
  memset,
  memset_async,
  get_last_error,
  get_error_string,
  launch_kernel,
};

// One runtime call as the stand-in saw it. Fields that the call has no use
// for stay at their defaults.
struct CudaCallRecord {
  CudaCall call;
  cudaError_t result = cudaSuccess;
  int device = 0;                  // the calling thread's current device
  cudaStream_t stream = nullptr;   // stream-ordered calls and launches
  const void* src = nullptr;       // copies
  void* dst = nullptr;             // copies; the pointer of malloc, free, memset
  std::size_t bytes = 0;           // copies, fills, allocations
  int value = 0;                   // memset byte value; set_device argument
  cudaMemcpyKind kind = cudaMemcpyDefault;
  const char* kernel = nullptr;    // launches: the kernel's device name
  dim3 grid{};
  dim3 block{};
  std::size_t shared_bytes = 0;
};

// Back to one device, device 0 current for the calling thread, no limit
// changes, an empty log and no pending failures. Releases whatever is still
// allocated and every stream still alive.
void reset();

void set_device_count(int count);
// Total bytes that may be live at once; beyond it allocation fails with
// cudaErrorMemoryAllocation. 1 GiB after reset.
void set_memory_limit(std::size_t bytes);

// The k-th call (k >= 1, counted from now) of the given kind fails with
// status and has no effect. For get_last_error the call returns status.
// For launch_kernel the status becomes the launch's last error.
void fail_nth(CudaCall call, int k, cudaError_t status);

std::size_t live_allocation_count();
std::size_t live_allocation_bytes();
std::size_t live_stream_count();
// True when p lies inside a live allocation.
bool is_device_pointer(const void* p);

// Kernel launches. A launch is checked as a device checks it (a zero
// dimension, more than 1024 threads per block, block.z above 64, grid.y or
// grid.z above 65535: cudaErrorInvalidConfiguration; more than 48 KiB of
// dynamic shared memory: cudaErrorInvalidValue). A kernel whose host twin is
// linked into the test binary then runs on the host, in stream order, through
// the emulator of device_emulator.h; the order of the threads in each block
// is shuffled from this seed (a fixed value after reset). A kernel that
// touches memory outside live device memory faults: the launch succeeds and
// every later stream synchronisation, synchronous copy and launch returns
// cudaErrorIllegalAddress until reset (releases still work, so that a failed
// test can clean up).
void set_thread_order_seed(std::uint64_t seed);
// What the fault was ("" when none): the kernel and the stray range.
std::string device_fault();

// Every call since the last reset or clear_calls, in order.
std::vector<CudaCallRecord> calls();
std::vector<CudaCallRecord> calls(CudaCall call);
std::size_t call_count(CudaCall call);
void clear_calls();

// The texts the stand-in gives for the statuses it reports (what
// cudaGetErrorString returns here).
//   cudaErrorInvalidValue            "stand-in: invalid value"
//   cudaErrorMemoryAllocation        "stand-in: out of memory"
//   cudaErrorInvalidDevice           "stand-in: no such device"
//   cudaErrorInvalidMemcpyDirection  "stand-in: wrong copy direction"
//   cudaErrorInvalidResourceHandle   "stand-in: no such stream"
//   cudaErrorNotSupported            "stand-in: kernel launch is not emulated" (no host twin)
//   cudaErrorInvalidConfiguration    "stand-in: invalid configuration argument"
//   cudaErrorIllegalAddress          "stand-in: illegal address"
//   other statuses                   "stand-in: status <number>"

}  // namespace korvan::fhe::testing
