#pragma once

#include <cstdint>

namespace korvan::fhe {

// The task bodies that are plain loops rather than kernels of the math layer,
// in the kernels' argument order (inputs, output, then the rest).

// y[j] = x[j] for j < n; x and y may overlap (a view may hand one limb in as
// source and destination).
void copy_words_cpu(const std::int64_t* x, std::int64_t* y, std::int64_t n);

// y[j] = 0 for j < n; x is the same limb and is not read.
void zero_fill_cpu(const std::int64_t* x, std::int64_t* y, std::int64_t n);

// The whole forward or inverse transform of one limb (ntt_cpu, intt_cpu)
// in the task's word type; x may equal y.
void whole_ntt_cpu(const std::int64_t* x, std::int64_t* y, const std::uint64_t* twiddles, std::int64_t bound,
                   std::uint64_t q, std::uint64_t qinv, std::int32_t n, std::int32_t log_n);
void whole_intt_cpu(const std::int64_t* x, std::int64_t* y, const std::uint64_t* twiddles, std::int64_t bound,
                    std::uint64_t q, std::uint64_t qinv, std::int32_t n, std::int32_t log_n);

// y[j] = x[j] rounded to the nearest integer, halves away from zero (llround).
void round_to_int64_cpu(const double* x, std::int64_t* y, std::int64_t n);

// y[j] = x[j] as a double.
void cast_int64_to_double_cpu(const std::int64_t* x, double* y, std::int64_t n);

// count complex values as (re, im) pairs: y = x / length, both parts. length
// is that of the whole vector, so the result does not depend on the slicing.
void normalize_slice_cpu(const double* x, double* y, std::int32_t count, std::int32_t length);

}  // namespace korvan::fhe
