#pragma once

#include <cstdint>

#include "fhe/math/polynomial_base.h"

namespace korvan::fhe {

// One row of n doubles for encoding and decoding: limb count 1, no limb
// entries, values through get_data. Flags and back-end index are 0.
class DoublePolynomial : public PolynomialBase<double> {
 public:
  // n uninitialised doubles.
  explicit DoublePolynomial(int n);

  // 56 + 8*n.
  std::uint64_t nbytes() const override;

 protected:
  // A row allocated elsewhere, which the subclass releases itself.
  DoublePolynomial(double* data, int n);
};

}  // namespace korvan::fhe
