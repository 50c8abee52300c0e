#pragma once

#include <cstdint>
#include <memory>

namespace korvan::fhe {

// Thresholds of the discrete Gaussian sampler: entry e is a 127-bit T_m =
// floor(2^127 * P(|X| <= m)) for X over the integers with weight
// exp(-x^2 / (2 sigma^2)); the entries are the complete binary search tree
// over m = 0 .. entry_count - 1 in breadth-first order. Words are stored as
// the low words of all entries, then their high words.
struct DiscreteGaussianTable {
  std::int32_t precision = 0;
  double sigma = 0.0;
  std::int32_t level_count = 0;      // ceil(log2(6 sigma))
  std::int32_t entry_count = 0;      // 2^level_count - 1
  std::int32_t words_per_entry = 0;  // precision / 64
  std::int32_t word_count = 0;       // entry_count * words_per_entry
  std::unique_ptr<std::uint64_t[]> words;
  const std::uint64_t* thresholds = nullptr;  // the kernels read the words through this
};

inline constexpr std::int32_t kGaussianPrecision = 128;
inline constexpr double kGaussianSigma = 3.2;

// Fills the fields and copies the built-in words. Only (128, 3.2) is built in;
// other values throw std::invalid_argument.
void init_gaussian_table(DiscreteGaussianTable& table, std::int32_t precision, double sigma);

// init_gaussian_table(table, 128, 3.2).
void make_default_gaussian_table(DiscreteGaussianTable& table);

}  // namespace korvan::fhe
