#pragma once

#include <cstdint>

namespace korvan::fhe {

// CPU sampling kernels over one ChaCha20 state (16 words, see chacha20.h).
// Each block gives four samples, written to out[p .. p+3] for p = 0, 4*step,
// 8*step, ... while p < count; so a call draws ceil(count / (4*step)) blocks
// (none for count <= 0), advances the counter by step per block, and writes
// whole groups of four: up to three words past count. With S states, state i
// starting at out + 4i and step S, the states fill one array interleaved.
// step >= 1. Both run the widest instruction-set path the CPU supports
// (sampling_paths.h); every path gives the same words and final state.

// Uniform integers in [offset, offset + range) (modulo 2^64).
void rand_int_cpu(std::int64_t* state, std::int64_t* out, std::uint64_t range, std::int64_t offset,
                  std::int64_t count, std::int32_t step);

// Discrete Gaussian integers from a breadth-first threshold tree of `levels`
// levels and `entries` 128-bit thresholds (low words, then high words).
void discrete_gaussian_cpu(std::int64_t* state, std::int64_t* out, const std::uint64_t* table, std::int32_t entries,
                           std::int32_t levels, std::int64_t count, std::int32_t step);

}  // namespace korvan::fhe
