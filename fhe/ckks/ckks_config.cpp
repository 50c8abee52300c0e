#include "fhe/ckks/ckks_config.h"

#include <stdexcept>

namespace korvan::fhe {

namespace {

// Total modulus bits each ring degree carries at the target security.
int ring_bit_budget(int log_coeff_count) {
  switch (log_coeff_count) {
    case 13: return 214;
    case 14: return 430;
    case 15: return 868;
    case 16: return 1747;
    case 17: return 3523;
    default: throw std::invalid_argument("CKKS Parameters: unsupported config.");
  }
}

}  // namespace

int CKKSConfig::min_log_coeff_count() const {
  const SchemePresetValues& preset = scheme_preset_values(scheme_preset);
  const int base = preset.tiny_ring ? 3 : (preset.bootstrap ? 16 : 13);
  return base + (preset.multiparty ? 1 : 0);
}

int CKKSConfig::max_log_coeff_count() const {
  const SchemePresetValues& preset = scheme_preset_values(scheme_preset);
  return (preset.tiny_ring ? 4 : 17) - (preset.bootstrap ? 1 : 0);
}

int CKKSConfig::max_level_for_parameters() const {
  const int budget = ring_bit_budget(log_coeff_count);
  const SchemePresetValues& preset = scheme_preset_values(scheme_preset);
  // A code outside the preset table has no prime size to divide by.
  if (preset.small_prime_bit_length <= 0) throw std::invalid_argument("CKKS Parameters: unsupported config.");
  // The base prime and every special prime take 60 bits each.
  // (64-bit so that an unvalidated count cannot overflow.)
  const std::int64_t bits = budget - std::int64_t{60} * (std::int64_t{special_prime_count} + 1);
  int level_primes = static_cast<int>(bits / preset.small_prime_bit_length);
  // Multiparty levels are prime pairs.
  if (preset.multiparty && !preset.power_of_two_modulus && level_primes % 2 != 0) level_primes -= 1;
  return level_primes;
}

std::ostream& operator<<(std::ostream& out, const CKKSConfig& config) {
  const SchemePresetValues& preset = scheme_preset_values(config.scheme_preset);
  return out << "CKKSConfig(log_coeff_count: " << config.log_coeff_count
             << " special_prime_count: " << config.special_prime_count
             << " small_prime_bit_length: " << preset.small_prime_bit_length
             << " bootstrap: " << (preset.bootstrap ? 1 : 0) << " multiparty: " << (preset.multiparty ? 1 : 0)
             << " one_more_level: " << (preset.one_more_level ? 1 : 0) << ")";
}

}  // namespace korvan::fhe
