/*
 * Builds the forward and inverse n-th root-of-unity tables from one helper; the two differ only in
 * the sign of the angle step.
 */
#include "fhe/math/roots_of_unity.h"

#include <cmath>
#include <numbers>

namespace korvan::fhe {

namespace {

std::vector<std::complex<double>> roots_with_step(std::int32_t n, double sign) {
  std::vector<std::complex<double>> roots;
  if (n <= 0) return roots;
  roots.reserve(static_cast<std::size_t>(n));
  // For n = 4 and sign 2.0 the step is pi/2, so k = 1 gives about (0, 1); sign -2.0 gives about
  // (0, -1).
  const double step = (std::numbers::pi / n) * sign;
  for (std::int32_t k = 0; k < n; ++k) {
    const double theta = step * k;
    roots.emplace_back(std::cos(theta), std::sin(theta));
  }
  return roots;
}

}  // namespace

std::vector<std::complex<double>> roots_of_unity(std::int32_t n) { return roots_with_step(n, 2.0); }

std::vector<std::complex<double>> inverse_roots_of_unity(std::int32_t n) { return roots_with_step(n, -2.0); }

}  // namespace korvan::fhe
