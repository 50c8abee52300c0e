/*
 * The checked wrappers around the runtime's allocation, copy and fill calls live here. Each
 * wrapper turns its element count into bytes, makes one runtime call, and passes the status to
 * check_cuda_error. The async forms dereference the stream cell at each call, so work queues
 * behind whatever that stream already holds. The explicit instantiations at the end are the only
 * definitions, so the header's templates link only for the listed types.
 */
#include "fhe/cuda/device_memory.h"

#include <complex>
#include <cstddef>
#include <cstdint>

#include "fhe/cuda/cuda_error.h"

namespace korvan::fhe {

namespace {

// The count keeps its sign when widened; a negative count reaches the runtime
// as a huge size and fails there.
template <class T>
std::size_t bytes_of(std::int64_t n) {
  // The multiplication is 64-bit: std::complex<double> is 16 bytes, so n = 2^28 gives 2^32 bytes
  // without wrapping.
  return static_cast<std::size_t>(n * static_cast<std::int64_t>(sizeof(T)));
}

// Fills count 8-byte words: n = 4 clears 32 bytes.
constexpr std::int64_t kMemsetWordBytes = 8;

}  // namespace

template <class T>
T* cuda_malloc(int n) {
  void* p = nullptr;
  // The int count is widened to 64 bits by bytes_of before it is scaled.
  check_cuda_error(cudaMalloc(&p, bytes_of<T>(n)));
  return static_cast<T*>(p);
}

template <class T>
void cuda_free(T* p) {
  check_cuda_error(cudaFree(p));
}

template <class T>
void cuda_memcpy_to_device(const T* src, T* dst, int n) {
  check_cuda_error(cudaMemcpy(dst, src, bytes_of<T>(n), cudaMemcpyHostToDevice));
}

template <class T>
void cuda_memcpy_to_host(const T* src, T* dst, int n) {
  check_cuda_error(cudaMemcpy(dst, src, bytes_of<T>(n), cudaMemcpyDeviceToHost));
}

template <class T>
T* cuda_malloc_async(cudaStream_t* s, std::int64_t n) {
  void* p = nullptr;
  // The returned block is valid for work queued later on the same stream.
  check_cuda_error(cudaMallocAsync(&p, bytes_of<T>(n), *s));
  return static_cast<T*>(p);
}

template <class T>
void cuda_free_async(cudaStream_t* s, T* p) {
  // The runtime releases the block only after the work queued earlier on the stream has finished.
  check_cuda_error(cudaFreeAsync(p, *s));
}

template <class T>
void cuda_memcpy_to_device_async(cudaStream_t* s, const T* src, T* dst, int n) {
  check_cuda_error(cudaMemcpyAsync(dst, src, bytes_of<T>(n), cudaMemcpyHostToDevice, *s));
}

template <class T>
void cuda_memcpy_to_host_async(cudaStream_t* s, const T* src, T* dst, int n) {
  check_cuda_error(cudaMemcpyAsync(dst, src, bytes_of<T>(n), cudaMemcpyDeviceToHost, *s));
}

template <class T>
void cuda_memcpy_on_device_async(cudaStream_t* s, const T* src, T* dst, int n) {
  check_cuda_error(cudaMemcpyAsync(dst, src, bytes_of<T>(n), cudaMemcpyDeviceToDevice, *s));
}

void cuda_memset(void* p, int value, std::int64_t n) {
  // n is already 64-bit, so the product does not wrap.
  check_cuda_error(cudaMemset(p, value, static_cast<std::size_t>(n * kMemsetWordBytes)));
}

void cuda_memset_async(cudaStream_t* s, void* p, int value, int n) {
  // n is widened before it is scaled: n = 2^29 words gives 2^32 bytes, which exceeds the int
  // range.
  const auto bytes = static_cast<std::size_t>(static_cast<std::int64_t>(n) * kMemsetWordBytes);
  check_cuda_error(cudaMemsetAsync(p, value, bytes, *s));
}

// Synchronous family: the element types that keys, texts and device-id
// polynomials use.
template long* cuda_malloc<long>(int);
// Any element type not listed here has no definition, so a call with it fails at link time.
template long** cuda_malloc<long*>(int);
template void cuda_free<long>(long*);
template void cuda_free<long*>(long**);
template void cuda_free<double>(double*);
template void cuda_free<std::complex<double>>(std::complex<double>*);
template void cuda_memcpy_to_device<long>(const long*, long*, int);
template void cuda_memcpy_to_device<long*>(long* const*, long**, int);
template void cuda_memcpy_to_host<long>(const long*, long*, int);

// Stream-ordered family: the same eight element types throughout.
#define KORVAN_STREAM_MEMORY(T)                                                   \
  template T* cuda_malloc_async<T>(cudaStream_t*, std::int64_t);                 \
  template void cuda_free_async<T>(cudaStream_t*, T*);                           \
  template void cuda_memcpy_to_device_async<T>(cudaStream_t*, const T*, T*, int); \
  template void cuda_memcpy_to_host_async<T>(cudaStream_t*, const T*, T*, int);   \
  template void cuda_memcpy_on_device_async<T>(cudaStream_t*, const T*, T*, int);

using uint128_ptr = unsigned __int128*;
using complex_double = std::complex<double>;
using long_ptr = long*;
using uint128 = unsigned __int128;
// Each line expands to five instantiations. The pointer aliases make const T* a pointer to a const
// pointer, as in long* const*; pasting long* directly would put the const on the long instead.
KORVAN_STREAM_MEMORY(int)
KORVAN_STREAM_MEMORY(long)
KORVAN_STREAM_MEMORY(long_ptr)
KORVAN_STREAM_MEMORY(unsigned long)
KORVAN_STREAM_MEMORY(uint128)
KORVAN_STREAM_MEMORY(uint128_ptr)
KORVAN_STREAM_MEMORY(double)
KORVAN_STREAM_MEMORY(complex_double)
#undef KORVAN_STREAM_MEMORY

}  // namespace korvan::fhe
