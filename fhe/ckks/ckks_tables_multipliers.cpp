// The Multiplier factories of the tables: one constant per prime of a level.

#include <cmath>
#include <stdexcept>

#include "fhe/ckks/ckks_tables.h"
#include "fhe/ckks/table_words.h"
#include "fhe/math/big_integer.h"
#include "fhe/math/rns_conversion.h"

namespace korvan::fhe {

namespace {

// A scalar whose scaled value is not a finite double has no residues. (The
// engine's checks also refuse one beyond half the modulus, with their label.)
void check_scaled_scalar(double scaled) {
  if (!std::isfinite(scaled)) throw std::invalid_argument("The given double scalar is not finite or too large.");
}

std::unique_ptr<Multiplier> multiplier_of(const std::vector<std::uint64_t>& words) {
  return std::make_unique<Multiplier>(std::vector<long>(words.begin(), words.end()));
}

// B * R mod q for each of the `count` primes from q; B mod q for the power-
// of-two factor, which has no Montgomery form.
std::unique_ptr<Multiplier> residues_of(const BigInteger& b, const std::uint64_t* q, int count) {
  const BigInteger montgomery = BigInteger::mul_word(b, kMontgomeryRadix);
  std::vector<long> values;
  values.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i)
    values.push_back(static_cast<long>(BigInteger::mod_word(is_even_modulus(q[i]) ? b : montgomery, q[i])));
  return std::make_unique<Multiplier>(std::move(values));
}

}  // namespace

std::unique_ptr<Multiplier> CKKSTables::make_integer_multiplier(std::uint64_t value, int index) const {
  const int count = parameters.get_prime_count(index, false);
  const std::uint64_t* q = index_primes(index);
  std::vector<std::uint64_t> words(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) words[static_cast<std::size_t>(i)] = multiplier_word(value, q[i]);
  return multiplier_of(words);
}

double CKKSTables::get_log2_half_modulus(int index) const {
  const int count = parameters.get_prime_count(index, false);
  const std::uint64_t* q = index_primes(index);
  double bits = -1;
  for (int i = 0; i < count; ++i) bits += std::log2(static_cast<double>(q[i]));
  return bits;
}

double CKKSTables::get_double_scalar_multiplier_scale(int level) const {
  return default_scale * std::sqrt(level_scales.at(static_cast<std::size_t>(level - 1)));
}

double CKKSTables::get_double_scalar_addend_scale(int level) const {
  const int index = parameters.level_to_index(level);
  // The extra top level's scale is default_scale * q_0, not default_scale^2.
  const double factor = index == 0 && one_more_level ? static_cast<double>(index_primes(index)[0]) / default_scale
                                                     : level_scales.at(static_cast<std::size_t>(level));
  return default_scale * factor * default_scale;
}

std::unique_ptr<Multiplier> CKKSTables::make_double_scalar_multiplier(int level, double x) const {
  const int index = parameters.level_to_index(level);
  const int count = parameters.get_prime_count(index, false);
  const double factor = level_scales.at(static_cast<std::size_t>(level - 1));
  // The value sqrt_constant_to_rns converts, written the same way.
  check_scaled_scalar(x * default_scale * std::sqrt(factor) + 0.5);
  std::vector<std::uint64_t> words(static_cast<std::size_t>(count));
  const std::uint64_t* q = index_primes(index);
  sqrt_constant_to_rns(words.data(), montgomery_radix, q, count, x, default_scale, factor);
  // The power-of-two factor takes the plain residue.
  if (count > 0 && is_even_modulus(q[0])) sqrt_constant_to_rns(words.data(), 1, q, 1, x, default_scale, factor);
  return multiplier_of(words);
}

std::unique_ptr<Multiplier> CKKSTables::make_double_scalar_addend(int level, double x) const {
  const int index = parameters.level_to_index(level);
  const int count = parameters.get_prime_count(index, false);
  const std::uint64_t* q = index_primes(index);
  // The extra top level's scale is default_scale * q_0, not default_scale^2.
  const double factor = index == 0 && one_more_level ? static_cast<double>(q[0]) / default_scale
                                                     : level_scales.at(static_cast<std::size_t>(level));
  // The value constant_to_rns converts, written the same way.
  check_scaled_scalar((x * default_scale * factor + 0.5) * default_scale);
  std::vector<std::uint64_t> words(static_cast<std::size_t>(count));
  constant_to_rns(words.data(), q, count, x, default_scale, factor);
  return multiplier_of(words);
}

// Level-down multipliers cover the primes of their starting index, which in
// the chain layout are top_prime_count - index; counting them through the
// parameters keeps the power-of-two-modulus lists in bounds too.

std::unique_ptr<Multiplier> CKKSTables::make_rescaled_level_down_multiplier(int level, int target) const {
  const int index = parameters.level_to_index(target);
  const double a = level_scales.at(static_cast<std::size_t>(level - 1));
  const double b = level_scales.at(static_cast<std::size_t>(target));
  const double c = std::round(b / std::sqrt(a) * default_scale);
  return residues_of(BigInteger::from_double(c), index_primes(index),
                     parameters.get_prime_count(index, false));
}

std::unique_ptr<Multiplier> CKKSTables::make_level_down_multiplier(int level, int target) const {
  const int index = parameters.level_to_index(level);
  const std::uint64_t* q = index_primes(index);
  double a = level_scales.at(static_cast<std::size_t>(target)) / level_scales.at(static_cast<std::size_t>(level));
  a *= index == 0 && one_more_level ? default_scale : static_cast<double>(q[0]);
  if (multiparty) a *= static_cast<double>(q[1]);
  const double c = std::round(a);
  return residues_of(BigInteger::from_double(c), q,
                     parameters.get_prime_count(index, false));
}

}  // namespace korvan::fhe
