#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "fhe/ckks/ckks_config.h"

namespace korvan::fhe {

// The kind of a back-end index.
enum class ModuliType : std::uint8_t {
  kMain = 0,      // the index of a level
  kRescaled = 1,  // reached by rescaling inside a level (multiparty half step, power-of-two step)
  kNtt = 2,       // power-of-two modulus: a main index with its 2^c factor replaced by borrowed primes
  kWide = 3,      // power-of-two modulus: a level's index whose factor is 2^60
  kWideNtt = 4,   // power-of-two modulus: the NTT form of a wide index
};

// The scheme parameters derived from a configuration: ring size, prime chain,
// levels and back-end indices. A text stores its level (what the user sees)
// and its back-end index (the set of primes it lives on); the maps here
// translate between them. Immutable after construction.
//
// Ordinary chain: the L level primes, then P0 (the base prime) and the special
// primes P1..Ps; with one_more_level P1 is also put at the front. An index's
// primes are a suffix of the chain, special primes last.
//
// Lookups of an index or level the parameters do not have throw
// std::out_of_range "map::at".
class CKKSParameters {
 public:
  // Throws std::invalid_argument "CKKS Parameters: unsupported config." when
  // the ring is outside 2^13..2^17, fewer than two level primes fit, the
  // preset has no usable prime size, the prime generators fall short, or no
  // level 0 remains.
  explicit CKKSParameters(const CKKSConfig& config);

  const CKKSConfig& get_config() const { return config_; }
  int get_log_coeff_count() const { return config_.log_coeff_count; }
  int get_special_prime_count() const { return config_.special_prime_count; }
  SchemePreset get_scheme_preset() const { return config_.scheme_preset; }
  EngineMode get_mode() const { return config_.mode; }
  int get_cuda_context_count() const { return config_.cuda_context_count; }
  int get_thread_count() const { return config_.thread_count; }
  int get_cuda_grid_size_multiplier() const { return config_.cuda_grid_size_multiplier; }
  int get_device_id(int i) const { return config_.cuda_device_ids.at(static_cast<std::size_t>(i)); }
  std::vector<std::int32_t> get_device_ids() const { return config_.cuda_device_ids; }

  int get_coeff_count() const { return coeff_count_; }
  double get_default_scale() const { return default_scale_; }
  int get_log_scale() const { return scheme_preset_log_scale(config_.scheme_preset); }
  int get_small_prime_bit_length() const { return scheme_preset_small_prime_bit_length(config_.scheme_preset); }
  bool supports_bootstrap() const { return scheme_preset_bootstrap(config_.scheme_preset); }
  bool has_one_more_level() const { return scheme_preset_one_more_level(config_.scheme_preset); }
  bool uses_power_of_two_modulus() const { return scheme_preset_power_of_two_modulus(config_.scheme_preset); }
  bool supports_multiparty() const { return scheme_preset_multiparty(config_.scheme_preset); }
  bool is_tiny_ring() const { return scheme_preset_tiny_ring(config_.scheme_preset); }

  // L, the number of level primes.
  int get_small_prime_count() const { return small_prime_count_; }
  // P0 and the special primes.
  int get_sixty_bit_prime_count() const { return config_.special_prime_count + 1; }
  // M, the highest level the chain provides.
  int get_computed_max_level() const { return computed_max_level_; }
  // The configured max level, or M when it is -1.
  int get_max_level() const;
  // Keys never live on the extra top level of one_more_level presets.
  int get_default_key_level() const;
  std::uint64_t get_base_prime() const;

  int get_log_slot_count() const;
  int get_slot_count() const { return 1 << get_log_slot_count(); }
  int get_log_twice_slot_count() const { return get_log_slot_count() + 1; }
  int get_twice_slot_count() const { return 1 << get_log_twice_slot_count(); }

  int level_to_index(int level) const { return level_indices_.at(level); }
  int index_to_level(int index, bool rescaled) const;
  // Primes of an index, without or with the special primes.
  int get_prime_count(int index, bool with_special) const;
  int get_prime_count_difference(int a, int b) const { return prime_counts_.at(a) - prime_counts_.at(b); }
  int get_top_prime_count() const { return prime_counts_.at(0); }
  int get_top_prime_count_with_special() const { return get_top_prime_count() + config_.special_prime_count; }
  int next_index(int index) const { return next_indices_.at(index); }
  bool has_next_index(int index) const { return rescalable_indices_.count(index) != 0; }
  ModuliType get_moduli_type(int index) const { return moduli_types_.at(index); }

  // The index itself where the map has no entry (always, outside the
  // power-of-two-modulus mode).
  int main_index(int index) const { return value_or_index(main_indices_, index); }
  int ntt_index(int index) const { return value_or_index(ntt_indices_, index); }
  int wide_index(int index) const { return value_or_index(wide_indices_, index); }
  int intt_index(int index) const { return value_or_index(intt_indices_, index); }
  // Where keys of a level are made: the NTT form of the level's wide index.
  int key_index_of_level(int level) const { return ntt_index(wide_index(level_to_index(level))); }

  // Power-of-two-modulus mode only; neutral answers otherwise.
  int get_power_of_two_exponent(int index) const;
  bool has_power_of_two_factor(int index) const;
  bool rescale_drops_prime(int index) const;
  int get_rescale_exponent_change(int index) const;
  std::vector<int> get_rescale_steps(int index) const;
  int get_borrowed_prime_count(int index) const { return borrowed_prime_counts_.at(index); }

  // ceil(primes of the index in coefficient form / special prime count).
  int get_partition_count(int index) const;
  // The moduli of an index, special primes included (special primes last;
  // a leading 2^c in the power-of-two-modulus mode).
  std::vector<std::uint64_t> get_level_moduli(int index) const;
  // One factor per level 0..M: a text that is not rescaled at level l has the
  // scale default_scale^2 times factor l.
  std::vector<double> get_level_scales() const;

 private:
  static int value_or_index(const std::map<int, int>& map, int index);

  void build_levels();
  void build_power_of_two_levels();

  CKKSConfig config_;
  std::int32_t coeff_count_ = 0;
  double default_scale_ = 0;
  std::int32_t small_prime_count_ = 0;
  std::int32_t computed_max_level_ = 0;
  std::vector<std::uint64_t> primes_;
  std::vector<long double> level_scale_factors_;
  std::map<int, int> level_indices_;
  std::map<int, int> next_indices_;
  std::map<int, int> index_levels_;
  std::map<int, int> rescaled_index_levels_;
  std::map<int, int> prime_counts_;  // special primes not counted; a 2^c factor counts as one
  std::map<int, int> power_of_two_exponents_;
  std::map<int, bool> rescale_drops_prime_flags_;
  std::map<int, int> rescale_exponent_changes_;
  std::map<int, std::vector<int>> rescale_step_lists_;
  std::set<int> rescalable_indices_;
  std::map<int, ModuliType> moduli_types_;
  std::map<int, int> main_indices_;
  std::map<int, int> ntt_indices_;
  std::map<int, int> wide_indices_;
  std::map<int, int> intt_indices_;
  std::map<int, int> borrowed_prime_counts_;
};

}  // namespace korvan::fhe
