#pragma once

#include <utility>
#include <vector>

namespace korvan::fhe {

// A range (from, to) of butterfly stages that one dispatch of a transform
// stage covers; the scheduler waits for all workers between ranges.
using StageRange = std::pair<int, int>;

// Forward NTT, stages counted upward: every stage whose groups are larger
// than the chunk is a range of its own, the rest form one range. chunk is a
// power of two of at least 2; chunk = N gives the single range (0, log N).
std::vector<StageRange> ntt_stage_plan(int chunk, int log_n);

// Inverse NTT, stages counted downward: (from, to) stands for from, from - 1,
// ..., to + 1. chunk = N gives the single range (log N - 1, -1).
std::vector<StageRange> intt_stage_plan(int chunk, int log_n);

// FFT with chunk >= M: the single range (log M - 1, -1).
std::vector<StageRange> fft_stage_plan(int chunk, int log_m);

}  // namespace korvan::fhe
