/*
 * Builds a key-switching key by forwarding every parameter to Data, with the type fixed to
 * KeySwitchingKey.
 */
#include "fhe/data/key_switching_key.h"

#include <utility>

namespace korvan::fhe {

// Callers pass no type; the polynomial vector is moved into Data, which leaves the caller's vector
// in a moved-from state.
KeySwitchingKey::KeySwitchingKey(std::vector<Polynomial*>&& polynomials, DataFlags flags, std::uint8_t scheme_preset,
                                 std::uint8_t log_slot_count, std::uint8_t log_coefficient_count,
                                 std::uint8_t special_prime_count, std::uint16_t backend_index, std::uint8_t level,
                                 std::uint8_t limb_count, int coefficient_count)
    : Data(std::move(polynomials), DataType::KeySwitchingKey, flags, scheme_preset, log_slot_count,
           log_coefficient_count, special_prime_count, backend_index, level, limb_count, coefficient_count) {}

}  // namespace korvan::fhe
