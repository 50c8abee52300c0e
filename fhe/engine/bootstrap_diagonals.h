#pragma once

#include <bit>
#include <complex>
#include <cstdint>
#include <vector>

#include "fhe/math/bootstrap_matrices.h"
#include "fhe/math/number_theory.h"

namespace korvan::fhe {

// Helpers shared by the bootstrap plans and the rotation-key transforms, which
// lay out the same diagonals.

// w[(j + shift) mod m] = v[j].
inline std::vector<std::complex<double>> rotate_diagonal(const std::vector<std::complex<double>>& v,
                                                         std::int64_t shift) {
  const auto m = static_cast<std::int64_t>(v.size());
  std::vector<std::complex<double>> w(v.size());
  for (std::int64_t j = 0; j < m; ++j) w[static_cast<std::size_t>(positive_mod_64(j + shift, m))] = v[j];
  return w;
}

// h of a matrix of 2^(h+1) - 1 diagonals: the butterfly levels it merges.
inline int merged_levels(const DiagonalMatrix& matrix) { return std::bit_width(matrix.size() + 1) - 2; }

}  // namespace korvan::fhe
