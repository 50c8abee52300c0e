#pragma once

// What every kernel unit needs around its kernels. The units are compiled by
// nvcc into the library, and a second time by the host compiler into the
// tests' host twin, whose compatibility header (included first) supplies the
// device built-ins and checked forms of the accessors below.

#include <cstdint>

#if defined(__CUDACC__)

#define KORVAN_DEVICE __device__ __forceinline__

namespace korvan::fhe {

// [p, p + count) is memory the kernel reads or writes; the host twin checks
// that it lies in a live allocation, the device takes it as it is.
template <class T>
KORVAN_DEVICE T* device_range(T* p, std::int64_t /*count*/) {
  return p;
}

// Element i of p, checked in the host twin.
template <class T>
KORVAN_DEVICE T& device_at(T* p, std::int64_t i) {
  return p[i];
}

// An index read from a table must lie in [0, n); checked in the host twin.
KORVAN_DEVICE void device_expect_index(std::int64_t /*index*/, std::int64_t /*n*/) {}

}  // namespace korvan::fhe

// The block's dynamic shared memory as an array of type.
#define KORVAN_DYNAMIC_SHARED(type, name) extern __shared__ type name[]

// Registers the host twin of a kernel by its name; nothing on the device.
#define KORVAN_DEVICE_TWIN(kernel) static_assert(true)

#elif !defined(KORVAN_HOST_TWIN)
#error "kernel units are compiled by nvcc or as the tests' host twin"
#endif

namespace korvan::fhe {

// Limb l of a device limb-pointer table, n words long.
template <class T>
KORVAN_DEVICE T* device_limb(T* const* table, std::int64_t l, std::int64_t n) {
  return device_range(device_at(table, l), n);
}

}  // namespace korvan::fhe
