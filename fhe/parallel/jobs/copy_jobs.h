#pragma once

#include <cstdint>
#include <memory>

#include "fhe/math/double_polynomial.h"
#include "fhe/math/polynomial.h"
#include "fhe/parallel/jobs/limb_job.h"
#include "fhe/parallel/tasks/conversion_tasks.h"
#include "fhe/parallel/tasks/limb_tasks.h"

namespace korvan::fhe {

// Moves of whole limbs and rows.

// out[i + out_offset] = x[i + x_offset], n words.
class CopyJob : public LimbJob<CopyJob> {
 public:
  CopyJob(const ResiduePolynomial* x, ResiduePolynomial* out, int limb_count, int n, int x_offset, int out_offset)
      : LimbJob({x}, out, limb_count, n), x_offset(x_offset), out_offset(out_offset) {}
  std::unique_ptr<Task> slice(int i, int s, int count) const;
  void launch(int threads_per_block, int grid_size_multiplier, CudaDeviceContext* context) override;

  int x_offset;
  int out_offset;
};

// Limbs limb_offset .. limb_offset + limb_count - 1 of p set to zero over n
// words. p is its input as well as its output, so the job is placed after
// the last writer of p and runs after it on the same worker.
class ZeroFillJob : public LimbJob<ZeroFillJob> {
 public:
  ZeroFillJob(ResiduePolynomial* p, int limb_count, int n, int limb_offset)
      : LimbJob({p}, p, limb_count, n), limb_offset(limb_offset) {}
  std::unique_ptr<Task> slice(int i, int s, int count) const;
  void launch(int threads_per_block, int grid_size_multiplier, CudaDeviceContext* context) override;

  int limb_offset;
};

// Limb i of out = words i*n .. i*n + n - 1 of the source array.
class CopyToPolynomialJob : public LimbJob<CopyToPolynomialJob, long, Polynomial> {
 public:
  CopyToPolynomialJob(const long* source, Polynomial* out, int limb_count, int n)
      : LimbJob({source}, out, limb_count, n) {}
  std::unique_ptr<Task> slice(int i, int s, int count) const;
  void launch(int threads_per_block, int grid_size_multiplier, CudaDeviceContext* context) override;
};

// Row i of out's values (n doubles at i*n) = limb i of x as doubles, j < n.
class CastInt64ToDoubleJob : public LimbJob<CastInt64ToDoubleJob, Polynomial, DoublePolynomial> {
 public:
  CastInt64ToDoubleJob(const Polynomial* x, DoublePolynomial* out, int limb_count, int n)
      : LimbJob({x}, out, limb_count, n) {}
  std::unique_ptr<Task> slice(int i, int s, int count) const;
  void launch(int threads_per_block, int grid_size_multiplier, CudaDeviceContext* context) override;
};

// Limb i of out = row i of x's values rounded, halves away from zero, j < n.
class RoundJob : public LimbJob<RoundJob, DoublePolynomial, Polynomial> {
 public:
  RoundJob(const DoublePolynomial* x, Polynomial* out, int limb_count, int n) : LimbJob({x}, out, limb_count, n) {}
  std::unique_ptr<Task> slice(int i, int s, int count) const;
  void launch(int threads_per_block, int grid_size_multiplier, CudaDeviceContext* context) override;
};

}  // namespace korvan::fhe
