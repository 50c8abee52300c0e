/*
 * Round-trips each composite key through its memory and file writers and readers, then checks the
 * header bytes, levels, tables and words that come back. Every switching key comes from
 * make_switching_key, whose words depend on a seed, so a read-back key can be matched against
 * testing::test_words for that seed. bytes_of sizes a buffer with serialized_nbytes and runs the
 * given writer. Most tests end by serializing the read key again and expecting identical bytes.
 * The file test also checks the permission bits each writer sets, and the device tests check which
 * copy of the words a writer uses.
 */
#include "fhe/data/key_serialization.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "fhe/ckks/permutation_parameters.h"
#include "fhe/cuda/polynomial_cuda.h"
#include "fhe/data/key_switching_key.h"
#include "fhe/math/rotation_permutation.h"
#include "tests/data/container_bytes.h"
#include "tests/data/temporary_folder.h"
#include "tests/support/cuda_standin_fixture.h"

namespace korvan::fhe {
namespace {

using testing::file_bytes;
using testing::TemporaryFolder;

// Every polynomial and rotation table here has kN coefficients; each word takes 8 bytes, so one
// limb is 8 * kN = 32 bytes in the sizes below.
constexpr int kN = 4;  // log N 2

// The flags, scheme preset 7 and backend index 1 are fixed so that expect_switching_key can check
// them back; only the seed, level and shape vary between calls.
KeySwitchingKey* make_switching_key(int seed, int level, int polynomial_count = 2, int limb_count = 1) {
  return new KeySwitchingKey(testing::test_polynomials(seed, polynomial_count, limb_count, kN, 2 | 32, 1),
                             static_cast<DataFlags>(2 | 32), 7, 1, 2, 1, 1, static_cast<std::uint8_t>(level),
                             static_cast<std::uint8_t>(limb_count), kN);
}

// Fills both the index and the sign table for a rotation by delta and returns only one of them, so
// each PermutationParameters gets its own vector and expect_tables can rebuild the expected values
// the same way.
std::vector<int> table(int delta, bool sign) {
  std::vector<int> index(kN);
  std::vector<int> signs(kN);
  make_rotation_index_table(index.data(), signs.data(), kN, delta);
  return sign ? signs : index;
}

// The switching key and the composite get the same level here, so any difference read back must
// come from the reader.
FixedRotationKey* make_fixed_rotation_key(int seed, int delta, int level) {
  return new FixedRotationKey(make_switching_key(seed, level), new PermutationParameters(table(delta, false)),
                              new PermutationParameters(table(delta, true)), delta, level);
}

// The buffer is exactly serialized_nbytes long, so each round-trip comparison is made on buffers
// of the size the key reports.
template <class K>
std::vector<std::uint8_t> bytes_of(K& key, void (*write)(K&, std::uint8_t*, std::size_t)) {
  std::vector<std::uint8_t> bytes(key.serialized_nbytes());
  write(key, bytes.data(), bytes.size());
  return bytes;
}

// The word check assumes the default shape of two one-limb polynomials, so the four-polynomial key
// in the small bootstrap test is compared separately; SCOPED_TRACE labels any failure with what.
void expect_switching_key(const KeySwitchingKey& read, int seed, int level, const char* what) {
  SCOPED_TRACE(what);
  EXPECT_EQ(read.get_level(), level);
  EXPECT_EQ(read.get_flags(), static_cast<DataFlags>(2 | 32));
  EXPECT_EQ(read.get_scheme_preset(), 7);
  EXPECT_EQ(read.get_backend_index(), 1);
  EXPECT_EQ(testing::words_of(read), testing::test_words(seed, 2, 1, kN));
}

// The expected tables are rebuilt from delta alone, which is all the container keeps of them, as
// the size check in the next test shows.
void expect_tables(const PermutingKey& key, int delta) {
  EXPECT_EQ(key.get_index_table()->get_indices(), table(delta, false));
  EXPECT_EQ(key.get_sign_table()->get_indices(), table(delta, true));
}

TEST(KeySerializationTest, RelinearizationKeyKeepsItsOwnLevel) {
  // The composite's level (5) differs from its switching key's (2).
  RelinearizationKey key(make_switching_key(1, 2), 5);
  const std::vector<std::uint8_t> bytes = bytes_of(key, write_relinearization_key_to_memory);
  EXPECT_EQ(bytes[3], 6);   // container type
  EXPECT_EQ(bytes[14], 6);  // unit type
  std::unique_ptr<RelinearizationKey> read(read_relinearization_key_from_memory(bytes.data(), bytes.size()));
  EXPECT_EQ(read->get_level(), 5);
  // Level 5, not 2: the switching key reads back with the composite's level, so its own level 2 is
  // not what the container keeps.
  expect_switching_key(*read->get_key(), 1, 5, "relinearization");
  // Writing the read key again must give the same bytes, so nothing written depends on state the
  // read loses.
  EXPECT_EQ(bytes_of(*read, write_relinearization_key_to_memory), bytes);
}

TEST(KeySerializationTest, PermutingKeysRebuildTheirTables) {
  std::unique_ptr<FixedRotationKey> fixed(make_fixed_rotation_key(1, 3, 4));
  const std::vector<std::uint8_t> fixed_bytes = bytes_of(*fixed, write_fixed_rotation_key_to_memory);
  // Only one 4-byte extra, the delta, is added to the switching key's size; the index and sign
  // tables are not written, so the reader must rebuild them, which expect_tables checks.
  EXPECT_EQ(fixed_bytes.size(), fixed->get_key()->serialized_nbytes() + 4);
  std::unique_ptr<FixedRotationKey> fixed_read(
      read_fixed_rotation_key_from_memory(fixed_bytes.data(), fixed_bytes.size()));
  EXPECT_EQ(fixed_read->get_delta(), 3);
  EXPECT_EQ(fixed_read->get_level(), 4);
  expect_tables(*fixed_read, 3);
  expect_switching_key(*fixed_read->get_key(), 1, 4, "fixed rotation");
  EXPECT_EQ(bytes_of(*fixed_read, write_fixed_rotation_key_to_memory), fixed_bytes);

  // Conjugation is built from the tables of delta -1, and expect_tables checks that the reader
  // rebuilds exactly those.
  ConjugationKey conjugation(make_switching_key(2, 3), new PermutationParameters(table(-1, false)),
                             new PermutationParameters(table(-1, true)), 3);
  const std::vector<std::uint8_t> conjugation_bytes = bytes_of(conjugation, write_conjugation_key_to_memory);
  std::unique_ptr<ConjugationKey> conjugation_read(
      read_conjugation_key_from_memory(conjugation_bytes.data(), conjugation_bytes.size()));
  EXPECT_EQ(conjugation_read->get_level(), 3);
  expect_tables(*conjugation_read, -1);
  expect_switching_key(*conjugation_read->get_key(), 2, 3, "conjugation");
  EXPECT_EQ(bytes_of(*conjugation_read, write_conjugation_key_to_memory), conjugation_bytes);
}

TEST(KeySerializationTest, RotationKeyTakesItsFirstKeysLevel) {
  // Key 0 is at level 4 and key 1 at level 2; the composite is given 4, its first key's level.
  RotationKey key({make_fixed_rotation_key(1, 1, 4), make_fixed_rotation_key(2, 2, 2)}, 4);
  const std::vector<std::uint8_t> bytes = bytes_of(key, write_rotation_key_to_memory);
  // Two switching keys of two one-limb polynomials, N = 4: d = 64 each.
  ASSERT_EQ(bytes.size(), 190u);
  // The asserted 190 bytes are 14 fixed header bytes, one type byte per unit and two units of 19
  // fixed bytes, 2 × 1 × 4 × 8 = 64 word bytes and one 4-byte delta extra: 14 + 2 + 2 × 87.
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 8, bytes.begin() + 16),
            (std::vector<std::uint8_t>{2, 0, 0, 0, 0, 0, 8, 8}));
  std::unique_ptr<RotationKey> read(read_rotation_key_from_memory(bytes.data(), bytes.size()));
  EXPECT_EQ(read->get_level(), 4);
  ASSERT_EQ(read->get_key_count(), 2);
  // The composite reads back at 4 while each unit keeps its own level, 4 and 2.
  EXPECT_EQ(read->get_key(0)->get_level(), 4);
  EXPECT_EQ(read->get_key(1)->get_level(), 2);
  EXPECT_EQ(read->get_key(1)->get_delta(), 2);
  expect_tables(*read->get_key(1), 2);
  expect_switching_key(*read->get_key(1)->get_key(), 2, 2, "second");
  EXPECT_EQ(bytes_of(*read, write_rotation_key_to_memory), bytes);
}

TEST(KeySerializationTest, RotationKeyWithoutKeysIsNotWritten) {
  RotationKey key({}, 0);
  // serialized_nbytes is called on the empty key before the writer runs, so the size query must
  // not throw; only the write refuses zero units.
  std::vector<std::uint8_t> bytes(key.serialized_nbytes());
  // ADD_FAILURE runs only if the write returns; an exception other than std::runtime_error escapes
  // and fails the test.
  try {
    write_rotation_key_to_memory(key, bytes.data(), bytes.size());
    ADD_FAILURE() << "no failure";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Unit count mismatch");
  }
}

TEST(KeySerializationTest, SmallBootstrapKeyKeepsEachKeysLevel) {
  // The two keys differ in level (0 and 6) and in shape (two one-limb polynomials against four
  // two-limb ones), so each unit must carry its own level and shape.
  SmallBootstrapKey key(make_switching_key(1, 0), make_switching_key(2, 6, 4, 2));
  const std::vector<std::uint8_t> bytes = bytes_of(key, write_small_bootstrap_key_to_memory);
  // 54 = 14 header bytes + 2 unit types + 2 × 19 fixed unit bytes; the words add 8 × 2 × 1 × 4 =
  // 64 and 8 × 4 × 2 × 4 = 256, for 374 bytes in all.
  EXPECT_EQ(bytes.size(), 54u + 8 * 2 * 1 * kN + 8 * 4 * 2 * kN);
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 14, bytes.begin() + 16), (std::vector<std::uint8_t>{5, 5}));
  std::unique_ptr<SmallBootstrapKey> read(read_small_bootstrap_key_from_memory(bytes.data(), bytes.size()));
  expect_switching_key(*read->get_to_sparse_key(), 1, 0, "to sparse");
  EXPECT_EQ(read->get_from_sparse_key()->get_level(), 6);
  EXPECT_EQ(testing::words_of(*read->get_from_sparse_key()), testing::test_words(2, 4, 2, kN));
  EXPECT_EQ(bytes_of(*read, write_small_bootstrap_key_to_memory), bytes);
}

TEST(KeySerializationTest, FilesHoldTheSameBytes) {
  TemporaryFolder folder;
  // A zero umask lets the mode each writer requests reach the file unchanged. The mask is restored
  // before the ASSERTs below, which would otherwise return with it still cleared.
  const mode_t saved = umask(0);
  RelinearizationKey relinearization(make_switching_key(1, 2), 2);
  write_relinearization_key_to_file(relinearization, folder.file("r.bin"));
  EXPECT_EQ(file_bytes(folder.file("r.bin")), bytes_of(relinearization, write_relinearization_key_to_memory));
  // Each file is read back and the result deleted at once; this only checks that the reader
  // accepts what the writer produced.
  delete read_relinearization_key_from_file(folder.file("r.bin"));

  ConjugationKey conjugation(make_switching_key(2, 3), new PermutationParameters(table(-1, false)),
                             new PermutationParameters(table(-1, true)), 3);
  write_conjugation_key_to_file(conjugation, folder.file("c.bin"));
  EXPECT_EQ(file_bytes(folder.file("c.bin")), bytes_of(conjugation, write_conjugation_key_to_memory));
  delete read_conjugation_key_from_file(folder.file("c.bin"));

  std::unique_ptr<FixedRotationKey> fixed(make_fixed_rotation_key(3, 5, 1));
  write_fixed_rotation_key_to_file(*fixed, folder.file("f.bin"));
  EXPECT_EQ(file_bytes(folder.file("f.bin")), bytes_of(*fixed, write_fixed_rotation_key_to_memory));
  delete read_fixed_rotation_key_from_file(folder.file("f.bin"));

  RotationKey rotation({make_fixed_rotation_key(4, 1, 1)}, 1);
  write_rotation_key_to_file(rotation, folder.file("k.bin"));
  EXPECT_EQ(file_bytes(folder.file("k.bin")), bytes_of(rotation, write_rotation_key_to_memory));
  delete read_rotation_key_from_file(folder.file("k.bin"));

  SmallBootstrapKey small(make_switching_key(5, 0), make_switching_key(6, 1));
  write_small_bootstrap_key_to_file(small, folder.file("s.bin"));
  EXPECT_EQ(file_bytes(folder.file("s.bin")), bytes_of(small, write_small_bootstrap_key_to_memory));
  delete read_small_bootstrap_key_from_file(folder.file("s.bin"));
  umask(saved);

  // The small bootstrap key is secret material; the evaluation keys are not.
  struct stat status {};
  // Only two files are checked: 0600 for the small bootstrap key and 0666 for the rotation key.
  ASSERT_EQ(stat(folder.file("s.bin").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(folder.file("k.bin").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0666u);
}

class KeySerializationDeviceTest : public testing::CudaStandinTest {};

TEST_F(KeySerializationDeviceTest, KeysOnADeviceAreWrittenFromTheirDeviceWords) {
  RotationKey key({make_fixed_rotation_key(1, 1, 4)}, 4);
  // After the copy, the device words are overwritten with seed 9's words, so host and device
  // differ and the bytes written show which copy the writer read.
  key.copy_to_device(0);
  std::unique_ptr<KeySwitchingKey> other(make_switching_key(9, 4));
  for (int p = 0; p < 2; ++p) {
    // 8 * kN bytes is one whole limb, the only limb these keys have.
    std::memcpy(key.get_key(0)->get_key()->get_device_polynomial(p)->get_limb(0), other->get_polynomial(p)->get_limb(0),
                8 * kN);
  }
  const std::vector<std::uint8_t> bytes = bytes_of(key, write_rotation_key_to_memory);
  std::unique_ptr<RotationKey> read(read_rotation_key_from_memory(bytes.data(), bytes.size()));
  // Seed 9 coming back shows that the rotation key was written from its device words, not from its
  // seed-1 host words.
  expect_switching_key(*read->get_key(0)->get_key(), 9, 4, "from the device");

  // Only the second key of a small bootstrap key on the device.
  SmallBootstrapKey small(make_switching_key(1, 0), make_switching_key(2, 4));
  // Only the from-sparse key gets a device copy, so the writer must choose per unit: the to-sparse
  // key comes back with its host words (seed 1) and the other with the overwritten device words
  // (seed 9).
  small.get_from_sparse_key()->copy_to_device(0);
  for (int p = 0; p < 2; ++p) {
    std::memcpy(small.get_from_sparse_key()->get_device_polynomial(p)->get_limb(0),
                other->get_polynomial(p)->get_limb(0), 8 * kN);
  }
  const std::vector<std::uint8_t> small_bytes = bytes_of(small, write_small_bootstrap_key_to_memory);
  std::unique_ptr<SmallBootstrapKey> small_read(
      read_small_bootstrap_key_from_memory(small_bytes.data(), small_bytes.size()));
  expect_switching_key(*small_read->get_to_sparse_key(), 1, 0, "host key");
  expect_switching_key(*small_read->get_from_sparse_key(), 9, 4, "device key");
}

}  // namespace
}  // namespace korvan::fhe
