/*
 * Clears the limb with secure_clear, then sets its done byte; run always returns true.
 */
#include "fhe/parallel/secret_clear_task.h"

#include <cstddef>

#include "fhe/math/secure_clear.h"

namespace korvan::fhe {

bool SecretClearTask::run() {
  secure_clear(limb, sizeof(long) * static_cast<std::size_t>(words));
  *done = 1;
  return true;
}

}  // namespace korvan::fhe
