#pragma once

#include <cuda_runtime_api.h>

#include <cstdint>

namespace korvan::fhe {

// Launchers of the Montgomery and lazy add/sub kernels: grid = count blocks,
// block l on limb l of every operand table and on entry l of every per-limb
// table (q, qinv, bounds 2q, constants c), threads_per_block threads striding
// over the n coefficients, no shared memory, the stream read from its cell.
// Operands are device limb-pointer tables; a failed launch throws
// "CUDA Error: ...". Ranges: inputs lazy in [0, 2q); results in [0, 2q), or
// [0, q) for the *_reduce_2q_to_q kernels.

// out = a*b*R^-1.
void launch_mont_mult_kernel(long** a, long** b, long** out, const std::uint64_t* q, const std::uint64_t* qinv,
                             int n, int count, int threads_per_block, cudaStream_t* stream);
// out = a*c[l]*R^-1.
void launch_mont_enter_kernel(long** a, long** out, const std::int64_t* c, const std::uint64_t* q,
                              const std::uint64_t* qinv, int n, int count, int threads_per_block,
                              cudaStream_t* stream);
// out = a0*c[l]*R^-1, a0 = limb 0 of a for every l.
void launch_mont_enter_tiled_kernel(long** a, long** out, const std::int64_t* c, const std::uint64_t* q,
                                    const std::uint64_t* qinv, int n, int count, int threads_per_block,
                                    cudaStream_t* stream);
// out in [0, 2q) += a0*c[l]*R^-1, one subtraction of the bound: stays in [0, 2q).
void launch_mont_enter_tiled_add_kernel(long** a, long** out, const std::int64_t* c, const std::uint64_t* bound,
                                        const std::uint64_t* q, const std::uint64_t* qinv, int n, int count,
                                        int threads_per_block, cudaStream_t* stream);
// As above, then -> [0, q).
void launch_mont_enter_tiled_add_reduce_2q_to_q_kernel(long** a, long** out, const std::int64_t* c,
                                                       const std::uint64_t* bound, const std::uint64_t* q,
                                                       const std::uint64_t* qinv, int n, int count,
                                                       int threads_per_block, cudaStream_t* stream);
// out in [0, 2q) += a*b*R^-1.
void launch_mont_mult_add_kernel(long** a, long** b, long** out, const std::uint64_t* bound, const std::uint64_t* q,
                                 const std::uint64_t* qinv, int n, int count, int threads_per_block,
                                 cudaStream_t* stream);
// out = REDC(a*c[l]*R^-1) in [0, q].
void launch_mont_enter_exit_kernel(long** a, long** out, const std::int64_t* c, const std::uint64_t* q,
                                   const std::uint64_t* qinv, int n, int count, int threads_per_block,
                                   cudaStream_t* stream);
// As above, then -> [0, q).
void launch_mont_enter_exit_reduce_2q_to_q_kernel(long** a, long** out, const std::int64_t* c,
                                                  const std::uint64_t* q, const std::uint64_t* qinv, int n, int count,
                                                  int threads_per_block, cudaStream_t* stream);
// out = (a - b)*c[l]*R^-1 -> [0, q).
void launch_mont_sub_enter_reduce_2q_to_q_kernel(long** a, long** b, long** out, const std::int64_t* c,
                                                 const std::uint64_t* bound, const std::uint64_t* q,
                                                 const std::uint64_t* qinv, int count, int n, int threads_per_block,
                                                 cudaStream_t* stream);
// out = (a - b0)*c[l]*R^-1, b0 = limb 0 of b.
void launch_mont_sub_tiled_enter_kernel(long** a, long** b, long** out, const std::int64_t* c,
                                        const std::uint64_t* bound, const std::uint64_t* q,
                                        const std::uint64_t* qinv, int count, int n, int threads_per_block,
                                        cudaStream_t* stream);
// out = a + b.
void launch_mont_add_kernel(long** a, long** b, long** out, const std::uint64_t* bound, int n, int count,
                            int threads_per_block, cudaStream_t* stream);
// out = a + b -> [0, q).
void launch_mont_add_reduce_2q_to_q_kernel(long** a, long** b, long** out, const std::uint64_t* bound,
                                           const std::uint64_t* q, int n, int count, int threads_per_block,
                                           cudaStream_t* stream);
// out = a - b -> [0, q).
void launch_mont_sub_reduce_2q_to_q_kernel(long** a, long** b, long** out, const std::uint64_t* bound,
                                           const std::uint64_t* q, int n, int count, int threads_per_block,
                                           cudaStream_t* stream);

}  // namespace korvan::fhe
