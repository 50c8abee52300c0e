#include "fhe/math/roots_of_unity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace korvan::fhe {
namespace {

// The angle ((pi/n)*2)*k carries at most ~3 ulp of 2*pi (about 2e-15) and
// cos/sin add under 1 ulp, so 1e-14 against a long double reference is safe.
constexpr long double kTolerance = 1e-14L;

TEST(RootsOfUnityTest, MatchLongDoubleExponentials) {
  for (const std::int32_t n : {1, 2, 3, 8, 64, 1000}) {
    const auto forward = roots_of_unity(n);
    const auto inverse = inverse_roots_of_unity(n);
    ASSERT_EQ(forward.size(), static_cast<std::size_t>(n));
    ASSERT_EQ(inverse.size(), static_cast<std::size_t>(n));
    for (std::int32_t k = 0; k < n; ++k) {
      const long double angle = 2 * std::numbers::pi_v<long double> * k / n;
      const std::complex<long double> expected(std::cos(angle), std::sin(angle));
      EXPECT_LE(std::abs(std::complex<long double>(forward[k]) - expected), kTolerance) << "n=" << n << " k=" << k;
      EXPECT_LE(std::abs(std::complex<long double>(inverse[k]) - std::conj(expected)), kTolerance)
          << "n=" << n << " k=" << k;
    }
  }
}

TEST(RootsOfUnityTest, EmptyWithoutPositiveCount) {
  for (const std::int32_t n : {0, -1, -64}) {
    EXPECT_TRUE(roots_of_unity(n).empty()) << n;
    EXPECT_TRUE(inverse_roots_of_unity(n).empty()) << n;
  }
}

}  // namespace
}  // namespace korvan::fhe
