/*
 * Constructs a lossy bootstrap key by passing every part to BootstrapKeyBase: the rotation entries
 * by const reference, both plan vectors by move, and the small key as a pointer.
 */
#include "fhe/data/lossy_bootstrap_key.h"

#include <utility>

namespace korvan::fhe {

LossyBootstrapKey::LossyBootstrapKey(int stage_count, int size, const std::vector<RotationEntry>& rotation_keys,
                                     std::vector<LinearTransformPlan*>&& coefficients_to_slots_plans,
                                     std::vector<LinearTransformPlan*>&& slots_to_coefficients_plans,
                                     SmallBootstrapKey* small_key)
    : BootstrapKeyBase(stage_count, size, rotation_keys, std::move(coefficients_to_slots_plans),
                       std::move(slots_to_coefficients_plans), small_key) {}

}  // namespace korvan::fhe
