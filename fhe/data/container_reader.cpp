/*
 * Turns container bytes from a file or a memory buffer into a RawDataSet of host polynomials,
 * checking each size against the input length before it allocates or reads. read_raw_data_header
 * reads the two-byte version and dispatches to read_header_rest, which decodes the fixed fields,
 * the unit type list and the header ints. read_container then reads one unit per listed type with
 * the reader of the header's version. read_unit bounds a record, reads its words and extras into
 * owned polynomials, recomputes the checksum and only then hands them over. UnitsGuard frees the
 * units already read if anything later throws.
 */
#include "fhe/data/container_reader.h"

#include <bit>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <utility>

#include "fhe/data/container_format.h"
#include "fhe/data/memory_stream.h"
#include "fhe/math/polynomial.h"

namespace korvan::fhe {

// Words and extras move between limbs and the stream as host words.
static_assert(std::endian::native == std::endian::little, "the container format is little-endian");

namespace {

// [[noreturn]] lets a non-void function end in a call to it, as read_raw_data_header does.
[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

std::uint64_t position(std::istream& stream) {
  const std::istream::pos_type at = stream.tellg();
  // tellg gives -1 once the stream has failed; this is reported as a size failure rather than cast
  // to a huge position.
  if (at == std::istream::pos_type(std::streamoff(-1))) fail("File size mismatch");
  return static_cast<std::uint64_t>(std::streamoff(at));
}

// Fails unless `bytes` more bytes lie between the position and the end.
void require_remaining(std::istream& stream, std::uint64_t total, std::uint64_t bytes) {
  const std::uint64_t at = position(stream);
  // Checks at <= total first, so total - at cannot wrap: at 10 of a total of 12, asking for 3 more
  // bytes fails.
  if (at > total || bytes > total - at) fail("File size mismatch");
}

// A short read (a file that shrank, an I/O error) fails here instead of
// leaving words unset.
void read_bytes(std::istream& stream, void* out, std::uint64_t bytes) {
  // Empty lists (no units, ints or extras) skip the stream, so an empty vector's data pointer is
  // never passed to read.
  if (bytes == 0) return;
  stream.read(static_cast<char*>(out), static_cast<std::streamsize>(bytes));
  if (!stream || static_cast<std::uint64_t>(stream.gcount()) != bytes) fail("File size mismatch");
}

template <class T>
T load(const unsigned char* bytes) {
  T value = 0;
  // Builds the value one byte at a time, so neither alignment nor host order matters: bytes 0x34
  // 0x12 give 0x1234.
  for (std::size_t i = 0; i < sizeof(T); ++i) value = static_cast<T>(value | (static_cast<T>(bytes[i]) << (8 * i)));
  return value;
}

RawDataHeader read_header_rest(std::istream& stream, std::uint64_t total, std::uint16_t version) {
  // Only version 5 stores the log slot count, so it has 12 fixed bytes after the version where
  // versions 3 and 4 have 11.
  const bool has_slot_count = version == 5;
  const std::size_t fixed = (has_slot_count ? raw_data_header_size : raw_data_header_size_v3) - 2;
  require_remaining(stream, total, fixed);
  unsigned char bytes[raw_data_header_size - 2];
  read_bytes(stream, bytes, fixed);

  RawDataHeader header;
  header.version = version;
  std::size_t at = 0;
  header.format = bytes[at++];
  header.type = static_cast<DataType>(bytes[at++]);
  header.scheme_preset = static_cast<SchemePreset>(bytes[at++]);
  const std::uint8_t log_slot_count = has_slot_count ? bytes[at++] : 0;
  header.log_coefficient_count = bytes[at++];
  // Versions 3 and 4 derive the slot count: log N = 16 gives 15.
  header.log_slot_count = has_slot_count ? log_slot_count : static_cast<std::uint8_t>(header.log_coefficient_count - 1);
  header.special_prime_count = bytes[at++];
  // The two counts are the last six fixed bytes, at offset 6 for version 5 and 5 otherwise.
  const std::uint16_t unit_count = load<std::uint16_t>(bytes + at);
  const std::uint32_t int_count = load<std::uint32_t>(bytes + at + 2);

  // Bounded before any unit computes N from it.
  if (header.log_coefficient_count > raw_data_max_log_coefficient_count) fail("Not supported coefficient count");
  // One check covers both lists, one byte per unit type and four per int: 3 units and 2 ints need
  // 11 bytes.
  require_remaining(stream, total, std::uint64_t{unit_count} + raw_data_header_int_size * std::uint64_t{int_count});

  std::vector<unsigned char> types(unit_count);
  read_bytes(stream, types.data(), unit_count);
  header.unit_types.reserve(unit_count);
  for (unsigned char type : types) header.unit_types.push_back(static_cast<DataType>(type));
  header.ints.resize(int_count);
  read_bytes(stream, header.ints.data(), raw_data_header_int_size * std::uint64_t{int_count});
  return header;
}

// The fixed part of a unit record, as every version stores it.
struct UnitFields {
  std::uint16_t flags = 0;
  std::uint16_t backend_index = 0;
  std::uint8_t level = 0;
  std::uint8_t limb_count = 0;
  std::uint8_t polynomial_count = 0;
  std::uint32_t extra_count = 0;
  std::uint64_t checksum = 0;
};

UnitFields decode_fields(const unsigned char* bytes, int version) {
  UnitFields fields;
  fields.flags = load<std::uint16_t>(bytes);
  std::size_t at = 2;
  if (version == 5) {
    fields.backend_index = load<std::uint16_t>(bytes + at);
    at += 2;
  } else {
    fields.backend_index = bytes[at++];
  }
  if (version != 3) fields.level = bytes[at++];
  fields.limb_count = bytes[at++];
  fields.polynomial_count = bytes[at++];
  fields.extra_count = load<std::uint32_t>(bytes + at);
  fields.checksum = load<std::uint64_t>(bytes + at + 4);
  return fields;
}

std::size_t unit_size(int version) {
  if (version == 3) return raw_data_unit_size_v3;
  if (version == 4) return raw_data_unit_size_v4;
  return raw_data_unit_size;
}

RawData read_unit(std::istream& stream, const RawDataHeader& unit_header, std::uint64_t total, int version) {
  // log N was already bounded to 30 by the header reader.
  const std::int32_t n = coefficient_count_of(unit_header.log_coefficient_count);
  const std::size_t fixed = unit_size(version);
  require_remaining(stream, total, fixed);
  // Sized for the 19-byte version-5 record; versions 3 and 4 fill only the first 17 or 18 bytes.
  unsigned char bytes[raw_data_unit_size];
  read_bytes(stream, bytes, fixed);
  UnitFields fields = decode_fields(bytes, version);
  const DataFlags flags = static_cast<DataFlags>(fields.flags);

  // Computed in 64 bits: N = 2^16 with 3 limbs and 2 polynomials gives 524288 * 6 = 3145728 bytes,
  // and even 2^33 * 255 * 255 fits.
  const std::uint64_t limb_bytes = 8 * static_cast<std::uint64_t>(n);
  const std::uint64_t word_bytes = limb_bytes * fields.limb_count * fields.polynomial_count;
  // Checked before any Polynomial is built, so a short input fails without allocating the size it
  // declares.
  require_remaining(stream, total, raw_data_extra_size * std::uint64_t{fields.extra_count} + word_bytes);
  // Polynomials without limbs cost memory but no input; no class has them.
  if (fields.polynomial_count > 0 && fields.limb_count == 0) fail("Limb count mismatch");

  // The unique_ptrs free each polynomial built so far if a later read or the checksum fails.
  std::vector<std::unique_ptr<Polynomial>> polynomials;
  polynomials.reserve(fields.polynomial_count);
  for (int p = 0; p < fields.polynomial_count; ++p) {
    polynomials.push_back(std::make_unique<Polynomial>(fields.limb_count, fields.flags, fields.backend_index, n));
    for (int l = 0; l < fields.limb_count; ++l) read_bytes(stream, polynomials.back()->get_limb(l), limb_bytes);
  }
  std::vector<std::int32_t> extras(fields.extra_count);
  read_bytes(stream, extras.data(), raw_data_extra_size * std::uint64_t{fields.extra_count});

  // Non-owning views for the checksum; ownership stays with the unique_ptrs until the checksum
  // matches.
  std::vector<PolynomialBase<long>*> borrowed;
  borrowed.reserve(polynomials.size());
  for (const auto& polynomial : polynomials) borrowed.push_back(polynomial.get());
  std::uint64_t checksum;
  if (version == 5) {
    checksum = raw_data_checksum(flags, fields.backend_index, fields.level, fields.limb_count, n, borrowed, extras);
  } else if (version == 4) {
    // decode_fields took this index from one byte, so narrowing it back loses nothing.
    checksum = raw_data_checksum_v4(flags, static_cast<std::uint8_t>(fields.backend_index), fields.level,
                                    fields.limb_count, n, borrowed, extras);
  } else {
    checksum = raw_data_checksum_v3(flags, static_cast<std::uint8_t>(fields.backend_index), fields.limb_count, n,
                                    borrowed, extras);
    // The level is derived only after the checksum, which in version 3 does not cover it.
    fields.level = raw_data_level_v3(fields.limb_count, flags, unit_header.special_prime_count,
                                     unit_header.scheme_preset);
  }
  if (checksum != fields.checksum) fail("Checksum mismatch");

  RawData unit(unit_header, flags, fields.backend_index, fields.level, fields.limb_count, {}, std::move(extras));
  unit.polynomials.reserve(polynomials.size());
  // The reserve above keeps these push_backs from reallocating, so each released pointer is
  // stored.
  for (auto& polynomial : polynomials) unit.polynomials.push_back(polynomial.release());
  return unit;
}

// Frees the polynomials of every unit read so far unless the read completes.
class UnitsGuard {
 public:
  explicit UnitsGuard(RawDataSet& set) : set(set) {}
  ~UnitsGuard() {
    // Runs during unwinding from any throw in the unit loop or in the trailing-byte check.
    if (!done) set.free_polynomials();
  }
  UnitsGuard(const UnitsGuard&) = delete;
  UnitsGuard& operator=(const UnitsGuard&) = delete;
  void dismiss() { done = true; }

 private:
  RawDataSet& set;
  bool done = false;
};

RawDataSet read_container(std::istream& stream, std::uint64_t total, DataType expected, const char* trailing) {
  RawDataSet set;
  set.header = read_raw_data_header(stream, total);
  if (set.header.type != expected) fail("Data type mismatch");

  UnitsGuard guard(set);
  const RawDataHeader& header = set.header;
  for (DataType type : header.unit_types) {
    // Each unit header copies the container's format, preset, log N, log slot count and special
    // prime count, with the unit's own listed type.
    const RawDataHeader unit_header =
        make_raw_data_header(header.format, type, header.scheme_preset, header.log_slot_count,
                             header.log_coefficient_count, header.special_prime_count);
    RawData unit;
    if (header.version == 5) {
      unit = read_raw_data_unit_v5(stream, unit_header, total);
    } else if (header.version == 4) {
      unit = read_raw_data_unit_v4(stream, unit_header, total);
    } else if (header.version == 3) {
      unit = read_raw_data_unit_v3(stream, unit_header, total);
    } else {
      fail("Not supported data version");  // the header reader admits 3 to 5 only
    }
    // A unit not yet in the set is beyond the guard, so a failing push_back frees its polynomials
    // here before rethrowing.
    try {
      set.units.push_back(std::move(unit));
    } catch (...) {
      unit.free_polynomials();
      throw;
    }
  }
  // The last unit must end exactly at the input size; leftover bytes fail with the text the caller
  // passed.
  if (position(stream) != total) fail(trailing);
  // From here the caller owns the polynomials.
  guard.dismiss();
  return set;
}

}  // namespace

RawDataHeader read_raw_data_header(std::istream& stream, std::uint64_t total) {
  // Every version starts with the two-byte version, so it is read alone to choose the layout.
  require_remaining(stream, total, 2);
  unsigned char bytes[2];
  read_bytes(stream, bytes, 2);
  const std::uint16_t version = load<std::uint16_t>(bytes);
  if (version == 5) return read_raw_data_header_v5(stream, total);
  if (version == 4) return read_raw_data_header_v4(stream, total);
  if (version == 3) return read_raw_data_header_v3(stream, total);
  fail("Not supported data version");
}

RawDataHeader read_raw_data_header_v5(std::istream& stream, std::uint64_t total) {
  return read_header_rest(stream, total, 5);
}

RawDataHeader read_raw_data_header_v4(std::istream& stream, std::uint64_t total) {
  return read_header_rest(stream, total, 4);
}

// The version given is stored in the header and picks the layout: 3 or 4 give the 11-byte layout
// without a slot count.
RawDataHeader read_raw_data_header_v3(std::istream& stream, std::uint64_t total, std::uint16_t version) {
  return read_header_rest(stream, total, version);
}

RawData read_raw_data_unit_v5(std::istream& stream, const RawDataHeader& unit_header, std::uint64_t total) {
  return read_unit(stream, unit_header, total, 5);
}

RawData read_raw_data_unit_v4(std::istream& stream, const RawDataHeader& unit_header, std::uint64_t total) {
  return read_unit(stream, unit_header, total, 4);
}

RawData read_raw_data_unit_v3(std::istream& stream, const RawDataHeader& unit_header, std::uint64_t total) {
  return read_unit(stream, unit_header, total, 3);
}

RawDataSet read_raw_data_from_memory(const std::uint8_t* bytes, std::size_t size, DataType expected) {
  MemoryIStream stream(reinterpret_cast<const char*>(bytes), size);
  // The buffer's size is the total every check is made against, and bytes left over give "Buffer
  // size mismatch".
  return read_container(stream, size, expected, "Buffer size mismatch");
}

RawDataSet read_raw_data_from_file(const std::string& path, DataType expected) {
  check_file_path(path);
  // Taken first: a missing path, a folder or a pipe fails here, before an
  // open that could block.
  const std::uintmax_t total = std::filesystem::file_size(path);
  std::ifstream stream(path, std::ios::in | std::ios::binary);
  if (!stream.is_open()) fail("File open failed");
  // The size taken above bounds every read, so a file that shrank fails inside with a short read.
  RawDataSet set = read_container(stream, total, expected, "File size mismatch");
  // A file that grew since its size was taken has bytes after the last unit.
  if (stream.peek() != std::ifstream::traits_type::eof()) {
    // Freed here because read_container has already dismissed its guard.
    set.free_polynomials();
    fail("File size mismatch");
  }
  return set;
}

}  // namespace korvan::fhe
