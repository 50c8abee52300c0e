#pragma once

#include <cstdint>

namespace korvan::fhe {

// Instruction-set paths of the limb transforms and their stage kernels. Every
// path gives the scalar path's words exactly: same lazy ranges, same
// Montgomery products. ntt_cpu and the stage kernels in ntt.h run the best
// path the running CPU supports; the scalar path is the reference.
enum class NTTPath { scalar, avx2, avx512, avx512ifma };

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

// The kernels of `path`, or nullptr when this build or the running CPU cannot
// run it. The scalar path is always there.
const NTTKernels* ntt_kernels(NTTPath path);

// The path ntt_cpu and the stage kernels take: the widest one available.
NTTPath active_ntt_path();

const char* ntt_path_name(NTTPath path);

// Work of a transform or product on prime q against one on a prime the
// active path serves best, in percent: with 52-bit products, primes from
// 2^kMadd52PrimeBits up take about a third longer. Weighs the limbs' tasks.
int prime_work_percent(std::uint64_t q);

// Tables of the vector translation units, compiled for their instruction sets
// but callable anywhere; nullptr when the compiler cannot build them. Callers
// check the CPU first (ntt_kernels does).
const NTTKernels* avx2_ntt_kernels();
const NTTKernels* avx512_ntt_kernels();
const NTTKernels* avx512ifma_ntt_kernels();

}  // namespace korvan::fhe
