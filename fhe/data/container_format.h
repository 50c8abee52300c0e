#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fhe/ckks/scheme_preset.h"
#include "fhe/data/data_flags.h"
#include "fhe/math/polynomial_base.h"

namespace korvan::fhe {

// Byte layout of the container every key and text is written in: a header,
// then one record per unit. Every field is little-endian, without gaps.
// Version 5 is written; 3, 4 and 5 are read.

inline constexpr std::uint16_t raw_data_version = 5;
inline constexpr std::uint8_t raw_data_format = 1;

// Fixed parts, in bytes.
inline constexpr std::size_t raw_data_header_size_v3 = 13;
inline constexpr std::size_t raw_data_header_size_v4 = 13;
inline constexpr std::size_t raw_data_header_size = 14;
inline constexpr std::size_t raw_data_header_int_size = 4;
inline constexpr std::size_t raw_data_unit_size_v3 = 17;
inline constexpr std::size_t raw_data_unit_size_v4 = 18;
inline constexpr std::size_t raw_data_unit_size = 19;
inline constexpr std::size_t raw_data_extra_size = 4;

// Limits of the fields. N is a signed 32-bit count, so log N stops at 30.
inline constexpr std::size_t raw_data_max_unit_count = 65535;
inline constexpr std::size_t raw_data_max_polynomial_count = 255;
inline constexpr std::size_t raw_data_max_limb_count = 255;
inline constexpr std::uint64_t raw_data_max_extra_count = 0xffffffffu;
inline constexpr std::uint64_t raw_data_max_header_int_count = 0xffffffffu;
inline constexpr int raw_data_max_log_coefficient_count = 30;

// A scale text needs its length and at least one character; "%.19La" never
// writes more than 63 characters.
inline constexpr std::size_t raw_data_min_scale_extra_count = 2;
inline constexpr std::size_t raw_data_max_scale_extra_count = 64;

// The unit checksum: a sum modulo 2^64 of P, every coefficient word (limbs
// 0..m-1 of every polynomial, N words each), E, every extra sign-extended, and
// the flags, back-end index, level and m. Version 4 takes the back-end index
// as its stored byte; version 3 has no level.
std::uint64_t raw_data_checksum(DataFlags flags, std::uint16_t backend_index, std::uint8_t level,
                                std::uint8_t limb_count, int coefficient_count,
                                const std::vector<PolynomialBase<long>*>& polynomials,
                                const std::vector<std::int32_t>& extras);
std::uint64_t raw_data_checksum_v4(DataFlags flags, std::uint8_t backend_index, std::uint8_t level,
                                   std::uint8_t limb_count, int coefficient_count,
                                   const std::vector<PolynomialBase<long>*>& polynomials,
                                   const std::vector<std::int32_t>& extras);
std::uint64_t raw_data_checksum_v3(DataFlags flags, std::uint8_t backend_index, std::uint8_t limb_count,
                                   int coefficient_count, const std::vector<PolynomialBase<long>*>& polynomials,
                                   const std::vector<std::int32_t>& extras);

// The level of a version-3 unit, which stores none: from its limb count, the
// container's special prime count and preset, and its flags. The multiparty
// preset spends two primes per level.
std::uint8_t raw_data_level_v3(std::uint8_t limb_count, DataFlags flags, std::uint8_t special_prime_count,
                               SchemePreset preset);

// Paths reach the system as C strings: a null byte inside would end the name
// early and name another file. Throws std::invalid_argument "The given file
// path contains a null byte.".
void check_file_path(const std::string& path);

// Appends the scale text of `scale` ("%.19La", classic locale) to `extras`:
// its length n, then each character as a signed byte widened to 32 bits.
void scale_to_extra_ints(long double scale, std::vector<std::int32_t>& extras);

// The scale a unit's extras carry. Throws std::runtime_error "Extra size
// mismatch" unless 2 <= E <= 64 and 1 <= n <= E - 1, and "Scale text mismatch"
// when the text is not a whole number text or gives a scale that is not finite
// and positive. Extras after the n-th character are ignored.
long double scale_from_extra_ints(const std::vector<std::int32_t>& extras);

}  // namespace korvan::fhe
