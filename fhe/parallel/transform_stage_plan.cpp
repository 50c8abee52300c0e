/*
 * Cuts the butterfly stages of a transform into ranges, so that a range ends where a stage's
 * groups are larger than a chunk.
 */
#include "fhe/parallel/transform_stage_plan.h"

#include <algorithm>

namespace korvan::fhe {

std::vector<StageRange> ntt_stage_plan(int chunk, int log_n) {
  std::vector<StageRange> ranges;
  if (log_n <= 0) return ranges;
  const long long n = 1LL << log_n;
  int s = 0;
  // Groups of stage s hold N / 2^s coefficients.
  while (s < log_n && chunk < (n >> s)) {
    ranges.emplace_back(s, s + 1);
    ++s;
  }
  // For chunk 4 and log_n 4 (N 16), this gives (0, 1), (1, 2), (2, 4).
  if (s < log_n) ranges.emplace_back(s, log_n);
  return ranges;
}

std::vector<StageRange> intt_stage_plan(int chunk, int log_n) {
  int log_chunk = 0;
  while (log_chunk < 31 && (2LL << log_chunk) <= chunk) ++log_chunk;
  const int b = std::max(log_n - log_chunk, 0);
  std::vector<StageRange> ranges{{log_n - 1, b - 1}};
  if (log_n > log_chunk) {
    // For chunk 4 and log_n 4, log_chunk is 2 and b is 2, so the ranges are (3, 1), (1, 0) and (0,
    // -1).
    for (int s = b - 1; s >= 0; --s) ranges.emplace_back(s, s - 1);
  }
  return ranges;
}

std::vector<StageRange> fft_stage_plan(int, int log_m) { return {{log_m - 1, -1}}; }

}  // namespace korvan::fhe
