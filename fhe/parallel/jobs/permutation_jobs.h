#pragma once

#include <cstdint>
#include <memory>

#include "fhe/math/polynomial.h"
#include "fhe/parallel/jobs/limb_job.h"
#include "fhe/parallel/tasks/limb_tasks.h"

namespace korvan::fhe {

// Moves of coefficients inside limbs: automorphisms, and the spreading and
// gathering of the M coefficients of a sparse polynomial. Tables hold n
// entries and are the same for every limb; x and out are distinct.

// out[i][index[j]] = sign[j] * x[i][j]. The kernel scatters over the whole
// limb, so every slice of a limb reports the limb start as its output and all
// of them run on one worker.
class RotatePolynomialJob : public LimbJob<RotatePolynomialJob, Polynomial, Polynomial> {
 public:
  RotatePolynomialJob(const Polynomial* x, Polynomial* out, const std::int32_t* index_table,
                      const std::int32_t* sign_table, int limb_count, int n)
      : LimbJob({x}, out, limb_count, n), index_table(index_table), sign_table(sign_table) {}
  std::unique_ptr<Task> slice(int i, int s, int count) const;
  void launch(int threads_per_block, int grid_size_multiplier, CudaDeviceContext* context) override;

  const std::int32_t* index_table;
  const std::int32_t* sign_table;
};

// out[i][j] = x[i][index[j]]: each slice reads the whole of x's limb.
class PermutePolynomialJob : public LimbJob<PermutePolynomialJob, Polynomial, Polynomial> {
 public:
  PermutePolynomialJob(const Polynomial* x, Polynomial* out, const std::int32_t* index_table, int limb_count, int n)
      : LimbJob({x}, out, limb_count, n), index_table(index_table) {}
  std::unique_ptr<Task> slice(int i, int s, int count) const;
  void launch(int threads_per_block, int grid_size_multiplier, CudaDeviceContext* context) override;

  const std::int32_t* index_table;
};

// out[i][j*factor] = x[i][j] for j < n (n = M), zeros in between; cut over
// the M input words.
class DecompressPolynomialJob : public LimbJob<DecompressPolynomialJob> {
 public:
  DecompressPolynomialJob(const ResiduePolynomial* x, ResiduePolynomial* out, int limb_count, int n, int factor)
      : LimbJob({x}, out, limb_count, n), factor(factor) {}
  std::unique_ptr<Task> slice(int i, int s, int count) const;
  void launch(int threads_per_block, int grid_size_multiplier, CudaDeviceContext* context) override;

  int factor;
};

// out[i][j] = x[i][j*factor] for j < n (n = M); cut over the M output words.
class CompressPolynomialJob : public LimbJob<CompressPolynomialJob> {
 public:
  CompressPolynomialJob(const ResiduePolynomial* x, ResiduePolynomial* out, int limb_count, int n, int factor)
      : LimbJob({x}, out, limb_count, n), factor(factor) {}
  std::unique_ptr<Task> slice(int i, int s, int count) const;
  void launch(int threads_per_block, int grid_size_multiplier, CudaDeviceContext* context) override;

  int factor;
};

}  // namespace korvan::fhe
