#pragma once

#include <cuda_runtime_api.h>

#include <cstdint>

namespace korvan::fhe {

// Device memory in two families. Counts are int element counts, widened to
// 64 bits before they are turned into bytes. Every copy takes its source
// first, then its destination, then the count. Each runtime call is checked
// (a failure throws "CUDA Error: " + the runtime's text).

// Synchronous, on the calling thread's current device: keys and texts that
// belong to a device id. Defined for long and long* (malloc, copies) and for
// long, long*, double, std::complex<double> (free).
template <class T>
T* cuda_malloc(int n);
template <class T>
void cuda_free(T* p);
template <class T>
void cuda_memcpy_to_device(const T* src, T* dst, int n);
template <class T>
void cuda_memcpy_to_host(const T* src, T* dst, int n);
// Fills n 8-byte words with the byte value; ordered like the synchronous free.
void cuda_memset(void* p, int value, std::int64_t n);

// Stream-ordered, queued on the stream in the cell s (read at every call):
// the engine's temporaries, tables and constants. Defined for int, long,
// long*, unsigned long, unsigned __int128, unsigned __int128*, double and
// std::complex<double>.
// The count of an allocation is 64-bit: a matrix's n * n diagonals exceed 2^31
// elements at n = 2^16.
template <class T>
T* cuda_malloc_async(cudaStream_t* s, std::int64_t n);
template <class T>
void cuda_free_async(cudaStream_t* s, T* p);
template <class T>
void cuda_memcpy_to_device_async(cudaStream_t* s, const T* src, T* dst, int n);
template <class T>
void cuda_memcpy_to_host_async(cudaStream_t* s, const T* src, T* dst, int n);
template <class T>
void cuda_memcpy_on_device_async(cudaStream_t* s, const T* src, T* dst, int n);

// Fills n 8-byte words (8 * n bytes) with the byte value.
void cuda_memset_async(cudaStream_t* s, void* p, int value, int n);

}  // namespace korvan::fhe
