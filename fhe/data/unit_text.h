#pragma once

#include <cstdint>
#include <vector>

#include "fhe/data/data.h"
#include "fhe/data/text_interface.h"

namespace korvan::fhe {

// What the three unit texts share: one text at one level, a Data with its
// CKKS scale. Reached through Data or TextInterface alike; both paths meet in
// the one DataInterface.
class UnitText : public Data, public TextInterface {
 public:
  ~UnitText() override = default;

  long double get_scale() const override { return scale; }
  long get_unit_count() const override { return 1; }

  // The Data figure plus the scale.
  std::uint64_t nbytes() const override;

 protected:
  UnitText(std::vector<Polynomial*>&& polynomials, DataType type, DataFlags flags, std::uint8_t scheme_preset,
           std::uint8_t log_slot_count, std::uint8_t log_coefficient_count, std::uint8_t special_prime_count,
           std::uint16_t backend_index, std::uint8_t level, std::uint8_t limb_count, int coefficient_count,
           long double scale);

  // The container of a plaintext or ciphertext unit also holds its scale text.
  std::uint64_t serialized_nbytes_with_scale() const;

  long double scale;
};

}  // namespace korvan::fhe
