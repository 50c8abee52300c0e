/*
 * Builds the Data base of every unit text and stores the scale beside it. It also adds the scale's
 * cost to the two size figures: a fixed amount in memory, and in the container an amount that
 * depends on the scale's text form.
 */
#include "fhe/data/unit_text.h"

#include <utility>

#include "fhe/data/scale_text.h"

namespace korvan::fhe {

namespace {

// Memory counted for the scale field on top of the Data figure.
constexpr std::uint64_t kScaleBytes = 16;
// Bytes per int written into the extras.
constexpr std::uint64_t kExtraBytes = 4;

}  // namespace

UnitText::UnitText(std::vector<Polynomial*>&& polynomials, DataType type, DataFlags flags, std::uint8_t scheme_preset,
                   std::uint8_t log_slot_count, std::uint8_t log_coefficient_count, std::uint8_t special_prime_count,
                   std::uint16_t backend_index, std::uint8_t level, std::uint8_t limb_count, int coefficient_count,
                   long double scale)
    : Data(std::move(polynomials), type, flags, scheme_preset, log_slot_count, log_coefficient_count,
           special_prime_count, backend_index, level, limb_count, coefficient_count),
      scale(scale) {}

std::uint64_t UnitText::nbytes() const { return Data::nbytes() + kScaleBytes; }

// Example: a scale of 2^40 has the 27-character text "0x8.0000000000000000000p+37". That adds 4 *
// (1 + 27) = 112 bytes to the Data figure.
std::uint64_t UnitText::serialized_nbytes_with_scale() const {
  // Extras: the text length, then one int per character.
  return Data::serialized_nbytes() + kExtraBytes * (1 + scale_to_text(scale).size());
}

}  // namespace korvan::fhe
