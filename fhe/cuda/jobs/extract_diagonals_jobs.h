#pragma once

#include <complex>

#include "fhe/parallel/job.h"

namespace korvan::fhe {

// The diagonals of a square matrix of a*b rows, from the matrix array into
// the diagonal array (a^2 * b^2 elements, allocated by the caller). Only the
// CUDA queue builds these.
class ExtractDoubleDiagonalsJob : public TypeConversionJob<double, double> {
 public:
  ExtractDoubleDiagonalsJob(const double* matrix, double* diagonals, int a, int b)
      : TypeConversionJob<double, double>({matrix}, diagonals), a(a), b(b), n(a * b) {}
  void launch(int threads_per_block, int grid_size_multiplier, CudaDeviceContext* context) override;

  int a;
  int b;
  int n;  // the matrix dimension, a * b
};

class ExtractComplexDoubleDiagonalsJob : public TypeConversionJob<std::complex<double>, std::complex<double>> {
 public:
  ExtractComplexDoubleDiagonalsJob(const std::complex<double>* matrix, std::complex<double>* diagonals, int a, int b)
      : TypeConversionJob<std::complex<double>, std::complex<double>>({matrix}, diagonals), a(a), b(b), n(a * b) {}
  void launch(int threads_per_block, int grid_size_multiplier, CudaDeviceContext* context) override;

  int a;
  int b;
  int n;  // the matrix dimension, a * b
};

}  // namespace korvan::fhe
