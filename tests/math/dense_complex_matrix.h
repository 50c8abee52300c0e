#pragma once

#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <vector>

namespace korvan::fhe::testing {

// Dense square matrices in long double, the reference the diagonal forms of
// the bootstrap transforms are checked against.
using LongComplex = std::complex<long double>;
using DenseMatrix = std::vector<std::vector<LongComplex>>;

inline DenseMatrix zero_matrix(std::size_t n) { return DenseMatrix(n, std::vector<LongComplex>(n)); }

inline DenseMatrix scaled_identity(std::size_t n, long double scale) {
  DenseMatrix m = zero_matrix(n);
  for (std::size_t i = 0; i < n; ++i) m[i][i] = scale;
  return m;
}

inline DenseMatrix multiply(const DenseMatrix& x, const DenseMatrix& y) {
  const std::size_t n = x.size();
  DenseMatrix z = zero_matrix(n);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t k = 0; k < n; ++k)
      for (std::size_t j = 0; j < n; ++j) z[i][j] += x[i][k] * y[k][j];
  return z;
}

inline long double max_abs_difference(const DenseMatrix& x, const DenseMatrix& y) {
  long double worst = 0;
  for (std::size_t i = 0; i < x.size(); ++i)
    for (std::size_t j = 0; j < x.size(); ++j) worst = std::max(worst, std::abs(x[i][j] - y[i][j]));
  return worst;
}

// One stage in the three-list form: (i, i), (i, i + S), (i, i - S), indices mod n.
inline DenseMatrix dense_stage(const std::vector<std::complex<double>>& main,
                               const std::vector<std::complex<double>>& upper,
                               const std::vector<std::complex<double>>& lower, std::size_t span) {
  const std::size_t n = main.size();
  DenseMatrix m = zero_matrix(n);
  for (std::size_t i = 0; i < n; ++i) {
    m[i][i] += LongComplex(main[i]);
    m[i][(i + span) % n] += LongComplex(upper[i]);
    m[i][(i + n - span % n) % n] += LongComplex(lower[i]);
  }
  return m;
}

// A level matrix: diagonal of signed index j at position j mod m, entry i at
// column (i - j*unit) mod n; aliasing diagonals add up.
inline DenseMatrix dense_level(const std::vector<std::vector<std::complex<double>>>& diagonals, std::int64_t unit) {
  const std::int64_t count = static_cast<std::int64_t>(diagonals.size());
  const std::int64_t n = static_cast<std::int64_t>(diagonals[0].size());
  const std::int64_t reach = (count - 1) / 2;
  DenseMatrix m = zero_matrix(static_cast<std::size_t>(n));
  for (std::int64_t j = -reach; j <= reach; ++j) {
    const auto& diagonal = diagonals[((j % count) + count) % count];
    for (std::int64_t i = 0; i < n; ++i) {
      const std::int64_t column = (((i - j * unit) % n) + n) % n;
      m[i][column] += LongComplex(diagonal[i]);
    }
  }
  return m;
}

inline std::int64_t reverse_bits(std::int64_t value, int bits) {
  std::int64_t out = 0;
  for (int k = 0; k < bits; ++k) out |= ((value >> k) & 1) << (bits - 1 - k);
  return out;
}

// zeta^((5^r mod 4a) * br(c)), zeta = e^(2*pi*i/(4a)): evaluation at the slot
// roots of a polynomial given in bit-reversed coefficient order.
inline DenseMatrix slots_to_coefficients_reference(std::int64_t a) {
  int log_a = 0;
  while ((std::int64_t{1} << log_a) < a) ++log_a;
  DenseMatrix m = zero_matrix(static_cast<std::size_t>(a));
  std::int64_t power = 1;  // 5^r mod 4a
  for (std::int64_t r = 0; r < a; ++r) {
    for (std::int64_t c = 0; c < a; ++c) {
      const std::int64_t exponent = (power * reverse_bits(c, log_a)) % (4 * a);
      const long double angle = 2 * std::numbers::pi_v<long double> * exponent / (4 * a);
      m[r][c] = LongComplex(std::cos(angle), std::sin(angle));
    }
    power = power * 5 % (4 * a);
  }
  return m;
}

}  // namespace korvan::fhe::testing
