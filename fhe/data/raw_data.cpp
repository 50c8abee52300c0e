/*
 * Builds container headers and units, and derives a unit's coefficient count from its log. Units
 * only hold polynomial pointers. Freeing deletes those pointers and empties the lists, unit by
 * unit for a whole set.
 */
#include "fhe/data/raw_data.h"

#include <stdexcept>
#include <utility>

#include "fhe/data/container_format.h"

namespace korvan::fhe {

RawDataHeader make_raw_data_header(std::uint8_t format, DataType type, SchemePreset scheme_preset,
                                   std::uint8_t log_slot_count, std::uint8_t log_coefficient_count,
                                   std::uint8_t special_prime_count) {
  RawDataHeader header;
  // The version comes from raw_data_version, not from the member's default.
  header.version = raw_data_version;
  header.format = format;
  header.type = type;
  header.scheme_preset = scheme_preset;
  header.log_slot_count = log_slot_count;
  header.log_coefficient_count = log_coefficient_count;
  header.special_prime_count = special_prime_count;
  // A header made for one object lists just that object's type as its single unit.
  header.unit_types = {type};
  return header;
}

std::int32_t coefficient_count_of(std::uint8_t log_coefficient_count) {
  // The bound also keeps the shift below: a shift of 31 or more would overflow int32_t. Example:
  // log 12 gives 4096.
  if (log_coefficient_count > raw_data_max_log_coefficient_count) {
    throw std::runtime_error("Not supported coefficient count");
  }
  return std::int32_t{1} << log_coefficient_count;
}

RawData::RawData(const RawDataHeader& header, DataFlags flags, std::uint16_t backend_index, std::uint8_t level,
                 std::uint8_t limb_count, std::vector<PolynomialBase<long>*> polynomials,
                 std::vector<std::int32_t>&& extras)
    : header(header),
      flags(flags),
      backend_index(backend_index),
      level(level),
      limb_count(limb_count),
      coefficient_count(coefficient_count_of(header.log_coefficient_count)),
      polynomials(std::move(polynomials)),
      extras(std::move(extras)) {}

void RawData::free_polynomials() {
  for (PolynomialBase<long>* polynomial : polynomials) delete polynomial;
  // Emptying the list makes a second call, such as the one from a set guard, delete nothing twice.
  polynomials.clear();
}

void RawDataSet::free_polynomials() {
  // Only the units hold polynomials; the set's own header has none.
  for (RawData& unit : units) unit.free_polynomials();
}

}  // namespace korvan::fhe
