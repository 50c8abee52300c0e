#pragma once

#include <cstdint>

#include "fhe/math/instruction_set.h"

namespace korvan::fhe {

// The limb transforms and their stage kernels, one table per instruction set
// (instruction_set.h). Every set gives the scalar set's words exactly: same
// lazy ranges, same Montgomery products. ntt_cpu and the stage kernels in
// ntt.h run the process's set; the scalar set is the reference.

// The avx512ifma path's 52-bit products serve primes below 2^kMadd52PrimeBits
// (lazy words below twice the prime fit 52 bits); larger primes take the
// AVX-512 kernels.
constexpr int kMadd52PrimeBits = 51;

// One path's kernels, with the signatures and ranges of their ntt.h namesakes.
struct NTTKernels {
  void (*ntt)(const std::int64_t* x, std::uint64_t* y, const std::uint64_t* twiddles, std::int64_t bound,
              std::uint64_t q, std::uint64_t qinv, std::int32_t n, std::int32_t log_n);
  void (*intt)(const std::int64_t* x, std::uint64_t* y, const std::uint64_t* twiddles, std::uint64_t bound,
               std::uint64_t q, std::uint64_t qinv, std::int32_t n, std::int32_t log_n);
  void (*split_ntt_stage)(const std::int64_t* x, std::int64_t* y, const std::uint64_t* twiddle, std::int64_t bound,
                          std::uint64_t q, std::uint64_t qinv, std::int32_t half, std::int32_t first,
                          std::int32_t last);
  void (*split_intt_stage)(const std::int64_t* x, std::int64_t* y, const std::uint64_t* twiddle, std::int64_t bound,
                           std::uint64_t q, std::uint64_t qinv, std::int32_t half, std::int32_t first,
                           std::int32_t last);
  void (*unit_ntt_stage)(const std::int64_t* x, std::int64_t* y, const std::uint64_t* twiddles, std::int64_t bound,
                         std::uint64_t q, std::uint64_t qinv, std::int32_t half, std::int32_t groups);
  void (*unit_intt_stage)(const std::int64_t* x, std::int64_t* y, const std::uint64_t* twiddles, std::int64_t bound,
                          std::uint64_t q, std::uint64_t qinv, std::int32_t half, std::int32_t groups);
};

// The kernels of `set`, or nullptr when this build or the running processor
// cannot run it. The scalar set is always there.
const NTTKernels* ntt_kernels(InstructionSet set);

// Work of a transform or product on prime q against one on a prime the
// process's set serves best, in percent: with 52-bit products, primes from
// 2^kMadd52PrimeBits up take about a third longer. Weighs the limbs' tasks.
int prime_work_percent(std::uint64_t q);

// Tables of the vector translation units, compiled for their instruction sets
// but callable anywhere; nullptr when the compiler cannot build them. Callers
// check the CPU first (ntt_kernels does).
const NTTKernels* avx2_ntt_kernels();
const NTTKernels* avx512_ntt_kernels();
const NTTKernels* avx512ifma_ntt_kernels();

}  // namespace korvan::fhe
