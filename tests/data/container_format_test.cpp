/*
 * Tests the container format's helper functions directly. It covers the unit checksums of versions
 * 3 to 5, the level that a version 3 unit derives from its limb count, flags and preset, and the
 * scale carried in a unit's extra ints as a length followed by the characters of a text. The scale
 * tests check the exact text written, a bit-for-bit round trip of 80-bit long doubles,
 * independence from a decimal-comma locale built at run time, and each error message for malformed
 * input.
 */
#include "fhe/data/container_format.h"

#include <gtest/gtest.h>
#include <locale.h>
#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "fhe/math/polynomial.h"
#include "tests/data/container_bytes.h"
#include "tests/data/temporary_folder.h"

namespace korvan::fhe {
namespace {

using testing::scale_extras;

TEST(ContainerFormatTest, ChecksumOfTheDocumentedUnit) {
  // flags 6, index 0, level 2, m = 1, words 1 and 2 (log N = 1), one extra -1.
  Polynomial polynomial(1, 6, 0, 2);
  polynomial.get_limb(0)[0] = 1;
  polynomial.get_limb(0)[1] = 2;
  const std::vector<PolynomialBase<long>*> polynomials{&polynomial};
  const std::vector<std::int32_t> extras{-1};
  const auto flags = static_cast<DataFlags>(6);
  // Traced: P = 1, words 1 + 2, E = 1, the extra -1, flags 6, index 0, level 2 and m = 1 give 13.
  // Version 4 agrees because a zero index fits its byte, and version 3 drops the level for 11.
  EXPECT_EQ(raw_data_checksum(flags, 0, 2, 1, 2, polynomials, extras), 13u);
  EXPECT_EQ(raw_data_checksum_v4(flags, 0, 2, 1, 2, polynomials, extras), 13u);
  EXPECT_EQ(raw_data_checksum_v3(flags, 0, 1, 2, polynomials, extras), 11u);

  // Without polynomials and extras only the fixed fields count; the 16-bit
  // index enters whole in version 5.
  EXPECT_EQ(raw_data_checksum(static_cast<DataFlags>(0xffff), 0x1234, 7, 9, 4, {}, {}),
            0xffffu + 0x1234u + 7u + 9u);
  // Words wrap modulo 2^64 and negative extras subtract.
  polynomial.get_limb(0)[0] = -1;
  polynomial.get_limb(0)[1] = -1;
  // The expected sum works out to 1 - 2 + 1 - 5 + 6 + 2 + 1 = 4. The right side is computed in
  // unsigned arithmetic, so the intermediate -1 wraps exactly as the checksum does.
  EXPECT_EQ(raw_data_checksum(flags, 0, 2, 1, 2, polynomials, {-5}), 1u - 2u + 1u - 5u + 6u + 2u + 1u);
}

TEST(ContainerFormatTest, LevelOfAVersion3Unit) {
  // Each row gives m, the flag bits, the special-prime count, the preset and the expected level.
  // With m = 5 and one special prime, flag 4 raises the level by one under both presets: from 3 to
  // 4 for plain and from 0 to 1 for multiparty.
  struct Case {
    int limb_count;
    int flags;
    int special_prime_count;
    SchemePreset preset;
    int level;
  };
  const Case cases[] = {
      {5, 4, 1, SchemePreset::kPlain, 4},
      {5, 0, 1, SchemePreset::kPlain, 3},
      {5, 4, 1, SchemePreset::kMultiparty, 1},
      {5, 0, 1, SchemePreset::kMultiparty, 0},
      {3, 0, 1, SchemePreset::kMultiparty, 0},  // (3 - 4) / 2 truncates to 0
      {7, 4 | 32, 2, SchemePreset::kPlain, 4},  // special primes do not count
      {7, 32, 2, SchemePreset::kMultiparty, 0},
      {1, 0, 0, SchemePreset::kPlain, 255},  // -1 in its low byte
  };
  for (const Case& c : cases) {
    EXPECT_EQ(raw_data_level_v3(static_cast<std::uint8_t>(c.limb_count), static_cast<DataFlags>(c.flags),
                                static_cast<std::uint8_t>(c.special_prime_count), c.preset),
              c.level)
        << "m " << c.limb_count << " flags " << c.flags << " preset " << static_cast<int>(c.preset);
  }
}

TEST(ContainerFormatTest, ScaleTextOfPowersOfTwo) {
  std::vector<std::int32_t> extras{99};  // appended after what is there
  // 2^40 is written as 8 × 2^37; its 27 characters plus the length entry make the 28 extras
  // checked below.
  scale_to_extra_ints(std::ldexp(1.0L, 40), extras);
  std::vector<std::int32_t> expected{99};
  const std::vector<std::int32_t> text = scale_extras("0x8.0000000000000000000p+37");
  expected.insert(expected.end(), text.begin(), text.end());
  EXPECT_EQ(extras, expected);
  EXPECT_EQ(text.size(), 28u);

  extras.clear();
  scale_to_extra_ints(1.0L, extras);
  // 1.0 gets the same leading 8, now with exponent -3, since 8 × 2^-3 = 1.
  EXPECT_EQ(extras, scale_extras("0x8.0000000000000000000p-3"));
}

TEST(ContainerFormatTest, ScaleReadsBackBitForBit) {
  const long double scales[] = {
      std::ldexp(1.0L, 40),
      std::nextafter(std::ldexp(1.0L, 40), 0.0L),  // all 64 significand bits set
      std::ldexp(1.0L, 100) / 3.0L,
      1.0L,
      std::ldexp(1.0L, -16000),
      0x1.23456789abcdef1p+54L,
  };
  for (long double scale : scales) {
    std::vector<std::int32_t> extras;
    scale_to_extra_ints(scale, extras);
    // The comparison below covers only 10 bytes because sizeof(long double) can include padding
    // with unspecified contents. The double cast in the message only labels the case; 2^-16000
    // shows there as 0.
    const long double read = scale_from_extra_ints(extras);
    // The 80-bit pattern: 64-bit significand and 16-bit sign and exponent.
    EXPECT_EQ(std::memcmp(&read, &scale, 10), 0) << static_cast<double>(scale);
  }
}

// A numeric locale with a decimal comma, compiled into `folder` and found
// through LOCPATH; null where localedef or its charmaps are missing.
locale_t comma_locale(const testing::TemporaryFolder& folder) {
  {
    std::ofstream source(folder.file("comma.src"));
    source << "LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \".\"\ngrouping 3;3\nEND LC_NUMERIC\n";
  }
  // localedef runs with -c, so it still writes output despite warnings, and its status is not
  // checked. Whether it worked is judged only by newlocale below.
  const std::string command = "localedef -c -i '" + folder.file("comma.src") + "' -f UTF-8 '" +
                              folder.file("comma") + "' >/dev/null 2>&1";
  [[maybe_unused]] const int status = std::system(command.c_str());  // warns of the categories it lacks
  const char* saved = std::getenv("LOCPATH");
  // The old value is copied before setenv, since setenv may reuse the storage that getenv pointed
  // to.
  const std::string saved_path = saved ? saved : "";
  setenv("LOCPATH", folder.path().c_str(), 1);
#ifdef __SANITIZE_ADDRESS__
  // glibc keeps (and never frees) its copy of the search path.
  __lsan_disable();
#endif
  const locale_t comma = newlocale(LC_NUMERIC_MASK, "comma", static_cast<locale_t>(0));
#ifdef __SANITIZE_ADDRESS__
  __lsan_enable();
#endif
  // LOCPATH is put back at once, either to its old value or unset, so later code in the process
  // searches the usual locale folders.
  if (saved) {
    setenv("LOCPATH", saved_path.c_str(), 1);
  } else {
    unsetenv("LOCPATH");
  }
  return comma;
}

TEST(ContainerFormatTest, ScaleTextIgnoresTheProcessLocale) {
  testing::TemporaryFolder folder;
  const locale_t comma = comma_locale(folder);
  if (comma == static_cast<locale_t>(0)) GTEST_SKIP() << "no locale with a decimal comma could be made";
  // uselocale changes only this thread's locale; the previous one is kept so it can be restored.
  const locale_t saved = uselocale(comma);
  char probe[16];
  // The probe is formatted while the comma locale is active but checked only after restoring, so a
  // failed ASSERT cannot return with the locale still in force.
  std::snprintf(probe, sizeof probe, "%.1f", 1.5);
  std::vector<std::int32_t> extras;
  scale_to_extra_ints(std::ldexp(1.0L, 40), extras);
  const long double read = scale_from_extra_ints(scale_extras("0x8.8p+37"));
  // The thread's locale is switched back before freelocale, because a locale may not be freed
  // while it is in use.
  uselocale(saved);
  freelocale(comma);
  ASSERT_STREQ(probe, "1,5");  // the locale is in force
  EXPECT_EQ(extras, scale_extras("0x8.0000000000000000000p+37"));
  // 0x8.8p+37 is 8.5 × 2^37 = 2^40 + 2^36, read with a dot even though the thread's locale used a
  // comma.
  EXPECT_EQ(read, std::ldexp(1.0L, 40) + std::ldexp(1.0L, 36));
}

TEST(ContainerFormatTest, ScaleTextAllowsDecimalAndTrailingExtras) {
  std::vector<std::int32_t> extras = scale_extras("1024");
  // The text here is a plain decimal number, so parsing is not limited to the hex form that
  // scale_to_extra_ints writes.
  extras.push_back(7);  // after the n-th character: ignored
  EXPECT_EQ(scale_from_extra_ints(extras), 1024.0L);
}

TEST(ContainerFormatTest, MalformedScaleTexts) {
  struct Case {
    const char* name;
    std::vector<std::int32_t> extras;
    const char* message;
  };
  std::vector<std::int32_t> sixty_five = scale_extras("0x8p+37");
  // This gives 65 entries while the length stays 7. A single trailing entry is accepted in the
  // test above, so this case fails only on the total count.
  sixty_five.resize(65, 48);
  std::vector<std::int32_t> with_nul = scale_extras("0x8p+37");
  // Index 0 is the length, so index 3 is the '8' of the text.
  with_nul[3] = 0;
  // The first character entry becomes 0x130; its low byte 0x30 is '0', so after the loop the text
  // still reads 0x8p+37 = 2^40.
  std::vector<std::int32_t> wide = scale_extras("0x8p+37");
  wide[1] = 0x100 + '0';  // only the low byte is a character
  const Case cases[] = {
      {"no extras", {}, "Extra size mismatch"},
      {"length only", {1}, "Extra size mismatch"},
      {"65 extras", sixty_five, "Extra size mismatch"},
      {"length 0", {0, '1'}, "Extra size mismatch"},
      {"negative length", {-1, '1'}, "Extra size mismatch"},
      {"length past the extras", {2, '1'}, "Extra size mismatch"},
      {"not a number", scale_extras("scale"), "Scale text mismatch"},
      {"trailing text", scale_extras("0x8p+37x"), "Scale text mismatch"},
      {"nul inside", with_nul, "Scale text mismatch"},
      {"infinite", scale_extras("inf"), "Scale text mismatch"},
      {"not a number value", scale_extras("nan"), "Scale text mismatch"},
      {"overflows", scale_extras("0x1p+99999"), "Scale text mismatch"},
      {"zero", scale_extras("0x0p+0"), "Scale text mismatch"},
      {"negative", scale_extras("-0x8p+37"), "Scale text mismatch"},
      {"empty after whitespace", scale_extras(" "), "Scale text mismatch"},
  };
  // Only std::runtime_error is caught; any other exception type leaves the loop and fails the test
  // as an unexpected throw.
  for (const Case& c : cases) {
    try {
      scale_from_extra_ints(c.extras);
      ADD_FAILURE() << c.name << ": no failure";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.message) << c.name;
    }
  }
  // The low byte of a wider int is the character.
  EXPECT_EQ(scale_from_extra_ints(wide), std::ldexp(1.0L, 40));
}

}  // namespace
}  // namespace korvan::fhe
