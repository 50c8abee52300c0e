#pragma once

#include <cuda_runtime_api.h>

#include <cstdint>

namespace korvan::fhe {

// Launchers of the kernels that move residues between ranges and
// representations. Geometry as the Montgomery kernels: grid = count blocks
// (one per limb; get_rounder: one block on limb 0), threads_per_block
// threads, no shared memory, the stream read from its cell; a failed launch
// throws "CUDA Error: ...".

// a in [0, bound), b0 = limb 0 of b in [0, bound) -> [0, bound).
void launch_add_tiled_kernel(long** a, long** b, long** out, const std::uint64_t* bound, int count, int n,
                             int threads_per_block, cudaStream_t* stream);
void launch_sub_tiled_kernel(long** a, long** b, long** out, const std::uint64_t* bound, int count, int n,
                             int threads_per_block, cudaStream_t* stream);
// [0, 2q) -> [0, q).
void launch_reduce_2q_to_q_kernel(long** a, long** out, const std::uint64_t* q, int n, int count,
                                  int threads_per_block, cudaStream_t* stream);
// [0, q) -> centred; half = floor(q/2) per limb.
void launch_make_signed_kernel(long** a, long** out, const std::uint64_t* q, const std::uint64_t* half, int n,
                               int count, int threads_per_block, cudaStream_t* stream);
// Any signed word -> [0, q).
void launch_make_unsigned_reduce_2q_to_q_kernel(long** a, long** out, const std::uint64_t* q, int n, int count,
                                                int threads_per_block, cudaStream_t* stream);
// As above on limb 0 of a, for every limb of out.
void launch_tile_unsigned_reduce_2q_to_q_kernel(long** a, long** out, const std::uint64_t* q, int n, int count,
                                                int threads_per_block, cudaStream_t* stream);
// [0, q] -> q - a.
void launch_negate_make_unsigned_kernel(long** a, long** out, const std::uint64_t* q, int n, int count,
                                        int threads_per_block, cudaStream_t* stream);
// Limb 0 of a (high words) and of b (low words) -> wide noise in (0, 2q) per limb.
void launch_concatenate_tile_unsigned_kernel(long** a, long** b, long** out, const std::uint64_t* q, int n, int count,
                                             int threads_per_block, cudaStream_t* stream);
// out[l][0] = a[l][0] + c[l] unreduced, the rest copied.
void launch_add_scalar_kernel(long** a, long** out, const std::int64_t* c, int count, int n, int threads_per_block,
                              cudaStream_t* stream);
// Limb 0 only, one block: out = 1 when a > half, else 0.
void launch_get_rounder_kernel(long** a, long** out, std::uint64_t half, int n, int threads_per_block,
                               cudaStream_t* stream);

}  // namespace korvan::fhe
