#pragma once

#include <cuda_runtime_api.h>

#include <cstdint>

namespace korvan::fhe {

// Launchers of the kernels that move coefficients between indices: grid =
// count blocks (one per limb), threads_per_block threads, no shared memory,
// the stream read from its cell. They read and write other coefficients than
// their own, so input and output must be distinct: the same table for both
// throws std::invalid_argument before anything is launched. A failed launch
// throws "CUDA Error: ...".

// out[index[i]] = sign[i] * a[i]; index a permutation of [0, n), sign +-1.
void launch_rotate_polynomial_kernel(long** a, long** out, const int* index, const int* sign, int n, int count,
                                     int threads_per_block, cudaStream_t* stream);
// out[i] = a[perm[i]].
void launch_permute_polynomial_kernel(long** a, long** out, const int* perm, int n, int count, int threads_per_block,
                                      cudaStream_t* stream);
// n words out: out[i] = a[i*factor].
void launch_compress_polynomial_kernel(long** a, long** out, int n, int factor, int count, int threads_per_block,
                                       cudaStream_t* stream);
// n words in, n*factor out: out[i*factor] = a[i], zeros between.
void launch_decompress_polynomial_kernel(long** a, long** out, int n, int factor, int count, int threads_per_block,
                                         cudaStream_t* stream);

}  // namespace korvan::fhe
