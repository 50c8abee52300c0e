#include "fhe/cuda/cuda_error.h"

#include <stdexcept>
#include <string>

namespace korvan::fhe {

namespace {

[[noreturn]] void throw_cuda_error(cudaError_t status) {
  throw std::runtime_error(std::string("CUDA Error: ") + cudaGetErrorString(status));
}

}  // namespace

void check_cuda_error(cudaError_t status) {
  if (status == cudaSuccess) return;
  // Clear the sticky last error so that the next check does not report it again.
  static_cast<void>(cudaGetLastError());
  throw_cuda_error(status);
}

void check_last_cuda_error() {
  const cudaError_t status = cudaGetLastError();
  if (status == cudaSuccess) return;
  static_cast<void>(cudaGetLastError());
  throw_cuda_error(status);
}

void cuda_set_device(int device_id) { check_cuda_error(cudaSetDevice(device_id)); }

int cuda_get_device() {
  int device_id = 0;
  check_cuda_error(cudaGetDevice(&device_id));
  return device_id;
}

}  // namespace korvan::fhe
