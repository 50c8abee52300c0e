#pragma once

#include <cuda_runtime_api.h>

#include <cstdint>

#include "fhe/math/montgomery.h"

namespace korvan::fhe {

// Launchers of the conversions between real coefficients and residues:
// threads_per_block threads, no shared memory, the stream read from its cell;
// a failed launch throws "CUDA Error: ...".

// Grid = count blocks: limb l of out, word i = residue mod q[l] of in[i] + 0.5
// truncated toward zero (double_to_rns_element). in must be finite: the
// engine refuses other values before they reach a device.
void launch_double_to_rns_kernel(double* in, long** out, const std::uint64_t* q, int count, int n,
                                 int threads_per_block, cudaStream_t* stream);

// One block: out[k] = centred CRT value of the residues in[i][k] in [0, q_i),
// i < limb_count, as rns_to_double_cpu gives it. product, half and basis are a
// level's decoding constants (words in 128-bit cells, least significant
// first), mprime = -Q^-1 mod 2^62. scratch must hold
// rns_to_double_scratch_cells(limb_count) cells per thread of the block.
void launch_rns_to_double_kernel(long** in, double* out, const std::uint64_t* q, uint128* scratch,
                                 const uint128* product, int product_words, const uint128* half, int half_words,
                                 const uint128* const* basis, int basis_count, const int* basis_words,
                                 std::uint64_t mprime, int limb_count, int n, int threads_per_block,
                                 cudaStream_t* stream);

}  // namespace korvan::fhe
