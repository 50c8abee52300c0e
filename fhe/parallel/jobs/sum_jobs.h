#pragma once

#include <cstdint>
#include <memory>

#include "fhe/parallel/jobs/limb_job.h"
#include "fhe/parallel/tasks/limb_tasks.h"

namespace korvan::fhe {

// Sums and differences limb by limb. bounds[i] is the value subtracted once a
// sum reaches it (2q for lazy words); moduli bring the result to [0, q).

// out[i] = x[i] + y[i].
class MontAddJob : public LimbJob<MontAddJob> {
 public:
  MontAddJob(const ResiduePolynomial* x, const ResiduePolynomial* y, ResiduePolynomial* out,
             const std::uint64_t* bounds, int limb_count, int n)
      : LimbJob({x, y}, out, limb_count, n), bounds(bounds) {}
  std::unique_ptr<Task> slice(int i, int s, int count) const;
  void launch(int threads_per_block, int grid_size_multiplier, CudaDeviceContext* context) override;

  const std::uint64_t* bounds;
};

// out[i] = x[i] + tile[0].
class AddTiledJob : public LimbJob<AddTiledJob> {
 public:
  AddTiledJob(const ResiduePolynomial* x, const ResiduePolynomial* tile, ResiduePolynomial* out,
              const std::uint64_t* bounds, int limb_count, int n)
      : LimbJob({x, tile}, out, limb_count, n), bounds(bounds) {}
  std::unique_ptr<Task> slice(int i, int s, int count) const;
  void launch(int threads_per_block, int grid_size_multiplier, CudaDeviceContext* context) override;

  const std::uint64_t* bounds;
};

// out[i + out_offset] = x[i + x_offset] - tile[0].
class SubTiledJob : public LimbJob<SubTiledJob> {
 public:
  SubTiledJob(const ResiduePolynomial* x, const ResiduePolynomial* tile, ResiduePolynomial* out,
              const std::uint64_t* bounds, int limb_count, int n, int x_offset, int out_offset)
      : LimbJob({x, tile}, out, limb_count, n), bounds(bounds), x_offset(x_offset), out_offset(out_offset) {}
  std::unique_ptr<Task> slice(int i, int s, int count) const;
  void launch(int threads_per_block, int grid_size_multiplier, CudaDeviceContext* context) override;

  const std::uint64_t* bounds;
  int x_offset;
  int out_offset;
};

// out[i + out_offset] = x[i + x_offset] + y[i + y_offset] in [0, q).
class MontAddReduce2QToQJob : public LimbJob<MontAddReduce2QToQJob> {
 public:
  MontAddReduce2QToQJob(const ResiduePolynomial* x, const ResiduePolynomial* y, ResiduePolynomial* out,
                        const std::uint64_t* bounds, const std::uint64_t* moduli, int limb_count, int n, int x_offset,
                        int y_offset, int out_offset)
      : LimbJob({x, y}, out, limb_count, n),
        bounds(bounds),
        moduli(moduli),
        x_offset(x_offset),
        y_offset(y_offset),
        out_offset(out_offset) {}
  std::unique_ptr<Task> slice(int i, int s, int count) const;
  void launch(int threads_per_block, int grid_size_multiplier, CudaDeviceContext* context) override;

  const std::uint64_t* bounds;
  const std::uint64_t* moduli;
  int x_offset;
  int y_offset;
  int out_offset;
};

// out[i] = x[i] - y[i] in [0, q).
class MontSubReduce2QToQJob : public LimbJob<MontSubReduce2QToQJob> {
 public:
  MontSubReduce2QToQJob(const ResiduePolynomial* x, const ResiduePolynomial* y, ResiduePolynomial* out,
                        const std::uint64_t* bounds, const std::uint64_t* moduli, int limb_count, int n)
      : LimbJob({x, y}, out, limb_count, n), bounds(bounds), moduli(moduli) {}
  std::unique_ptr<Task> slice(int i, int s, int count) const;
  void launch(int threads_per_block, int grid_size_multiplier, CudaDeviceContext* context) override;

  const std::uint64_t* bounds;
  const std::uint64_t* moduli;
};

// out[i] = x[i] with scalars[i] added, unreduced, to coefficient 0. Only the
// first slice of a limb carries the scalar; the others are plain copies, so
// the scalar lands once whatever the chunk.
class AddScalarJob : public LimbJob<AddScalarJob> {
 public:
  AddScalarJob(const ResiduePolynomial* x, ResiduePolynomial* out, const std::int64_t* scalars, int limb_count, int n)
      : LimbJob({x}, out, limb_count, n), scalars(scalars) {}
  std::unique_ptr<Task> slice(int i, int s, int count) const;
  void launch(int threads_per_block, int grid_size_multiplier, CudaDeviceContext* context) override;

  const std::int64_t* scalars;
};

}  // namespace korvan::fhe
