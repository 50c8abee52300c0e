#pragma once

#include <complex>
#include <cstdint>

#include "fhe/math/encoding_fft.h"
#include "fhe/math/encoding_kernels.h"
#include "fhe/parallel/tasks/kernel_task.h"
#include "fhe/parallel/tasks/loop_kernels.h"

namespace korvan::fhe {

// The steps of the encoder and decoder on vectors of M values; complex
// values are (re, im) pairs of doubles wherever the element type is double.
// Tasks with first and last work on indices first <= j < last of whole
// arrays: their pointers are the array starts.

using SlotTable = const std::uint64_t*;

// count: the whole vector, never cut
using BitReversalPermuteTask = KernelTask<std::complex<double>, std::complex<double>, bit_reversal_permute_cpu, int>;
// count, length: a slice of count complex values divided by the whole length
using NormalizeTask = KernelTask<double, double, normalize_slice_cpu, int, int>;
// index table, length of out in doubles, first, last
using PrePermuteTask = KernelTask<double, double, pre_permute_cpu, SlotTable, int, int, int>;
using PrePermuteComplexTask =
    KernelTask<std::complex<double>, double, pre_permute_complex_cpu, SlotTable, int, int, int>;
// count, first, angle step, scale
using ApplyTwisterTask = KernelTask<double, double, apply_twister_cpu, int, int, double, double>;
// count, first, angle step
using ApplySkewerTask = KernelTask<double, double, apply_skewer_cpu, int, int, double>;
// index table, slot count, first, last, scale
using PermuteAfterIfftToDoubleTask =
    KernelTask<double, double, permute_after_ifft_to_double_cpu, SlotTable, int, int, int, double>;
using PermuteAfterIfftToComplexDoubleTask =
    KernelTask<double, std::complex<double>, permute_after_ifft_to_complex_double_cpu, SlotTable, int, int, int,
               double>;

}  // namespace korvan::fhe
