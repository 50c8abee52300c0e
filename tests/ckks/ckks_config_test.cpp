/*
 * Tests CKKSConfig: its default field values, copying by value, the stream printer, the
 * log_coeff_count bounds per preset, the level budget from max_level_for_parameters, and the error
 * thrown for unsupported rings and presets.
 */
#include "fhe/ckks/ckks_config.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <vector>

namespace korvan::fhe {
namespace {

TEST(CKKSConfigTest, DefaultsAndIndependentCopies) {
  const CKKSConfig config;
  EXPECT_EQ(config.log_coeff_count, 14);
  EXPECT_EQ(config.log_slot_count, -1);
  EXPECT_EQ(config.special_prime_count, 1);
  EXPECT_EQ(config.max_level, -1);
  EXPECT_EQ(config.scheme_preset, SchemePreset{6});
  EXPECT_EQ(config.mode, EngineMode{1});
  EXPECT_EQ(config.cuda_context_count, 1);
  EXPECT_EQ(config.thread_count, 0);
  EXPECT_EQ(config.cuda_grid_size_multiplier, 4);
  EXPECT_EQ(config.cuda_device_ids, std::vector<std::int32_t>{0});

  // Growing the copy's device list leaves the original at one entry, so the vector member is
  // copied by value.
  CKKSConfig copy = config;
  copy.cuda_device_ids.push_back(3);
  EXPECT_EQ(config.cuda_device_ids.size(), 1u);
}

std::string printed(const CKKSConfig& config) {
  std::ostringstream out;
  out << config;
  return out.str();
}

TEST(CKKSConfigTest, Printer) {
  // The default config prints small_prime_bit_length 40; the bootstrap and multiparty presets
  // below print 54 and 50, and only multiparty turns one_more_level off.
  EXPECT_EQ(printed(CKKSConfig{}),
            "CKKSConfig(log_coeff_count: 14 special_prime_count: 1 small_prime_bit_length: 40 bootstrap: 0 "
            "multiparty: 0 one_more_level: 1)");
  CKKSConfig bootstrap;
  bootstrap.log_coeff_count = 16;
  bootstrap.special_prime_count = 4;
  bootstrap.scheme_preset = SchemePreset::kBootstrap;
  bootstrap.max_level = 9;  // not printed, nor any other field
  bootstrap.mode = EngineMode::kGpu;
  EXPECT_EQ(printed(bootstrap),
            "CKKSConfig(log_coeff_count: 16 special_prime_count: 4 small_prime_bit_length: 54 bootstrap: 1 "
            "multiparty: 0 one_more_level: 1)");
  CKKSConfig multiparty;
  multiparty.scheme_preset = SchemePreset::kMultiparty;
  EXPECT_EQ(printed(multiparty),
            "CKKSConfig(log_coeff_count: 14 special_prime_count: 1 small_prime_bit_length: 50 bootstrap: 0 "
            "multiparty: 1 one_more_level: 0)");
}

TEST(CKKSConfigTest, LogCoeffCountBoundsByPreset) {
  struct Case {
    int preset, min, max;
  };
  // Each case is a preset code with its expected inclusive minimum and maximum; the streamed
  // c.preset labels a failing case.
  const std::vector<Case> cases = {
      {1, 13, 17}, {3, 16, 16}, {6, 13, 17}, {7, 16, 16}, {8, 14, 17}, {9, 13, 17},
      {10, 3, 4},  {11, 3, 3},  {12, 4, 4},  {13, 13, 17}, {14, 3, 4}, {0, 13, 17},  // 0: not in the table
  };
  for (const Case& c : cases) {
    CKKSConfig config;
    config.scheme_preset = SchemePreset{static_cast<std::uint8_t>(c.preset)};
    EXPECT_EQ(config.min_log_coeff_count(), c.min) << c.preset;
    EXPECT_EQ(config.max_log_coeff_count(), c.max) << c.preset;
  }
}

// L = (budget - 60 (s + 1)) / prime bits, truncated toward zero; multiparty
// rounds down to an even count.
TEST(CKKSConfigTest, LevelBudget) {
  struct Case {
    int log_n, special, preset, level_primes;
  };
  // Worked from the last row, where budget - 60 * 17 = -590, the budget of 2^14 is 430. Preset 6
  // row {14, 1}: (430 - 120) / 40 = 7.75, truncated to 7. Preset 8 row {14, 3}: (430 - 240) / 50 =
  // 3.8, truncated to 3, odd, lowered to 2.
  const std::vector<Case> cases = {
      {13, 1, 6, 2},   {14, 1, 6, 7},   {15, 2, 6, 17},  {16, 4, 6, 36},   {17, 6, 6, 77},
      {16, 4, 7, 26},  {14, 1, 8, 6},   {15, 2, 8, 12},  {16, 4, 8, 28},   {17, 6, 8, 62},
      {13, 1, 8, 0},   {14, 3, 8, 2},   {14, 1, 9, 5},   {17, 6, 9, 51},   {13, 16, 6, -20},
      {14, 16, 8, -12},  // -590 / 50 = -11, odd, lowered
  };
  for (const Case& c : cases) {
    CKKSConfig config;
    config.log_coeff_count = c.log_n;
    config.special_prime_count = c.special;
    config.scheme_preset = SchemePreset{static_cast<std::uint8_t>(c.preset)};
    EXPECT_EQ(config.max_level_for_parameters(), c.level_primes) << c.log_n << " " << c.special << " " << c.preset;
  }
}

TEST(CKKSConfigTest, LevelBudgetRejectsUnknownRingsAndPresets) {
  struct Case {
    int log_n, preset;
  };
  // Out-of-range rings, tiny rings, and a preset code with no prime size.
  for (const Case& c : std::vector<Case>{{12, 6}, {18, 6}, {3, 10}, {14, 0}, {14, 2}}) {
    CKKSConfig config;
    config.log_coeff_count = c.log_n;
    config.scheme_preset = SchemePreset{static_cast<std::uint8_t>(c.preset)};
    try {
      config.max_level_for_parameters();
      // ADD_FAILURE is non-fatal, so an accepted case is reported and the loop carries on; any
      // exception other than invalid_argument escapes and fails the test.
      ADD_FAILURE() << c.log_n << " " << c.preset << " accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "CKKS Parameters: unsupported config.");
    }
  }
}

}  // namespace
}  // namespace korvan::fhe
