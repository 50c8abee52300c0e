#pragma once

#include <complex>
#include <cstdint>
#include <vector>

namespace korvan::fhe {

// The sparse stages of the bootstrap transforms between slots and coefficients,
// one complex vector of length a (the slot count) per stage and list, stages in
// the order they are applied. For a stage of span S, entry i of
//   main_diagonals  is element (i, i),
//   upper_diagonals is element (i, (i + S) mod a),
//   lower_diagonals is element (i, (i - S) mod a);
// every other element is 0. Upper and lower never both touch a row, so the
// form stays unambiguous when S = a/2.
struct ButterflyFactors {
  std::vector<std::vector<std::complex<double>>> main_diagonals;
  std::vector<std::vector<std::complex<double>>> upper_diagonals;
  std::vector<std::vector<std::complex<double>>> lower_diagonals;
};

// Throws std::invalid_argument unless a is a power of two in [1, 2^28] (so
// that 4a roots fit an int32) and 0 <= b <= log2 a.
void check_butterfly_size(std::int32_t a, std::int32_t b);

// The b slots-to-coefficients stages, spans 1, 2, ..., 2^(b-1). Stage of span
// S maps (x_p, x_(p+S)) to (x_p + w_j x_(p+S), x_p - w_j x_(p+S)),
// w_j = e^(2*pi*i*(5^j mod 8S)/(8S)) when b = log2 a.
ButterflyFactors make_stc_butterfly_factors(std::int32_t a, std::int32_t b);

// The b coefficients-to-slots stages, spans a/2, a/4, ..., a/2^b. Stage of
// span S maps (x_p, x_(p+S)) to (x_p + x_(p+S), conj(w_j)(x_p - x_(p+S))),
// which undoes the slots-to-coefficients stage of the same span times 2.
ButterflyFactors make_cts_butterfly_factors(std::int32_t a, std::int32_t b);

}  // namespace korvan::fhe
