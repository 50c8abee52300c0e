#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fhe/data/unit_text.h"

namespace korvan::fhe {

// One party's share of a joint decryption: one polynomial, scale 1.0. Its
// container carries no scale.
class UnitDecryptedShare : public UnitText {
 public:
  UnitDecryptedShare(std::vector<Polynomial*>&& polynomials, DataFlags flags, std::uint8_t scheme_preset,
                     std::uint8_t log_slot_count, std::uint8_t log_coefficient_count, std::uint8_t special_prime_count,
                     std::uint16_t backend_index, std::uint8_t level, std::uint8_t limb_count, int coefficient_count,
                     long double scale = 1.0L);

  // "decrypted share"
  std::string get_type_name() const override;
};

}  // namespace korvan::fhe
