#pragma once

#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

// Reference evaluation of slots, independent of the library's FFT: slot j of
// a polynomial with M real coefficients is its value at zeta^(5^j),
// zeta = e^(i*pi/M), summed directly in long double.
namespace korvan::fhe::testing {

using LongComplex = std::complex<long double>;

constexpr long double kPiLong = 3.141592653589793238462643383279502884L;

// 5^j mod 2M.
inline std::int64_t slot_exponent(std::int64_t j, std::int64_t M) {
  std::int64_t e = 1 % (2 * M), base = 5 % (2 * M);
  for (; j > 0; j >>= 1) {
    if (j & 1) e = e * base % (2 * M);
    base = base * base % (2 * M);
  }
  return e;
}

// zeta^e for zeta = e^(i*pi/M); e is reduced mod 2M first so the angle stays small.
inline LongComplex odd_root(std::int64_t e, std::int64_t M) {
  e %= 2 * M;
  if (e < 0) e += 2 * M;
  const long double angle = kPiLong * static_cast<long double>(e) / static_cast<long double>(M);
  return {std::cos(angle), std::sin(angle)};
}

// sum_k a_k * root^k by Horner's rule in long double.
template <typename T>
LongComplex evaluate_at(const T* a, std::int64_t count, LongComplex root) {
  const long double wr = root.real(), wi = root.imag();
  long double re = 0.0L, im = 0.0L;
  for (std::int64_t k = count - 1; k >= 0; --k) {
    const long double nr = re * wr - im * wi + static_cast<long double>(a[k]);
    im = re * wi + im * wr;
    re = nr;
  }
  return {re, im};
}

// Slot j of the polynomial with coefficients a[0 .. M-1].
template <typename T>
LongComplex slot_value(const std::vector<T>& a, std::int64_t j) {
  const auto M = static_cast<std::int64_t>(a.size());
  return evaluate_at(a.data(), M, odd_root(slot_exponent(j, M), M));
}

// The encoder's root tables: w^j with w = e^(-2*pi*i/M) (forward) or its
// conjugate (inverse), angle j * (-2*pi/M) formed in double.
inline std::vector<std::complex<double>> encoding_roots(std::int32_t M, bool inverse) {
  const double theta = -2.0 * M_PI / static_cast<double>(M);
  std::vector<std::complex<double>> roots(static_cast<std::size_t>(M));
  for (std::int32_t j = 0; j < M; ++j) {
    const double t = static_cast<double>(j) * theta;
    roots[static_cast<std::size_t>(j)] = {std::cos(t), inverse ? -std::sin(t) : std::sin(t)};
  }
  return roots;
}

}  // namespace korvan::fhe::testing
