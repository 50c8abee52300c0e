#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fhe/data/unit_text.h"

namespace korvan::fhe {

// One encoded vector block at one level: one polynomial.
class UnitPlaintext : public UnitText {
 public:
  UnitPlaintext(std::vector<Polynomial*>&& polynomials, DataFlags flags, std::uint8_t scheme_preset,
                std::uint8_t log_slot_count, std::uint8_t log_coefficient_count, std::uint8_t special_prime_count,
                std::uint16_t backend_index, std::uint8_t level, std::uint8_t limb_count, int coefficient_count,
                long double scale);

  // "unit plaintext"
  std::string get_type_name() const override;
  // The Data figure plus the scale text: 4 * (1 + its length).
  std::uint64_t serialized_nbytes() const override;
};

}  // namespace korvan::fhe
