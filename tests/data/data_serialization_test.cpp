/*
 * Tests writing key objects to bytes and files and reading them back. make_key builds a key over
 * fixed test polynomials. serialize sizes a buffer from serialized_nbytes before
 * write_data_to_memory fills it. expect_same_key compares every header word and every polynomial
 * word of a read key with the written one. The tests cover one exact byte layout, round trips for
 * four key classes, file permissions, a type mismatch, the caller's unit check, and writing while
 * the words are on a device.
 */
#include "fhe/data/data_serialization.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "fhe/cuda/polynomial_cuda.h"
#include "fhe/data/container_reader.h"
#include "fhe/math/polynomial.h"
#include "tests/data/container_bytes.h"
#include "tests/data/temporary_folder.h"
#include "tests/support/cuda_standin_fixture.h"

namespace korvan::fhe {
namespace {

using testing::Bytes;
using testing::file_bytes;
using testing::TemporaryFolder;

constexpr int kN = 4;  // log N 2

template <class K>
std::unique_ptr<K> make_key(int polynomial_count, int limb_count, std::uint16_t flags, int seed = 1) {
  // The flags go both into the test words and into the key. The seed picks the words, so the keys
  // built with seeds 1 and 9 below serialize differently.
  return std::make_unique<K>(testing::test_polynomials(seed, polynomial_count, limb_count, kN, flags, 3),
                             static_cast<DataFlags>(flags), 6, 1, 2, 1, 3, 1, limb_count, kN);
}

std::vector<std::uint8_t> serialize(Data& data) {
  std::vector<std::uint8_t> bytes(data.serialized_nbytes());
  write_data_to_memory(data, bytes.data(), bytes.size());
  return bytes;
}

void expect_same_key(const Data& read, const Data& written) {
  EXPECT_EQ(read.get_type(), written.get_type());
  EXPECT_EQ(read.get_flags(), written.get_flags());
  EXPECT_EQ(read.get_scheme_preset(), written.get_scheme_preset());
  EXPECT_EQ(read.get_log_slot_count(), written.get_log_slot_count());
  EXPECT_EQ(read.get_log_coefficient_count(), written.get_log_coefficient_count());
  EXPECT_EQ(read.get_special_prime_count(), written.get_special_prime_count());
  EXPECT_EQ(read.get_backend_index(), written.get_backend_index());
  EXPECT_EQ(read.get_level(), written.get_level());
  EXPECT_EQ(read.get_limb_count(), written.get_limb_count());
  EXPECT_EQ(read.get_coefficient_count(), written.get_coefficient_count());
  EXPECT_EQ(testing::words_of(read), testing::words_of(written));
  // A key just read holds its words on the host only, with no device copy.
  EXPECT_FALSE(read.is_allocated_on_device());
}

TEST(DataSerializationTest, SecretKeyBytesByteForByte) {
  // Sparse secret on the extended basis: flags 2 | 8 | 32.
  auto key = make_key<SecretKey>(1, 2, 42);
  const std::vector<std::uint8_t> bytes = serialize(*key);
  // One polynomial of two limbs of four words gives 34 + 8*2*4 = 98 bytes.
  ASSERT_EQ(bytes.size(), 34u + 8 * 2 * kN);

  Bytes want;
  want.u16(5).u8(1).u8(1).u8(6).u8(1).u8(2).u8(1).u16(1).u32(0).u8(1);  // header, unit type 1
  want.u16(42).u16(3).u8(1).u8(2).u8(1).u32(0);                         // flags, index, level, m, P, E
  // The checksum is a 64-bit sum of these header fields and then of every polynomial word. Each
  // word is taken as unsigned, so negative words wrap modulo 2^64.
  std::uint64_t checksum = 1 + 0 + 42 + 3 + 1 + 2;                      // P, E, flags, index, level, m
  for (int l = 0; l < 2; ++l) {
    for (int i = 0; i < kN; ++i) checksum += static_cast<std::uint64_t>(testing::test_word(1, 0, l, i));
  }
  want.u64(checksum);
  for (int l = 0; l < 2; ++l) {
    for (int i = 0; i < kN; ++i) want.u64(static_cast<std::uint64_t>(testing::test_word(1, 0, l, i)));
  }
  EXPECT_EQ(bytes, want.data);
}

// Each key class: bytes -> object -> bytes, and the file holds the same bytes.
template <class K>
void round_trip(int polynomial_count, K* (*from_memory)(const std::uint8_t*, std::size_t, const UnitCheck&),
                K* (*from_file)(const std::string&, const UnitCheck&)) {
  // Three limbs and flags 2|8|16|32, so the multiparty bit is carried along with the bits used in
  // the exact-bytes test.
  auto key = make_key<K>(polynomial_count, 3, 2 | 8 | 16 | 32);
  const std::vector<std::uint8_t> bytes = serialize(*key);
  std::unique_ptr<K> read(from_memory(bytes.data(), bytes.size(), {}));
  expect_same_key(*read, *key);
  // Writing the read key again must give the same bytes, so nothing in the header, checksum or
  // words is lost on the way through an object.
  EXPECT_EQ(serialize(*read), bytes);

  TemporaryFolder folder;
  write_data_to_file(*key, folder.file("key.bin"));
  EXPECT_EQ(file_bytes(folder.file("key.bin")), bytes);
  std::unique_ptr<K> from_disk(from_file(folder.file("key.bin"), {}));
  expect_same_key(*from_disk, *key);
}

TEST(DataSerializationTest, EveryKeyRoundTrips) {
  {
    SCOPED_TRACE("secret key");
    round_trip<SecretKey>(1, read_secret_key_from_memory, read_secret_key_from_file);
  }
  {
    SCOPED_TRACE("public key");
    round_trip<PublicKey>(2, read_public_key_from_memory, read_public_key_from_file);
  }
  {
    SCOPED_TRACE("public key a");
    round_trip<PublicKeyA>(1, read_public_key_a_from_memory, read_public_key_a_from_file);
  }
  {
    SCOPED_TRACE("public key b");
    round_trip<PublicKeyB>(1, read_public_key_b_from_memory, read_public_key_b_from_file);
  }
}

TEST(DataSerializationTest, OnlySecretKeyFilesAreOwnerOnly) {
  TemporaryFolder folder;
  // With a umask of 0, the file modes below show exactly what the writer asks for. The old mask is
  // put back before any assertion can end the test early.
  const mode_t saved = umask(0);
  write_data_to_file(*make_key<SecretKey>(1, 1, 2), folder.file("secret.bin"));
  write_data_to_file(*make_key<PublicKey>(2, 1, 2), folder.file("public.bin"));
  umask(saved);
  struct stat secret {};
  struct stat shared {};
  ASSERT_EQ(stat(folder.file("secret.bin").c_str(), &secret), 0);
  ASSERT_EQ(stat(folder.file("public.bin").c_str(), &shared), 0);
  // The secret key file is readable and writable by its owner only, while the public key file
  // keeps read and write bits for everyone.
  EXPECT_EQ(secret.st_mode & 0777, 0600u);
  EXPECT_EQ(shared.st_mode & 0777, 0666u);
}

TEST(DataSerializationTest, AnotherClassesContainerIsRefused) {
  const std::vector<std::uint8_t> bytes = serialize(*make_key<PublicKey>(2, 1, 2));
  try {
    // The delete frees the key if the read wrongly succeeds, before the failure is recorded.
    delete read_secret_key_from_memory(bytes.data(), bytes.size());
    ADD_FAILURE() << "no failure";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Data type mismatch");
  }
}

TEST(DataSerializationTest, TheCallersCheckSeesTheUnitAndMayRefuseIt) {
  const std::vector<std::uint8_t> bytes = serialize(*make_key<PublicKey>(2, 3, 2));
  int seen = 0;
  // The check receives the parsed unit with its header, limb count and polynomials. seen reaching
  // 1 shows it runs once for this single-unit container.
  const UnitCheck count = [&](const RawData& unit) {
    ++seen;
    EXPECT_EQ(unit.limb_count, 3);
    EXPECT_EQ(unit.polynomials.size(), 2u);
    EXPECT_EQ(unit.header.type, DataType::PublicKey);
  };
  delete read_public_key_from_memory(bytes.data(), bytes.size(), count);
  EXPECT_EQ(seen, 1);
  // A refusal comes through as it was thrown; nothing stays allocated.
  const UnitCheck refuse = [](const RawData&) { throw std::invalid_argument("not this engine's"); };
  EXPECT_THROW(delete read_public_key_from_memory(bytes.data(), bytes.size(), refuse), std::invalid_argument);
}

class DataSerializationDeviceTest : public testing::CudaStandinTest {};

TEST_F(DataSerializationDeviceTest, WritingBringsDeviceWordsToTheHostFirst) {
  auto key = make_key<PublicKey>(2, 2, 2, 1);
  const std::vector<std::uint8_t> host_bytes = serialize(*key);
  // Uploading gives the key device copies on device 0, and the memcpy loop below then changes them
  // without touching the host words.
  key->copy_to_device(0);
  // The device copies change, as kernels would change them.
  auto other = make_key<PublicKey>(2, 2, 2, 9);
  for (int p = 0; p < 2; ++p) {
    for (int l = 0; l < 2; ++l) {
      std::memcpy(key->get_device_polynomial(p)->get_limb(l), other->get_polynomial(p)->get_limb(l), 8 * kN);
    }
  }
  const std::vector<std::uint8_t> bytes = serialize(*key);
  // The bytes match the other key's, so serializing brought the device words back to the host
  // before writing them.
  EXPECT_EQ(bytes, serialize(*other));
  EXPECT_NE(bytes, host_bytes);
  EXPECT_TRUE(key->is_allocated_on_device());  // the device copy stays
  std::unique_ptr<PublicKey> read(read_public_key_from_memory(bytes.data(), bytes.size()));
  EXPECT_EQ(testing::words_of(*read), testing::words_of(*other));
}

}  // namespace
}  // namespace korvan::fhe
