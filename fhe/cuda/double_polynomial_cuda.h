#pragma once

#include "fhe/cuda/row_polynomial_cuda.h"

namespace korvan::fhe {

// A row of n doubles in device memory; see RowPolynomialCUDA.
class DoublePolynomialCUDA : public RowPolynomialCUDA<DoublePolynomial> {
 public:
  using RowPolynomialCUDA::RowPolynomialCUDA;
};

}  // namespace korvan::fhe
