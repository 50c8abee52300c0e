#pragma once

#include "fhe/math/double_polynomial.h"
#include "fhe/parallel/job.h"

namespace korvan::fhe {

// The largest absolute value among the first `count` values of a double
// polynomial, written to a host double. Only the CUDA queue builds it.
class MaxAbsoluteJob : public TypeConversionJob<DoublePolynomial, double> {
 public:
  MaxAbsoluteJob(const DoublePolynomial* in, double* host_result, int count)
      : TypeConversionJob<DoublePolynomial, double>({in}, host_result), count(count) {}
  void launch(int threads_per_block, int grid_size_multiplier, CudaDeviceContext* context) override;

  int count;
};

}  // namespace korvan::fhe
