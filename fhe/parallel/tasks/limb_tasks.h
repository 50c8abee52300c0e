#pragma once

#include <cstdint>

#include "fhe/math/limb_kernels.h"
#include "fhe/math/rotation_permutation.h"
#include "fhe/parallel/tasks/kernel_task.h"
#include "fhe/parallel/tasks/loop_kernels.h"

namespace korvan::fhe {

// Tasks on 64-bit residues: one kernel call on one slice of a limb. Inputs
// come first (x, then y), the output is the slice of the output limb, and the
// fields after it are the kernel's arguments in its order: per-prime constants
// copied by value (q modulus, k Montgomery constant, c multiplier in
// Montgomery form, bound, half = floor(q/2)), table pointers, then the count.
template <auto Kernel, class... Args>
using LimbTask = KernelTask<long, long, Kernel, Args...>;

// A limb task that reads and writes exactly the slices it names, word by word
// or the whole limb: the scheduler can follow it across stages.
template <auto Kernel, class... Args>
class TrackedLimbTask : public LimbTask<Kernel, Args...> {
 public:
  using LimbTask<Kernel, Args...>::LimbTask;
  bool is_tracked() const override { return true; }
};

// A tracked limb task whose kernel costs about Weight plain passes per word
// (products, several limbs read): the scheduler weighs it so when it chooses
// how many workers to wake.
template <int Weight, auto Kernel, class... Args>
class WeightedLimbTask : public TrackedLimbTask<Kernel, Args...> {
 public:
  using TrackedLimbTask<Kernel, Args...>::TrackedLimbTask;
  long long work(int n) const override { return Weight * static_cast<long long>(n); }
};

using TaskWord = std::uint64_t;  // a modulus or a constant in Montgomery form
using TaskBound = std::int64_t;  // compared with signed residues
using TaskTable = const std::int32_t*;

// q, k, count
using MontMultTask = TrackedLimbTask<mont_mult_cpu, TaskWord, TaskWord, int>;
// c, q, k, count
using MontEnterTask = TrackedLimbTask<mont_enter_cpu, TaskWord, TaskWord, TaskWord, int>;
using MontEnterExitTask = TrackedLimbTask<mont_enter_exit_cpu, TaskWord, TaskWord, TaskWord, int>;
using MontEnterExitReduce2QToQTask =
    TrackedLimbTask<mont_enter_exit_reduce_2q_to_q_cpu, TaskWord, TaskWord, TaskWord, int>;
// bound, q, k, count; reads and writes its output slice
using MontMultAddTask = TrackedLimbTask<mont_mult_add_cpu, TaskBound, TaskWord, TaskWord, int>;
// c, bound, q, k, count; the two Add tasks read and write their output slice
using MontEnterAddTask = TrackedLimbTask<mont_enter_add_cpu, TaskWord, TaskBound, TaskWord, TaskWord, int>;
using MontEnterAddReduce2QToQTask =
    TrackedLimbTask<mont_enter_add_reduce_2q_to_q_cpu, TaskWord, TaskBound, TaskWord, TaskWord, int>;
using MontSubEnterTask = TrackedLimbTask<mont_sub_enter_cpu, TaskWord, TaskBound, TaskWord, TaskWord, int>;
using MontSubEnterReduce2QToQTask =
    TrackedLimbTask<mont_sub_enter_reduce_2q_to_q_cpu, TaskWord, TaskBound, TaskWord, TaskWord, int>;
// x the kept limb, y the dropped one; c, dropped prime, half of it, q, k,
// count. Two limbs read, a product and the rounding: three passes' worth.
using RescaleByDroppedPrimeTask =
    WeightedLimbTask<3, rescale_by_dropped_prime_cpu, TaskWord, TaskWord, TaskWord, TaskWord, TaskWord, int>;
// x the kept limb, y the dropped one; c, c of the dropped limb, the rescale's
// c, dropped prime, its Montgomery constant, half of it, q, k, count. Two
// products and a rescale: five passes' worth.
using LevelDownByDroppedPrimeTask = WeightedLimbTask<5, level_down_by_dropped_prime_cpu, TaskWord, TaskWord, TaskWord,
                                                     TaskWord, TaskWord, TaskWord, TaskWord, TaskWord, int>;
// bound, count
using MontAddTask = TrackedLimbTask<mont_add_cpu, TaskBound, int>;
using MontSubtractTask = TrackedLimbTask<mont_sub_cpu, TaskBound, int>;
// bound, q, count
using MontAddReduce2QToQTask = TrackedLimbTask<mont_add_reduce_2q_to_q_cpu, TaskBound, TaskWord, int>;
using MontSubReduce2QToQTask = TrackedLimbTask<mont_sub_reduce_2q_to_q_cpu, TaskBound, TaskWord, int>;
// q, count
using Reduce2QToQTask = TrackedLimbTask<reduce_2q_to_q_cpu, TaskWord, int>;
using MakeUnsignedReduce2QToQTask = TrackedLimbTask<make_unsigned_reduce_2q_to_q_cpu, TaskWord, int>;
using NegateMakeUnsignedTask = TrackedLimbTask<negate_make_unsigned_cpu, TaskWord, int>;
// x holds the high words, y the low words
using ConcatenateMakeUnsignedTask = TrackedLimbTask<concatenate_make_unsigned_cpu, TaskWord, int>;
// q, half, count
using MakeSignedTask = TrackedLimbTask<make_signed_cpu, TaskWord, TaskWord, int>;
// threshold, count
using GetRounderTask = TrackedLimbTask<get_rounder_cpu, TaskWord, int>;
// scalar, count: out[0] = x[0] + scalar unreduced, the rest of the slice copied
using AddScalarTask = TrackedLimbTask<add_scalar_cpu, std::int64_t, int>;
// count
using CopyTask = TrackedLimbTask<copy_words_cpu, int>;
// count; lists its slice as input and output, and does not read the input
using ZeroFillTask = TrackedLimbTask<zero_fill_cpu, int>;
// index, sign, count: scatters out[index[j]] = sign[j]*x[j], out the limb start
using RotatePolynomialTask = TrackedLimbTask<rotate_polynomial_cpu, TaskTable, TaskTable, int>;
// index, count: gathers out[j] = x[index[j]], x the limb start
using PermutePolynomialTask = TrackedLimbTask<permute_polynomial_cpu, TaskTable, int>;
// count, factor
using DecompressPolynomialTask = LimbTask<decompress_polynomial_cpu, int, int>;
using CompressPolynomialTask = LimbTask<compress_polynomial_cpu, int, int>;

}  // namespace korvan::fhe
