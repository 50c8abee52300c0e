#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "fhe/ckks/engine_mode.h"
#include "fhe/ckks/scheme_preset.h"

namespace korvan::fhe {

class CKKSEngine;

// Everything an engine is built from. A plain value: copies are independent.
struct CKKSConfig {
  std::int32_t log_coeff_count = 14;
  std::int32_t log_slot_count = -1;  // -1: log_coeff_count - 1
  std::int32_t special_prime_count = 1;
  std::int32_t max_level = -1;  // -1: the highest level the parameters allow
  SchemePreset scheme_preset = SchemePreset::kPlain;
  EngineMode mode = EngineMode::kCpu;
  std::int32_t cuda_context_count = 1;  // contexts (streams) on the first device id
  std::int32_t thread_count = 0;        // worker threads, or threads per CUDA block
  std::int32_t cuda_grid_size_multiplier = 4;
  std::vector<std::int32_t> cuda_device_ids = {0};  // the first one is used

  // Bounds of log_coeff_count that validation enforces for the preset.
  int min_log_coeff_count() const;
  int max_log_coeff_count() const;

  // L, the number of level primes that fit the ring's bit budget. Throws
  // std::invalid_argument "CKKS Parameters: unsupported config." for a ring
  // outside 2^13..2^17 or a preset without a level-prime size.
  int max_level_for_parameters() const;

  // A new engine built from this (validated) configuration; the caller owns it.
  CKKSEngine* create_engine() const;
};

// "CKKSConfig(log_coeff_count: 14 special_prime_count: 1 ...)".
std::ostream& operator<<(std::ostream& out, const CKKSConfig& config);

}  // namespace korvan::fhe
