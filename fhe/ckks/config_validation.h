#pragma once

#include "fhe/ckks/ckks_config.h"

namespace korvan::fhe {

// Checks every field an engine relies on, in a fixed order; the first failure
// throws std::invalid_argument with its message. Does not compare max_level
// with what the parameters provide (the builders choose tiers that cover it).
void validate_parameters(const CKKSConfig& config);

}  // namespace korvan::fhe
