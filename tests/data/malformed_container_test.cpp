// Hostile and damaged containers: every reader refuses them with its fixed
// text and keeps nothing (the sanitizer build checks the leaks).

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "fhe/data/data_serialization.h"
#include "fhe/data/key_serialization.h"
#include "fhe/data/text_serialization.h"
#include "tests/data/container_bytes.h"
#include "tests/data/temporary_folder.h"

namespace korvan::fhe {
namespace {

using testing::Bytes;
using testing::container_bytes;
using testing::HeaderSpec;
using testing::scale_extras;
using testing::TemporaryFolder;
using testing::UnitSpec;

using Bytes8 = std::vector<std::uint8_t>;

// Each value picks one class of reader; outcome calls its memory or its file variant.
enum class Reader { SecretKey, PublicKey, Ciphertext, Relinearization, FixedRotation, Rotation, SmallBootstrap };

// Reads as the given class from bytes or from a file; "ok" or the message.
std::string outcome(Reader reader, const Bytes8& bytes, const std::string* path) {
  // Taken from bytes even on the file path, where they go unused.
  const std::uint8_t* data = bytes.data();
  const std::size_t size = bytes.size();
  // Each result is deleted at once, so a read that returns yields "ok", one that throws
  // std::runtime_error yields its message, and any other exception escapes and fails the test.
  try {
    switch (reader) {
      case Reader::SecretKey:
        // A null path selects the memory reader; otherwise the bytes must already be in the file
        // at *path.
        delete (path ? read_secret_key_from_file(*path) : read_secret_key_from_memory(data, size));
        break;
      case Reader::PublicKey:
        delete (path ? read_public_key_from_file(*path) : read_public_key_from_memory(data, size));
        break;
      case Reader::Ciphertext:
        delete (path ? read_ciphertext_from_file(*path) : read_ciphertext_from_memory(data, size));
        break;
      case Reader::Relinearization:
        delete (path ? read_relinearization_key_from_file(*path) : read_relinearization_key_from_memory(data, size));
        break;
      case Reader::FixedRotation:
        delete (path ? read_fixed_rotation_key_from_file(*path) : read_fixed_rotation_key_from_memory(data, size));
        break;
      case Reader::Rotation:
        delete (path ? read_rotation_key_from_file(*path) : read_rotation_key_from_memory(data, size));
        break;
      case Reader::SmallBootstrap:
        delete (path ? read_small_bootstrap_key_from_file(*path) : read_small_bootstrap_key_from_memory(data, size));
        break;
    }
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "ok";
}

// A secret key: flags 42, index 3, level 1, two limbs of N = 4. Its unit
// starts at byte 15, its words at 34; 98 bytes in all.
HeaderSpec key_header() {
  // log_n 2 gives the N = 4 that key_unit's test_words are built for.
  HeaderSpec h;
  h.type = 1;
  h.log_n = 2;
  h.unit_types = {1};
  return h;
}
// Changing polynomial_count or limb_count changes only the words passed, always seed 1 with N = 4;
// flags 42, index 3 and level 1 stay fixed.
UnitSpec key_unit(int polynomial_count = 1, int limb_count = 2) {
  return {42, 3, 1, static_cast<std::uint8_t>(limb_count), testing::test_words(1, polynomial_count, limb_count, 4),
          {}};
}
// The container is 98 bytes: 14 header bytes + 1 unit type put the unit at 15, its 19 fixed bytes
// put the words at 34, and 1 × 2 × 4 words of 8 bytes add 64.
Bytes8 key() { return container_bytes(key_header(), {key_unit()}).data; }

// A ciphertext of two units: two one-limb polynomials of N = 2 and the scale
// text of 2^40 each. Units at 16 and 179 (163 bytes each), extras of the
// second from 230; 342 bytes in all.
HeaderSpec text_header(std::vector<std::uint8_t> types = {13, 13}) {
  // log_n 1 gives the N = 2 that text_unit's words are built for.
  HeaderSpec h;
  h.type = 16;
  h.log_n = 1;
  h.unit_types = std::move(types);
  return h;
}
// The scale becomes a length extra followed by one extra per character, as the cases {27}, {0,
// '1'} and {2, '1'} below rely on; here that is 28 int32 extras, 112 bytes.
UnitSpec text_unit(std::vector<std::int32_t> extras = scale_extras("0x8.0000000000000000000p+37")) {
  return {2, 0, 1, 1, testing::test_words(2, 2, 1, 2), std::move(extras)};
}
// Each unit is 19 fixed bytes + 2 × 1 × 2 × 8 = 32 word bytes + 112 extra bytes = 163, so units
// start at 16 and 179, the second's extras at 179 + 19 + 32 = 230, and the whole container is 16 +
// 2 × 163 = 342.
Bytes8 text(const UnitSpec& second = text_unit()) {
  return container_bytes(text_header(), {text_unit(), second}).data;
}

// Keeps the first size bytes, so any cut inside the header, a unit or its extras can be produced.
Bytes8 cut(Bytes8 bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}
// Writes value little-endian into width bytes starting at at. The checksum is left as it was, so a
// change inside a unit usually fails with Checksum mismatch.
Bytes8 with(Bytes8 bytes, std::size_t at, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  return bytes;
}
// Reads the little-endian value that with writes.
std::uint64_t field(const Bytes8& bytes, std::size_t at, int width) {
  std::uint64_t value = 0;
  for (int i = 0; i < width; ++i) value |= std::uint64_t{bytes[at + i]} << (8 * i);
  return value;
}
// A unit field changed and the unit's checksum (a plain sum) recomputed, so
// that only the new value itself can make the read fail.
Bytes8 with_summed(Bytes8 bytes, std::size_t unit, std::size_t offset, std::uint64_t value, int width) {
  // The old value is read before anything is written, and the unit's 8-byte checksum at offset 11
  // moves by the same difference, wrapping modulo 2^64 when the new value is smaller.
  const std::uint64_t old = field(bytes, unit + offset, width);
  bytes = with(bytes, unit + 11, field(bytes, unit + 11, 8) + value - old, 8);
  return with(bytes, unit + offset, value, width);
}
// Adds one zero byte after an otherwise complete container.
Bytes8 plus_byte(Bytes8 bytes) {
  bytes.push_back(0);
  return bytes;
}

// message is the exact what() text, or "ok" for a container that must read.
struct Case {
  const char* name;
  Reader reader;
  Bytes8 bytes;
  const char* message;
};

// Each header or unit variant below changes one thing in key() or text(), so each case names the
// single check expected to refuse it.
std::vector<Case> cases() {
  HeaderSpec with_ints = key_header();
  with_ints.ints = {1, 2};
  HeaderSpec no_units = key_header();
  no_units.unit_types = {};
  HeaderSpec public_key = key_header();
  public_key.type = 2;
  HeaderSpec huge_ring = key_header();
  // log N 30 passes the coefficient-count check, but 255 polynomials of 255 limbs at N = 2^30 need
  // about 255 × 255 × 2^30 × 8 word bytes against the 98 present, so the size check refuses before
  // any allocation.
  huge_ring.log_n = 30;
  HeaderSpec many_types = key_header();
  // 65535 unit types but only one unit: the header alone promises more bytes than follow.
  many_types.unit_types.assign(65535, 1);
  HeaderSpec two_keys = key_header();
  two_keys.unit_types = {1, 1};
  HeaderSpec v3 = key_header();
  v3.version = 3;
  HeaderSpec fixed = key_header();
  fixed.type = 8;
  fixed.unit_types = {8};
  HeaderSpec rotation = key_header();
  rotation.type = 9;
  rotation.unit_types = {8, 8};
  // Same class as rotation, but with no units at all.
  HeaderSpec no_rotations = rotation;
  no_rotations.unit_types = {};
  HeaderSpec small = key_header();
  small.type = 10;
  small.unit_types = {5};
  HeaderSpec relinearization = key_header();
  relinearization.type = 6;

  // Switching-key units of two one-limb polynomials; the rotation units add delta as their only
  // extra (1 and 2) and differ in limb count, which makes them two shapes.
  UnitSpec one_limb_switching = key_unit(2, 1);
  UnitSpec rotation_unit = key_unit(2, 1);
  rotation_unit.extras = {1};
  UnitSpec wider_rotation_unit = key_unit(2, 2);
  wider_rotation_unit.extras = {2};
  std::vector<std::int32_t> sixty_five = scale_extras("0x8p+37");
  // The scale text padded with '0' extras to 65 in all, which the reader refuses by length alone.
  sixty_five.resize(65, '0');
  UnitSpec deeper = text_unit();
  deeper.level = 0;
  UnitSpec complex = text_unit();
  // Sets one flag bit in the second unit only, so the units differ in nothing but their flags.
  complex.flags |= 1;
  UnitSpec two_limbs = text_unit();
  two_limbs.limb_count = 2;
  two_limbs.words = testing::test_words(2, 2, 2, 2);
  UnitSpec one_polynomial = text_unit();
  one_polynomial.words = testing::test_words(2, 1, 1, 2);
  // four_polynomials carries the words for four polynomials and fails on the class's polynomial
  // count, while the case that only rewrites an intact unit's count field fails on size; three
  // polynomials pass the count check and fail only against the first unit's two.
  UnitSpec four_polynomials = text_unit();
  four_polynomials.words = testing::test_words(2, 4, 1, 2);
  UnitSpec three_polynomials = text_unit();
  three_polynomials.words = testing::test_words(2, 3, 1, 2);

  // Built once and copied into each case that alters or truncates them.
  const Bytes8 k = key();
  const Bytes8 t = text();
  // The messages show the order of checks: a two-byte version of 2 or 6 is refused before any size
  // check, version 5 alone is accepted and then fails on size, and a single byte is a size error
  // because the version takes two bytes.
  return {
      // Sizes, version and type.
      {"empty", Reader::SecretKey, {}, "File size mismatch"},
      {"one byte", Reader::SecretKey, {5}, "File size mismatch"},
      {"version 2", Reader::SecretKey, {2, 0}, "Not supported data version"},
      {"version 6", Reader::SecretKey, {6, 0}, "Not supported data version"},
      {"version 0", Reader::SecretKey, with(k, 0, 0, 2), "Not supported data version"},
      {"version 65535", Reader::SecretKey, with(k, 0, 0xffff, 2), "Not supported data version"},
      {"version alone", Reader::SecretKey, {5, 0}, "File size mismatch"},
      {"cut in the fixed header", Reader::SecretKey, cut(k, 10), "File size mismatch"},
      {"cut before the unit types", Reader::SecretKey, cut(k, 14), "File size mismatch"},
      {"cut in the header ints", Reader::SecretKey, cut(container_bytes(with_ints, {key_unit()}).data, 19),
       "File size mismatch"},
      {"cut in the unit's fixed part", Reader::SecretKey, cut(k, 25), "File size mismatch"},
      {"cut in the words", Reader::SecretKey, cut(k, 42), "File size mismatch"},
      {"last byte missing", Reader::SecretKey, cut(k, 97), "File size mismatch"},
      {"cut in the extras", Reader::Ciphertext, cut(t, 340), "File size mismatch"},
      {"cut in a version-3 unit", Reader::SecretKey, cut(container_bytes(v3, {key_unit()}).data, 14 + 16),
       "File size mismatch"},
      {"one byte appended", Reader::SecretKey, plus_byte(k), "Buffer size mismatch"},
      {"one byte after two units", Reader::Ciphertext, plus_byte(t), "Buffer size mismatch"},
      {"another class", Reader::SecretKey, container_bytes(public_key, {key_unit(2)}).data, "Data type mismatch"},
      {"secret key read as public key", Reader::PublicKey, k, "Data type mismatch"},
      // Damage the checksum sees.
      {"flipped word", Reader::SecretKey, with(k, 50, k[50] ^ 0x10, 1), "Checksum mismatch"},
      {"flipped extra", Reader::Ciphertext, with(t, 240, t[240] ^ 1, 1), "Checksum mismatch"},
      {"changed level", Reader::SecretKey, with(k, 15 + 4, 2, 1), "Checksum mismatch"},
      {"changed index", Reader::SecretKey, with(k, 15 + 2, 4, 2), "Checksum mismatch"},
      {"changed checksum", Reader::SecretKey, with(k, 15 + 11, field(k, 26, 8) + 1, 8), "Checksum mismatch"},
      // Huge counts, checksums recomputed: refused by size before anything is allocated.
      {"log N 31", Reader::SecretKey, with(k, 6, 31, 1), "Not supported coefficient count"},
      {"log N 255", Reader::SecretKey, with(k, 6, 255, 1), "Not supported coefficient count"},
      {"K 2^32 - 1", Reader::SecretKey, with(k, 10, 0xffffffff, 4), "File size mismatch"},
      {"L 65535 without the types", Reader::SecretKey, with(k, 8, 0xffff, 2), "File size mismatch"},
      {"L 65535 with one unit", Reader::SecretKey, container_bytes(many_types, {key_unit()}).data,
       "File size mismatch"},
      {"E 2^32 - 1", Reader::SecretKey, with_summed(k, 15, 7, 0xffffffff, 4), "File size mismatch"},
      {"P and m 255 at N 2^30", Reader::SecretKey,
       with_summed(with_summed(container_bytes(huge_ring, {key_unit()}).data, 15, 5, 255, 1), 15, 6, 255, 1),
       "File size mismatch"},
      {"polynomials without limbs", Reader::SecretKey, with_summed(k, 15, 5, 0, 1), "Limb count mismatch"},
      // Units that do not fit their class.
      {"no units", Reader::SecretKey, container_bytes(no_units, {}).data, "Unit count mismatch"},
      {"secret key of two polynomials", Reader::SecretKey, container_bytes(key_header(), {key_unit(2)}).data,
       "Polynomial count mismatch"},
      {"secret key of no polynomial", Reader::SecretKey, container_bytes(key_header(), {key_unit(0)}).data,
       "Polynomial count mismatch"},
      {"public key of one polynomial", Reader::PublicKey, container_bytes(public_key, {key_unit(1)}).data,
       "Polynomial count mismatch"},
      {"ciphertext claiming four polynomials", Reader::Ciphertext, with_summed(t, 179, 6, 4, 1), "File size mismatch"},
      {"ciphertext of one polynomial", Reader::Ciphertext, text(one_polynomial), "Polynomial count mismatch"},
      {"ciphertext of four polynomials", Reader::Ciphertext, text(four_polynomials), "Polynomial count mismatch"},
      {"relinearization key of one polynomial", Reader::Relinearization,
       container_bytes(relinearization, {key_unit(1)}).data, "Polynomial count mismatch"},
      {"relinearization key of three", Reader::Relinearization, container_bytes(relinearization, {key_unit(3)}).data,
       "Polynomial count mismatch"},
      {"fixed rotation without delta", Reader::FixedRotation, container_bytes(fixed, {one_limb_switching}).data,
       "Extra size mismatch"},
      {"no rotations", Reader::Rotation, container_bytes(no_rotations, {}).data, "Unit count mismatch"},
      {"rotations of two shapes", Reader::Rotation,
       container_bytes(rotation, {rotation_unit, wider_rotation_unit}).data, "Unit shape mismatch"},
      {"small bootstrap key of one key", Reader::SmallBootstrap, container_bytes(small, {one_limb_switching}).data,
       "Unit count mismatch"},
      // Scale texts.
      {"no scale", Reader::Ciphertext, text(text_unit({})), "Extra size mismatch"},
      {"scale length only", Reader::Ciphertext, text(text_unit({27})), "Extra size mismatch"},
      {"65 extras", Reader::Ciphertext, text(text_unit(sixty_five)), "Extra size mismatch"},
      {"scale length 0", Reader::Ciphertext, text(text_unit({0, '1'})), "Extra size mismatch"},
      {"scale length past the extras", Reader::Ciphertext, text(text_unit({2, '1'})), "Extra size mismatch"},
      {"scale not a number", Reader::Ciphertext, text(text_unit(scale_extras("scale"))), "Scale text mismatch"},
      {"negative scale", Reader::Ciphertext, text(text_unit(scale_extras("-0x8p+37"))), "Scale text mismatch"},
      {"infinite scale", Reader::Ciphertext, text(text_unit(scale_extras("inf"))), "Scale text mismatch"},
      // Units of one text that differ.
      {"units at two levels", Reader::Ciphertext, text(deeper), "Unit shape mismatch"},
      {"units with two flags", Reader::Ciphertext, text(complex), "Unit shape mismatch"},
      {"units of two limb counts", Reader::Ciphertext, text(two_limbs), "Unit shape mismatch"},
      {"units of two polynomial counts", Reader::Ciphertext, text(three_polynomials), "Unit shape mismatch"},
      // Sound containers among them: the reader takes what its class uses.
      {"a secret key", Reader::SecretKey, k, "ok"},
      {"a secret key with a second unit", Reader::SecretKey, container_bytes(two_keys, {key_unit(), key_unit(2)}).data,
       "ok"},
      {"a ciphertext", Reader::Ciphertext, t, "ok"},
  };
}

// Every case is read twice: from memory, and from a file holding the same bytes.
TEST(MalformedContainerTest, EveryReaderRefusesWithItsFixedText) {
  TemporaryFolder folder;
  const std::string path = folder.file("container.bin");
  for (const Case& c : cases()) {
    EXPECT_EQ(outcome(c.reader, c.bytes, nullptr), c.message) << c.name << " (bytes)";
    // From a file the same, except that trailing bytes are a size error.
    testing::write_file_bytes(path, c.bytes);
    // Trailing bytes in a file are reported as a file size error, so only that one message is
    // mapped.
    const std::string from_file = std::string(c.message) == "Buffer size mismatch" ? "File size mismatch" : c.message;
    EXPECT_EQ(outcome(c.reader, c.bytes, &path), from_file) << c.name << " (file)";
  }
}

}  // namespace
}  // namespace korvan::fhe
