#include <algorithm>
#include <cmath>

#include "fhe/ckks/ckks_parameters.h"

namespace korvan::fhe {

// Power-of-two-modulus levels. Every prime is 60 bits, so a rescale by the
// scale 2^log_scale is a mix of shifting the power-of-two factor 2^c of the
// modulus (a partial step) and dropping whole chain primes. Each level has a
// main index, an NTT index (the factor replaced by borrowed chain primes),
// and, while c < 60, a wide index (factor 2^60) with its own NTT index.
void CKKSParameters::build_power_of_two_levels() {
  const int log_scale = get_log_scale();
  const bool one_more_level = has_one_more_level();
  // The borrowed primes that hold a product of two wide residues in NTT form.
  constexpr int kWideBorrowedPrimes = (60 + 10) / 20;

  int bits = (small_prime_count_ + 1) * 60;
  int max_level = bits / log_scale;
  if (bits % log_scale + scheme_preset_base_modulus_bit_length(config_.scheme_preset) <= 2 * log_scale) {
    max_level -= 1;
  }
  if (one_more_level) max_level += 1;
  computed_max_level_ = max_level;

  // The power-of-two factor counts as one prime.
  int prime_count = static_cast<int>(primes_.size()) - config_.special_prime_count + 1;
  int index = 0;
  int exponent = 60;
  std::size_t next_dropped = 0;
  prime_counts_[0] = prime_count;
  power_of_two_exponents_[0] = 60;
  rescaled_index_levels_[0] = max_level;

  for (int level = max_level; level >= 0; --level) {
    const int main = index;
    level_indices_[level] = main;
    index_levels_[main] = level;
    rescale_step_lists_[main] = {};
    moduli_types_[main] = ModuliType::kMain;
    main_indices_[main] = main;

    if (exponent > 0) {
      const int ntt = ++index;
      const int borrowed = (exponent + 10) / 20;
      index_levels_[ntt] = level;
      prime_counts_[ntt] = prime_count + borrowed - 1;
      power_of_two_exponents_[ntt] = 0;
      borrowed_prime_counts_[ntt] = borrowed;
      moduli_types_[ntt] = ModuliType::kNtt;
      main_indices_[ntt] = main;
      ntt_indices_[main] = ntt;
      intt_indices_[ntt] = main;
    }
    if (exponent < 60) {
      const int extra = exponent == 0 ? 1 : 0;
      const int wide = ++index;
      index_levels_[wide] = level;
      prime_counts_[wide] = prime_count + extra;
      power_of_two_exponents_[wide] = 60;
      moduli_types_[wide] = ModuliType::kWide;
      main_indices_[wide] = main;
      wide_indices_[main] = wide;
      const int wide_ntt = ++index;
      index_levels_[wide_ntt] = level;
      prime_counts_[wide_ntt] = prime_count + kWideBorrowedPrimes - 1 + extra;
      power_of_two_exponents_[wide_ntt] = 0;
      borrowed_prime_counts_[wide_ntt] = kWideBorrowedPrimes;
      moduli_types_[wide_ntt] = ModuliType::kWideNtt;
      main_indices_[wide_ntt] = main;
      ntt_indices_[wide] = wide_ntt;
      intt_indices_[wide_ntt] = wide;
    } else {
      wide_indices_[main] = main;
    }

    // The rescale steps from this level to the next, starting at the main index.
    int from = main;
    int new_exponent = exponent;
    int whole_steps = 1;  // the extra top level drops its duplicate prime
    auto add_step = [&](bool drops_prime, int exponent_change) {
      rescale_drops_prime_flags_[from] = drops_prime;
      rescale_exponent_changes_[from] = exponent_change;
      rescale_step_lists_[main].push_back(from);
      next_indices_[from] = index + 1;
      rescalable_indices_.insert(from);
    };
    auto add_rescaled_index = [&] {
      from = ++index;
      prime_counts_[from] = prime_count;
      power_of_two_exponents_[from] = new_exponent;
      rescaled_index_levels_[from] = level;
      moduli_types_[from] = ModuliType::kRescaled;
    };
    if (!(level == max_level && one_more_level)) {
      bits -= log_scale;
      new_exponent = bits % 60;
      const int needed_primes = (bits + 59) / 60;
      if (new_exponent == exponent) {
        whole_steps = prime_count - needed_primes - 1;
      } else {
        add_step(false, new_exponent - exponent);
        whole_steps = prime_count - (new_exponent == 0 ? 1 : 0) - needed_primes - (exponent != 0 ? 1 : 0);
        prime_count = prime_count + (exponent == 0 ? 1 : 0) - (new_exponent == 0 ? 1 : 0);
        add_rescaled_index();
      }
    }
    long double step_factor = 1;
    if (whole_steps >= 1) {
      long double dropped_product = 1;
      for (int s = 0; s < whole_steps; ++s) {
        add_step(true, 0);
        prime_count -= 1;
        add_rescaled_index();
        dropped_product *= static_cast<long double>(primes_.at(next_dropped));
        ++next_dropped;
      }
      const long double ratio = std::ldexp(1.0L, 60) / dropped_product;
      step_factor = ratio * ratio;
    }

    long double factor = 1;
    if (!(level == max_level && one_more_level)) {
      if (level_scale_factors_.empty()) {
        factor = step_factor;
      } else {
        const long double previous = level_scale_factors_.back();
        factor = (previous * previous) * step_factor;
      }
    }
    level_scale_factors_.push_back(factor);
    exponent = new_exponent;
  }
  level_indices_[-1] = index;
  std::reverse(level_scale_factors_.begin(), level_scale_factors_.end());
}

}  // namespace korvan::fhe
