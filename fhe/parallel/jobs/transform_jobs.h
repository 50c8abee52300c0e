#pragma once

#include <complex>
#include <cstdint>
#include <memory>
#include <vector>

#include "fhe/parallel/jobs/limb_job.h"
#include "fhe/parallel/tasks/butterfly_tasks.h"

namespace korvan::fhe {

// The transforms are not cut by Job::split (it returns no tasks) but stage by
// stage: the scheduler asks a stage plan for ranges of butterfly stages and
// builds each job's tasks for one range with the make_*_tasks functions below.

// Limb i + out_offset of out = transform of limb i + x_offset of x, i <
// limb_count; twiddle block i (N - 1 words, in Montgomery form) at twiddles
// + i*(N - 1). Words stay in [0, 2q).
class LimbTransformJob : public TypeConversionJob<ResiduePolynomial, ResiduePolynomial> {
 public:
  LimbTransformJob(const ResiduePolynomial* x, ResiduePolynomial* out, const std::uint64_t* twiddles,
                   const std::uint64_t* bounds, const std::uint64_t* moduli, const std::uint64_t* qinv, int limb_count,
                   int n, int log_n, int x_offset, int out_offset)
      : TypeConversionJob({x}, out),
        twiddles(twiddles),
        bounds(bounds),
        moduli(moduli),
        qinv(qinv),
        limb_count(limb_count),
        n(n),
        log_n(log_n),
        x_offset(x_offset),
        out_offset(out_offset) {}

  const std::uint64_t* twiddles;
  const std::uint64_t* bounds;
  const std::uint64_t* moduli;
  const std::uint64_t* qinv;
  int limb_count;
  int n;
  int log_n;
  int x_offset;
  int out_offset;
};

// Forward twiddles; the result holds the values at the odd powers of psi.
class NTTJob : public LimbTransformJob {
 public:
  using LimbTransformJob::LimbTransformJob;
  void launch(int threads_per_block, int grid_size_multiplier, CudaDeviceContext* context) override;
};

// Inverse twiddles; the result keeps the factor N.
class INTTJob : public LimbTransformJob {
 public:
  using LimbTransformJob::LimbTransformJob;
  void launch(int threads_per_block, int grid_size_multiplier, CudaDeviceContext* context) override;
};

// The FFT of M complex values given in bit-reversed order; roots holds w^j of
// a primitive M-th root w (the forward or the inverse table).
class FFTJob : public TypeConversionJob<std::complex<double>, std::complex<double>> {
 public:
  FFTJob(const std::complex<double>* x, std::complex<double>* out, const std::complex<double>* roots, int length,
         int log_length)
      : TypeConversionJob({x}, out), roots(roots), length(length), log_length(log_length) {}
  void launch(int threads_per_block, int grid_size_multiplier, CudaDeviceContext* context) override;

  const std::complex<double>* roots;
  int length;
  int log_length;
};

// The tasks of stages from, from + 1, ..., to - 1 of the forward transform,
// limb by limb, each limb's stages in order. Groups larger than the chunk (a
// power of two >= 2) are cut into split tasks of chunk/2 butterflies;
// otherwise a task covers the whole groups of chunk words. The whole
// transform with chunk >= N is one task per limb, the serial kernel. Limb-major
// order keeps one limb in cache through its stages, and, over the whole
// transform (the scheduler's chunk N), a limb that another limb's transform
// reads (in place with the limbs shifted) is finished first, as in the serial
// transform. A range of part of the stages cannot do that for a limb read
// after an earlier loop limb wrote it: asserted.
std::vector<std::unique_ptr<Task>> make_ntt_tasks(const NTTJob& job, int chunk, int from, int to);

// The same for stages from, from - 1, ..., to + 1 of the inverse transform,
// which runs from half span 1 up to N/2.
std::vector<std::unique_ptr<Task>> make_intt_tasks(const INTTJob& job, int chunk, int from, int to);

// One task per stage from, from - 1, ..., to + 1 over the whole vector
// (chunk >= M): all of a job's tasks write its output and run on one worker.
std::vector<std::unique_ptr<Task>> make_fft_tasks(const FFTJob& job, int chunk, int from, int to);

}  // namespace korvan::fhe
