#include "fhe/data/text_serialization.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "fhe/cuda/polynomial_cuda.h"
#include "fhe/data/raw_data_converters.h"
#include "tests/data/container_bytes.h"
#include "tests/data/temporary_folder.h"
#include "tests/support/cuda_standin_fixture.h"

namespace korvan::fhe {
namespace {

using testing::Bytes;
using testing::container_bytes;
using testing::file_bytes;
using testing::HeaderSpec;
using testing::scale_extras;
using testing::TemporaryFolder;
using testing::UnitSpec;

// With one limb per polynomial, each polynomial takes 8 * kN = 16 bytes, the 8 * kN term in the
// size checks below.
constexpr int kN = 2;  // log N 1
const long double kScale = std::ldexp(1.0L, 40);
// The hexadecimal text of kScale is 27 characters long, which is the length byte spot-checked in
// the layout test.
const char* const kScaleText = "0x8.0000000000000000000p+37";

template <class U>
U* make_unit(int polynomial_count, int seed, long double scale = kScale, std::uint16_t flags = 2, int level = 3) {
  return new U(testing::test_polynomials(seed, polynomial_count, 1, kN, flags, 5), static_cast<DataFlags>(flags), 6,
               0, 1, 1, 5, static_cast<std::uint8_t>(level), 1, kN, scale);
}

template <class T>
std::vector<std::uint8_t> bytes_of(T& object, void (*write)(T&, std::uint8_t*, std::size_t)) {
  std::vector<std::uint8_t> bytes(object.serialized_nbytes());
  write(object, bytes.data(), bytes.size());
  return bytes;
}

// Compares only the first 10 bytes, the 64-bit significand and the sign and exponent of the
// extended format, so padding after them cannot make equal scales differ.
bool same_bits(long double a, long double b) { return std::memcmp(&a, &b, 10) == 0; }

TEST(TextSerializationTest, ThreeUnitCiphertextByteForByte) {
  LongText<UnitCiphertext> text({make_unit<UnitCiphertext>(2, 1), make_unit<UnitCiphertext>(3, 2),
                                 make_unit<UnitCiphertext>(2, 3)});
  const std::vector<std::uint8_t> bytes = bytes_of(text, write_ciphertext_to_memory);

  HeaderSpec h;
  h.type = 16;
  h.log_slot_count = 0;
  h.log_n = 1;
  h.unit_types = {13, 13, 13};
  std::vector<UnitSpec> units;
  for (int seed : {1, 2, 3}) {
    // Seed 2 has three polynomials like the second unit above; the other two units have two.
    units.push_back({2, 5, 3, 1, testing::test_words(seed, seed == 2 ? 3 : 2, 1, kN), scale_extras(kScaleText)});
  }
  const Bytes want = container_bytes(h, units);
  // 14 header bytes, 20 bytes per unit (its type byte plus a 19-byte unit header), 7 polynomials
  // of 16 bytes and 112 bytes of scale extras per unit: 14 + 60 + 112 + 336 = 522.
  ASSERT_EQ(bytes.size(), 14u + 3 * 20 + 7 * 8 * kN + 3 * 4 * 28);
  EXPECT_EQ(bytes, want.data);
  // Spot checks of the layout: L = 3 at offset 8, the types, the second
  // unit's polynomial count and its scale text length.
  EXPECT_EQ(bytes[8], 3);
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 14, bytes.begin() + 17), (std::vector<std::uint8_t>{13, 13, 13}));
  // The second unit starts after the three type bytes (offset 17) and the first unit's 19 header
  // bytes, two polynomials and extras: 17 + 19 + 32 + 112 = 180.
  const std::size_t second = 17 + 19 + 2 * 8 * kN + 4 * 28;
  EXPECT_EQ(bytes[second + 6], 3);
  // Past the second unit's header and its three polynomials: 180 + 19 + 48 = 247.
  EXPECT_EQ(bytes[second + 19 + 3 * 8 * kN], 27);
}

TEST(TextSerializationTest, LongTextsRoundTripThroughBytesAndFiles) {
  TemporaryFolder folder;
  {
    SCOPED_TRACE("plaintext");
    LongText<UnitPlaintext> text({make_unit<UnitPlaintext>(1, 1), make_unit<UnitPlaintext>(1, 2, 3.5L)});
    const std::vector<std::uint8_t> bytes = bytes_of(text, write_plaintext_to_memory);
    std::unique_ptr<LongText<UnitPlaintext>> read(read_plaintext_from_memory(bytes.data(), bytes.size()));
    ASSERT_EQ(read->get_unit_count(), 2);
    EXPECT_EQ(testing::words_of(*read->get_unit(0)), testing::test_words(1, 1, 1, kN));
    // Scales are compared bit for bit, so the text form must carry every significand bit.
    EXPECT_TRUE(same_bits(read->get_unit(0)->get_scale(), kScale));
    EXPECT_TRUE(same_bits(read->get_unit(1)->get_scale(), 3.5L));
    // Writing the read-back text again must give the same bytes, so reading loses and reorders
    // nothing.
    EXPECT_EQ(bytes_of(*read, write_plaintext_to_memory), bytes);
    write_plaintext_to_file(text, folder.file("p.bin"));
    // The file writer must produce the same bytes as the memory writer.
    EXPECT_EQ(file_bytes(folder.file("p.bin")), bytes);
    std::unique_ptr<LongText<UnitPlaintext>> from_disk(read_plaintext_from_file(folder.file("p.bin")));
    EXPECT_EQ(bytes_of(*from_disk, write_plaintext_to_memory), bytes);
  }
  {
    SCOPED_TRACE("ciphertext");
    // Level 255 is the largest value the uint8_t cast in make_unit keeps, and four flag bits are
    // set, so both fields are checked beyond small values.
    LongText<UnitCiphertext> text({make_unit<UnitCiphertext>(3, 1, kScale, 1 | 2 | 4 | 16, 255)});
    const std::vector<std::uint8_t> bytes = bytes_of(text, write_ciphertext_to_memory);
    std::unique_ptr<LongText<UnitCiphertext>> read(read_ciphertext_from_memory(bytes.data(), bytes.size()));
    const UnitCiphertext& unit = *read->get_unit(0);
    EXPECT_EQ(unit.get_flags(), static_cast<DataFlags>(1 | 2 | 4 | 16));
    EXPECT_EQ(unit.get_level(), 255);
    // These read back values that make_unit passes to every unit.
    EXPECT_EQ(unit.get_backend_index(), 5);
    EXPECT_EQ(unit.get_scheme_preset(), 6);
    EXPECT_EQ(unit.get_log_slot_count(), 0);
    EXPECT_EQ(unit.get_special_prime_count(), 1);
    EXPECT_EQ(testing::words_of(unit), testing::test_words(1, 3, 1, kN));
    EXPECT_EQ(bytes_of(*read, write_ciphertext_to_memory), bytes);
    write_ciphertext_to_file(text, folder.file("c.bin"));
    EXPECT_EQ(file_bytes(folder.file("c.bin")), bytes);
    std::unique_ptr<LongText<UnitCiphertext>> from_disk(read_ciphertext_from_file(folder.file("c.bin")));
    EXPECT_EQ(bytes_of(*from_disk, write_ciphertext_to_memory), bytes);
  }
  {
    SCOPED_TRACE("decrypted share");
    // Written with any scale, read back with 1.0.
    LongText<UnitDecryptedShare> text({make_unit<UnitDecryptedShare>(1, 1, 7.0L), make_unit<UnitDecryptedShare>(1, 2)});
    const std::vector<std::uint8_t> bytes = bytes_of(text, write_decrypted_share_to_memory);
    // Each share unit is its type byte, the 19-byte header and one 16-byte polynomial with no
    // scale extras: 14 + 2 * 36 = 86.
    EXPECT_EQ(bytes.size(), 14u + 2 * (20 + 8 * kN));
    std::unique_ptr<LongText<UnitDecryptedShare>> read(read_decrypted_share_from_memory(bytes.data(), bytes.size()));
    EXPECT_EQ(read->get_unit(0)->get_scale(), 1.0L);
    // The rewrite matches although unit 0's scale went from 7.0 to 1.0, which shows the share
    // bytes hold no scale.
    EXPECT_EQ(bytes_of(*read, write_decrypted_share_to_memory), bytes);
    write_decrypted_share_to_file(text, folder.file("d.bin"));
    EXPECT_EQ(file_bytes(folder.file("d.bin")), bytes);
    std::unique_ptr<LongText<UnitDecryptedShare>> from_disk(read_decrypted_share_from_file(folder.file("d.bin")));
    EXPECT_EQ(testing::words_of(*from_disk->get_unit(1)), testing::test_words(2, 1, 1, kN));
  }
}

TEST(TextSerializationTest, UnitTextsRoundTrip) {
  TemporaryFolder folder;
  std::unique_ptr<UnitPlaintext> plaintext(make_unit<UnitPlaintext>(1, 4));
  const std::vector<std::uint8_t> p_bytes = bytes_of(*plaintext, write_unit_plaintext_to_memory);
  std::unique_ptr<UnitPlaintext> p_read(read_unit_plaintext_from_memory(p_bytes.data(), p_bytes.size()));
  EXPECT_TRUE(same_bits(p_read->get_scale(), kScale));
  EXPECT_EQ(bytes_of(*p_read, write_unit_plaintext_to_memory), p_bytes);
  write_unit_plaintext_to_file(*plaintext, folder.file("p.bin"));
  EXPECT_EQ(file_bytes(folder.file("p.bin")), p_bytes);
  // Deleting the result at once only checks that the file reader runs and returns an owned unit.
  delete read_unit_plaintext_from_file(folder.file("p.bin"));

  // All 64 significand bits are set, so even the lowest bit must survive the scale text.
  std::unique_ptr<UnitCiphertext> ciphertext(make_unit<UnitCiphertext>(2, 5, 0x1.fffffffffffffffep+52L));
  const std::vector<std::uint8_t> c_bytes = bytes_of(*ciphertext, write_unit_ciphertext_to_memory);
  std::unique_ptr<UnitCiphertext> c_read(read_unit_ciphertext_from_memory(c_bytes.data(), c_bytes.size()));
  EXPECT_TRUE(same_bits(c_read->get_scale(), ciphertext->get_scale()));
  EXPECT_EQ(bytes_of(*c_read, write_unit_ciphertext_to_memory), c_bytes);
  write_unit_ciphertext_to_file(*ciphertext, folder.file("c.bin"));
  EXPECT_EQ(file_bytes(folder.file("c.bin")), c_bytes);
  delete read_unit_ciphertext_from_file(folder.file("c.bin"));

  // A plaintext unit carries its first polynomial only.
  std::unique_ptr<UnitPlaintext> two(make_unit<UnitPlaintext>(2, 7));
  // Converting to raw data keeps only the first of the two polynomials.
  const RawData raw = unit_plaintext_to_raw_data(*two);
  ASSERT_EQ(raw.polynomials.size(), 1u);
  EXPECT_EQ(raw.polynomials[0], two->get_polynomial(0));

  // A share has no writer of its own; its container is the unit alone.
  HeaderSpec h;
  h.type = 14;
  h.log_n = 1;
  h.unit_types = {14};
  // Built by hand with container_bytes; a share unit has no scale extras, so its extras are empty.
  const Bytes share = container_bytes(h, {{0, 2, 1, 1, testing::test_words(6, 1, 1, kN), {}}});
  std::unique_ptr<UnitDecryptedShare> s_read(read_unit_decrypted_share_from_memory(share.data.data(), share.size()));
  // With no scale stored, the reader gives 1.0.
  EXPECT_EQ(s_read->get_scale(), 1.0L);
  EXPECT_EQ(testing::words_of(*s_read), testing::test_words(6, 1, 1, kN));
  testing::write_file_bytes(folder.file("s.bin"), share.data);
  delete read_unit_decrypted_share_from_file(folder.file("s.bin"));
}

// A plaintext container holds only the first polynomial; its size says so too.
TEST(TextSerializationTest, PlaintextWithTwoPolynomialsWritesTheFirst) {
  std::unique_ptr<UnitPlaintext> two(make_unit<UnitPlaintext>(2, 6));
  std::unique_ptr<UnitPlaintext> one(make_unit<UnitPlaintext>(1, 6));
  // The size ignores the second polynomial.
  EXPECT_EQ(two->serialized_nbytes(), one->serialized_nbytes());
  const std::vector<std::uint8_t> bytes = bytes_of(*two, write_unit_plaintext_to_memory);
  std::unique_ptr<UnitPlaintext> read(read_unit_plaintext_from_memory(bytes.data(), bytes.size()));
  EXPECT_EQ(read->get_polynomial_count(), 1);
  // Both units come from seed 6, so their first polynomials hold the same words and the two
  // containers are identical.
  EXPECT_EQ(bytes_of(*one, write_unit_plaintext_to_memory), bytes);
}

TEST(TextSerializationTest, UnitsAreReadAsTheClassAsked) {
  // Ciphertext units marked as plaintext units.
  HeaderSpec h;
  h.type = 16;
  h.log_n = 1;
  // Both units are marked 12 inside a ciphertext container (16), yet they are read as ciphertext
  // units, as the type name shows.
  h.unit_types = {12, 12};
  const UnitSpec unit{2, 0, 1, 1, testing::test_words(1, 2, 1, kN), scale_extras(kScaleText)};
  const Bytes bytes = container_bytes(h, {unit, unit});
  std::unique_ptr<LongText<UnitCiphertext>> read(read_ciphertext_from_memory(bytes.data.data(), bytes.size()));
  EXPECT_EQ(read->get_unit_count(), 2);
  EXPECT_EQ(read->get_polynomial_count(), 2);
  EXPECT_EQ(read->get_unit(1)->get_type_name(), "unit ciphertext");
}

TEST(TextSerializationTest, Version4CiphertextWritesAsVersion5) {
  HeaderSpec h;
  h.version = 4;
  h.type = 16;
  h.log_n = 1;
  h.unit_types = {13};
  const UnitSpec unit{2 | 4, 3, 2, 1, testing::test_words(1, 2, 1, kN), scale_extras(kScaleText)};
  const Bytes v4 = container_bytes(h, {unit});
  std::unique_ptr<LongText<UnitCiphertext>> read(read_ciphertext_from_memory(v4.data.data(), v4.size()));
  // The reference rebuilt as version 5, with the log slot count the writer fills in, is what
  // writing the version 4 text must give.
  h.version = 5;
  h.log_slot_count = 0;  // log N - 1
  EXPECT_EQ(bytes_of(*read, write_ciphertext_to_memory), container_bytes(h, {unit}).data);
}

class TextSerializationDeviceTest : public testing::CudaStandinTest {};

TEST_F(TextSerializationDeviceTest, UnitsOnADeviceAreWrittenFromTheirDeviceWords) {
  LongText<UnitCiphertext> text({make_unit<UnitCiphertext>(2, 1), make_unit<UnitCiphertext>(2, 2)});
  // Unit 1 now also has device copies. Overwriting their first limb with seed 9's words makes host
  // and device differ.
  text.get_unit(1)->copy_to_device(0);
  std::unique_ptr<UnitCiphertext> other(make_unit<UnitCiphertext>(2, 9));
  for (int p = 0; p < 2; ++p) {
    std::memcpy(text.get_unit(1)->get_device_polynomial(p)->get_limb(0), other->get_polynomial(p)->get_limb(0),
                8 * kN);
  }
  // The two reads below tell the seeds apart: unit 1 must come from its device words and unit 0,
  // which never left the host, from its host words.
  const std::vector<std::uint8_t> bytes = bytes_of(text, write_ciphertext_to_memory);
  std::unique_ptr<LongText<UnitCiphertext>> read(read_ciphertext_from_memory(bytes.data(), bytes.size()));
  EXPECT_EQ(testing::words_of(*read->get_unit(0)), testing::test_words(1, 2, 1, kN));
  EXPECT_EQ(testing::words_of(*read->get_unit(1)), testing::test_words(9, 2, 1, kN));
}

}  // namespace
}  // namespace korvan::fhe
