#pragma once

#include <cuda_runtime_api.h>

namespace korvan::fhe {

// A stream lives in a heap cell so that its users can hold the cell while the
// stream handle is created. Default flags: it orders itself with stream 0.
cudaStream_t* create_cuda_stream(int device_id);
void destroy_cuda_stream(cudaStream_t* stream);
void synchronize_cuda_stream(cudaStream_t* stream);

}  // namespace korvan::fhe
