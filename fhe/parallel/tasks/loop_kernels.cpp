/*
 * Defines the plain-loop task bodies: word copy and zero fill that do nothing for non-positive
 * counts, whole-limb transforms forwarding to ntt_cpu and intt_cpu, and element-wise rounding,
 * casting and division.
 */
#include "fhe/parallel/tasks/loop_kernels.h"

#include <cstring>

#include "fhe/math/float_conversion.h"
#include "fhe/math/ntt.h"

namespace korvan::fhe {

void copy_words_cpu(const std::int64_t* x, std::int64_t* y, std::int64_t n) {
  // memmove rather than memcpy, since one limb may be passed as both source and destination.
  if (n > 0) std::memmove(y, x, sizeof(std::int64_t) * static_cast<std::size_t>(n));
}

void zero_fill_cpu(const std::int64_t*, std::int64_t* y, std::int64_t n) {
  if (n > 0) std::memset(y, 0, sizeof(std::int64_t) * static_cast<std::size_t>(n));
}

void whole_ntt_cpu(const std::int64_t* x, std::int64_t* y, const std::uint64_t* twiddles, std::int64_t bound,
                   std::uint64_t q, std::uint64_t qinv, std::int32_t n, std::int32_t log_n) {
  // The transform writes unsigned words, so the signed output limb is viewed as uint64.
  ntt_cpu(x, reinterpret_cast<std::uint64_t*>(y), twiddles, bound, q, qinv, n, log_n);
}

void whole_intt_cpu(const std::int64_t* x, std::int64_t* y, const std::uint64_t* twiddles, std::int64_t bound,
                    std::uint64_t q, std::uint64_t qinv, std::int32_t n, std::int32_t log_n) {
  // intt_cpu takes the bound unsigned, so the signed task bound is cast here.
  intt_cpu(x, reinterpret_cast<std::uint64_t*>(y), twiddles, static_cast<std::uint64_t>(bound), q, qinv, n, log_n);
}

void round_to_int64_cpu(const double* x, std::int64_t* y, std::int64_t n) {
  for (std::int64_t j = 0; j < n; ++j) y[j] = round_to_int64(x[j]);
}

void cast_int64_to_double_cpu(const std::int64_t* x, double* y, std::int64_t n) {
  for (std::int64_t j = 0; j < n; ++j) y[j] = int64_to_double(x[j]);
}

void normalize_slice_cpu(const double* x, double* y, std::int32_t count, std::int32_t length) {
  const auto divisor = static_cast<double>(length);
  // Each complex value is two doubles, so count 3 covers six entries.
  for (std::int64_t j = 0; j < 2 * static_cast<std::int64_t>(count); ++j) y[j] = x[j] / divisor;
}

}  // namespace korvan::fhe
