#pragma once

#include <cuda_runtime_api.h>

#include <cstdint>

#include "fhe/cuda/cuda_stream.h"
#include "fhe/cuda/device_memory.h"

namespace korvan::fhe {

// One CUDA device and one stream the context owns. All of the engine's device
// work is queued on that stream; the typed methods are the stream-ordered
// memory interface and forward one to one to the *_async routines.
class CudaDeviceContext {
 public:
  // Makes device_id current for the calling thread (and leaves it so), then
  // creates the stream.
  explicit CudaDeviceContext(int device_id);
  // Destroys the stream without synchronising; a failure ends the process.
  ~CudaDeviceContext();

  CudaDeviceContext(const CudaDeviceContext&) = delete;
  CudaDeviceContext& operator=(const CudaDeviceContext&) = delete;

  int get_device_id() const { return device_id; }
  cudaStream_t* get_stream() const { return stream; }

  // Blocks until the work queued on the stream has finished.
  void synchronize();

  template <class T>
  T* allocate(std::int64_t n) {
    return cuda_malloc_async<T>(stream, n);
  }
  template <class T>
  void free(T* p) {
    cuda_free_async<T>(stream, p);
  }
  template <class T>
  void copy_to_device(const T* src, T* dst, int n) {
    cuda_memcpy_to_device_async<T>(stream, src, dst, n);
  }
  // Into pageable host memory: complete, with the earlier work of the
  // stream, when it returns.
  template <class T>
  void copy_to_host(const T* src, T* dst, int n) {
    cuda_memcpy_to_host_async<T>(stream, src, dst, n);
  }
  template <class T>
  void copy_on_device(const T* src, T* dst, int n) {
    cuda_memcpy_on_device_async<T>(stream, src, dst, n);
  }
  // n counts 8-byte words.
  void memset(void* p, int value, int n) { cuda_memset_async(stream, p, value, n); }

 private:
  int device_id;
  cudaStream_t* stream;
};

}  // namespace korvan::fhe
