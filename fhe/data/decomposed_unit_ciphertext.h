#pragma once

#include <cstdint>
#include <vector>

#include "fhe/data/data.h"

namespace korvan::fhe {

// A unit ciphertext's polynomial decomposed for key switching: one
// polynomial per partition; never serialised.
class DecomposedUnitCiphertext : public Data {
 public:
  DecomposedUnitCiphertext(std::vector<Polynomial*>&& polynomials, DataFlags flags, std::uint8_t scheme_preset,
                           std::uint8_t log_slot_count, std::uint8_t log_coefficient_count,
                           std::uint8_t special_prime_count, std::uint16_t backend_index, std::uint8_t level,
                           std::uint8_t limb_count, int coefficient_count);
};

}  // namespace korvan::fhe
