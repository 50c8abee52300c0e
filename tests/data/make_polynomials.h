#pragma once

#include <cstdint>
#include <vector>

#include "fhe/math/polynomial.h"

namespace korvan::fhe::testing {

// P host polynomials of m limbs and N words, with the words 1000*p + 100*j + i
// (polynomial p, limb j, coefficient i) so that copies can be told apart.
inline std::vector<Polynomial*> make_polynomials(int count, int limbs, int n, std::uint16_t flags = 0,
                                                 int backend_index = 0) {
  std::vector<Polynomial*> polynomials;
  for (int p = 0; p < count; ++p) {
    auto* polynomial = new Polynomial(limbs, flags, backend_index, n);
    for (int j = 0; j < limbs; ++j) {
      for (int i = 0; i < n; ++i) polynomial->get_limb(j)[i] = 1000L * p + 100L * j + i;
    }
    polynomials.push_back(polynomial);
  }
  return polynomials;
}

}  // namespace korvan::fhe::testing
