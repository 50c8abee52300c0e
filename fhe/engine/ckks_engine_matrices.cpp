// Matrix-vector products.

#include "fhe/engine/ckks_engine.h"

#include <stdexcept>

namespace korvan::fhe {

Ciphertext* CKKSEngine::multiply_double_matrix_and_ciphertext(const double*, Ciphertext*, RotationKey*) {
  throw std::logic_error("not implemented");
}

Ciphertext* CKKSEngine::multiply_complex_double_matrix_and_ciphertext(const std::complex<double>*, Ciphertext*,
                                                                      RotationKey*) {
  throw std::logic_error("not implemented");
}

Ciphertext* CKKSEngine::multiply_double_matrix_vector_and_ciphertext(const std::vector<double>&, Ciphertext*,
                                                                     RotationKey*) {
  throw std::logic_error("not implemented");
}

Ciphertext* CKKSEngine::multiply_complex_double_matrix_vector_and_ciphertext(const std::vector<std::complex<double>>&,
                                                                             Ciphertext*, RotationKey*) {
  throw std::logic_error("not implemented");
}

}  // namespace korvan::fhe
