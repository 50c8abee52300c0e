#pragma once

#include <cstdint>
#include <map>

namespace korvan::fhe {

// One-byte code of a row of scheme_preset_table. Only the codes the engine
// constructors reach are named; the others are written SchemePreset{code}.
enum class SchemePreset : std::uint8_t {
  kPlain = 6,              // scale 2^40, 40-bit level primes, one more level
  kBootstrap = 7,          // scale 2^54, 54-bit level primes, ring 2^16
  kMultiparty = 8,         // scale 2^100, two 50-bit primes per level
  kPowerOfTwoModulus = 9,  // 60-bit primes and a power-of-two factor per level
};

struct SchemePresetValues {
  int log_scale = 0;                // default scale 2^log_scale
  int small_prime_bit_length = 0;   // bits of the primes that make up the levels
  int base_modulus_bit_length = 0;  // read only by the power-of-two-modulus level count
  bool bootstrap = false;
  bool one_more_level = false;  // an extra top level made of a second 60-bit prime
  bool power_of_two_modulus = false;
  bool multiparty = false;  // every level is two primes
  bool tiny_ring = false;   // log ring degree 3 or 4
};

// Built during static initialisation and never written afterwards, so any
// thread may read it.
extern const std::map<SchemePreset, SchemePresetValues> scheme_preset_table;

// The row of a code; a code outside the table reads as the all-zero row.
const SchemePresetValues& scheme_preset_values(SchemePreset preset);

int scheme_preset_log_scale(SchemePreset preset);
int scheme_preset_small_prime_bit_length(SchemePreset preset);
int scheme_preset_base_modulus_bit_length(SchemePreset preset);
bool scheme_preset_bootstrap(SchemePreset preset);
bool scheme_preset_one_more_level(SchemePreset preset);
bool scheme_preset_power_of_two_modulus(SchemePreset preset);
bool scheme_preset_multiparty(SchemePreset preset);
bool scheme_preset_tiny_ring(SchemePreset preset);

}  // namespace korvan::fhe
