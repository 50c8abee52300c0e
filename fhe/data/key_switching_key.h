#pragma once

#include <cstdint>
#include <vector>

#include "fhe/data/data.h"

namespace korvan::fhe {

// Switches a ciphertext from one secret to another: two polynomials per
// key-switching partition, b_k at 2k and a_k at 2k+1.
class KeySwitchingKey : public Data {
 public:
  KeySwitchingKey(std::vector<Polynomial*>&& polynomials, DataFlags flags, std::uint8_t scheme_preset,
                  std::uint8_t log_slot_count, std::uint8_t log_coefficient_count, std::uint8_t special_prime_count,
                  std::uint16_t backend_index, std::uint8_t level, std::uint8_t limb_count, int coefficient_count);
};

}  // namespace korvan::fhe
