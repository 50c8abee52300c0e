#include "fhe/math/encoding_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "fhe/math/encoding_fft.h"
#include "fhe/math/slot_permutation.h"
#include "slot_reference.h"

namespace korvan::fhe {
namespace {

using testing::LongComplex;
using Complex = std::complex<double>;
using Doubles = std::vector<double>;
using Words = std::vector<std::uint64_t>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kSentinel = 12345.0;

// The encoder's chain of kernels over one vector of M = 2 * slots complex values.
class Encoder {
 public:
  explicit Encoder(std::int32_t M)
      : M_(M), S_(M / 2), forward_(testing::encoding_roots(M, false)), inverse_(testing::encoding_roots(M, true)) {
    const Words galois = make_galois_index_permutation(M);
    const Words shift = make_slot_shift_permutation(M);
    D_ = conjugating_permutation(galois.data(), shift.data(), M);
    E_ = inverse_permutation(D_.data(), M);
  }

  // M real coefficients times `scale`. The FFT vector starts as NaN, so a
  // position that pre-permutation misses would poison the result.
  Doubles encode(const std::vector<Complex>& slots, double scale) const {
    Doubles z(2 * static_cast<std::size_t>(M_), kNaN);
    pre_permute_complex_cpu(slots.data(), z.data(), E_.data(), 2 * M_, 0, S_);
    return finish_encoding(z, scale);
  }
  Doubles encode(const Doubles& slots, double scale) const {
    Doubles z(2 * static_cast<std::size_t>(M_), kNaN);
    pre_permute_cpu(slots.data(), z.data(), E_.data(), 2 * M_, 0, S_);
    return finish_encoding(z, scale);
  }

  std::vector<Complex> decode(const Doubles& a, double scale) const {
    std::vector<Complex> out(static_cast<std::size_t>(S_), {kNaN, kNaN});
    permute_after_ifft_to_complex_double_cpu(decoding_vector(a).data(), out.data(), D_.data(), S_, 0, M_, 1.0 / scale);
    return out;
  }
  Doubles decode_real(const Doubles& a, double scale) const {
    Doubles out(static_cast<std::size_t>(S_), kNaN);
    permute_after_ifft_to_double_cpu(decoding_vector(a).data(), out.data(), D_.data(), S_, 0, M_, 1.0 / scale);
    return out;
  }

 private:
  static Complex* complex_view(Doubles& z) { return reinterpret_cast<Complex*>(z.data()); }

  Doubles finish_encoding(Doubles& z, double scale) const {
    Complex* c = complex_view(z);
    bit_reversal_permute_cpu(c, c, M_);
    fft_passes(c, c, forward_.data(), M_);
    normalize_cpu(z.data(), z.data(), M_);
    Doubles a(static_cast<std::size_t>(M_), kNaN);
    apply_twister_cpu(z.data(), a.data(), M_, 0, -M_PI / (2.0 * M_), scale);
    return a;
  }

  Doubles decoding_vector(const Doubles& a) const {
    Doubles z(2 * static_cast<std::size_t>(M_), kNaN);
    apply_skewer_cpu(a.data(), z.data(), M_, 0, M_PI / (2.0 * M_));
    Complex* c = complex_view(z);
    bit_reversal_permute_cpu(c, c, M_);
    fft_passes(c, c, inverse_.data(), M_);
    return z;
  }

  std::int32_t M_, S_;
  std::vector<Complex> forward_, inverse_;
  Words D_, E_;
};

std::vector<Complex> random_slots(std::int32_t S, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<Complex> v(static_cast<std::size_t>(S));
  for (auto& z : v) z = {u(rng), u(rng)};
  return v;
}

long double distance(const Complex& a, const LongComplex& b) { return std::abs(LongComplex(a.real(), a.imag()) - b); }

TEST(EncodingKernels, PrePermutePlacesValuesAndMirroredConjugates) {
  // M = 8: slot i goes to position table[i] and its mirror 7 - table[i].
  const Words table = {0, 2, 1, 3};
  Doubles y(16, kSentinel);
  const std::vector<Complex> z = {{1.0, 0.0}, {2.0, -3.0}};
  pre_permute_complex_cpu(z.data(), y.data(), table.data(), 16, 0, 2);
  EXPECT_EQ(y, (Doubles{1, 0, kSentinel, kSentinel, 2, -3, kSentinel, kSentinel,  //
                        kSentinel, kSentinel, 2, 3, kSentinel, kSentinel, 1, -0.0}));
  EXPECT_FALSE(std::signbit(y[1]));
  EXPECT_TRUE(std::signbit(y[15]));  // conj((1, 0)) = (1, -0)

  Doubles r(16, kSentinel);
  const Doubles x = {7.0, 8.0, 9.0, 10.0};
  // Slots 1 and 2 only.
  pre_permute_cpu(x.data(), r.data(), table.data(), 16, 1, 3);
  EXPECT_EQ(r, (Doubles{kSentinel, kSentinel, 9, 0, 8, 0, kSentinel, kSentinel,  //
                        kSentinel, kSentinel, 8, 0, 9, 0, kSentinel, kSentinel}));
  EXPECT_FALSE(std::signbit(r[13]));
}

TEST(EncodingKernels, PermuteAfterIfftWritesOnlySlotTargets) {
  const Words table = {2, 5, 0, 7, 1, 3, 6, 4};
  Doubles x(16);
  for (int i = 0; i < 16; ++i) x[i] = i + 1;  // complex i = (2i + 1, 2i + 2)
  Doubles y(4, kSentinel);
  permute_after_ifft_to_double_cpu(x.data(), y.data(), table.data(), 4, 0, 5, 0.5);
  // Entries 1 and 3 point past the slots; entry 5 is outside [0, 5).
  EXPECT_EQ(y, (Doubles{2.5, 4.5, 0.5, kSentinel}));

  std::vector<Complex> c(4, {kSentinel, kSentinel});
  permute_after_ifft_to_complex_double_cpu(x.data(), c.data(), table.data(), 4, 0, 8, 2.0);
  EXPECT_EQ(c, (std::vector<Complex>{{10, 12}, {18, 20}, {2, 4}, {22, 24}}));
}

TEST(EncodingKernels, TwistAndSkewTouchOnlyTheirRange) {
  constexpr std::int32_t n = 10, first = 3, count = 4;
  constexpr double step = -M_PI / 64, scale = 3.0;
  Doubles x(2 * n);
  for (int i = 0; i < 2 * n; ++i) x[i] = 0.25 * i - 1.5;
  Doubles twisted(n, kSentinel), skewed(2 * n, kSentinel);
  apply_twister_cpu(x.data(), twisted.data(), count, first, step, scale);
  apply_skewer_cpu(x.data(), skewed.data(), count, first, step);
  for (std::int32_t i = 0; i < n; ++i) {
    if (i < first || i >= first + count) {
      EXPECT_EQ(twisted[i], kSentinel) << i;
      EXPECT_EQ(skewed[2 * i], kSentinel) << i;
      EXPECT_EQ(skewed[2 * i + 1], kSentinel) << i;
      continue;
    }
    // Against the same formula in long double: a few ulps of values below 10.
    const long double t = 2.0L * i * static_cast<long double>(step);
    const long double want = (std::cos(t) * x[2 * i] - std::sin(t) * x[2 * i + 1]) * scale;
    EXPECT_NEAR(twisted[i], static_cast<double>(want), 1e-14) << i;
    EXPECT_NEAR(skewed[2 * i], static_cast<double>(x[i] * std::cos(t)), 1e-15) << i;
    EXPECT_NEAR(skewed[2 * i + 1], static_cast<double>(x[i] * std::sin(t)), 1e-15) << i;
  }
}

TEST(EncodingKernels, ImaginaryMonomialIsIInEverySlot) {
  EXPECT_EQ(make_imaginary_monomial(9, 8), (std::vector<std::int64_t>{0, 0, 0, 0, 9, 0, 0, 0}));
  EXPECT_EQ(make_imaginary_monomial(-2, 1), (std::vector<std::int64_t>{-2}));
  EXPECT_TRUE(make_imaginary_monomial(5, 0).empty());

  constexpr std::int32_t M = 64;
  const std::vector<std::int64_t> words = make_imaginary_monomial(-7, M);
  const Doubles a(words.begin(), words.end());
  const std::vector<Complex> slots = Encoder(M).decode(a, 1.0);
  for (std::int32_t j = 0; j < M / 2; ++j) {
    EXPECT_LT(distance(slots[j], LongComplex(0, -7)), 1e-13L) << j;  // FFT rounding of values near 7
    EXPECT_LT(std::abs(testing::slot_value(a, j) - LongComplex(0, -7)), 1e-15L) << j;
  }
}

// Encoding gives the polynomial whose values at zeta^(5^j) are the slots;
// decoding returns them. Slots lie in the unit square, the scale is 2^40 (a
// power of two, so it adds no rounding). Every slot is evaluated directly,
// O(M^2) in long double. Errors measured with these seeds, growing with
// log2 M: at most 4.8e-15 (direct evaluation) and 1.7e-15 (decode) at
// M = 2^14; the bound 1.5e-14 leaves a factor 3.
TEST(EncodingKernels, EncodeEvaluatesToTheSlotsAndDecodeReturnsThem) {
  constexpr double scale = 0x1p40;
  for (const std::int32_t M : {2, 4, 16, 256, 1 << 14}) {
    SCOPED_TRACE(M);
    const std::int32_t S = M / 2;
    const Encoder encoder(M);
    const std::vector<Complex> z = random_slots(S, 100 + static_cast<std::uint64_t>(M));
    const Doubles a = encoder.encode(z, scale);

    long double eval_error = 0, decode_error = 0;
    for (std::int32_t j = 0; j < S; ++j)
      eval_error = std::max(eval_error, std::abs(testing::slot_value(a, j) / static_cast<long double>(scale) -
                                                 LongComplex(z[j].real(), z[j].imag())));
    const std::vector<Complex> back = encoder.decode(a, scale);
    for (std::int32_t j = 0; j < S; ++j)
      decode_error = std::max(decode_error, distance(back[j], {z[j].real(), z[j].imag()}));
    constexpr long double kBound = 1.5e-14L;
    EXPECT_LT(eval_error, kBound);
    EXPECT_LT(decode_error, kBound);

    // Real slots: pre_permute_cpu, and decode_real keeps the real parts.
    Doubles r(static_cast<std::size_t>(S));
    for (std::int32_t j = 0; j < S; ++j) r[j] = z[j].real();
    const Doubles ar = encoder.encode(r, scale);
    const Doubles back_real = encoder.decode_real(ar, scale);
    long double real_eval = 0, real_decode = 0;
    for (std::int32_t j = 0; j < S; ++j)
      real_eval = std::max(
          real_eval, std::abs(testing::slot_value(ar, j) / static_cast<long double>(scale) - LongComplex(r[j], 0)));
    for (std::int32_t j = 0; j < S; ++j)
      real_decode = std::max(real_decode, std::abs(static_cast<long double>(back_real[j]) - r[j]));
    EXPECT_LT(real_eval, kBound);
    EXPECT_LT(real_decode, kBound);
  }
}

// Decoding on its own: arbitrary integer coefficients against direct
// evaluation. Slots are of size sqrt(M) = 32 here; measured error 2.7e-14,
// bound 1e-13.
TEST(EncodingKernels, DecodeMatchesDirectEvaluation) {
  constexpr std::int32_t M = 1 << 10;
  constexpr double scale = 0x1p20;
  std::mt19937_64 rng(3);
  std::uniform_int_distribution<std::int64_t> coefficient(-(1 << 20), 1 << 20);
  Doubles a(M);
  for (auto& c : a) c = static_cast<double>(coefficient(rng));
  const std::vector<Complex> slots = Encoder(M).decode(a, scale);
  long double worst = 0;
  for (std::int32_t j = 0; j < M / 2; ++j)
    worst = std::max(worst, distance(slots[j], testing::slot_value(a, j) / static_cast<long double>(scale)));
  EXPECT_LT(worst, 1e-13L);
}

}  // namespace
}  // namespace korvan::fhe
