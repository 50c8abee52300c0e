/*
 * Tests the scheme preset lookups, each of which reads one field of scheme_preset_table for a
 * preset code. The first test compares every row's log scale, two bit lengths and five flags with
 * a literal copy. It also checks the table's size and the codes of four named presets. The second
 * test checks that codes absent from the table read as zero or false, and that the table's size
 * afterwards is still 11.
 */
#include "fhe/ckks/scheme_preset.h"

#include <gtest/gtest.h>

#include <vector>

namespace korvan::fhe {
namespace {

// One expected row: the preset code, three bit lengths, then five flags in the order the lookups
// are checked.
struct PresetRow {
  int code;
  int log_scale, small_bits, base_bits;
  bool bootstrap, one_more_level, power_of_two_modulus, multiparty, tiny_ring;
};

// Every row, read back through the per-value lookups.
TEST(SchemePresetTest, LookupsReadEveryRow) {
  // Codes 1, 3 and 6 to 14, one row each.
  const std::vector<PresetRow> rows = {
      {1, 40, 40, 60, false, false, false, false, false},  {3, 54, 54, 60, true, false, false, false, false},
      {6, 40, 40, 60, false, true, false, false, false},   {7, 54, 54, 60, true, true, false, false, false},
      {8, 100, 50, 60, false, false, false, true, false},  {9, 40, 60, 60, false, true, true, false, false},
      {10, 40, 40, 60, false, true, false, false, true},   {11, 54, 54, 60, true, true, false, false, true},
      {12, 100, 50, 60, false, false, false, true, true},  {13, 40, 40, 60, false, false, false, false, false},
      {14, 40, 40, 60, false, false, false, false, true},
  };
  // Equal sizes plus a count of 1 for each listed code mean the table holds exactly these codes.
  ASSERT_EQ(scheme_preset_table.size(), rows.size());
  for (const PresetRow& row : rows) {
    const SchemePreset preset{static_cast<std::uint8_t>(row.code)};
    SCOPED_TRACE(row.code);
    // count confirms the code is present without adding it.
    EXPECT_EQ(scheme_preset_table.count(preset), 1u);
    EXPECT_EQ(scheme_preset_log_scale(preset), row.log_scale);
    EXPECT_EQ(scheme_preset_small_prime_bit_length(preset), row.small_bits);
    EXPECT_EQ(scheme_preset_base_modulus_bit_length(preset), row.base_bits);
    EXPECT_EQ(scheme_preset_bootstrap(preset), row.bootstrap);
    EXPECT_EQ(scheme_preset_one_more_level(preset), row.one_more_level);
    EXPECT_EQ(scheme_preset_power_of_two_modulus(preset), row.power_of_two_modulus);
    EXPECT_EQ(scheme_preset_multiparty(preset), row.multiparty);
    EXPECT_EQ(scheme_preset_tiny_ring(preset), row.tiny_ring);
  }
  // The named presets must keep these codes, so they select the rows for 6 to 9 listed above.
  EXPECT_EQ(static_cast<int>(SchemePreset::kPlain), 6);
  EXPECT_EQ(static_cast<int>(SchemePreset::kBootstrap), 7);
  EXPECT_EQ(static_cast<int>(SchemePreset::kMultiparty), 8);
  EXPECT_EQ(static_cast<int>(SchemePreset::kPowerOfTwoModulus), 9);
}

// Codes outside the table read as zero and false, and the table stays as built.
TEST(SchemePresetTest, UnknownCodesReadAsZeroRow) {
  // Codes below, between and above the listed ones, up to the largest value a uint8_t holds.
  for (const int code : {0, 2, 4, 5, 15, 255}) {
    const SchemePreset preset{static_cast<std::uint8_t>(code)};
    SCOPED_TRACE(code);
    EXPECT_EQ(scheme_preset_log_scale(preset), 0);
    EXPECT_EQ(scheme_preset_small_prime_bit_length(preset), 0);
    EXPECT_EQ(scheme_preset_base_modulus_bit_length(preset), 0);
    EXPECT_FALSE(scheme_preset_bootstrap(preset));
    EXPECT_FALSE(scheme_preset_one_more_level(preset));
    EXPECT_FALSE(scheme_preset_power_of_two_modulus(preset));
    EXPECT_FALSE(scheme_preset_multiparty(preset));
    EXPECT_FALSE(scheme_preset_tiny_ring(preset));
  }
  // Still 11 entries after these lookups, so reading an unknown code does not add a row.
  EXPECT_EQ(scheme_preset_table.size(), 11u);
}

}  // namespace
}  // namespace korvan::fhe
