/*
 * Builds a one-row double polynomial over an uninitialised array and reports its size as a fixed
 * container size plus 8 bytes per value.
 */
#include "fhe/math/double_polynomial.h"

namespace korvan::fhe {

namespace {

constexpr std::uint64_t kContainerBytes = 56;

}  // namespace

DoublePolynomial::DoublePolynomial(int n) : DoublePolynomial(new double[n], n) {}

DoublePolynomial::DoublePolynomial(double* data, int n) : PolynomialBase<double>(data, {}, 0, 0, 1, n) {}

std::uint64_t DoublePolynomial::nbytes() const {
  return kContainerBytes + 8 * static_cast<std::uint64_t>(static_cast<std::uint32_t>(coefficient_count));
}

}  // namespace korvan::fhe
