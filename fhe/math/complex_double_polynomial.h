#pragma once

#include <complex>
#include <cstdint>

#include "fhe/math/polynomial_base.h"

namespace korvan::fhe {

// One row of n complex values for encoding and decoding: limb count 1, no limb
// entries, values through get_data. Flags and back-end index are 0.
class ComplexDoublePolynomial : public PolynomialBase<std::complex<double>> {
 public:
  // n complex values, all 0.
  explicit ComplexDoublePolynomial(int n);

  // 56 + 16*n.
  std::uint64_t nbytes() const override;

 protected:
  // A row allocated elsewhere, which the subclass releases itself.
  ComplexDoublePolynomial(std::complex<double>* data, int n);
};

}  // namespace korvan::fhe
