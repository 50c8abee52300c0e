#pragma once

#include <cstdint>
#include <vector>

namespace korvan::fhe {

// Constants of one prime q for ring size N. Twiddles are in Montgomery form
// and lie in [0, 2q). Immutable after construction.
struct NTTParameters {
  NTTParameters(std::uint64_t q, std::uint64_t radix, std::int32_t log_n, std::int32_t n,
                const std::vector<std::int32_t>& inverse_order);

  std::uint64_t modulus;
  std::uint64_t montgomery_inverse;
  std::uint64_t twice_modulus;
  std::uint64_t half_modulus;
  std::uint64_t montgomery_radix;
  std::uint64_t montgomery_square;
  std::uint64_t inverse_degree_factor;
  std::vector<std::uint64_t> forward_twiddles;  // psi^br(i)*R, i = 1 .. N-1
  std::vector<std::uint64_t> inverse_twiddles;  // psi^-br(order[k])*R, stage by stage
  std::int32_t log_n;
  std::int32_t n;
};

// The low `bits` bits of i reversed.
std::int32_t bit_reverse(std::int32_t i, std::int32_t bits);

template <typename T>
std::vector<T> bit_reverse_order(const std::vector<T>& values, std::int32_t log_n) {
  std::vector<T> out(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) out[bit_reverse(static_cast<std::int32_t>(i), log_n)] = values[i];
  return out;
}

// Index order of the inverse twiddles: N/2..N-1, N/4..N/2-1, ..., 1.
std::vector<std::int32_t> make_inverse_twiddle_order(std::int32_t n);

// The transforms and stage kernels below run the widest instruction-set path
// the CPU supports (ntt_paths.h); every path gives the same words.

// Forward transform of one limb, [0, 2q) -> [0, 2q); word j becomes the value
// at psi^(2*br(j)+1). x may equal y; otherwise x is copied to y first.
void ntt_cpu(const std::int64_t* x, std::uint64_t* y, const std::uint64_t* twiddles, std::int64_t bound,
             std::uint64_t q, std::uint64_t qinv, std::int32_t n, std::int32_t log_n);
// Inverse transform of one limb, [0, 2q) -> [0, 2q); leaves the factor N.
void intt_cpu(const std::int64_t* x, std::uint64_t* y, const std::uint64_t* twiddles, std::uint64_t bound,
              std::uint64_t q, std::uint64_t qinv, std::int32_t n, std::int32_t log_n);

// Part of one group of a stage: last - first butterflies with the single
// twiddle *twiddle; x and y already point at the first butterfly.
void split_ntt_stage_cpu(const std::int64_t* x, std::int64_t* y, const std::uint64_t* twiddle, std::int64_t bound,
                         std::uint64_t q, std::uint64_t qinv, std::int32_t half, std::int32_t first,
                         std::int32_t last);
void split_intt_stage_cpu(const std::int64_t* x, std::int64_t* y, const std::uint64_t* twiddle, std::int64_t bound,
                          std::uint64_t q, std::uint64_t qinv, std::int32_t half, std::int32_t first,
                          std::int32_t last);
// `groups` whole consecutive groups of one stage, group g with twiddles[g].
void unit_ntt_stage_cpu(const std::int64_t* x, std::int64_t* y, const std::uint64_t* twiddles, std::int64_t bound,
                        std::uint64_t q, std::uint64_t qinv, std::int32_t half, std::int32_t groups);
void unit_intt_stage_cpu(const std::int64_t* x, std::int64_t* y, const std::uint64_t* twiddles, std::int64_t bound,
                         std::uint64_t q, std::uint64_t qinv, std::int32_t half, std::int32_t groups);

}  // namespace korvan::fhe
