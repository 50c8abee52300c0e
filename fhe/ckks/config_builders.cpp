/*
 * Builds CKKSConfig values from a tier name, a target max level, a slot count or option flags, and
 * copies a configuration with a mode string applied. The table of tiers fixes the ring size and
 * the special prime count. tier_for_max_level walks two tables of level ceilings to pick a tier
 * name, and config_from_tier turns that name into a configuration. The other builders then
 * overwrite the preset, max_level or log_slot_count on that result, so those later assignments
 * win. The only checks here are the ones each builder needs; full validation is done elsewhere.
 */
#include "fhe/ckks/config_builders.h"

#include <array>
#include <bit>
#include <cstdint>
#include <stdexcept>

#include "fhe/ckks/text_utilities.h"

namespace korvan::fhe {

namespace {

// One row of kTiers: the name matched against the lower-cased request, log2 of the ring's
// coefficient count, and the number of special primes.
struct Tier {
  const char* name;
  std::int32_t log_coeff_count;
  std::int32_t special_prime_count;
};

constexpr std::array<Tier, 5> kTiers = {{
    {"iron", 13, 1},
    {"bronze", 14, 1},
    {"silver", 15, 2},
    {"gold", 16, 4},
    {"platinum", 17, 6},
}};

// The highest level each tier's parameters reach (ordered as kTiers).
constexpr std::array<int, 5> kPlainTierMaxLevels = {2, 7, 17, 36, 77};
// Iron is too small for prime pairs and is never chosen.
constexpr std::array<int, 5> kMultipartyTierMaxLevels = {-1, 1, 4, 12, 29};

const char* tier_for_max_level(int max_level, const std::array<int, 5>& tier_max_levels) {
  if (max_level < 0) throw std::invalid_argument("Not supported max level.");
  for (std::size_t i = 0; i < kTiers.size(); ++i) {
    if (max_level <= tier_max_levels[i]) return kTiers[i].name;
  }
  throw std::invalid_argument("Not supported max level.");
}

}  // namespace

// Only the two tier fields and the preset are set here; every other field keeps CKKSConfig's
// default.
CKKSConfig config_from_tier(const std::string& name, bool power_of_two) {
  const std::string lower = to_lower_copy(name);
  for (const Tier& tier : kTiers) {
    if (lower != tier.name) continue;
    CKKSConfig config;
    config.log_coeff_count = tier.log_coeff_count;
    config.special_prime_count = tier.special_prime_count;
    config.scheme_preset = power_of_two ? SchemePreset::kPowerOfTwoModulus : SchemePreset::kPlain;
    return config;
  }
  throw std::invalid_argument("Not supported tier name.");
}

CKKSConfig bootstrap_config() {
  // Always gold, whatever slot count is later requested; max_level is left at its default.
  CKKSConfig config = config_from_tier("gold", false);
  config.scheme_preset = SchemePreset::kBootstrap;
  return config;
}

CKKSConfig bootstrap_config_for_slots(int slot_count) {
  CKKSConfig config = bootstrap_config();
  // 16 is gold's log_coeff_count, written as a literal because bootstrap_config always uses gold.
  config.log_slot_count = log_slot_count_for_slot_count(slot_count, 16);
  return config;
}

CKKSConfig multiparty_config_for_max_level(int max_level) {
  // config_from_tier is called with power_of_two false, and its plain preset is then replaced by
  // kMultiparty.
  CKKSConfig config = config_from_tier(tier_for_max_level(max_level, kMultipartyTierMaxLevels), false);
  config.scheme_preset = SchemePreset::kMultiparty;
  config.max_level = max_level;
  return config;
}

CKKSConfig multiparty_config_for_slots_and_max_level(int slot_count, int max_level) {
  CKKSConfig config = multiparty_config_for_max_level(max_level);
  // The slot bound comes from the tier just chosen, so the max level decides the ring before the
  // slot count is checked against it.
  config.log_slot_count = log_slot_count_for_slot_count(slot_count, config.log_coeff_count);
  return config;
}

CKKSConfig config_for_max_level(int max_level) {
  CKKSConfig config = config_from_tier(tier_for_max_level(max_level, kPlainTierMaxLevels), false);
  config.max_level = max_level;
  return config;
}

CKKSConfig config_for_slots_and_max_level(int slot_count, int max_level) {
  CKKSConfig config = config_for_max_level(max_level);
  config.log_slot_count = log_slot_count_for_slot_count(slot_count, config.log_coeff_count);
  return config;
}

int log_slot_count_for_slot_count(int slot_count, int log_coeff_count) {
  // Tested before taking a logarithm: log2 of a count below 2 is not a
  // positive integer (and not finite at all for counts of 0 or less).
  if (slot_count <= 1) throw std::invalid_argument("The given slot count is too small.");
  // ceil(log2(slot_count)), exactly, for slot_count >= 2.
  const int log_slots = std::bit_width(static_cast<std::uint32_t>(slot_count) - 1);
  // For slot_count 5000, bit_width(4999) is 13, so a ring with log_coeff_count 13 throws here and
  // one with 14 returns 13. A power of two such as 4096 gives bit_width(4095) = 12 with no
  // rounding.
  if (log_slots >= log_coeff_count) throw std::invalid_argument("The given slot count is too large.");
  return log_slots;
}

// The flag conflict is tested before the slot count, so both flags throw this message even when
// the slot count is also invalid.
CKKSConfig config_from_options(std::optional<int> slot_count, bool use_bootstrap, bool use_multiparty) {
  if (use_bootstrap && use_multiparty) {
    throw std::invalid_argument("Bootstrap and multiparty cannot be used together yet.");
  }
  if (slot_count.has_value()) {
    if (use_bootstrap) return bootstrap_config_for_slots(*slot_count);
    if (use_multiparty) return multiparty_config_for_slots_and_max_level(*slot_count, 4);
    return config_for_slots_and_max_level(*slot_count, 7);
  }
  if (use_bootstrap) return bootstrap_config();
  if (use_multiparty) return multiparty_config_for_max_level(4);
  return CKKSConfig{};
}

// A thread_count of 0 is replaced only in parallel and gpu modes. In cpu mode the thread_count
// already in config is kept as is. In gpu mode any earlier device list is replaced by the single
// device_id.
CKKSConfig config_with_mode(const CKKSConfig& config, const std::string& mode, int thread_count,
                            int cuda_grid_size_multiplier, int device_id) {
  CKKSConfig changed = config;
  if (mode == "cpu") {
    changed.mode = EngineMode::kCpu;
  } else if (mode == "parallel") {
    changed.mode = EngineMode::kParallel;
    changed.thread_count = thread_count == 0 ? 4 : thread_count;
  } else if (mode == "gpu") {
    changed.mode = EngineMode::kGpu;
    changed.cuda_grid_size_multiplier = cuda_grid_size_multiplier;
    changed.thread_count = thread_count == 0 ? 512 : thread_count;
    changed.cuda_device_ids = {device_id};
  } else {
    throw std::runtime_error("Not supported mode");
  }
  return changed;
}

// Past the name check, the name has no effect: the result is always the defaults.
CKKSConfig config_for_scheme(const std::string& name) {
  if (to_lower_copy(name) != "ckks") throw std::invalid_argument("The given scheme is not supported.");
  return CKKSConfig{};
}

}  // namespace korvan::fhe
