#include "fhe/math/bootstrap_matrices.h"

#include <stdexcept>

#include "fhe/math/butterfly_factors.h"
#include "fhe/math/number_theory.h"

namespace korvan::fhe {

namespace {

enum class Direction { SlotsToCoefficients, CoefficientsToSlots };

void check_level_count(std::int32_t levels) {
  if (levels < 1) throw std::invalid_argument("Bootstrap matrices: the level count must be positive.");
}

// B_(h-1) * ... * B_0 over stages first .. first+h-1, in the level storage.
// Before stage k the present diagonals have signed indices j * step for
// |j| < 2^k; stage k moves each of them by 0 and by -d, +d (d = S/u).
DiagonalMatrix merge_stages(const ButterflyFactors& factors, std::int32_t a, std::int32_t first, std::int32_t h,
                            Direction direction) {
  const bool cts = direction == Direction::CoefficientsToSlots;
  const std::int32_t m = (1 << (h + 1)) - 1;
  const std::int64_t mask = a - 1;  // a is a power of two
  DiagonalMatrix level(m, std::vector<std::complex<double>>(a));
  level[0].assign(a, 1.0);
  for (std::int32_t k = 0; k < h; ++k) {
    const std::int32_t t = first + k;
    const std::int64_t span = cts ? (std::int64_t{a} >> (t + 1)) : (std::int64_t{1} << t);
    const std::int32_t d = cts ? (1 << (h - 1 - k)) : (1 << k);
    const std::int32_t step = cts ? (1 << (h - k)) : 1;
    const auto& d0 = factors.main_diagonals[t];
    const auto& d1 = factors.upper_diagonals[t];
    const auto& d2 = factors.lower_diagonals[t];
    DiagonalMatrix next(m, std::vector<std::complex<double>>(a));
    const std::int32_t reach = (1 << k) - 1;
    for (std::int32_t j = -reach; j <= reach; ++j) {
      const std::int32_t w = j * step;
      const auto& old = level[positive_mod(w, m)];
      auto& same = next[positive_mod(w, m)];
      auto& up = next[positive_mod(w - d, m)];
      auto& down = next[positive_mod(w + d, m)];
      for (std::int64_t i = 0; i < a; ++i) {
        same[i] += d0[i] * old[i];
        up[i] += d1[i] * old[(i + span) & mask];
        down[i] += d2[i] * old[(i - span) & mask];
      }
    }
    level = std::move(next);
  }
  return level;
}

// Stage counts per level: `extra_first` gives the spare stages to the first
// levels, otherwise to the last ones.
std::vector<std::int32_t> stages_per_level(std::int32_t b, std::int32_t levels, bool extra_first) {
  std::vector<std::int32_t> counts(levels, b / levels);
  const std::int32_t extra = b % levels;
  for (std::int32_t i = 0; i < extra; ++i) counts[extra_first ? i : levels - 1 - i] += 1;
  return counts;
}

std::vector<DiagonalMatrix> merge_levels(const ButterflyFactors& factors, std::int32_t a,
                                         const std::vector<std::int32_t>& counts, Direction direction) {
  std::vector<DiagonalMatrix> levels;
  levels.reserve(counts.size());
  std::int32_t first = 0;
  for (const std::int32_t h : counts) {
    levels.push_back(merge_stages(factors, a, first, h, direction));
    first += h;
  }
  return levels;
}

}  // namespace

std::vector<DiagonalMatrix> make_slots_to_coefficients_matrices(std::int32_t a, std::int32_t b,
                                                                std::int32_t levels) {
  check_level_count(levels);
  const ButterflyFactors factors = make_stc_butterfly_factors(a, b);
  return merge_levels(factors, a, stages_per_level(b, levels, true), Direction::SlotsToCoefficients);
}

std::vector<DiagonalMatrix> make_coefficients_to_slots_matrices(std::int32_t a, std::int32_t b,
                                                                std::int32_t levels) {
  check_level_count(levels);
  const ButterflyFactors factors = make_cts_butterfly_factors(a, b);
  std::vector<DiagonalMatrix> result =
      merge_levels(factors, a, stages_per_level(b, levels, false), Direction::CoefficientsToSlots);
  // Divide by 56a, the scale the bootstrap's modular reduction expects, part by part.
  const double divisor = static_cast<double>(std::int64_t{56} * a);
  for (auto& diagonal : result.back()) {
    for (auto& z : diagonal) z = std::complex<double>(z.real() / divisor, z.imag() / divisor);
  }
  return result;
}

}  // namespace korvan::fhe
