/*
 * Maps one-byte preset codes to fixed rows of scheme settings and reads them back field by field.
 * scheme_preset_values does the only lookup, and each accessor reads one field of the row it
 * returns, so an unknown code yields 0 or false throughout.
 */
#include "fhe/ckks/scheme_preset.h"

namespace korvan::fhe {

// Columns: log_scale, small and base prime bits, bootstrap, one_more_level,
// power_of_two_modulus, multiparty, tiny_ring.
const std::map<SchemePreset, SchemePresetValues> scheme_preset_table = {
    {SchemePreset{1}, {40, 40, 60, false, false, false, false, false}},
    {SchemePreset{3}, {54, 54, 60, true, false, false, false, false}},
    {SchemePreset{6}, {40, 40, 60, false, true, false, false, false}},
    {SchemePreset{7}, {54, 54, 60, true, true, false, false, false}},
    {SchemePreset{8}, {100, 50, 60, false, false, false, true, false}},
    {SchemePreset{9}, {40, 60, 60, false, true, true, false, false}},
    {SchemePreset{10}, {40, 40, 60, false, true, false, false, true}},
    {SchemePreset{11}, {54, 54, 60, true, true, false, false, true}},
    {SchemePreset{12}, {100, 50, 60, false, false, false, true, true}},
    {SchemePreset{13}, {40, 40, 60, false, false, false, false, false}},
    {SchemePreset{14}, {40, 40, 60, false, false, false, false, true}},
};

const SchemePresetValues& scheme_preset_values(SchemePreset preset) {
  // Unknown codes get a shared zero row instead of a new table entry: the
  // table stays read-only and safe to read from any thread.
  static const SchemePresetValues kZeroRow{};
  // Example: SchemePreset::kMultiparty (code 8) finds the row with scale 2^100, 50-bit level
  // primes and multiparty set.
  const auto it = scheme_preset_table.find(preset);
  // A miss, such as code 2, returns kZeroRow, so every accessor answers 0 or false for it.
  return it == scheme_preset_table.end() ? kZeroRow : it->second;
}

// Code 8 gives 100 here and code 9 gives 40.
int scheme_preset_log_scale(SchemePreset preset) { return scheme_preset_values(preset).log_scale; }

int scheme_preset_small_prime_bit_length(SchemePreset preset) {
  return scheme_preset_values(preset).small_prime_bit_length;
}

int scheme_preset_base_modulus_bit_length(SchemePreset preset) {
  return scheme_preset_values(preset).base_modulus_bit_length;
}

// Set for codes 3, 7 and 11.
bool scheme_preset_bootstrap(SchemePreset preset) { return scheme_preset_values(preset).bootstrap; }

// Set for codes 6, 7, 9, 10 and 11.
bool scheme_preset_one_more_level(SchemePreset preset) { return scheme_preset_values(preset).one_more_level; }

// Set only in the row of code 9.
bool scheme_preset_power_of_two_modulus(SchemePreset preset) {
  return scheme_preset_values(preset).power_of_two_modulus;
}

// Set for codes 8 and 12.
bool scheme_preset_multiparty(SchemePreset preset) { return scheme_preset_values(preset).multiparty; }

// Set for codes 10, 11, 12 and 14.
bool scheme_preset_tiny_ring(SchemePreset preset) { return scheme_preset_values(preset).tiny_ring; }

}  // namespace korvan::fhe
