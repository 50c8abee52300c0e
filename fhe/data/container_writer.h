#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "fhe/data/raw_data.h"

namespace korvan::fhe {

// Who may read a written file. Secret material (secret keys, small bootstrap
// keys) is created for its owner alone.
enum class FileAccess { Shared, OwnerOnly };

// Writers of the container format, version 5. Before any byte is written the
// counts are checked against the format's limits and the units against their
// own words, and std::runtime_error is thrown instead of truncating:
// "Unit count too large" (more than 65535 units), "Header int count too large",
// "Polynomial count too large" (more than 255), "Extra count too large",
// "Not supported coefficient count" (log N above 30), "Coefficient count
// mismatch" (a unit whose N is not the container's), "Polynomial shape
// mismatch" (a polynomial that lacks the unit's limbs or N, or is null),
// "Unit count mismatch" (a header whose unit types do not match the units).

// The header, then the L unit types and the K integers.
void write_raw_data_header(const RawDataHeader& header, std::ostream& stream);
// One unit record with its checksum, the words limb by limb, then the extras.
void write_raw_data_unit(const RawData& unit, std::ostream& stream);

// The container into the caller's buffer, sized with the object's
// serialized_nbytes. A buffer of another size throws "Buffer size mismatch"
// (nothing is stored past its end).
void write_raw_data_to_memory(std::uint8_t* buffer, std::size_t size, const RawDataHeader& header,
                              const std::vector<RawData>& units);

// The container into the file `path` names, through symbolic links. A regular
// file (or a new one) is written as a new file in the same folder that then
// replaces it, with the earlier file's permission bits (at most owner access
// for OwnerOnly): a failed write leaves an earlier file as it was. A path that
// is no regular file (a pipe, a device) is written directly. Throws "File
// open failed" when the file cannot be created or opened (a missing folder,
// no permission, a loop of links) and "File write failed" when writing,
// flushing, closing or the replacement fails; a partial new file is removed.
// A path with a null byte is refused first (check_file_path).
void write_raw_data_to_file(const std::string& path, const RawDataHeader& header, const std::vector<RawData>& units,
                            FileAccess access = FileAccess::Shared);

}  // namespace korvan::fhe
