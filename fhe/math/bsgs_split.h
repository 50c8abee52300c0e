#pragma once

#include <cstdint>

namespace korvan::fhe {

// Baby-step/giant-step split of a diagonal count n: baby = 2^(bias + (L-1)/2 + 1)
// with L the bit length of n (2^bias for n <= 0), giant = (n + 1) / baby, packed
// as giant * 2^32 + baby. For n = 2^(h+1) - 1 the grid has exactly n + 1 cells.
// Throws std::invalid_argument when baby would not fit in [1, 2^30].
std::int64_t bsgs_split(std::int32_t n, std::int8_t bias);

inline std::int32_t bsgs_baby_count(std::int64_t split) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(split));
}

inline std::int32_t bsgs_giant_count(std::int64_t split) { return static_cast<std::int32_t>(split >> 32); }

}  // namespace korvan::fhe
