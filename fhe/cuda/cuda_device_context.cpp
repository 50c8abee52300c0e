/*
 * The constructor selects device_id before creating the stream, so the stream belongs to that
 * device; the destructor destroys the stream, and synchronize waits on it.
 */
#include "fhe/cuda/cuda_device_context.h"

#include "fhe/cuda/cuda_error.h"

namespace korvan::fhe {

CudaDeviceContext::CudaDeviceContext(int device_id) : device_id(device_id), stream(nullptr) {
  cuda_set_device(device_id);
  stream = create_cuda_stream(device_id);
}

CudaDeviceContext::~CudaDeviceContext() {
  release_or_terminate([this] { destroy_cuda_stream(stream); });
}

void CudaDeviceContext::synchronize() { synchronize_cuda_stream(stream); }

}  // namespace korvan::fhe
