#pragma once

#include <cstdint>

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
// count: halves away from zero
using RoundTask = KernelTask<double, long, round_to_int64_cpu, int>;
// count
using CastInt64ToDoubleTask = KernelTask<long, double, cast_int64_to_double_cpu, int>;

}  // namespace korvan::fhe
