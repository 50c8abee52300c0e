#pragma once

#include "fhe/cuda/row_polynomial_cuda.h"

namespace korvan::fhe {

// A row of n complex values in device memory; see RowPolynomialCUDA.
class ComplexDoublePolynomialCUDA : public RowPolynomialCUDA<ComplexDoublePolynomial> {
 public:
  using RowPolynomialCUDA::RowPolynomialCUDA;
};

}  // namespace korvan::fhe
