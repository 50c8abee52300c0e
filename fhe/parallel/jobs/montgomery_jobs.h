#pragma once

#include <cstdint>
#include <memory>

#include "fhe/parallel/jobs/limb_job.h"
#include "fhe/parallel/tasks/limb_tasks.h"

namespace korvan::fhe {

// Montgomery products and their fused forms. Per-limb arrays (moduli q,
// Montgomery constants qinv, multipliers in Montgomery form, bounds) belong to
// the engine's tables; element i goes with loop limb i. Outputs are written at
// limb i unless the job has an out offset.

// out[i] = x[i + x_offset] * y[i + y_offset] * R^-1.
class MontMultJob : public LimbJob<MontMultJob> {
 public:
  MontMultJob(const ResiduePolynomial* x, const ResiduePolynomial* y, ResiduePolynomial* out,
              const std::uint64_t* moduli, const std::uint64_t* qinv, int limb_count, int n, int x_offset, int y_offset)
      : LimbJob({x, y}, out, limb_count, n), moduli(moduli), qinv(qinv), x_offset(x_offset), y_offset(y_offset) {}
  std::unique_ptr<Task> slice(int i, int s, int count) const;
  void launch(int threads_per_block, int grid_size_multiplier, CudaDeviceContext* context) override;

  const std::uint64_t* moduli;
  const std::uint64_t* qinv;
  int x_offset;
  int y_offset;
};

// out[i] += x[i + x_offset] * y[i + y_offset] * R^-1, below bounds[i]. The
// accumulator is not listed as an input: its last writer must be placed in
// the same stage or an earlier one.
class MontMultAddJob : public LimbJob<MontMultAddJob> {
 public:
  MontMultAddJob(const ResiduePolynomial* x, const ResiduePolynomial* y, ResiduePolynomial* out,
                 const std::uint64_t* bounds, const std::uint64_t* moduli, const std::uint64_t* qinv, int limb_count,
                 int n, int x_offset, int y_offset)
      : LimbJob({x, y}, out, limb_count, n),
        bounds(bounds),
        moduli(moduli),
        qinv(qinv),
        x_offset(x_offset),
        y_offset(y_offset) {}
  std::unique_ptr<Task> slice(int i, int s, int count) const;
  void launch(int threads_per_block, int grid_size_multiplier, CudaDeviceContext* context) override;

  const std::uint64_t* bounds;
  const std::uint64_t* moduli;
  const std::uint64_t* qinv;
  int x_offset;
  int y_offset;
};

// out[i + out_offset] = x[i + x_limb] * multipliers[i] * R^-1 over n words;
// when Tiled, x[x_limb] for every i: one limb into every prime.
template <bool Tiled>
class EnterJob : public LimbJob<EnterJob<Tiled>> {
 public:
  EnterJob(const ResiduePolynomial* x, ResiduePolynomial* out, const std::uint64_t* multipliers,
           const std::uint64_t* moduli, const std::uint64_t* qinv, int limb_count, int n, int x_limb, int out_offset)
      : LimbJob<EnterJob<Tiled>>({x}, out, limb_count, n),
        multipliers(multipliers),
        moduli(moduli),
        qinv(qinv),
        x_limb(x_limb),
        out_offset(out_offset) {}
  void launch(int threads_per_block, int grid_size_multiplier, CudaDeviceContext* context) override;
  std::unique_ptr<Task> slice(int i, int s, int count) const {
    return make_limb_task<MontEnterTask>({limb_slice(this->in[0], Tiled ? x_limb : i + x_limb, s)},
                                         limb_slice(this->out, i + out_offset, s), multipliers[i], moduli[i], qinv[i],
                                         count);
  }

  const std::uint64_t* multipliers;
  const std::uint64_t* moduli;
  const std::uint64_t* qinv;
  int x_limb;  // the offset of x's limbs, or the source limb when tiled
  int out_offset;
};

using MontEnterJob = EnterJob<false>;
using MontEnterTiledJob = EnterJob<true>;
template <>
void MontEnterJob::launch(int threads_per_block, int grid_size_multiplier, CudaDeviceContext* context);
template <>
void MontEnterTiledJob::launch(int threads_per_block, int grid_size_multiplier, CudaDeviceContext* context);

// out[i] = x[i] * multipliers[i] leaving Montgomery form; TaskT says whether
// the result is brought to [0, q).
template <class TaskT>
class EnterExitJob : public LimbJob<EnterExitJob<TaskT>> {
 public:
  EnterExitJob(const ResiduePolynomial* x, ResiduePolynomial* out, const std::uint64_t* multipliers,
               const std::uint64_t* moduli, const std::uint64_t* qinv, int limb_count, int n)
      : LimbJob<EnterExitJob<TaskT>>({x}, out, limb_count, n), multipliers(multipliers), moduli(moduli), qinv(qinv) {}
  void launch(int threads_per_block, int grid_size_multiplier, CudaDeviceContext* context) override;
  std::unique_ptr<Task> slice(int i, int s, int count) const {
    return make_limb_task<TaskT>({limb_slice(this->in[0], i, s)}, limb_slice(this->out, i, s), multipliers[i],
                                 moduli[i], qinv[i], count);
  }

  const std::uint64_t* multipliers;
  const std::uint64_t* moduli;
  const std::uint64_t* qinv;
};

using MontEnterExitJob = EnterExitJob<MontEnterExitTask>;
using MontEnterExitReduce2QToQJob = EnterExitJob<MontEnterExitReduce2QToQTask>;
template <>
void MontEnterExitJob::launch(int threads_per_block, int grid_size_multiplier, CudaDeviceContext* context);
template <>
void MontEnterExitReduce2QToQJob::launch(int threads_per_block, int grid_size_multiplier, CudaDeviceContext* context);

// out[i + out_offset] += x[source_limb] * multipliers[i] * R^-1, below
// bounds[i]; TaskT says whether the sum is brought to [0, q). Accumulates
// like MontMultAddJob.
template <class TaskT>
class TiledAddJob : public LimbJob<TiledAddJob<TaskT>> {
 public:
  TiledAddJob(const ResiduePolynomial* x, ResiduePolynomial* out, const std::uint64_t* multipliers,
              const std::uint64_t* bounds, const std::uint64_t* moduli, const std::uint64_t* qinv, int limb_count,
              int n, int source_limb, int out_offset)
      : LimbJob<TiledAddJob<TaskT>>({x}, out, limb_count, n),
        multipliers(multipliers),
        bounds(bounds),
        moduli(moduli),
        qinv(qinv),
        source_limb(source_limb),
        out_offset(out_offset) {}
  void launch(int threads_per_block, int grid_size_multiplier, CudaDeviceContext* context) override;
  std::unique_ptr<Task> slice(int i, int s, int count) const {
    return make_limb_task<TaskT>({limb_slice(this->in[0], source_limb, s)}, limb_slice(this->out, i + out_offset, s),
                                 multipliers[i], bounds[i], moduli[i], qinv[i], count);
  }

  const std::uint64_t* multipliers;
  const std::uint64_t* bounds;
  const std::uint64_t* moduli;
  const std::uint64_t* qinv;
  int source_limb;
  int out_offset;
};

using MontEnterTiledAddJob = TiledAddJob<MontEnterAddTask>;
using MontEnterTiledAddReduce2QToQJob = TiledAddJob<MontEnterAddReduce2QToQTask>;
template <>
void MontEnterTiledAddJob::launch(int threads_per_block, int grid_size_multiplier, CudaDeviceContext* context);
template <>
void MontEnterTiledAddReduce2QToQJob::launch(int threads_per_block, int grid_size_multiplier, CudaDeviceContext* context);

// out[i + out_offset] = (x[i + x_offset] - y[i + y_offset]) * multipliers[i]
// * R^-1, brought to [0, q).
class MontSubEnterReduce2QToQJob : public LimbJob<MontSubEnterReduce2QToQJob> {
 public:
  MontSubEnterReduce2QToQJob(const ResiduePolynomial* x, const ResiduePolynomial* y, ResiduePolynomial* out,
                             const std::uint64_t* multipliers, const std::uint64_t* bounds, const std::uint64_t* moduli,
                             const std::uint64_t* qinv, int limb_count, int n, int x_offset, int y_offset,
                             int out_offset)
      : LimbJob({x, y}, out, limb_count, n),
        multipliers(multipliers),
        bounds(bounds),
        moduli(moduli),
        qinv(qinv),
        x_offset(x_offset),
        y_offset(y_offset),
        out_offset(out_offset) {}
  std::unique_ptr<Task> slice(int i, int s, int count) const;
  void launch(int threads_per_block, int grid_size_multiplier, CudaDeviceContext* context) override;

  const std::uint64_t* multipliers;
  const std::uint64_t* bounds;
  const std::uint64_t* moduli;
  const std::uint64_t* qinv;
  int x_offset;
  int y_offset;
  int out_offset;
};

// out[i] = limb x_first + i of x times its multiplier, rescaled by limb 0 times
// its own (level_down_by_dropped_prime_cpu): each task makes the dropped
// limb's words itself, so the limbs share nothing. multipliers follow x's
// limbs, the other tables out's. No CUDA form.
class LevelDownByDroppedPrimeJob : public LimbJob<LevelDownByDroppedPrimeJob> {
 public:
  LevelDownByDroppedPrimeJob(const ResiduePolynomial* x, ResiduePolynomial* out, const std::uint64_t* multipliers,
                             const std::uint64_t* constants, std::uint64_t dropped, std::uint64_t dropped_inverse,
                             std::uint64_t half, const std::uint64_t* moduli, const std::uint64_t* qinv,
                             int limb_count, int x_first, int n)
      : LimbJob({x}, out, limb_count, n),
        multipliers(multipliers),
        constants(constants),
        dropped(dropped),
        dropped_inverse(dropped_inverse),
        half(half),
        moduli(moduli),
        qinv(qinv),
        x_first(x_first) {}
  std::unique_ptr<Task> slice(int i, int s, int count) const;

  const std::uint64_t* multipliers;
  const std::uint64_t* constants;
  std::uint64_t dropped;
  std::uint64_t dropped_inverse;
  std::uint64_t half;
  const std::uint64_t* moduli;
  const std::uint64_t* qinv;
  int x_first;
};

// out[i] = limb 1 + i of x rescaled by its limb 0, the dropped prime's
// (rescale_by_dropped_prime_cpu). No CUDA form.
class RescaleByDroppedPrimeJob : public LimbJob<RescaleByDroppedPrimeJob> {
 public:
  RescaleByDroppedPrimeJob(const ResiduePolynomial* x, ResiduePolynomial* out, const std::uint64_t* multipliers,
                           std::uint64_t dropped, std::uint64_t half, const std::uint64_t* moduli,
                           const std::uint64_t* qinv, int limb_count, int n)
      : LimbJob({x}, out, limb_count, n),
        multipliers(multipliers),
        dropped(dropped),
        half(half),
        moduli(moduli),
        qinv(qinv) {}
  std::unique_ptr<Task> slice(int i, int s, int count) const;

  const std::uint64_t* multipliers;
  std::uint64_t dropped;
  std::uint64_t half;
  const std::uint64_t* moduli;
  const std::uint64_t* qinv;
};

// out[i + out_offset] = (x[i + x_offset] - tile[tile_limb]) * multipliers[i]
// * R^-1.
class MontSubTiledEnterJob : public LimbJob<MontSubTiledEnterJob> {
 public:
  MontSubTiledEnterJob(const ResiduePolynomial* x, const ResiduePolynomial* tile, ResiduePolynomial* out,
                       const std::uint64_t* multipliers, const std::uint64_t* bounds, const std::uint64_t* moduli,
                       const std::uint64_t* qinv, int limb_count, int n, int x_offset, int tile_limb, int out_offset)
      : LimbJob({x, tile}, out, limb_count, n),
        multipliers(multipliers),
        bounds(bounds),
        moduli(moduli),
        qinv(qinv),
        x_offset(x_offset),
        tile_limb(tile_limb),
        out_offset(out_offset) {}
  std::unique_ptr<Task> slice(int i, int s, int count) const;
  void launch(int threads_per_block, int grid_size_multiplier, CudaDeviceContext* context) override;

  const std::uint64_t* multipliers;
  const std::uint64_t* bounds;
  const std::uint64_t* moduli;
  const std::uint64_t* qinv;
  int x_offset;
  int tile_limb;
  int out_offset;
};

}  // namespace korvan::fhe
