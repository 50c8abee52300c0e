#pragma once

#include <complex>
#include <cstdint>

#include "fhe/math/encoding_fft.h"
#include "fhe/math/ntt.h"
#include "fhe/math/ntt_paths.h"
#include "fhe/parallel/tasks/limb_tasks.h"
#include "fhe/parallel/tasks/loop_kernels.h"

namespace korvan::fhe {

// The pieces of one butterfly stage of a transform. x is the stage's source
// (the job's input for the first stage, its output after that), out the
// destination; both point at the first butterfly of the task.

using TwiddlePointer = const std::uint64_t*;

// twiddle of the group, bound, q, k, half span, first, last: the butterflies
// first .. last - 1 of one group larger than the task
using SplitNTTTask = LimbTask<split_ntt_stage_cpu, TwiddlePointer, TaskBound, TaskWord, TaskWord, int, int, int>;
using SplitINTTTask = LimbTask<split_intt_stage_cpu, TwiddlePointer, TaskBound, TaskWord, TaskWord, int, int, int>;
// twiddles of the first group, bound, q, k, half span, group count: whole
// consecutive groups
using UnitNTTTask = LimbTask<unit_ntt_stage_cpu, TwiddlePointer, TaskBound, TaskWord, TaskWord, int, int>;
using UnitINTTTask = LimbTask<unit_intt_stage_cpu, TwiddlePointer, TaskBound, TaskWord, TaskWord, int, int>;

// One limb's whole transform (twiddles of the limb, bound, q, k, N, log N):
// the kernel keeps the limb in cache across stages, which stage-by-stage
// tasks cannot. It costs about what (log N) / 2 limb-wise passes do, more on
// primes the active path serves more slowly.
template <auto Kernel>
class WholeTransformTask : public TrackedLimbTask<Kernel, TwiddlePointer, TaskBound, TaskWord, TaskWord, int, int> {
 public:
  using TrackedLimbTask<Kernel, TwiddlePointer, TaskBound, TaskWord, TaskWord, int, int>::TrackedLimbTask;
  long long work(int n) const override {
    return static_cast<long long>(n) * std::get<5>(this->args) / 2 * prime_work_percent(std::get<2>(this->args)) / 100;
  }
};
using WholeNTTTask = WholeTransformTask<whole_ntt_cpu>;
using WholeINTTTask = WholeTransformTask<whole_intt_cpu>;

// root table, half span, group count: one FFT stage over the whole vector
using UnitFFTTask =
    KernelTask<std::complex<double>, std::complex<double>, unit_fft_stage_cpu, const std::complex<double>*, int, int>;

}  // namespace korvan::fhe
