#pragma once

#include <complex>
#include <cstdint>
#include <vector>

namespace korvan::fhe {

// e^(2*pi*i*k/n) for k = 0 .. n-1, with the angle formed as ((pi / n) * 2) * k
// in double so every caller sees the same rounding. Empty for n <= 0.
std::vector<std::complex<double>> roots_of_unity(std::int32_t n);

// e^(-2*pi*i*k/n) for k = 0 .. n-1, angle ((pi / n) * -2) * k. Empty for n <= 0.
std::vector<std::complex<double>> inverse_roots_of_unity(std::int32_t n);

}  // namespace korvan::fhe
