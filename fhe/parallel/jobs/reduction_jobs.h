#pragma once

#include <cstdint>
#include <memory>

#include "fhe/parallel/jobs/limb_job.h"
#include "fhe/parallel/tasks/limb_tasks.h"

namespace korvan::fhe {

// Reductions and signed or unsigned forms of residues, limb by limb.

// out[i] = TaskT(x[i]) modulo moduli[i] over n words: the plain reduction
// from [0, 2q), the signed-to-unsigned form, or the negation.
template <class TaskT>
class ModuliJob : public LimbJob<ModuliJob<TaskT>> {
 public:
  ModuliJob(const ResiduePolynomial* x, ResiduePolynomial* out, const std::uint64_t* moduli, int limb_count, int n)
      : LimbJob<ModuliJob<TaskT>>({x}, out, limb_count, n), moduli(moduli) {}
  void launch(int threads_per_block, int grid_size_multiplier, CudaDeviceContext* context) override;
  std::unique_ptr<Task> slice(int i, int s, int count) const {
    return make_limb_task<TaskT>({limb_slice(this->in[0], i, s)}, limb_slice(this->out, i, s), moduli[i], count);
  }

  const std::uint64_t* moduli;
};

using Reduce2QToQJob = ModuliJob<Reduce2QToQTask>;
using MakeUnsignedReduce2QToQJob = ModuliJob<MakeUnsignedReduce2QToQTask>;
using NegateMakeUnsignedJob = ModuliJob<NegateMakeUnsignedTask>;
template <>
void Reduce2QToQJob::launch(int threads_per_block, int grid_size_multiplier, CudaDeviceContext* context);
template <>
void MakeUnsignedReduce2QToQJob::launch(int threads_per_block, int grid_size_multiplier, CudaDeviceContext* context);
template <>
void NegateMakeUnsignedJob::launch(int threads_per_block, int grid_size_multiplier, CudaDeviceContext* context);

// out[i] = x[i] centred around 0 over n words.
class MakeSignedJob : public LimbJob<MakeSignedJob> {
 public:
  MakeSignedJob(const ResiduePolynomial* x, ResiduePolynomial* out, const std::uint64_t* moduli,
                const std::uint64_t* half_moduli, int limb_count, int n)
      : LimbJob({x}, out, limb_count, n), moduli(moduli), half_moduli(half_moduli) {}
  std::unique_ptr<Task> slice(int i, int s, int count) const;
  void launch(int threads_per_block, int grid_size_multiplier, CudaDeviceContext* context) override;

  const std::uint64_t* moduli;
  const std::uint64_t* half_moduli;
};

// out[i + out_offset] = signed x[source_limb] brought to [0, q_i) over n
// words. In place (x = out) the source limb may also be an output limb: the
// task that overwrites it must run after every task that reads it, which the
// scheduler sees from the tasks' pointers.
class TileUnsignedReduce2QToQJob : public LimbJob<TileUnsignedReduce2QToQJob> {
 public:
  TileUnsignedReduce2QToQJob(const ResiduePolynomial* x, ResiduePolynomial* out, const std::uint64_t* moduli,
                             int limb_count, int n, int source_limb, int out_offset)
      : LimbJob({x}, out, limb_count, n), moduli(moduli), source_limb(source_limb), out_offset(out_offset) {}
  std::unique_ptr<Task> slice(int i, int s, int count) const;
  void launch(int threads_per_block, int grid_size_multiplier, CudaDeviceContext* context) override;

  const std::uint64_t* moduli;
  int source_limb;
  int out_offset;
};

// out[i] = the wide value of x[0] (high words) and y[0] (low words) modulo
// moduli[i].
class ConcatenateTileUnsignedJob : public LimbJob<ConcatenateTileUnsignedJob> {
 public:
  ConcatenateTileUnsignedJob(const ResiduePolynomial* x, const ResiduePolynomial* y, ResiduePolynomial* out,
                             const std::uint64_t* moduli, int limb_count, int n)
      : LimbJob({x, y}, out, limb_count, n), moduli(moduli) {}
  std::unique_ptr<Task> slice(int i, int s, int count) const;
  void launch(int threads_per_block, int grid_size_multiplier, CudaDeviceContext* context) override;

  const std::uint64_t* moduli;
};

// out[0] = 1 where x[source_limb] exceeds the threshold (a half modulus),
// else 0: one limb whatever x holds.
class GetRounderJob : public LimbJob<GetRounderJob> {
 public:
  GetRounderJob(const ResiduePolynomial* x, ResiduePolynomial* out, std::uint64_t threshold, int n, int source_limb)
      : LimbJob({x}, out, 1, n), threshold(threshold), source_limb(source_limb) {}
  std::unique_ptr<Task> slice(int i, int s, int count) const;
  void launch(int threads_per_block, int grid_size_multiplier, CudaDeviceContext* context) override;

  std::uint64_t threshold;
  int source_limb;
};

}  // namespace korvan::fhe
