/*
 * Builds CKKS scheme parameters from a configuration: the ring size, the default scale
 * 2^log_scale, a prime chain taken from the NTT prime generators, and maps that tie levels to
 * back-end indices. The constructor picks either the power-of-two-modulus layout or the ordinary
 * layout, assembles primes_, and then fills the level tables with build_power_of_two_levels or
 * build_levels. All later queries are const reads of those tables, so each answer is fixed once
 * construction succeeds. Any configuration the constructor rejects ends in unsupported_config.
 */
#include "fhe/ckks/ckks_parameters.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "fhe/math/ntt_primes.h"

namespace korvan::fhe {

namespace {

// Shared exit for every rejected configuration, so callers always see the same
// std::invalid_argument message.
[[noreturn]] void unsupported_config() { throw std::invalid_argument("CKKS Parameters: unsupported config."); }

}  // namespace

CKKSParameters::CKKSParameters(const CKKSConfig& config) : config_(config) {
  // Also rejects rings outside 2^13..2^17 and presets without a prime size.
  int level_prime_count = config_.max_level_for_parameters();
  // A chain needs at least two level primes, so a budget of 0 or 1 is rejected before any prime is
  // generated.
  if (level_prime_count < 2) unsupported_config();
  coeff_count_ = 1 << config_.log_coeff_count;
  default_scale_ = std::ldexp(1.0, get_log_scale());

  if (uses_power_of_two_modulus()) {
    if (get_small_prime_bit_length() != 60) unsupported_config();
    // One 60-bit prime's worth of the budget is the power-of-two factor.
    level_prime_count -= 1;
    small_prime_count_ = level_prime_count;
    const int sixty_bit_prime_count = config_.special_prime_count + 1;
    const std::vector<std::uint64_t> all =
        ntt_primes_60(coeff_count_, level_prime_count + sixty_bit_prime_count);
    // A generator that returns fewer primes than asked for means the ring cannot supply the chain.
    if (static_cast<int>(all.size()) != level_prime_count + sixty_bit_prime_count) unsupported_config();
    // The generator's first primes are P0..Ps, the rest the level primes.
    primes_.assign(all.begin() + sixty_bit_prime_count, all.end());
    // Rotates P0..Ps behind the level primes, so the base prime sits at position L, where
    // get_base_prime looks for it.
    primes_.insert(primes_.end(), all.begin(), all.begin() + sixty_bit_prime_count);
    if (has_one_more_level()) primes_.insert(primes_.begin(), all.at(1));
    build_power_of_two_levels();
    return;
  }

  small_prime_count_ = level_prime_count;
  std::vector<std::uint64_t> level_primes;
  switch (get_small_prime_bit_length()) {
    case 40: level_primes = ntt_primes_40(coeff_count_, level_prime_count); break;
    case 50: level_primes = ntt_primes_50(coeff_count_, level_prime_count); break;
    case 54: level_primes = ntt_primes_54(coeff_count_, level_prime_count); break;
    // Only 40-, 50- and 54-bit level primes are supported here, and 60-bit primes only in the
    // power-of-two layout.
    default: unsupported_config();
  }
  const int sixty_bit_prime_count = config_.special_prime_count + 1;
  const std::vector<std::uint64_t> sixty_bit_primes = ntt_primes_60(coeff_count_, sixty_bit_prime_count);
  if (static_cast<int>(level_primes.size()) != level_prime_count ||
      static_cast<int>(sixty_bit_primes.size()) != sixty_bit_prime_count) {
    unsupported_config();
  }
  primes_ = level_primes;
  primes_.insert(primes_.end(), sixty_bit_primes.begin(), sixty_bit_primes.end());
  // The extra top level reuses the first special prime.
  if (has_one_more_level()) primes_.insert(primes_.begin(), sixty_bit_primes.at(1));
  // build_levels counts the prepended P1 as a level prime, which is how the extra top level comes
  // about.
  build_levels();
}

// Levels from the top down; level l drops one prime (a pair in multiparty
// presets) from the front of level l + 1. The multiparty half step between
// two levels is an odd index that only rescaled texts use.
void CKKSParameters::build_levels() {
  // Multiparty presets drop two primes per level, so every level spans two back-end indices.
  const int step = supports_multiparty() ? 2 : 1;
  int prime_count = static_cast<int>(primes_.size()) - config_.special_prime_count;
  // Example: 5 level primes and 2 special primes give 8 primes and prime_count 6, so M is 4 and
  // index 5 holds P0 alone at level -1. With step 2, prime_count 7 gives M = 1.
  const int max_level = prime_count / step - 2;
  // Too many special primes for a multiparty ring can leave no level 0.
  if (max_level < 0) unsupported_config();
  computed_max_level_ = max_level;

  int index = 0;
  int dropped = -2;  // chain position of the last prime dropped on the way down
  for (int level = max_level; level >= -1; --level) {
    prime_counts_[index] = prime_count;
    // In the multiparty case, the half-step index sits one prime below its level's main index.
    if (step == 2 && level >= 0) prime_counts_[index + 1] = prime_count - 1;
    level_indices_[level] = index;
    index_levels_[index] = level;
    moduli_types_[index] = ModuliType::kMain;
    if (level == -1) break;

    // Each pass links index to index + step, so next_index walks the chain one prime, or one pair,
    // at a time. An index reached by rescaling still reports the level it was rescaled from.
    for (int x = 1; x <= step; ++x) {
      rescaled_index_levels_[index + x] = level;
      next_indices_[index + x - 1] = index + x;
      rescalable_indices_.insert(index + x - 1);
      if (x == 2) moduli_types_[index + 1] = ModuliType::kRescaled;
    }

    // The scale of a product of two texts rescaled from level + 1.
    long double factor = 1;
    // The top level has factor 1, and so does the level just under the extra top level, since
    // dropping the prepended P1 is not treated as a rescale.
    if (level != max_level && !(level == max_level - 1 && has_one_more_level())) {
      // Here dropped + 1 is the chain position of the prime removed when moving down from level +
      // 1. In the multiparty case primes_[dropped] is the other prime of the pair.
      long double dropped_product = static_cast<long double>(primes_[dropped + 1]);
      if (step == 2) dropped_product *= static_cast<long double>(primes_[dropped]);
      const long double previous = level_scale_factors_.back();
      const long double ratio = static_cast<long double>(default_scale_) / dropped_product;
      // If each dropped prime equals the scale exactly, every ratio is 1 and every factor stays 1.
      // The work is done in long double, and get_level_scales narrows the values to double.
      factor = (previous * previous) * (ratio * ratio);
    }
    level_scale_factors_.push_back(factor);

    index += step;
    prime_count -= step;
    dropped += step;
  }
  // Factors were pushed from level M down to level 0, so reversing them lets element l belong to
  // level l.
  std::reverse(level_scale_factors_.begin(), level_scale_factors_.end());
}

int CKKSParameters::get_max_level() const {
  return config_.max_level == -1 ? computed_max_level_ : config_.max_level;
}

int CKKSParameters::get_default_key_level() const {
  // When the configured max is automatic, or equals M, the extra top level is left out for keys.
  if (config_.max_level == -1) return has_one_more_level() ? computed_max_level_ - 1 : computed_max_level_;
  if (config_.max_level == computed_max_level_ && has_one_more_level()) return computed_max_level_ - 1;
  return config_.max_level;
}

std::uint64_t CKKSParameters::get_base_prime() const {
  // The base prime P0 sits after the L level primes, and one place further when P1 is prepended.
  return primes_.at(static_cast<std::size_t>(small_prime_count_ + (has_one_more_level() ? 1 : 0)));
}

int CKKSParameters::get_log_slot_count() const {
  // Example: log_coeff_count 16 with log_slot_count -1 gives 15, which is half the ring.
  return config_.log_slot_count == -1 ? config_.log_coeff_count - 1 : config_.log_slot_count;
}

int CKKSParameters::index_to_level(int index, bool rescaled) const {
  // NTT and wide indices first map to their main index, so they report that index's level.
  const int main = value_or_index(main_indices_, index);
  return rescaled ? rescaled_index_levels_.at(main) : index_levels_.at(main);
}

int CKKSParameters::get_prime_count(int index, bool with_special) const {
  return prime_counts_.at(index) + (with_special ? config_.special_prime_count : 0);
}

int CKKSParameters::get_power_of_two_exponent(int index) const {
  return uses_power_of_two_modulus() ? power_of_two_exponents_.at(index) : 0;
}

bool CKKSParameters::has_power_of_two_factor(int index) const {
  return uses_power_of_two_modulus() && power_of_two_exponents_.at(index) > 0;
}

bool CKKSParameters::rescale_drops_prime(int index) const {
  return uses_power_of_two_modulus() && rescale_drops_prime_flags_.at(index);
}

int CKKSParameters::get_rescale_exponent_change(int index) const {
  return uses_power_of_two_modulus() ? rescale_exponent_changes_.at(index) : 0;
}

std::vector<int> CKKSParameters::get_rescale_steps(int index) const {
  return uses_power_of_two_modulus() ? rescale_step_lists_.at(index) : std::vector<int>{};
}

int CKKSParameters::get_partition_count(int index) const {
  const int primes = prime_counts_.at(intt_index(index));
  const int special = config_.special_prime_count;
  // Ceiling division, for example 6 primes with 2 special primes give 3 partitions, and 5 primes
  // also give 3.
  return (primes + special - 1) / special;
}

std::vector<std::uint64_t> CKKSParameters::get_level_moduli(int index) const {
  std::vector<std::uint64_t> moduli;
  // Chain primes the index lacks at the front.
  int skipped = prime_counts_.at(0) - prime_counts_.at(index);
  if (uses_power_of_two_modulus()) {
    const int exponent = power_of_two_exponents_.at(index);
    // The factor takes one of the counted places; without it one more chain prime is held.
    if (exponent > 0) {
      moduli.push_back(std::uint64_t{1} << exponent);
    } else {
      skipped -= 1;
    }
  }
  const ModuliType type = moduli_types_.at(index);
  // NTT forms replace the 2^c factor with primes borrowed from the front of the chain, so those
  // primes are kept and skipped moves past them.
  if (type == ModuliType::kNtt || type == ModuliType::kWideNtt) {
    const int borrowed = borrowed_prime_counts_.at(index);
    moduli.insert(moduli.end(), primes_.begin(), primes_.begin() + borrowed);
    skipped += borrowed;
  }
  // The remainder is a suffix of the chain that always ends with P0 and the special primes.
  // Example: index 2 in the 5-level case skips 2 primes and returns 6 moduli.
  moduli.insert(moduli.end(), primes_.begin() + skipped, primes_.end());
  return moduli;
}

std::vector<double> CKKSParameters::get_level_scales() const {
  return std::vector<double>(level_scale_factors_.begin(), level_scale_factors_.end());
}

int CKKSParameters::value_or_index(const std::map<int, int>& map, int index) {
  const auto it = map.find(index);
  // An index or level without an entry maps to itself.
  return it == map.end() ? index : it->second;
}

}  // namespace korvan::fhe
