#pragma once

#include <cstdint>

#include "fhe/math/ntt_paths.h"

namespace korvan::fhe {

// Instruction-set paths of the element-wise limb kernels the key switch and
// the transforms' neighbours spend most time in. As with the transforms,
// every path gives the scalar path's words exactly, for every input: lanes
// outside the vector product's range take the scalar product.
struct LimbKernels {
  void (*mont_mult)(const std::int64_t* x, const std::int64_t* y, std::int64_t* z, std::uint64_t q,
                    std::uint64_t qinv, std::int64_t n);
  void (*mont_mult_add)(const std::int64_t* x, const std::int64_t* y, std::int64_t* z, std::int64_t bound,
                        std::uint64_t q, std::uint64_t qinv, std::int64_t n);
  void (*mont_enter)(const std::int64_t* x, std::int64_t* y, std::uint64_t c, std::uint64_t q, std::uint64_t qinv,
                     std::int64_t n);
  void (*mont_enter_exit)(const std::int64_t* x, std::int64_t* y, std::uint64_t c, std::uint64_t q,
                          std::uint64_t qinv, std::int64_t n);
  void (*reduce_2q_to_q)(const std::int64_t* x, std::int64_t* y, std::uint64_t q, std::int64_t n);
  void (*mont_sub_enter)(const std::int64_t* x, const std::int64_t* y, std::int64_t* z, std::uint64_t c,
                         std::int64_t bound, std::uint64_t q, std::uint64_t qinv, std::int64_t n);
  void (*mont_add)(const std::int64_t* x, const std::int64_t* y, std::int64_t* z, std::int64_t bound, std::int64_t n);
  void (*mont_sub)(const std::int64_t* x, const std::int64_t* y, std::int64_t* z, std::int64_t bound, std::int64_t n);
  void (*mont_add_reduce_2q_to_q)(const std::int64_t* x, const std::int64_t* y, std::int64_t* z, std::int64_t bound,
                                  std::uint64_t q, std::int64_t n);
  void (*mont_sub_reduce_2q_to_q)(const std::int64_t* x, const std::int64_t* y, std::int64_t* z, std::int64_t bound,
                                  std::uint64_t q, std::int64_t n);
  void (*make_unsigned_reduce_2q_to_q)(const std::int64_t* x, std::int64_t* y, std::uint64_t q, std::int64_t n);
  void (*mont_enter_exit_reduce_2q_to_q)(const std::int64_t* x, std::int64_t* y, std::uint64_t c, std::uint64_t q,
                                         std::uint64_t qinv, std::int64_t n);
  void (*mont_sub_enter_reduce_2q_to_q)(const std::int64_t* x, const std::int64_t* y, std::int64_t* z,
                                        std::uint64_t c, std::int64_t bound, std::uint64_t q, std::uint64_t qinv,
                                        std::int64_t n);
  void (*mont_enter_add)(const std::int64_t* x, std::int64_t* y, std::uint64_t c, std::int64_t bound, std::uint64_t q,
                         std::uint64_t qinv, std::int64_t n);
  void (*mont_enter_add_reduce_2q_to_q)(const std::int64_t* x, std::int64_t* y, std::uint64_t c, std::int64_t bound,
                                        std::uint64_t q, std::uint64_t qinv, std::int64_t n);
  void (*rescale_by_dropped_prime)(const std::int64_t* x, const std::int64_t* top, std::int64_t* y, std::uint64_t c,
                                   std::uint64_t dropped, std::uint64_t half, std::uint64_t q, std::uint64_t qinv,
                                   std::int64_t n);
};

// The kernels of `path`, or nullptr when this build or the running CPU cannot
// run it, or the path has no kernels of its own (AVX2 lacks a 64-bit low
// product, so the scalar kernels serve it). The scalar path is always there.
const LimbKernels* limb_kernels(InstructionSet path);

// Tables of the AVX-512 translation units; nullptr when the compiler cannot
// build them. Callers check the CPU first (limb_kernels does).
const LimbKernels* avx512_limb_kernels();
const LimbKernels* avx512ifma_limb_kernels();

}  // namespace korvan::fhe
