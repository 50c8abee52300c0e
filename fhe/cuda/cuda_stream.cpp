#include "fhe/cuda/cuda_stream.h"

#include <memory>

#include "fhe/cuda/cuda_error.h"

namespace korvan::fhe {

cudaStream_t* create_cuda_stream(int device_id) {
  auto cell = std::make_unique<cudaStream_t>(nullptr);
  cuda_set_device(device_id);
  check_cuda_error(cudaStreamCreate(cell.get()));
  return cell.release();
}

void destroy_cuda_stream(cudaStream_t* stream) {
  // The cell goes even when the runtime refuses the stream.
  std::unique_ptr<cudaStream_t> cell(stream);
  check_cuda_error(cudaStreamDestroy(*cell));
}

void synchronize_cuda_stream(cudaStream_t* stream) { check_cuda_error(cudaStreamSynchronize(*stream)); }

}  // namespace korvan::fhe
