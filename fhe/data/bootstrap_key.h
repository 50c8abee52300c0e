#pragma once

#include <vector>

#include "fhe/data/bootstrap_key_base.h"

namespace korvan::fhe {

// Everything bootstrapping needs beside the ciphertext (parts in BootstrapKeyBase).
// Deleted by its concrete type.
class BootstrapKey final : public BootstrapKeyBase {
 public:
  // Takes every part over and files each rotation entry under its fixed
  // rotation key's delta; the plan vectors are left empty.
  BootstrapKey(int stage_count, int size, const std::vector<RotationEntry>& rotation_keys,
               std::vector<LinearTransformPlan*>&& coefficients_to_slots_plans,
               std::vector<LinearTransformPlan*>&& slots_to_coefficients_plans, SmallBootstrapKey* small_key);
  ~BootstrapKey() = default;
};

}  // namespace korvan::fhe
