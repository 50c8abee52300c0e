// Bootstrapping, lossy bootstrapping and mod raise.

#include "fhe/engine/ckks_engine.h"

#include <stdexcept>

namespace korvan::fhe {

Ciphertext* CKKSEngine::bootstrap_ciphertext_with_rotation_key(Ciphertext*, RelinearizationKey*, ConjugationKey*,
                                                               RotationKey*, SmallBootstrapKey*, int) {
  throw std::logic_error("not implemented");
}

Ciphertext* CKKSEngine::bootstrap_ciphertext_with_bootstrap_key(Ciphertext*, RelinearizationKey*, ConjugationKey*,
                                                                BootstrapKey*) {
  throw std::logic_error("not implemented");
}

Ciphertext* CKKSEngine::lossy_bootstrap_ciphertext_with_rotation_key(Ciphertext*, RelinearizationKey*, ConjugationKey*,
                                                                     RotationKey*, SmallBootstrapKey*, int) {
  throw std::logic_error("not implemented");
}

Ciphertext* CKKSEngine::lossy_bootstrap_ciphertext_with_lossy_bootstrap_key(Ciphertext*, RelinearizationKey*,
                                                                            ConjugationKey*, LossyBootstrapKey*) {
  throw std::logic_error("not implemented");
}

Ciphertext* CKKSEngine::mod_raise_with_small_bootstrap_key(Ciphertext*, SmallBootstrapKey*) {
  throw std::logic_error("not implemented");
}

Ciphertext* CKKSEngine::mod_raise_with_bootstrap_key(Ciphertext*, BootstrapKey*) {
  throw std::logic_error("not implemented");
}

Ciphertext* CKKSEngine::mod_raise_with_lossy_bootstrap_key(Ciphertext*, LossyBootstrapKey*) {
  throw std::logic_error("not implemented");
}

}  // namespace korvan::fhe
