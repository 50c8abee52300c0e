#pragma once

#include <optional>
#include <string>

#include "fhe/ckks/ckks_config.h"
#include "fhe/engine/ckks_engine.h"

namespace korvan::fhe {

// The ways to make an engine. Each returns a new engine owned by the caller
// (never null) or throws: the configuration's std::invalid_argument texts,
// std::runtime_error "Not supported mode", or what building the engine throws
// (such as "CKKS Parameters: unsupported config."), with nothing left behind.

// validate_parameters, then the engine.
CKKSEngine* create_engine(const CKKSConfig& config);

// The configuration with the mode string applied ("cpu", "parallel", "gpu",
// compared exactly; see config_with_mode), then create_engine.
CKKSEngine* create_engine_for_mode(const CKKSConfig& config, const std::string& mode, int thread_count,
                                   int cuda_grid_size_multiplier, int device_id);

// The configuration the options pick (config_from_options; both flags are
// refused before anything else), then create_engine_for_mode.
CKKSEngine* create_engine_from_options(const std::string& mode, std::optional<int> slot_count, bool use_bootstrap,
                                       bool use_multiparty, int thread_count, int cuda_grid_size_multiplier,
                                       int device_id);

// The default "cpu" engine of a scheme name; only "ckks" (in any case) exists.
CKKSEngine* create_engine_for_scheme(const std::string& name);

}  // namespace korvan::fhe
