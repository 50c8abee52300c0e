#pragma once

#include <complex>

#include "fhe/parallel/job.h"

namespace korvan::fhe {

// Writes one value into elements offset .. offset + count - 1 of a device
// array, which is both the input and the output. Only the CUDA queue builds
// these.
class FillDoubleJob : public TypeConversionJob<double, double> {
 public:
  FillDoubleJob(double* data, int count, int offset, double value)
      : TypeConversionJob<double, double>({data}, data), value(value), count(count), offset(offset) {}
  void launch(int threads_per_block, int grid_size_multiplier, CudaDeviceContext* context) override;

  double value;
  int count;
  int offset;
};

class FillComplexDoubleJob : public TypeConversionJob<std::complex<double>, std::complex<double>> {
 public:
  FillComplexDoubleJob(std::complex<double>* data, int count, int offset, double real, double imaginary)
      : TypeConversionJob<std::complex<double>, std::complex<double>>({data}, data),
        real(real),
        imaginary(imaginary),
        count(count),
        offset(offset) {}
  void launch(int threads_per_block, int grid_size_multiplier, CudaDeviceContext* context) override;

  double real;
  double imaginary;
  int count;
  int offset;
};

}  // namespace korvan::fhe
