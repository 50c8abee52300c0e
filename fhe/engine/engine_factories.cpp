/*
 * Builds engines from a configuration, a mode with thread and device settings, loose options or a
 * scheme name; every path ends in create_engine, which validates before constructing, and the
 * caller owns each engine returned.
 */
#include "fhe/engine/engine_factories.h"

#include "fhe/ckks/config_builders.h"
#include "fhe/ckks/config_validation.h"

namespace korvan::fhe {

CKKSEngine* create_engine(const CKKSConfig& config) {
  // Validation throws before any engine is built.
  validate_parameters(config);
  // A constructor that throws leaves no engine: new frees the storage.
  return new CKKSEngine(config);
}

// Qualified because inside this member the bare name create_engine would find the member itself.
CKKSEngine* CKKSConfig::create_engine() const { return korvan::fhe::create_engine(*this); }

CKKSEngine* create_engine_for_mode(const CKKSConfig& config, const std::string& mode, int thread_count,
                                   int cuda_grid_size_multiplier, int device_id) {
  return create_engine(config_with_mode(config, mode, thread_count, cuda_grid_size_multiplier, device_id));
}

CKKSEngine* create_engine_from_options(const std::string& mode, std::optional<int> slot_count, bool use_bootstrap,
                                       bool use_multiparty, int thread_count, int cuda_grid_size_multiplier,
                                       int device_id) {
  const CKKSConfig config = config_from_options(slot_count, use_bootstrap, use_multiparty);
  return create_engine_for_mode(config, mode, thread_count, cuda_grid_size_multiplier, device_id);
}

CKKSEngine* create_engine_for_scheme(const std::string& name) { return create_engine(config_for_scheme(name)); }

}  // namespace korvan::fhe
