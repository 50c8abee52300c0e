#pragma once

// What a job's launch hands its launcher: device addresses resolved at launch
// time, never at build time, and the stream cell of the job's context.

#include <cuda_runtime_api.h>

#include <cstdint>

#include "fhe/cuda/cuda_device_context.h"
#include "fhe/math/polynomial_base.h"

namespace korvan::fhe {

// The address of entry `first` of p's device limb-pointer table: block l of a
// kernel given it works on limb first + l. No device call.
inline long** device_table(const PolynomialBaseInterface<long>* p, int first = 0) {
  return p->get_device_limbs(first);
}

// The jobs hold their per-limb constants as words; the kernels read them as
// the signed words of the CPU kernels. Same bits.
inline const std::int64_t* signed_words(const std::uint64_t* words) {
  return reinterpret_cast<const std::int64_t*>(words);
}

// A job keeps its raw arrays as it reads them; a kernel takes them writable.
template <class T>
T* kernel_pointer(const T* p) {
  return const_cast<T*>(p);
}

inline cudaStream_t* stream_of(CudaDeviceContext* context) { return context->get_stream(); }

}  // namespace korvan::fhe
