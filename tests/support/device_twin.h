#pragma once

// Compatibility layer that lets a device-code unit compile as host C++: the
// tests' host twin of the shipped kernels (device_twins in CMakeLists.txt
// includes this before each unit). Kernels run under the stand-in's emulator
// (device_emulator.h), which supplies the built-in indices, the barrier and
// dynamic shared memory, and checks every range a kernel names.

#include "tests/support/emulated_device.h"

#undef __global__
#undef __device__
#undef __host__
#undef __forceinline__
#undef __shared__
#define __global__
#define __device__
#define __host__
#define __forceinline__ inline

#define threadIdx (::korvan_device_emulation::current_thread().thread_idx)
#define blockIdx (::korvan_device_emulation::current_thread().block_idx)
#define blockDim (::korvan_device_emulation::current_thread().block_dim)
#define gridDim (::korvan_device_emulation::current_thread().grid_dim)
#define __syncthreads() ::korvan_device_emulation::sync_threads()
// Fibers never interleave between barriers: a fence has nothing to order.
#define __threadfence() static_cast<void>(0)
#define atomicAdd(p, v) ::korvan_device_emulation::atomic_add(p, v)
#define atomicMax(p, v) ::korvan_device_emulation::atomic_max(p, v)
#define atomicExch(p, v) ::korvan_device_emulation::atomic_exchange(p, v)
#define atomicCAS(p, e, v) ::korvan_device_emulation::atomic_compare_exchange(p, e, v)

#define KORVAN_HOST_TWIN 1
#define KORVAN_DEVICE inline
#define KORVAN_DYNAMIC_SHARED(type, name) type* name = static_cast<type*>(::korvan_device_emulation::dynamic_shared())
#define KORVAN_DEVICE_TWIN(kernel)                                 \
  [[maybe_unused]] static const bool kernel##_twin_registered = \
      ::korvan_device_emulation::register_kernel("korvan::fhe::" #kernel, &kernel)

// The library's own object of each unit defines the host stub of every kernel
// under the kernel's name; the twin's definitions move to a namespace of their
// own so that both link into one test binary. Everything a unit includes after
// this line (the shared inline arithmetic too) follows them there.
#define korvan korvan_device_twin

namespace korvan::fhe {

template <class T>
T* device_range(T* p, std::int64_t count) {
  if (count > 0) ::korvan_device_emulation::check_range(p, sizeof(T) * static_cast<std::size_t>(count));
  return p;
}

template <class T>
T& device_at(T* p, std::int64_t i) {
  // The address is formed as an integer: p + i must not be evaluated before it is known valid.
  const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(p) + static_cast<std::uintptr_t>(i) * sizeof(T);
  ::korvan_device_emulation::check_range(reinterpret_cast<const void*>(address), sizeof(T));
  return p[i];
}

inline void device_expect_index(std::int64_t index, std::int64_t n) {
  ::korvan_device_emulation::check_index(index, n);
}

}  // namespace korvan::fhe
