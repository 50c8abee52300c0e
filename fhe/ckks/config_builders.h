#pragma once

#include <optional>
#include <string>

#include "fhe/ckks/ckks_config.h"

namespace korvan::fhe {

// The builders behind the engine constructors. Each returns a new
// configuration with CKKSConfig's defaults except as stated, and throws
// std::invalid_argument with a fixed message for a request it cannot meet.

// Tiers fix the ring and the special primes: "iron" 2^13 and 1, "bronze" 2^14
// and 1, "silver" 2^15 and 2, "gold" 2^16 and 4, "platinum" 2^17 and 6. The
// name is compared in lower case. Preset 9 when power_of_two, else 6.
CKKSConfig config_from_tier(const std::string& name, bool power_of_two);

// Tier "gold" with preset 7, every level the parameters allow.
CKKSConfig bootstrap_config();
CKKSConfig bootstrap_config_for_slots(int slot_count);

// The smallest tier whose parameters reach max_level (preset 8 / preset 6),
// with max_level set; the max level is checked before the slot count.
CKKSConfig multiparty_config_for_max_level(int max_level);
CKKSConfig multiparty_config_for_slots_and_max_level(int slot_count, int max_level);
CKKSConfig config_for_max_level(int max_level);
CKKSConfig config_for_slots_and_max_level(int slot_count, int max_level);

// ceil(log2(slot_count)): a slot count that is not a power of two is rounded
// up. It must be at least 2 and give fewer slots than the ring's coefficients.
int log_slot_count_for_slot_count(int slot_count, int log_coeff_count);

// The configuration the option-style constructor picks: with a slot count,
// bootstrap_config_for_slots, multiparty_config_for_slots_and_max_level(.., 4)
// or config_for_slots_and_max_level(.., 7); without one, bootstrap_config,
// multiparty_config_for_max_level(4) or the defaults. Both flags together are
// refused before anything else.
CKKSConfig config_from_options(std::optional<int> slot_count, bool use_bootstrap, bool use_multiparty);

// A copy of `config` with the mode string applied: "cpu" changes only the
// mode; "parallel" sets the thread count (0 means 4); "gpu" sets the thread
// count (0 means 512), the grid size multiplier and the single device id.
// Any other string, compared exactly, throws std::runtime_error
// "Not supported mode". Validation is left to the caller.
CKKSConfig config_with_mode(const CKKSConfig& config, const std::string& mode, int thread_count,
                            int cuda_grid_size_multiplier, int device_id);

// The default configuration of a scheme name (lower-cased); only "ckks" exists.
CKKSConfig config_for_scheme(const std::string& name);

}  // namespace korvan::fhe
