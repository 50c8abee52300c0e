/*
 * Reads containers built byte by byte with the container_bytes.h helpers and checks every header
 * and unit field. Version 5 input is compared field by field. Version 3 and 4 input must come back
 * as version 5 units with the level and log slot count filled in, and must rewrite as the version
 * 5 bytes of the same content. The remaining tests check that a stream ending before its announced
 * size, and paths that are not readable files, raise errors.
 */
#include "fhe/data/container_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "fhe/data/container_writer.h"
#include "fhe/data/memory_stream.h"
#include "fhe/math/polynomial.h"
#include "tests/data/container_bytes.h"
#include "tests/data/temporary_folder.h"

namespace korvan::fhe {
namespace {

using testing::Bytes;
using testing::container_bytes;
using testing::HeaderSpec;
using testing::TemporaryFolder;
using testing::UnitSpec;

// Frees what a successful read handed over.
struct ReadSet {
  explicit ReadSet(RawDataSet s) : set(std::move(s)) {}
  // Freeing in the destructor releases the polynomials even when an ASSERT returns early from a
  // test.
  ~ReadSet() { set.free_polynomials(); }
  RawDataSet set;
};

std::vector<std::vector<std::int64_t>> words_of(const RawData& unit) {
  std::vector<std::vector<std::int64_t>> words;
  for (const PolynomialBase<long>* p : unit.polynomials) {
    words.emplace_back();
    // Reads unit.limb_count limbs of unit.coefficient_count words from each polynomial, which
    // gives the same layout as UnitSpec::words.
    for (int l = 0; l < unit.limb_count; ++l) {
      words.back().insert(words.back().end(), p->get_limb(l), p->get_limb(l) + unit.coefficient_count);
    }
  }
  return words;
}

void expect_unit(const RawData& unit, const UnitSpec& spec, DataType type, const char* what) {
  SCOPED_TRACE(what);
  EXPECT_EQ(static_cast<std::uint16_t>(unit.flags), spec.flags);
  EXPECT_EQ(unit.backend_index, spec.backend_index);
  EXPECT_EQ(unit.level, spec.level);
  EXPECT_EQ(unit.limb_count, spec.limb_count);
  EXPECT_EQ(words_of(unit), spec.words);
  EXPECT_EQ(unit.extras, spec.extras);
  // Units come back in version 5 form whatever the container's version. Each unit's header carries
  // its own unit type, both as type and as the only entry of unit_types.
  EXPECT_EQ(unit.header.version, 5);
  EXPECT_EQ(unit.header.type, type);
  EXPECT_EQ(unit.header.unit_types, std::vector<DataType>{type});
  EXPECT_TRUE(unit.header.ints.empty());
  for (const PolynomialBase<long>* p : unit.polynomials) {
    EXPECT_EQ(p->get_flags(), spec.flags);
    // After the version 5 check above, the mask keeps all 16 bits of the spec's index. The
    // polynomials must carry the same flags, index and limb count as their unit.
    EXPECT_EQ(p->get_backend_index(), spec.backend_index & (unit.header.version == 5 ? 0xffff : 0xff));
    EXPECT_EQ(p->get_limb_count(), spec.limb_count);
  }
}

TEST(ContainerReaderTest, ReadsEveryFieldOfAVersion5Container) {
  HeaderSpec h;
  h.type = 16;
  h.preset = 8;
  h.log_slot_count = 2;
  h.log_n = 3;
  h.special_prime_count = 2;
  h.unit_types = {13, 12};  // the reader keeps the types as written
  h.ints = {-7, 70000};
  // Two polynomials of two limbs over 2^3 = 8 coefficients. The extra 0x7fffffff checks that the
  // top of the signed range survives, and -1 that negative extras do.
  const UnitSpec first{2 | 4, 0x1234, 9, 2, testing::test_words(1, 2, 2, 8), {3, -1, 0x7fffffff}};
  // A unit with no polynomials and no extras still carries its full fixed fields.
  const UnitSpec second{0, 1, 0, 1, {}, {}};
  const Bytes bytes = container_bytes(h, {first, second});

  // The expected type passed in is Ciphertext, which the check below shows to be the container's
  // type 16.
  ReadSet read(read_raw_data_from_memory(bytes.data.data(), bytes.size(), DataType::Ciphertext));
  const RawDataHeader& header = read.set.header;
  EXPECT_EQ(header.version, 5);
  EXPECT_EQ(header.format, 1);
  EXPECT_EQ(header.type, DataType::Ciphertext);
  EXPECT_EQ(header.scheme_preset, SchemePreset::kMultiparty);
  EXPECT_EQ(header.log_slot_count, 2);
  EXPECT_EQ(header.log_coefficient_count, 3);
  EXPECT_EQ(header.special_prime_count, 2);
  // Unit types keep their order and values: 13 and 12 read as UnitCiphertext and UnitPlaintext.
  EXPECT_EQ(header.unit_types, (std::vector<DataType>{DataType::UnitCiphertext, DataType::UnitPlaintext}));
  EXPECT_EQ(header.ints, (std::vector<std::int32_t>{-7, 70000}));
  ASSERT_EQ(read.set.units.size(), 2u);
  expect_unit(read.set.units[0], first, DataType::UnitCiphertext, "first");
  expect_unit(read.set.units[1], second, DataType::UnitPlaintext, "second");
  EXPECT_EQ(read.set.units[0].coefficient_count, 8);
  EXPECT_EQ(read.set.units[0].header.scheme_preset, SchemePreset::kMultiparty);
  EXPECT_EQ(read.set.units[0].header.special_prime_count, 2);
}

TEST(ContainerReaderTest, OlderVersionsReadIntoVersion5UnitsAndWriteAsVersion5) {
  // m = 5 with the rescaled bit, preset 6: level 4 by the version-3 rule.
  const UnitSpec rescaled{2 | 4, 7, 4, 5, testing::test_words(2, 1, 5, 4), {}};
  // Level 2 is what the version 3 rule derives for m = 5, flag 32 and one special prime, so both
  // versions expect the same unit. Index 7 fits the one-byte index of versions 3 and 4.
  const UnitSpec extended{2 | 32, 7, 2, 5, testing::test_words(3, 2, 5, 4), {5}};
  const UnitSpec extended_v3_level{2 | 32, 7, 2, 5, testing::test_words(3, 2, 5, 4), {5}};  // 5 - 1 - 2
  for (int version : {3, 4}) {
    SCOPED_TRACE(version);
    HeaderSpec old;
    old.version = version;
    old.type = 8;
    old.log_n = 2;
    old.special_prime_count = 1;
    old.unit_types = {8, 8};
    const Bytes bytes = container_bytes(old, {rescaled, extended});
    ReadSet read(read_raw_data_from_memory(bytes.data.data(), bytes.size(), DataType::FixedRotationKey));
    EXPECT_EQ(read.set.header.version, version);
    // Versions 3 and 4 carry no log slot count. The reader fills in log_n - 1, here 1, and copies
    // it into each unit's header.
    EXPECT_EQ(read.set.header.log_slot_count, 1);
    ASSERT_EQ(read.set.units.size(), 2u);
    expect_unit(read.set.units[0], rescaled, DataType::FixedRotationKey, "rescaled");
    expect_unit(read.set.units[1], extended_v3_level, DataType::FixedRotationKey, "extended");
    EXPECT_EQ(read.set.units[0].header.log_slot_count, 1);

    // Written again: the same container in version 5.
    RawDataHeader header = read.set.header;
    header.version = 5;
    HeaderSpec now = old;
    now.version = 5;
    now.log_slot_count = 1;
    const Bytes want = container_bytes(now, {rescaled, extended_v3_level});
    std::vector<std::uint8_t> buffer(want.size());
    // The buffer has exactly the expected size, which the writer requires. header.version is now
    // 5, so the version 5 layout with the log slot count byte is written.
    write_raw_data_to_memory(buffer.data(), buffer.size(), header, read.set.units);
    EXPECT_EQ(buffer, want.data);
  }
}

TEST(ContainerReaderTest, Version3LevelUsesTheContainersPresetAndSpecialPrimes) {
  HeaderSpec h;
  h.version = 3;
  h.type = 1;
  h.preset = 8;
  h.special_prime_count = 1;
  // log_n 16 would mean 65536 words per limb, but these units have no polynomials, so the bytes
  // stay small. The log slot count read back is 16 - 1 = 15.
  h.log_n = 16;
  h.unit_types = {1, 1};
  // No words, so the ring can be large: m = 5 rescaled gives 1, m = 6
  // extended and not rescaled gives (5 - 4) / 2 = 0.
  const Bytes bytes = container_bytes(h, {{4, 0, 0, 5, {}, {}}, {32, 0, 0, 6, {}, {}}});
  ReadSet read(read_raw_data_from_memory(bytes.data.data(), bytes.size(), DataType::SecretKey));
  EXPECT_EQ(read.set.header.log_slot_count, 15);
  EXPECT_EQ(read.set.units[0].level, 1);
  EXPECT_EQ(read.set.units[1].level, 0);
}

TEST(ContainerReaderTest, AShortReadIsAFailureNotUnsetWords) {
  // The stream ends before the size it was announced with, as a file that
  // shrinks under the reader does.
  const UnitSpec spec{0, 0, 0, 1, testing::test_words(1, 1, 1, 4), {}};
  const Bytes bytes = testing::unit_bytes(spec);
  // The stream holds all but the last 8-byte word, while the size passed to the reader is the
  // whole unit. The reader therefore runs out of data inside the words.
  MemoryIStream stream(reinterpret_cast<const char*>(bytes.data.data()), bytes.size() - 8);
  // A version 5 header with log_n 2 matches the four words per limb of the spec.
  const RawDataHeader unit_header = make_raw_data_header(1, DataType::SecretKey, SchemePreset::kPlain, 1, 2, 1);
  try {
    read_raw_data_unit_v5(stream, unit_header, bytes.size());
    ADD_FAILURE() << "no failure";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "File size mismatch");
  }
}

TEST(ContainerReaderTest, FilesThatCannotBeRead) {
  TemporaryFolder folder;
  // A missing file and a folder both raise std::filesystem::filesystem_error, not the
  // runtime_error used for malformed content.
  EXPECT_THROW(read_raw_data_from_file(folder.file("missing.bin"), DataType::SecretKey),
               std::filesystem::filesystem_error);
  EXPECT_THROW(read_raw_data_from_file(folder.path().string(), DataType::SecretKey),
               std::filesystem::filesystem_error);
}

}  // namespace
}  // namespace korvan::fhe
