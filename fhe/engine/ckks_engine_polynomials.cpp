// Sums, power and Chebyshev bases, weighted sums and polynomial evaluation.

#include "fhe/engine/ckks_engine.h"

#include <stdexcept>

namespace korvan::fhe {

std::vector<Ciphertext*> CKKSEngine::make_power_basis_with_ciphertext(Ciphertext*, int, RelinearizationKey*) {
  throw std::logic_error("not implemented");
}

std::vector<Ciphertext*> CKKSEngine::make_chebyshev_basis_with_ciphertext(Ciphertext*, int, RelinearizationKey*) {
  throw std::logic_error("not implemented");
}

Ciphertext* CKKSEngine::weighted_sum_ciphertexts_integer(const std::vector<Ciphertext*>&,
                                                         const std::vector<std::int64_t>&) {
  throw std::logic_error("not implemented");
}

Ciphertext* CKKSEngine::weighted_sum_ciphertexts_double(const std::vector<Ciphertext*>&, const std::vector<double>&) {
  throw std::logic_error("not implemented");
}

Ciphertext* CKKSEngine::evaluate_polynomial_with_ciphertext_integer(Ciphertext*, const std::vector<std::int64_t>&,
                                                                    RelinearizationKey*) {
  throw std::logic_error("not implemented");
}

Ciphertext* CKKSEngine::evaluate_polynomial_with_ciphertext_double(Ciphertext*, const std::vector<double>&,
                                                                   RelinearizationKey*) {
  throw std::logic_error("not implemented");
}

Ciphertext* CKKSEngine::evaluate_chebyshev_polynomial_with_ciphertext_integer(Ciphertext*,
                                                                              const std::vector<std::int64_t>&,
                                                                              RelinearizationKey*) {
  throw std::logic_error("not implemented");
}

Ciphertext* CKKSEngine::evaluate_chebyshev_polynomial_with_ciphertext_double(Ciphertext*, const std::vector<double>&,
                                                                             RelinearizationKey*) {
  throw std::logic_error("not implemented");
}

Ciphertext* CKKSEngine::sum_ciphertext_along_axis_1(Ciphertext*, RotationKey*) {
  throw std::logic_error("not implemented");
}

Ciphertext* CKKSEngine::sum_ciphertext_along_axis_0(Ciphertext*) { throw std::logic_error("not implemented"); }

Ciphertext* CKKSEngine::sum_ciphertext_along_all_axes(Ciphertext*, RotationKey*) {
  throw std::logic_error("not implemented");
}

Ciphertext* CKKSEngine::stack_ciphertexts_vertically(const std::vector<Ciphertext*>&) {
  throw std::logic_error("not implemented");
}

}  // namespace korvan::fhe
