#include "fhe/math/encoding_fft.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
#include <cstdint>
#include <random>
#include <vector>

#include "fhe/math/encoding_ops.h"
#include "slot_reference.h"

namespace korvan::fhe {
namespace {

using testing::encoding_roots;
using testing::kPiLong;
using testing::LongComplex;
using Vector = std::vector<std::complex<double>>;

Vector random_vector(std::int32_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Vector v(static_cast<std::size_t>(n));
  for (auto& z : v) z = {u(rng), u(rng)};
  return v;
}

// The index formula shared with the device, against a bit-by-bit reversal.
TEST(EncodingFFT, ReverseLowBits) {
  std::mt19937_64 rng(9);
  for (const int bits : {0, 1, 2, 5, 14, 17, 31, 32}) {
    for (int k = 0; k < 1000; ++k) {
      const auto i = static_cast<std::uint32_t>(rng());
      std::uint32_t r = 0;
      for (int b = 0; b < bits; ++b) r |= ((i >> b) & 1u) << (bits - 1 - b);
      ASSERT_EQ(reverse_low_bits(i, bits), r) << "bits " << bits << " i " << i;
    }
  }
  EXPECT_EQ(floor_log2(1), 0);
  EXPECT_EQ(floor_log2(1 << 16), 16);
  EXPECT_EQ(floor_log2(6), 2);
}

TEST(EncodingFFT, BitReversalSwapsMirroredPairs) {
  Vector x(8);
  for (int i = 0; i < 8; ++i) x[i] = {double(i), -double(i)};
  Vector y(8);
  bit_reversal_permute_cpu(x.data(), y.data(), 8);
  const std::vector<int> order = {0, 4, 2, 6, 1, 5, 3, 7};  // 1<->4, 3<->6; 0, 2, 5, 7 stay
  for (int i = 0; i < 8; ++i) EXPECT_EQ(y[i], x[order[i]]) << i;

  bit_reversal_permute_cpu(y.data(), y.data(), 8);  // in place, and an involution
  EXPECT_EQ(y, x);
  Vector one = {{3.0, 4.0}};
  bit_reversal_permute_cpu(one.data(), one.data(), 1);
  EXPECT_EQ(one[0], std::complex<double>(3.0, 4.0));
}

// y[k] = sum_m x_m w^(m k) against a direct long double sum, both directions.
TEST(EncodingFFT, PassesComputeTheDftOfBitReversedInput) {
  for (const std::int32_t n : {1, 2, 4, 8, 64, 1024}) {
    for (const bool inverse : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "n " << n << (inverse ? " inverse" : " forward"));
      const Vector x = random_vector(n, 17 + static_cast<std::uint64_t>(n));
      const Vector roots = encoding_roots(n, inverse);
      Vector permuted(x.size());
      bit_reversal_permute_cpu(x.data(), permuted.data(), n);
      Vector y(x.size());
      fft_passes(permuted.data(), y.data(), roots.data(), n);

      const long double sign = inverse ? 1.0L : -1.0L;
      std::vector<LongComplex> w(static_cast<std::size_t>(n));
      for (std::int32_t t = 0; t < n; ++t) w[t] = std::polar(1.0L, sign * 2 * kPiLong * t / n);
      long double worst = 0;
      for (std::int32_t k = 0; k < n; ++k) {
        LongComplex sum = 0;
        for (std::int32_t m = 0; m < n; ++m)
          sum += LongComplex(x[m].real(), x[m].imag()) * w[static_cast<std::size_t>(std::int64_t{m} * k % n)];
        worst = std::max(worst, std::abs(LongComplex(y[k].real(), y[k].imag()) - sum));
      }
      // Inputs have |x_m| <= sqrt(2), so outputs are of size sqrt(n); rounding in
      // the passes and the double roots grows with them. Measured at most
      // 1.3e-15 * sqrt(n) (n = 1024: 4.1e-14); the bound leaves a factor 3.
      EXPECT_LT(worst, 4e-15L * std::sqrt(static_cast<long double>(n)));
    }
  }
}

// Stage by stage with one call per pass gives the same bits as the whole transform.
TEST(EncodingFFT, UnitStagesReproduceThePasses) {
  const std::int32_t n = 1 << 12;
  const Vector x = random_vector(n, 5);
  const Vector roots = encoding_roots(n, false);
  Vector whole(x.size());
  fft_passes(x.data(), whole.data(), roots.data(), n);

  Vector staged(x.size());
  bool first = true;
  for (std::int32_t h = 1; h < n; h *= 2) {
    unit_fft_stage_cpu(first ? x.data() : staged.data(), staged.data(), roots.data(), h, n / (2 * h));
    first = false;
  }
  EXPECT_EQ(staged, whole);

  // The widest pass reads every root 0 .. n/2 - 1, the narrowest root 0 only.
  Vector pair = {{1.0, 2.0}, {3.0, 5.0}};
  const Vector bad_roots = {{1.0, 0.0}, {std::nan(""), std::nan("")}};
  unit_fft_stage_cpu(pair.data(), pair.data(), bad_roots.data(), 1, 1);
  EXPECT_EQ(pair, (Vector{{4.0, 7.0}, {-2.0, -3.0}}));
}

TEST(EncodingFFT, NormalizeDividesBothParts) {
  const std::vector<double> x = {1, 2, 3, 4, 5, 6, 7, -8};
  std::vector<double> y(8);
  normalize_cpu(x.data(), y.data(), 4);
  EXPECT_EQ(y, (std::vector<double>{0.25, 0.5, 0.75, 1, 1.25, 1.5, 1.75, -2}));
}

}  // namespace
}  // namespace korvan::fhe
