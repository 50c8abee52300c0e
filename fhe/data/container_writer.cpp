#include "fhe/data/container_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <streambuf>

#include "fhe/data/container_format.h"
#include "fhe/data/memory_stream.h"

namespace korvan::fhe {

// Words and extras move between limbs and the stream as host words.
static_assert(std::endian::native == std::endian::little, "the container format is little-endian");

namespace {

[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

template <class T>
void store(unsigned char* out, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

void check_header(const RawDataHeader& header) {
  if (header.unit_types.size() > raw_data_max_unit_count) fail("Unit count too large");
  if (header.ints.size() > raw_data_max_header_int_count) fail("Header int count too large");
  coefficient_count_of(header.log_coefficient_count);
}

// Everything write_raw_data_unit relies on, so that it never reads outside a
// polynomial and never cuts a count.
void check_unit(const RawData& unit) {
  if (unit.polynomials.size() > raw_data_max_polynomial_count) fail("Polynomial count too large");
  if (unit.extras.size() > raw_data_max_extra_count) fail("Extra count too large");
  const std::int32_t n = coefficient_count_of(unit.header.log_coefficient_count);
  for (const PolynomialBase<long>* polynomial : unit.polynomials) {
    if (polynomial == nullptr || polynomial->get_limb_count() < unit.limb_count ||
        polynomial->get_coefficient_count() != n) {
      fail("Polynomial shape mismatch");
    }
  }
}

void check_container(const RawDataHeader& header, const std::vector<RawData>& units) {
  check_header(header);
  if (header.unit_types.size() != units.size()) fail("Unit count mismatch");
  for (const RawData& unit : units) {
    // The reader gives every unit the container's N.
    if (unit.header.log_coefficient_count != header.log_coefficient_count) fail("Coefficient count mismatch");
    check_unit(unit);
  }
}

void write_container(std::ostream& stream, const RawDataHeader& header, const std::vector<RawData>& units) {
  write_raw_data_header(header, stream);
  for (const RawData& unit : units) write_raw_data_unit(unit, stream);
}

// Output to a file descriptor that reports every failed write: a full disk
// or an I/O error turns the stream bad instead of passing unnoticed.
class FileWriteBuffer : public std::streambuf {
 public:
  explicit FileWriteBuffer(int fd) : fd(fd) { setp(buffer, buffer + sizeof buffer); }
  FileWriteBuffer(const FileWriteBuffer&) = delete;
  FileWriteBuffer& operator=(const FileWriteBuffer&) = delete;

 protected:
  int_type overflow(int_type c) override {
    if (!drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }

  // Whole limbs go straight to the file.
  std::streamsize xsputn(const char* s, std::streamsize count) override {
    if (count < static_cast<std::streamsize>(sizeof buffer)) return std::streambuf::xsputn(s, count);
    if (!drain() || !write_all(s, static_cast<std::size_t>(count))) return 0;
    return count;
  }

  int sync() override { return drain() ? 0 : -1; }

 private:
  bool drain() {
    const auto pending = static_cast<std::size_t>(pptr() - pbase());
    if (pending > 0 && !write_all(pbase(), pending)) return false;
    setp(buffer, buffer + sizeof buffer);
    return true;
  }

  bool write_all(const char* bytes, std::size_t count) {
    if (failed) return false;
    while (count > 0) {
      const ssize_t written = ::write(fd, bytes, std::min<std::size_t>(count, std::size_t{1} << 30));
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) {
        failed = true;
        return false;
      }
      bytes += written;
      count -= static_cast<std::size_t>(written);
    }
    return true;
  }

  int fd;
  bool failed = false;
  char buffer[1 << 16];
};

// A new file beside `target`, created exclusively so that nothing else's file
// is ever opened; its name says nothing of the target.
int create_temporary(const std::filesystem::path& folder, mode_t mode, std::string& name) {
  std::random_device device;
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::uint64_t tag = (std::uint64_t{device()} << 32) ^ device();
    char leaf[40];
    std::snprintf(leaf, sizeof leaf, ".korvan-%016llx.tmp", static_cast<unsigned long long>(tag));
    name = (folder / leaf).string();
    int fd;
    do {
      fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) return fd;
    if (errno != EEXIST) break;
  }
  fail("File open failed");
}

// The file a path names: symbolic links followed to their final target (which
// need not exist yet), so that writing replaces the target and not the link.
std::filesystem::path link_target(const std::filesystem::path& path) {
  constexpr int kMaxLinks = 40;  // as the kernel's own limit
  std::filesystem::path current = path;
  for (int hop = 0; hop < kMaxLinks; ++hop) {
    std::error_code error;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(current, error))) return current;
    const std::filesystem::path next = std::filesystem::read_symlink(current, error);
    if (error) fail("File open failed");
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
  fail("File open failed");
}

// The container through a file descriptor; false when a write failed.
bool write_to(int fd, const RawDataHeader& header, const std::vector<RawData>& units) {
  FileWriteBuffer buffer(fd);
  std::ostream stream(&buffer);
  write_container(stream, header, units);
  stream.flush();
  return static_cast<bool>(stream);
}

}  // namespace

void write_raw_data_header(const RawDataHeader& header, std::ostream& stream) {
  check_header(header);
  unsigned char bytes[raw_data_header_size];
  store<std::uint16_t>(bytes, header.version);
  bytes[2] = header.format;
  bytes[3] = static_cast<unsigned char>(header.type);
  bytes[4] = static_cast<unsigned char>(header.scheme_preset);
  bytes[5] = header.log_slot_count;
  bytes[6] = header.log_coefficient_count;
  bytes[7] = header.special_prime_count;
  store<std::uint16_t>(bytes + 8, static_cast<std::uint16_t>(header.unit_types.size()));
  store<std::uint32_t>(bytes + 10, static_cast<std::uint32_t>(header.ints.size()));
  stream.write(reinterpret_cast<const char*>(bytes), sizeof bytes);
  static_assert(sizeof(DataType) == 1);
  stream.write(reinterpret_cast<const char*>(header.unit_types.data()),
               static_cast<std::streamsize>(header.unit_types.size()));
  stream.write(reinterpret_cast<const char*>(header.ints.data()),
               static_cast<std::streamsize>(raw_data_header_int_size * header.ints.size()));
}

void write_raw_data_unit(const RawData& unit, std::ostream& stream) {
  check_unit(unit);
  const std::int32_t n = coefficient_count_of(unit.header.log_coefficient_count);
  const std::uint64_t checksum =
      raw_data_checksum(unit.flags, unit.backend_index, unit.level, unit.limb_count, n, unit.polynomials, unit.extras);
  unsigned char bytes[raw_data_unit_size];
  store<std::uint16_t>(bytes, static_cast<std::uint16_t>(unit.flags));
  store<std::uint16_t>(bytes + 2, unit.backend_index);
  bytes[4] = unit.level;
  bytes[5] = unit.limb_count;
  bytes[6] = static_cast<unsigned char>(unit.polynomials.size());
  store<std::uint32_t>(bytes + 7, static_cast<std::uint32_t>(unit.extras.size()));
  store<std::uint64_t>(bytes + 11, checksum);
  stream.write(reinterpret_cast<const char*>(bytes), sizeof bytes);
  const auto limb_bytes = static_cast<std::streamsize>(8 * static_cast<std::uint64_t>(n));
  for (const PolynomialBase<long>* polynomial : unit.polynomials) {
    for (int l = 0; l < unit.limb_count; ++l) {
      stream.write(reinterpret_cast<const char*>(polynomial->get_limb(l)), limb_bytes);
    }
  }
  if (!unit.extras.empty()) {
    stream.write(reinterpret_cast<const char*>(unit.extras.data()),
                 static_cast<std::streamsize>(raw_data_extra_size * unit.extras.size()));
  }
}

void write_raw_data_to_memory(std::uint8_t* buffer, std::size_t size, const RawDataHeader& header,
                              const std::vector<RawData>& units) {
  check_container(header, units);
  MemoryOStream stream(reinterpret_cast<char*>(buffer), size);
  write_container(stream, header, units);
  // A buffer the container does not fill would be read as a container with
  // bytes after its last unit.
  if (!stream || stream.written() != size) fail("Buffer size mismatch");
}

void write_raw_data_to_file(const std::string& path, const RawDataHeader& header, const std::vector<RawData>& units,
                            FileAccess access) {
  check_file_path(path);
  check_container(header, units);
  const std::filesystem::path target = link_target(path);
  struct stat existing {};
  const bool exists = ::stat(target.c_str(), &existing) == 0;
  // A pipe, a device or a socket is written as it is: renaming a file over it
  // would replace it.
  if (exists && !S_ISREG(existing.st_mode)) {
    int fd;
    do {
      fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) fail("File open failed");
    const bool written = write_to(fd, header, units);
    if (::close(fd) != 0 || !written) fail("File write failed");
    return;
  }

  // A regular file is replaced whole, keeping its permission bits; secret
  // material never gains group or other access from them.
  const ::mode_t owner_only = 0600;
  ::mode_t mode = access == FileAccess::OwnerOnly ? owner_only : 0666;
  if (exists) mode = existing.st_mode & (access == FileAccess::OwnerOnly ? 0700 : 07777);
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  std::string temporary;
  const int fd = create_temporary(folder, access == FileAccess::OwnerOnly ? owner_only : 0666, temporary);
  bool written = false;
  try {
    written = write_to(fd, header, units);
  } catch (...) {
    ::close(fd);
    ::unlink(temporary.c_str());
    throw;
  }
  // The mode given to open is masked by the umask; an existing file's bits are set as they were.
  written = written && (!exists || ::fchmod(fd, mode) == 0);
  // On disk before it replaces the earlier file.
  written = written && ::fsync(fd) == 0;
  written = ::close(fd) == 0 && written;
  written = written && ::rename(temporary.c_str(), target.c_str()) == 0;
  if (!written) {
    ::unlink(temporary.c_str());
    fail("File write failed");
  }
}

}  // namespace korvan::fhe
