/*
 * Checks the container writer against the bytes built separately by container_bytes.h and against
 * the file system. The fixture makes units from test polynomials it owns, over a ring of kN = 4
 * coefficients, together with the expected bytes for the same content. The tests cover the exact
 * layout in memory and in files, refusal of inputs the format cannot hold or that do not fit
 * together, and failures that leave earlier content alone. They also cover file permissions,
 * symbolic links, pipes, link loops and paths holding a null byte. Tests that change process state
 * (umask, working folder, file size limit, signal handler) restore it before their checks.
 */
#include "fhe/data/container_writer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fhe/data/container_reader.h"
#include "fhe/math/polynomial.h"
#include "tests/data/container_bytes.h"
#include "tests/data/temporary_folder.h"

namespace korvan::fhe {
namespace {

using testing::Bytes;
using testing::container_bytes;
using testing::file_bytes;
using testing::HeaderSpec;
using testing::TemporaryFolder;
using testing::UnitSpec;

// A public-key-like unit over polynomials owned by the fixture.
class ContainerWriterTest : public ::testing::Test {
 protected:
  // kN must stay equal to 2^kLogN, because the header announces kLogN while the polynomials are
  // built with kN coefficients.
  static constexpr int kLogN = 2;
  static constexpr int kN = 4;

  RawDataHeader header(DataType type = DataType::PublicKey) const {
    // The plain preset, log slot count 1, kLogN and one special prime match HeaderSpec's defaults,
    // so expected() only has to set the type.
    return make_raw_data_header(1, type, SchemePreset::kPlain, 1, kLogN, 1);
  }

  RawData unit(int polynomial_count, int limb_count, std::vector<std::int32_t> extras = {}) {
    // RawData keeps raw pointers, while owned holds the same polynomials, so they live until the
    // fixture is destroyed after the test.
    std::vector<PolynomialBase<long>*> borrowed;
    for (Polynomial* p : testing::test_polynomials(1, polynomial_count, limb_count, kN, 2, 3)) {
      owned.emplace_back(p);
      borrowed.push_back(p);
    }
    // Flags 2, backend index 3 and level 1 must equal the values expected() puts into its
    // UnitSpec; changing one side means changing the other.
    return RawData(header(), static_cast<DataFlags>(2), 3, 1, static_cast<std::uint8_t>(limb_count), borrowed,
                   std::move(extras));
  }

  // What the writer must produce for unit(polynomial_count, limb_count, extras).
  static Bytes expected(int polynomial_count, int limb_count, std::vector<std::int32_t> extras = {}) {
    UnitSpec spec{2, 3, 1, static_cast<std::uint8_t>(limb_count),
                  testing::test_words(1, polynomial_count, limb_count, kN), std::move(extras)};
    HeaderSpec h;
    // PublicKey, the default type of header(), is written as 2.
    h.type = 2;
    h.unit_types = {2};
    return container_bytes(h, {spec});
  }

  static std::string write_failure(const RawDataHeader& h, const std::vector<RawData>& units) {
    // Each case expects one exact message, so any other failure, including a buffer size check
    // reached first, shows as a different string.
    std::vector<std::uint8_t> buffer(1 << 12);
    try {
      write_raw_data_to_memory(buffer.data(), buffer.size(), h, units);
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "no failure";
  }

  std::vector<std::unique_ptr<Polynomial>> owned;
};

TEST_F(ContainerWriterTest, WritesTheLayoutByteForByte) {
  const Bytes want = expected(2, 3, {7, -1});
  std::vector<std::uint8_t> buffer(want.size());
  write_raw_data_to_memory(buffer.data(), buffer.size(), header(), {unit(2, 3, {7, -1})});
  EXPECT_EQ(buffer, want.data);
}

TEST_F(ContainerWriterTest, AnEmptyContainerIsTheHeaderAlone) {
  RawDataHeader h = header(DataType::RotationKey);
  h.unit_types.clear();
  std::vector<std::uint8_t> buffer(14);
  write_raw_data_to_memory(buffer.data(), buffer.size(), h, {});
  // Decoded: version 5 in two bytes, format 1, type 9 for RotationKey, preset 6, log slot count 1,
  // log_n 2, one special prime, then a zero unit count in two bytes and a zero ints count in four.
  EXPECT_EQ(buffer, (std::vector<std::uint8_t>{5, 0, 1, 9, 6, 1, 2, 1, 0, 0, 0, 0, 0, 0}));
}

TEST_F(ContainerWriterTest, RefusesWhatTheFormatCannotHold) {
  RawDataHeader many_units = header();
  // 65536 does not fit the 16-bit unit count.
  many_units.unit_types.assign(65536, DataType::PublicKey);
  EXPECT_EQ(write_failure(many_units, {}), "Unit count too large");

  RawData wide = unit(1, 1);
  // 256 copies of one pointer exceed the one-byte polynomial count. owned holds that polynomial
  // only once, so nothing is freed twice.
  wide.polynomials.assign(256, wide.polynomials[0]);
  EXPECT_EQ(write_failure(header(), {wide}), "Polynomial count too large");

  RawDataHeader huge_ring = header();
  // The unit still has log 2 against the header's 31, yet "Not supported" is reported, so the ring
  // size is checked before units are compared with it.
  huge_ring.log_coefficient_count = 31;
  EXPECT_EQ(write_failure(huge_ring, {unit(1, 1)}), "Not supported coefficient count");

  RawData other_ring = unit(1, 1);
  // The unit's own header says 2^1 coefficients, while the container's says 2^2.
  other_ring.header.log_coefficient_count = 1;
  EXPECT_EQ(write_failure(header(), {other_ring}), "Coefficient count mismatch");

  RawData short_limbs = unit(1, 1);
  // The unit claims two limbs, but its polynomial has one.
  short_limbs.limb_count = 2;
  EXPECT_EQ(write_failure(header(), {short_limbs}), "Polynomial shape mismatch");

  RawData null_polynomial = unit(1, 1);
  null_polynomial.polynomials[0] = nullptr;
  EXPECT_EQ(write_failure(header(), {null_polynomial}), "Polynomial shape mismatch");

  // header() describes one unit, so two units do not match it.
  EXPECT_EQ(write_failure(header(), {unit(1, 1), unit(1, 1)}), "Unit count mismatch");
}

TEST_F(ContainerWriterTest, ABufferOfAnotherSizeIsReportedAndNotOverrun) {
  const Bytes want = expected(1, 2);
  // The buffer is 8 bytes longer than needed and filled with 0xee, so any write past the size
  // given shows up.
  std::vector<std::uint8_t> buffer(want.size() + 8, 0xee);
  for (std::size_t size : {want.size() - 1, want.size() + 1}) {
    try {
      write_raw_data_to_memory(buffer.data(), size, header(), {unit(1, 2)});
      ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Buffer size mismatch");
    }
  }
  // With size want.size() + 1 the writer could touch indices up to want.size(), so only the bytes
  // after that must stay untouched.
  for (std::size_t i = want.size() + 1; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0xee) << i;
}

TEST_F(ContainerWriterTest, FileBytesEqualMemoryBytes) {
  TemporaryFolder folder;
  const Bytes want = expected(2, 2);
  write_raw_data_to_file(folder.file("key.bin"), header(), {unit(2, 2)});
  EXPECT_EQ(file_bytes(folder.file("key.bin")), want.data);
  // Rewriting replaces the file; no temporary stays behind.
  write_raw_data_to_file(folder.file("key.bin"), header(), {unit(2, 2)});
  EXPECT_EQ(folder.entries(), std::vector<std::string>{"key.bin"});
  // A bare file name lands in the working folder.
  const std::filesystem::path saved = std::filesystem::current_path();
  // current_path is process-wide, so it is restored before the check, and a failure does not leave
  // later tests inside the temporary folder.
  std::filesystem::current_path(folder.path());
  write_raw_data_to_file("bare.bin", header(), {unit(2, 2)});
  std::filesystem::current_path(saved);
  EXPECT_EQ(file_bytes(folder.file("bare.bin")), want.data);
}

TEST_F(ContainerWriterTest, SecretFilesAreForTheirOwnerOnly) {
  TemporaryFolder folder;
  // umask 022 makes the default-access file 0644, so any difference comes from OwnerOnly alone;
  // the old mask is restored before the checks.
  const mode_t saved = umask(022);
  write_raw_data_to_file(folder.file("secret.bin"), header(), {unit(1, 1)}, FileAccess::OwnerOnly);
  write_raw_data_to_file(folder.file("public.bin"), header(), {unit(1, 1)});
  umask(saved);
  struct stat secret {};
  struct stat shared {};
  ASSERT_EQ(stat(folder.file("secret.bin").c_str(), &secret), 0);
  ASSERT_EQ(stat(folder.file("public.bin").c_str(), &shared), 0);
  EXPECT_EQ(secret.st_mode & 0777, 0600u);
  EXPECT_EQ(shared.st_mode & 0777, 0644u);
}

TEST_F(ContainerWriterTest, AFailedWriteLeavesTheEarlierFile) {
  TemporaryFolder folder;
  const std::string path = folder.file("key.bin");
  write_raw_data_to_file(path, header(), {unit(1, 1)});
  const std::vector<std::uint8_t> earlier = file_bytes(path);

  // A path in a missing folder.
  try {
    write_raw_data_to_file(folder.file("missing/key.bin"), header(), {unit(1, 1)});
    ADD_FAILURE() << "no failure";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "File open failed");
  }

  // Refused before the file is touched.
  RawData bad = unit(1, 1);
  // Five limbs against a polynomial of one.
  bad.limb_count = 5;
  EXPECT_THROW(write_raw_data_to_file(path, header(), {bad}), std::runtime_error);
  EXPECT_EQ(file_bytes(path), earlier);

  // The disk refuses the words half way: a file size limit, with its signal
  // ignored so that the write reports the failure instead.
  struct rlimit saved_limit {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved_limit), 0);
  struct rlimit limit = saved_limit;
  // 200 bytes is less than the 546 bytes of the four-by-four container, so the write fails part
  // way through the words.
  limit.rlim_cur = 200;
  // The signal is ignored before the limit is set, because SIGXFSZ would otherwise end the process
  // when a write passes the limit.
  sighandler_t saved_handler = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  std::string message = "no failure";
  try {
    write_raw_data_to_file(path, header(), {unit(4, 4)});  // 34 + 512 bytes
  } catch (const std::runtime_error& e) {
    message = e.what();
  }
  // The limit and the handler are restored before any EXPECT, so the folder's cleanup and later
  // tests run without the limit.
  setrlimit(RLIMIT_FSIZE, &saved_limit);
  signal(SIGXFSZ, saved_handler);
  EXPECT_EQ(message, "File write failed");
  EXPECT_EQ(file_bytes(path), earlier);
  // The failed write leaves neither a partial file nor a temporary beside key.bin.
  EXPECT_EQ(folder.entries(), std::vector<std::string>{"key.bin"});
}

// What a path names is kept: a link is written through to its target, an
// existing file keeps its permission bits (secret material at most for its
// owner), and a pipe is written into, not replaced.
TEST_F(ContainerWriterTest, WritingKeepsWhatThePathNames) {
  TemporaryFolder folder;
  const Bytes want = expected(1, 1);
  const auto mode_of = [](const std::string& path) {
    struct stat status {};
    // The mask 07777 also keeps the setuid, setgid and sticky bits, so a write that set them would
    // fail the check; 0 stands for a failed stat.
    return stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0u;
  };

  // A relative link to a target that does not exist yet, then to one that does.
  std::filesystem::create_symlink("target.bin", folder.file("link.bin"));
  // The link target is relative, so it resolves inside the folder. This first write creates
  // target.bin through the link and leaves the link itself in place.
  write_raw_data_to_file(folder.file("link.bin"), header(), {unit(1, 1)});
  EXPECT_TRUE(std::filesystem::is_symlink(folder.file("link.bin")));
  EXPECT_EQ(file_bytes(folder.file("target.bin")), want.data);
  write_raw_data_to_file(folder.file("link.bin"), header(), {unit(1, 1)}, FileAccess::OwnerOnly);
  EXPECT_TRUE(std::filesystem::is_symlink(folder.file("link.bin")));
  EXPECT_EQ(file_bytes(folder.file("link.bin")), want.data);

  // Shared keeps the existing bits. OwnerOnly clears the group and other bits, so 0644 becomes
  // 0600, and adds none, so 0400 stays 0400.
  const struct {
    mode_t before;
    FileAccess access;
    mode_t after;
  } modes[] = {
      {0640, FileAccess::Shared, 0640},
      {0604, FileAccess::Shared, 0604},
      {0644, FileAccess::OwnerOnly, 0600},
      {0400, FileAccess::OwnerOnly, 0400},
  };
  for (const auto& row : modes) {
    const std::string path = folder.file("mode.bin");
    // Each row first writes the file with default access, so it exists before chmod sets the mode
    // under test.
    write_raw_data_to_file(path, header(), {unit(1, 1)});
    ASSERT_EQ(chmod(path.c_str(), row.before), 0);
    write_raw_data_to_file(path, header(), {unit(1, 1)}, row.access);
    EXPECT_EQ(mode_of(path), row.after) << std::oct << row.before;
    EXPECT_EQ(file_bytes(path), want.data);
  }

  // A named pipe stays a pipe and carries the container.
  const std::string pipe = folder.file("pipe");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  std::vector<std::uint8_t> received;
  // Opening a pipe for reading blocks until a writer opens it, so the reader runs on its own
  // thread and is joined after the write.
  std::thread reader([&] { received = file_bytes(pipe); });
  write_raw_data_to_file(pipe, header(), {unit(1, 1)});
  reader.join();
  EXPECT_EQ(received, want.data);
  struct stat status {};
  // lstat looks at the path itself, so a pipe replaced by a regular file would show up here.
  ASSERT_EQ(lstat(pipe.c_str(), &status), 0);
  EXPECT_TRUE(S_ISFIFO(status.st_mode));

  // A loop of links cannot be followed.
  std::filesystem::create_symlink("loop-b", folder.file("loop-a"));
  std::filesystem::create_symlink("loop-a", folder.file("loop-b"));
  try {
    // loop-a and loop-b point at each other, so resolving either one fails.
    write_raw_data_to_file(folder.file("loop-a"), header(), {unit(1, 1)});
    ADD_FAILURE() << "no failure";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "File open failed");
  }
}

// The system would take a path only up to a null byte, and so name another
// file: such a path is refused before anything is created, opened or read,
// whichever side of it a file exists.
TEST_F(ContainerWriterTest, PathsWithANullByteAreRefused) {
  TemporaryFolder folder;
  write_raw_data_to_file(folder.file("key"), header(), {unit(1, 1)});
  const std::vector<std::uint8_t> earlier = file_bytes(folder.file("key"));
  // The three paths are a cut path whose prefix is an existing file, one whose prefix does not
  // exist, and a lone null byte whose prefix is empty.
  const std::string cut = folder.file("key") + std::string(1, '\0') + ".pub";
  const std::string cut_new = folder.file("new") + std::string(1, '\0');
  for (const std::string& path : {cut, cut_new, std::string(1, '\0')}) {
    SCOPED_TRACE(path.size());
    for (const FileAccess access : {FileAccess::Shared, FileAccess::OwnerOnly}) {
      // Only std::invalid_argument is caught, so a runtime_error from the writer would escape and
      // fail the test.
      try {
        write_raw_data_to_file(path, header(), {unit(2, 2)}, access);
        ADD_FAILURE() << "written";
      } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "The given file path contains a null byte.");
      }
    }
    try {
      // free_polynomials runs only if the read succeeds, which keeps that failing case from
      // leaking.
      read_raw_data_from_file(path, DataType::PublicKey).free_polynomials();
      ADD_FAILURE() << "read";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "The given file path contains a null byte.");
    }
  }
  // Nothing was created for the new prefix, and the existing key is unchanged byte for byte.
  EXPECT_EQ(folder.entries(), std::vector<std::string>{"key"});
  EXPECT_EQ(file_bytes(folder.file("key")), earlier);
}

}  // namespace
}  // namespace korvan::fhe
