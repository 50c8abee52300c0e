#pragma once

#include <cstdint>
#include <utility>

#include "fhe/math/big_integer.h"
#include "fhe/math/rns_conversion.h"
#include "fhe/parallel/tasks/kernel_task.h"
#include "fhe/parallel/tasks/loop_kernels.h"

namespace korvan::fhe {

// Conversions between rows of doubles and residues.

// moduli, limb count, length, first, last. out points at the entry of the
// first limb in a table of limb pointers; the task writes coefficients
// first .. last - 1 of every limb.
using DoubleToRNSTask = KernelTask<double, long*, double_to_rns_cpu, const std::uint64_t*, int, int, int, int>;
// moduli, Q, Q/2 (own copies), CRT basis, -Q^-1 mod 2^62, limb count, length,
// first, last. The input is a table of the polynomial's limb pointers.
using RNSToDoubleTask = KernelTask<long*, double, rns_to_double_cpu, const std::uint64_t*, BigInteger, BigInteger,
                                   const BigInteger*, std::uint64_t, int, int, int, int>;
// One range of an RNSToDoubleTask that reports the first value it writes as
// its output, so the ranges of one job are groups of their own and run on
// different workers. Only for a job alone in its stage: a task of another job
// writing the same array would not be ordered after the ranges.
class RNSToDoubleRangeTask : public RNSToDoubleTask {
 public:
  template <class... Args>
  RNSToDoubleRangeTask(const double* first_written, int count, int limb_count, Args&&... args)
      : RNSToDoubleTask(std::forward<Args>(args)...),
        first_written(first_written),
        count(count),
        limb_count(limb_count) {}
  const void* output() const override { return first_written; }
  // A centred CRT value costs over a hundred limb-wise kernel words per limb
  // (multi-word products and a reduction modulo Q).
  long long work(int) const override { return 128LL * count * limb_count; }

 private:
  const double* first_written;
  int count;
  int limb_count;
};

// count: halves away from zero
using RoundTask = KernelTask<double, long, round_to_int64_cpu, int>;
// count
using CastInt64ToDoubleTask = KernelTask<long, double, cast_int64_to_double_cpu, int>;

}  // namespace korvan::fhe
