/*
 * Builds the sparse butterfly stages of the bootstrap transforms as three diagonals per stage.
 * Both builders check the sizes, take a table of 4a roots (inverse roots for
 * coefficients-to-slots), draw each stage's twiddles with stage_twiddles, fill three zeroed
 * vectors of length a and pass them to append_stage, so entry k of every list belongs to stage k.
 */
#include "fhe/math/butterfly_factors.h"

#include <bit>
#include <stdexcept>

#include "fhe/math/roots_of_unity.h"

namespace korvan::fhe {

namespace {

using ComplexVector = std::vector<std::complex<double>>;

// w_j = omega[(5^j mod 8S) * stride] for j < S; 5^j is kept below 8S by masking.
ComplexVector stage_twiddles(const ComplexVector& omega, std::int64_t span, std::int64_t stride) {
  ComplexVector twiddles(static_cast<std::size_t>(span));
  // 8S is a power of two, so the mask reduces modulo 8S; for S = 4 the exponents run 1, 5, 25, 29
  // (125 & 31).
  const std::int64_t mask = 8 * span - 1;
  std::int64_t x = 1;
  for (std::int64_t j = 0; j < span; ++j) {
    twiddles[j] = omega[x * stride];
    x = (x * 5) & mask;
  }
  return twiddles;
}

// Moves the vectors in, so the three lists grow together and keep the same length.
void append_stage(ButterflyFactors& factors, ComplexVector d0, ComplexVector d1, ComplexVector d2) {
  factors.main_diagonals.push_back(std::move(d0));
  factors.upper_diagonals.push_back(std::move(d1));
  factors.lower_diagonals.push_back(std::move(d2));
}

}  // namespace

void check_butterfly_size(std::int32_t a, std::int32_t b) {
  // 2^28 keeps 4a = 2^30 within an int32; for a power of two, countr_zero is log2 a.
  constexpr std::int32_t kMaxSlots = 1 << 28;
  if (a < 1 || a > kMaxSlots || !std::has_single_bit(static_cast<std::uint32_t>(a)))
    throw std::invalid_argument("Butterfly factors: the slot count must be a power of two up to 2^28.");
  if (b < 0 || b > std::countr_zero(static_cast<std::uint32_t>(a)))
    throw std::invalid_argument("Butterfly factors: the stage count must be between 0 and log2 of the slot count.");
}

ButterflyFactors make_stc_butterfly_factors(std::int32_t a, std::int32_t b) {
  check_butterfly_size(a, b);
  const ComplexVector omega = roots_of_unity(4 * a);
  ButterflyFactors factors;
  for (std::int32_t t = 0; t < b; ++t) {
    const std::int64_t span = std::int64_t{1} << t;
    const std::int64_t blocks = std::int64_t{1} << (b - 1 - t);
    // Index (5^j mod 8S) * 2^s stays below 8S * 2^s = 2^(b+2) <= 4a.
    const ComplexVector w = stage_twiddles(omega, span, blocks);
    ComplexVector d0(a), d1(a), d2(a);
    for (std::int64_t r = 0; r < blocks; ++r) {
      for (std::int64_t j = 0; j < span; ++j) {
        // p runs over the first half of each block of 2S; with a = 8, b = 3 and S = 1 it takes 0,
        // 2, 4, 6, and p + S takes the odd entries.
        const std::int64_t p = r * 2 * span + j;
        d0[p] = 1.0;
        d0[p + span] = -w[j];
        d1[p] = w[j];
        d2[p + span] = 1.0;
      }
    }
    append_stage(factors, std::move(d0), std::move(d1), std::move(d2));
  }
  return factors;
}

ButterflyFactors make_cts_butterfly_factors(std::int32_t a, std::int32_t b) {
  check_butterfly_size(a, b);
  const ComplexVector omega = inverse_roots_of_unity(4 * a);
  ButterflyFactors factors;
  for (std::int32_t t = 0; t < b; ++t) {
    // Here the blocks of 2S tile all a entries: 2^t blocks of a/2^t each.
    const std::int64_t span = std::int64_t{a} >> (t + 1);
    const std::int64_t blocks = std::int64_t{1} << t;
    // Index (5^j mod 8S) * 2^t stays below 8S * 2^t = 4a.
    const ComplexVector w = stage_twiddles(omega, span, blocks);
    ComplexVector d0(a), d1(a), d2(a);
    for (std::int64_t r = 0; r < blocks; ++r) {
      for (std::int64_t j = 0; j < span; ++j) {
        const std::int64_t p = r * 2 * span + j;
        d0[p] = 1.0;
        d0[p + span] = -w[j];
        d1[p] = 1.0;
        d2[p + span] = w[j];
      }
    }
    append_stage(factors, std::move(d0), std::move(d1), std::move(d2));
  }
  return factors;
}

}  // namespace korvan::fhe
