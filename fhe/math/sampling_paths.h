#pragma once

#include <cstdint>

#include "fhe/math/ntt_paths.h"

namespace korvan::fhe {

// Instruction-set paths of the sampling kernels. A vector path computes
// successive blocks of one state side by side, one block per lane, and gives
// the scalar path's samples and final state exactly; rand_int_cpu and
// discrete_gaussian_cpu run the process's instruction set (instruction_set.h),
// or the widest one below it that has kernels here.
struct SamplingKernels {
  // `blocks` successive blocks of the state, block b's 16 words at
  // words[16b .. 16b + 15]; the counter advances by step per block.
  void (*keystream)(std::int64_t* state, std::uint32_t* words, std::int64_t blocks, std::int32_t step);
  // As rand_int_cpu and discrete_gaussian_cpu (sampling_kernels.h).
  void (*rand_int)(std::int64_t* state, std::int64_t* out, std::uint64_t range, std::int64_t offset,
                   std::int64_t count, std::int32_t step);
  void (*discrete_gaussian)(std::int64_t* state, std::int64_t* out, const std::uint64_t* table, std::int32_t entries,
                            std::int32_t levels, std::int64_t count, std::int32_t step);
};

// The kernels of `path`, or nullptr when this build or the running CPU cannot
// run it. The scalar path is always there.
const SamplingKernels* sampling_kernels(InstructionSet path);

// Tables of the vector translation units, compiled for their instruction sets
// but callable anywhere; nullptr when the compiler cannot build them. Callers
// check the CPU first (sampling_kernels does).
const SamplingKernels* avx2_sampling_kernels();
const SamplingKernels* avx512_sampling_kernels();

}  // namespace korvan::fhe
