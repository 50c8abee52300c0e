/*
 * Builds a one-row complex polynomial over a zeroed array and reports its size as a fixed
 * container size plus 16 bytes per value.
 */
#include "fhe/math/complex_double_polynomial.h"

namespace korvan::fhe {

namespace {

constexpr std::uint64_t kContainerBytes = 56;

}  // namespace

ComplexDoublePolynomial::ComplexDoublePolynomial(int n)
    : ComplexDoublePolynomial(new std::complex<double>[n](), n) {}

ComplexDoublePolynomial::ComplexDoublePolynomial(std::complex<double>* data, int n)
    : PolynomialBase<std::complex<double>>(data, {}, 0, 0, 1, n) {}

std::uint64_t ComplexDoublePolynomial::nbytes() const {
  // For n = 4 this gives 56 + 64 = 120.
  return kContainerBytes + 16 * static_cast<std::uint64_t>(static_cast<std::uint32_t>(coefficient_count));
}

}  // namespace korvan::fhe
