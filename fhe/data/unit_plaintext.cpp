/*
 * Gives UnitPlaintext its type name, and a serialized size that counts only the first polynomial.
 */
#include "fhe/data/unit_plaintext.h"

#include <utility>

namespace korvan::fhe {

UnitPlaintext::UnitPlaintext(std::vector<Polynomial*>&& polynomials, DataFlags flags, std::uint8_t scheme_preset,
                             std::uint8_t log_slot_count, std::uint8_t log_coefficient_count,
                             std::uint8_t special_prime_count, std::uint16_t backend_index, std::uint8_t level,
                             std::uint8_t limb_count, int coefficient_count, long double scale)
    : UnitText(std::move(polynomials), DataType::UnitPlaintext, flags, scheme_preset, log_slot_count,
               log_coefficient_count, special_prime_count, backend_index, level, limb_count, coefficient_count, scale) {
}

std::string UnitPlaintext::get_type_name() const { return "unit plaintext"; }

// The container holds the first polynomial only, so that is all that is counted.
std::uint64_t UnitPlaintext::serialized_nbytes() const {
  // The guard keeps a unit with no polynomials from wrapping the unsigned count to a huge value.
  const std::uint64_t extra_polynomials = get_polynomial_count() > 1 ? get_polynomial_count() - 1 : 0;
  // Each coefficient takes 8 bytes per limb. Example: 3 polynomials, 2 limbs and 4096 coefficients
  // leave out 8 * 2 * 2 * 4096 = 131072 bytes.
  const std::uint64_t unwritten = 8 * extra_polynomials * get_limb_count() *
                                  static_cast<std::uint32_t>(get_coefficient_count());
  return serialized_nbytes_with_scale() - unwritten;
}

}  // namespace korvan::fhe
