#pragma once

#include <cstdint>
#include <vector>

#include "fhe/data/data.h"

namespace korvan::fhe {

// The two polynomials of a key-switching result; never serialised.
class KeySwitcher : public Data {
 public:
  KeySwitcher(std::vector<Polynomial*>&& polynomials, DataFlags flags, std::uint8_t scheme_preset,
              std::uint8_t log_slot_count, std::uint8_t log_coefficient_count, std::uint8_t special_prime_count,
              std::uint16_t backend_index, std::uint8_t level, std::uint8_t limb_count, int coefficient_count);
};

}  // namespace korvan::fhe
