#pragma once

#include <cstdint>

#include "fhe/math/montgomery.h"
#include "fhe/math/polynomial.h"
#include "fhe/parallel/job.h"

namespace korvan::fhe {

// Decodes each of the fft_length coefficients of an RNS polynomial to the
// centred CRT value of its residues, as a double, into a device array. The
// decoding constants are a DecodeParameters device copy; the scratch of
// 128-bit words belongs to the engine core. Only the CUDA queue builds it.
class RnsToDoubleJobCUDA : public TypeConversionJob<Polynomial, double> {
 public:
  RnsToDoubleJobCUDA(const Polynomial* in, double* out, const std::uint64_t* moduli, uint128* scratch,
                     const uint128* product, int product_count, const uint128* half_product, int half_product_count,
                     const uint128* const* crt_basis, int crt_basis_count, const int* crt_basis_word_counts,
                     std::uint64_t montgomery_constant, int limb_count, int fft_length)
      : TypeConversionJob<Polynomial, double>({in}, out),
        moduli(moduli),
        scratch(scratch),
        product(product),
        product_count(product_count),
        half_product(half_product),
        half_product_count(half_product_count),
        crt_basis(crt_basis),
        crt_basis_count(crt_basis_count),
        crt_basis_word_counts(crt_basis_word_counts),
        montgomery_constant(montgomery_constant),
        limb_count(limb_count),
        fft_length(fft_length) {}
  void launch(int threads_per_block, int grid_size_multiplier, CudaDeviceContext* context) override;

  const std::uint64_t* moduli;
  uint128* scratch;
  const uint128* product;  // Q
  int product_count;
  const uint128* half_product;  // Q/2
  int half_product_count;
  const uint128* const* crt_basis;  // one device row per basis element
  int crt_basis_count;
  const int* crt_basis_word_counts;  // words of each row
  std::uint64_t montgomery_constant;  // -Q^-1 mod 2^62
  int limb_count;
  int fft_length;
};

}  // namespace korvan::fhe
