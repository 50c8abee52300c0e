#pragma once

#include <complex>
#include <cstdint>
#include <memory>

#include "fhe/math/complex_double_polynomial.h"
#include "fhe/math/double_polynomial.h"
#include "fhe/parallel/jobs/range_job.h"
#include "fhe/parallel/tasks/encoding_tasks.h"

namespace korvan::fhe {

// The steps of the encoder and decoder over vectors of length M (twice the
// slot count). Complex values are (re, im) pairs of doubles wherever the
// element type is double. Jobs that slice by index hand every task the whole
// arrays and its index range; all those tasks share the output pointer, so
// they run on one worker in order.

// out = x / M, complex values; slices of whole values.
class NormalizeJob : public RangeJob<NormalizeJob, double, double> {
 public:
  NormalizeJob(const double* x, double* out, int length) : RangeJob({x}, out, length) {}
  std::unique_ptr<Task> range(int first, int count) const;
  void launch(int threads_per_block, int grid_size_multiplier, CudaDeviceContext* context) override;
};

// Slot i of x (real) at complex position index_table[i] of out and at its
// mirror; sliced over the slot count, a quarter of out's coefficient count.
class PrePermuteJob : public RangeJob<PrePermuteJob, DoublePolynomial, DoublePolynomial> {
 public:
  PrePermuteJob(const DoublePolynomial* x, DoublePolynomial* out, const std::uint64_t* index_table, int length,
                int out_length)
      : RangeJob({x}, out, length), index_table(index_table), out_length(out_length) {}
  std::unique_ptr<Task> range(int first, int count) const;
  void launch(int threads_per_block, int grid_size_multiplier, CudaDeviceContext* context) override;

  const std::uint64_t* index_table;
  int out_length;  // doubles
};

// As PrePermuteJob with complex slots, the conjugate at the mirror.
class PrePermuteComplexJob : public RangeJob<PrePermuteComplexJob, ComplexDoublePolynomial, DoublePolynomial> {
 public:
  PrePermuteComplexJob(const ComplexDoublePolynomial* x, DoublePolynomial* out, const std::uint64_t* index_table,
                       int length, int out_length)
      : RangeJob({x}, out, length), index_table(index_table), out_length(out_length) {}
  std::unique_ptr<Task> range(int first, int count) const;
  void launch(int threads_per_block, int grid_size_multiplier, CudaDeviceContext* context) override;

  const std::uint64_t* index_table;
  int out_length;  // doubles
};

// The bit-reversal permutation of M complex values (x may be out). It cannot
// be cut: one task whatever the chunk.
class BitReversalPermuteJob : public TypeConversionJob<std::complex<double>, std::complex<double>> {
 public:
  BitReversalPermuteJob(const std::complex<double>* x, std::complex<double>* out, int length)
      : TypeConversionJob({x}, out), length(length) {}
  std::vector<std::unique_ptr<Task>> split(int chunk) const override;
  void launch(int threads_per_block, int grid_size_multiplier, CudaDeviceContext* context) override;

  int length;
};

// out[j] = Re(x[j] * e^(i*2j*angle_step)) * scale: complex in, real out.
class ApplyTwisterJob : public RangeJob<ApplyTwisterJob, double, double> {
 public:
  ApplyTwisterJob(const double* x, double* out, int length, double angle_step, double scale)
      : RangeJob({x}, out, length), angle_step(angle_step), scale(scale) {}
  std::unique_ptr<Task> range(int first, int count) const;
  void launch(int threads_per_block, int grid_size_multiplier, CudaDeviceContext* context) override;

  double angle_step;
  double scale;
};

// out[j] = x[j] * e^(i*2j*angle_step): real in, complex out.
class ApplySkewerJob : public RangeJob<ApplySkewerJob, DoublePolynomial, DoublePolynomial> {
 public:
  ApplySkewerJob(const DoublePolynomial* x, DoublePolynomial* out, int length, double angle_step)
      : RangeJob({x}, out, length), angle_step(angle_step) {}
  std::unique_ptr<Task> range(int first, int count) const;
  void launch(int threads_per_block, int grid_size_multiplier, CudaDeviceContext* context) override;

  double angle_step;
};

// Slot index_table[j] of out = Re x[j] * scale where that index is below the
// slot count M/2.
class PermuteAfterIfftToDoubleJob : public RangeJob<PermuteAfterIfftToDoubleJob, double, double> {
 public:
  PermuteAfterIfftToDoubleJob(const double* x, double* out, const std::uint64_t* index_table, int length, double scale)
      : RangeJob({x}, out, length), index_table(index_table), scale(scale) {}
  std::unique_ptr<Task> range(int first, int count) const;
  void launch(int threads_per_block, int grid_size_multiplier, CudaDeviceContext* context) override;

  const std::uint64_t* index_table;
  double scale;
};

// As PermuteAfterIfftToDoubleJob with complex slots.
class PermuteAfterIfftToComplexDoubleJob
    : public RangeJob<PermuteAfterIfftToComplexDoubleJob, double, std::complex<double>> {
 public:
  PermuteAfterIfftToComplexDoubleJob(const double* x, std::complex<double>* out, const std::uint64_t* index_table,
                                     int length, double scale)
      : RangeJob({x}, out, length), index_table(index_table), scale(scale) {}
  std::unique_ptr<Task> range(int first, int count) const;
  void launch(int threads_per_block, int grid_size_multiplier, CudaDeviceContext* context) override;

  const std::uint64_t* index_table;
  double scale;
};

}  // namespace korvan::fhe
