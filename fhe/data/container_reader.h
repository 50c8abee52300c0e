#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>

#include "fhe/data/data_type.h"
#include "fhe/data/raw_data.h"

namespace korvan::fhe {

// Readers of the container format. Container bytes come from outside: every
// reader either returns whole, consistent records or throws std::runtime_error
// with a fixed text and leaves nothing allocated. `total` is the size of the
// input; every size check compares the stream position plus a byte count with
// it, in 64-bit arithmetic, before anything is allocated or read.
//
// Messages: "File size mismatch" (the input ends early, or a read comes up
// short), "Not supported data version", "Not supported coefficient count"
// (log N above 30), "Data type mismatch", "Limb count mismatch" (a unit with
// polynomials but no limbs), "Checksum mismatch", "Buffer size mismatch"
// (bytes left after the last unit of a byte string).

// Reads the version and the rest of the header; versions 3 and 4 give the log
// slot count log N - 1 and keep the version read.
RawDataHeader read_raw_data_header(std::istream& stream, std::uint64_t total);
// The rest of a header after its version.
RawDataHeader read_raw_data_header_v5(std::istream& stream, std::uint64_t total);
RawDataHeader read_raw_data_header_v4(std::istream& stream, std::uint64_t total);
RawDataHeader read_raw_data_header_v3(std::istream& stream, std::uint64_t total, std::uint16_t version = 3);

// One unit record of each version; N = 2^(unit_header.log_coefficient_count).
// The result's header is a copy of unit_header; its polynomials are new host
// Polynomials owned by the caller.
RawData read_raw_data_unit_v5(std::istream& stream, const RawDataHeader& unit_header, std::uint64_t total);
RawData read_raw_data_unit_v4(std::istream& stream, const RawDataHeader& unit_header, std::uint64_t total);
RawData read_raw_data_unit_v3(std::istream& stream, const RawDataHeader& unit_header, std::uint64_t total);

// A whole container of the expected class. The caller owns the polynomials of
// the returned units.
RawDataSet read_raw_data_from_memory(const std::uint8_t* bytes, std::size_t size, DataType expected);
// As above from a file. A path whose size cannot be taken (missing, a folder,
// not a regular file) throws std::filesystem::filesystem_error; a file that
// cannot be opened throws "File open failed"; trailing bytes give "File size
// mismatch". A path with a null byte is refused first (check_file_path).
RawDataSet read_raw_data_from_file(const std::string& path, DataType expected);

}  // namespace korvan::fhe
