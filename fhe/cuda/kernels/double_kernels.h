#pragma once

#include <cuda_runtime_api.h>

#include <complex>

namespace korvan::fhe {

// Launchers of the kernels on double arrays. threads_per_block threads, no
// shared memory unless said, the stream read from its cell; a failed launch throws
// "CUDA Error: ...".

// Grid = count blocks: out[l*n + i] = limb l of a, word i, as a double.
void launch_cast_int64_to_double_kernel(long** a, double* out, int n, int count, int threads_per_block,
                                        cudaStream_t* stream);
// Grid = count blocks: limb l of out, word i = in[l*n + i] rounded, halves away from zero.
void launch_round_kernel(double* in, long** out, int n, int count, int threads_per_block, cudaStream_t* stream);
// One block: out[i] = value for i < n.
void launch_fill_double_kernel(double* out, double value, int n, int threads_per_block, cudaStream_t* stream);
void launch_fill_complex_double_kernel(std::complex<double>* out, std::complex<double> value, int n,
                                       int threads_per_block, cudaStream_t* stream);
// Grid = count blocks over count rows of n words: out = -in (two's complement).
void launch_negate_kernel(long* in, long* out, int count, int n, int threads_per_block, cudaStream_t* stream);
// One block, threads_per_block * 8 bytes of shared memory: *host_result = the
// largest |in[i]|, i < n (NaN ignored, 0.0 for n = 0), valid on return. A
// device scratch double carries it back; it is freed on every path.
void launch_max_absolute_kernel(double* in, double* host_result, int n, int threads_per_block, cudaStream_t* stream);

}  // namespace korvan::fhe
