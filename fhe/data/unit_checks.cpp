/*
 * Holds the fixed-text checks that readers run on raw units before building objects. Each check
 * throws through fail on the first mismatch it finds.
 */
#include "fhe/data/unit_checks.h"

#include <stdexcept>

namespace korvan::fhe {

namespace {

// Every check throws through here, so all of them raise std::runtime_error with a fixed message.
[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

// Any class not listed in the switch falls to the default case and must have exactly one
// polynomial.
bool polynomial_count_fits(std::size_t count, DataType unit_class) {
  switch (unit_class) {
    case DataType::PublicKey:
      return count == 2;
    case DataType::UnitCiphertext:
      return count == 2 || count == 3;
    case DataType::KeySwitchingKey:
    case DataType::RelinearizationKey:
    case DataType::ConjugationKey:
    case DataType::FixedRotationKey:
      // Two polynomials per key-switching partition.
      return count >= 2 && count % 2 == 0;
    default:
      return count == 1;
  }
}

}  // namespace

void check_unit_shape(const RawData& unit, DataType unit_class) {
  if (unit.limb_count == 0) fail("Limb count mismatch");
  if (!polynomial_count_fits(unit.polynomials.size(), unit_class)) fail("Polynomial count mismatch");
  // A fixed rotation unit keeps its delta in extras, so an empty extras vector is refused.
  if (unit_class == DataType::FixedRotationKey && unit.extras.empty()) fail("Extra size mismatch");
}

void check_unit_count(const std::vector<RawData>& units, std::size_t needed) {
  if (units.size() < needed) fail("Unit count mismatch");
}

void check_units_alike(const std::vector<RawData>& units) {
  for (const RawData& unit : units) {
    // Every unit is compared with units[0], including units[0] itself. An empty vector runs no
    // iteration and passes.
    if (unit.polynomials.size() != units[0].polynomials.size() || unit.limb_count != units[0].limb_count) {
      fail("Unit shape mismatch");
    }
  }
}

void check_text_units_alike(const std::vector<RawData>& units) {
  // Polynomial and limb counts are checked first, then flags, back-end index and level.
  check_units_alike(units);
  for (const RawData& unit : units) {
    if (unit.flags != units[0].flags || unit.backend_index != units[0].backend_index ||
        unit.level != units[0].level) {
      fail("Unit shape mismatch");
    }
  }
}

}  // namespace korvan::fhe
