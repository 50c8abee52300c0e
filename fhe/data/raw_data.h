#pragma once

#include <cstdint>
#include <vector>

#include "fhe/ckks/scheme_preset.h"
#include "fhe/data/data_flags.h"
#include "fhe/data/data_type.h"
#include "fhe/math/polynomial_base.h"

namespace korvan::fhe {

// The header of a container, or the own header a unit gets from its container.
struct RawDataHeader {
  std::uint16_t version = 5;
  std::uint8_t format = 1;  // stored, never examined
  DataType type{};
  SchemePreset scheme_preset{};
  std::uint8_t log_slot_count = 0;
  std::uint8_t log_coefficient_count = 0;
  std::uint8_t special_prime_count = 0;
  std::vector<DataType> unit_types;
  std::vector<std::int32_t> ints;
};

// Version 5, the six given bytes, unit_types = {type}, no integers.
RawDataHeader make_raw_data_header(std::uint8_t format, DataType type, SchemePreset scheme_preset,
                                   std::uint8_t log_slot_count, std::uint8_t log_coefficient_count,
                                   std::uint8_t special_prime_count);

// One unit in memory. It never owns its polynomials: a writer borrows an
// object's, a reader hands the ones it made to the object built from them (or
// frees them with free_polynomials). A copy shares the pointers.
struct RawData {
  RawData() = default;
  // Copies the header and the pointers, takes `extras` over (left empty) and
  // sets coefficient_count = 2^(header.log_coefficient_count). Throws
  // std::runtime_error "Not supported coefficient count" above 2^30.
  RawData(const RawDataHeader& header, DataFlags flags, std::uint16_t backend_index, std::uint8_t level,
          std::uint8_t limb_count, std::vector<PolynomialBase<long>*> polynomials, std::vector<std::int32_t>&& extras);

  // Deletes every polynomial that is not null and empties the list.
  void free_polynomials();

  RawDataHeader header;
  DataFlags flags{};
  std::uint16_t backend_index = 0;
  std::uint8_t level = 0;
  std::uint8_t limb_count = 0;
  std::int32_t coefficient_count = 1;
  std::vector<PolynomialBase<long>*> polynomials;
  std::vector<std::int32_t> extras;
};

// What reading a container gives: its header, with the version as read, and
// its units in container order.
struct RawDataSet {
  // Frees the polynomials of every unit.
  void free_polynomials();

  RawDataHeader header;
  std::vector<RawData> units;
};

// N of a log N, or std::runtime_error "Not supported coefficient count" when
// log N exceeds 30.
std::int32_t coefficient_count_of(std::uint8_t log_coefficient_count);

}  // namespace korvan::fhe
