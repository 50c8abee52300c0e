#pragma once

// Runs a launched grid on the host: the stand-in runtime's back end for
// kernels whose host twin (device_twin.h) is linked into the test binary.
//
// Every block runs, one after another; the threads of a block run as
// cooperative fibers on the launching thread, in an order shuffled by a seed,
// switching only at __syncthreads, which is a real barrier: no thread passes
// it before every thread of its block has reached it or finished. Each block
// gets its own dynamic shared memory, filled with a non-zero byte. Every range
// a kernel names through device_range/device_at must lie in live device
// memory or in its block's shared memory; a kernel that strays faults.
//
// What emulation cannot show: the device's own libm and double rounding (the
// host's <cmath> runs instead; nvcc's -fmad=false output is not exercised),
// races among the threads of one stage (fibers never interleave between two
// barriers, so a missing barrier or atomic is caught only as far as the
// shuffled order exposes it), warp-level behaviour, the device's memory model
// between blocks, register and shared-memory limits beyond the launch checks,
// and timing.

#include <cuda_runtime_api.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "tests/support/emulated_device.h"

namespace korvan::fhe::testing::emulation {

struct Twin {
  std::string name;  // "korvan::fhe::kernel(parameter types)", as demangled
  void (*kernel)();
  korvan_device_emulation::Invoker invoke;
};

// The demangled form of a registered device name, or the name itself.
std::string demangle(const char* mangled);

// The twin registered under this demangled name, or nullptr.
const Twin* find_twin(const std::string& demangled_name);

// True when [p, p + bytes) lies in live device memory.
using MemoryCheck = std::function<bool(const void* p, std::size_t bytes)>;

// Runs the whole grid. Returns an empty string, or what faulted.
std::string run_grid(const Twin& twin, void** args, dim3 grid, dim3 block, std::size_t shared_bytes,
                     std::uint64_t seed, const MemoryCheck& in_device_memory);

}  // namespace korvan::fhe::testing::emulation
