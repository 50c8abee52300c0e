/*
 * Checks a CKKSConfig field by field and throws std::invalid_argument at the first failing rule.
 * Ring, slot, special prime and level bounds are checked in every mode. The thread and CUDA rules
 * then depend on the engine mode.
 */
#include "fhe/ckks/config_validation.h"

#include <stdexcept>

namespace korvan::fhe {

namespace {

void check(bool ok, const char* message) {
  if (!ok) throw std::invalid_argument(message);
}

}  // namespace

void validate_parameters(const CKKSConfig& config) {
  check(config.log_coeff_count >= config.min_log_coeff_count(), "The given log coefficient count is too small.");
  check(config.log_coeff_count <= config.max_log_coeff_count(), "The given log coefficient count is too large.");
  // Slots must be fewer than coefficients; -1 is still allowed by the lower bound on the next
  // line.
  check(config.log_slot_count < config.log_coeff_count, "The given log slot count is too large.");
  check(config.log_slot_count >= -1, "The given log slot count is too small.");
  check(config.special_prime_count >= 1, "The given special prime count is too small.");
  check(config.special_prime_count <= 16, "The given special prime count is too large.");
  check(config.max_level >= -1, "The given max level is too small.");
  check(config.max_level <= 77, "The given max level is too large.");

  // The CUDA fields only matter in gpu mode.
  if (config.mode == EngineMode::kCpu) {
    // In cpu mode a thread count of 0 or 1 passes, and the CUDA fields are not looked at.
    check(config.thread_count <= 1, "The given thread count is too large.");
    return;
  }
  // Parallel and gpu modes both need at least one thread; only gpu goes on past the next line.
  check(config.thread_count > 0, "The given thread count is too small.");
  if (config.mode != EngineMode::kGpu) return;

  // Every listed device id must be non-negative, and the list must not be empty.
  check(!config.cuda_device_ids.empty(), "A CUDA device id needs to be specified.");
  for (const std::int32_t id : config.cuda_device_ids) check(id >= 0, "The given CUDA device id is invalid.");
  check(config.cuda_grid_size_multiplier > 0, "The given CUDA grid size multiplier is too small.");
  check(config.cuda_grid_size_multiplier <= 65535, "The given CUDA grid size multiplier is too large.");
}

}  // namespace korvan::fhe
