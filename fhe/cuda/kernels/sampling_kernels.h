#pragma once

#include <cuda_runtime_api.h>

namespace korvan::fhe {

// Launchers of the sampler kernels: one block of threads_per_block threads,
// which must equal the number of ChaCha20 states at `states` (16 words each);
// thread t owns state t, draws its blocks with counter step threads_per_block
// (so state t uses counters t, t + B, ... from where it stands) and writes the
// four samples of each block at 4t, 4t + 4B, ... of limb 0 of the table `out`.
// So the output equals the CPU sampler's from the same states, and the states
// stay in device memory, advanced, for the next launch. n is a multiple of 4.
// No shared memory, the stream read from its cell; a failed launch throws
// "CUDA Error: ...".

// Uniform words in [offset, offset + range), modulo 2^64.
void launch_rand_int_kernel(long* states, long** out, unsigned long range, long offset, int n,
                            int threads_per_block, cudaStream_t* stream);
// Discrete Gaussian words from the breadth-first threshold tree of `levels`
// levels and `entries` 128-bit thresholds (low words, then high words).
void launch_discrete_gaussian_kernel(long* states, long** out, const unsigned long* table, int entries, int levels,
                                     int n, int threads_per_block, cudaStream_t* stream);

}  // namespace korvan::fhe
