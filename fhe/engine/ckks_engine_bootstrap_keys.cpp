// Bootstrap keys and the linear transforms of bootstrapping.

#include "fhe/engine/ckks_engine.h"

#include <stdexcept>

namespace korvan::fhe {

BootstrapKey* CKKSEngine::create_bootstrap_key(SecretKey*, int, const std::string&) {
  throw std::logic_error("not implemented");
}

LossyBootstrapKey* CKKSEngine::create_lossy_bootstrap_key(SecretKey*, int, const std::string&) {
  throw std::logic_error("not implemented");
}

}  // namespace korvan::fhe
