/*
 * Tests the free functions that build CKKSConfig values: tier names, plain and multiparty
 * max-level tier tables, slot-count conversion, bootstrap and slot builders, option combinations,
 * engine mode and scheme name. expect_sizes checks the five sizing fields and that every engine
 * field keeps its default. expect_throw pins both the exception type and the exact message.
 * Several cases fix which argument is refused first when more than one is out of range.
 */
#include "fhe/ckks/config_builders.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvan::fhe {
namespace {

// The builder's result must differ from the defaults only in these fields.
void expect_sizes(const CKKSConfig& config, int log_n, int special, int preset, int max_level, int log_slots) {
  EXPECT_EQ(config.log_coeff_count, log_n);
  EXPECT_EQ(config.special_prime_count, special);
  EXPECT_EQ(config.scheme_preset, SchemePreset{static_cast<std::uint8_t>(preset)});
  EXPECT_EQ(config.max_level, max_level);
  EXPECT_EQ(config.log_slot_count, log_slots);
  const CKKSConfig defaults;
  EXPECT_EQ(config.mode, defaults.mode);
  EXPECT_EQ(config.cuda_context_count, defaults.cuda_context_count);
  EXPECT_EQ(config.thread_count, defaults.thread_count);
  EXPECT_EQ(config.cuda_grid_size_multiplier, defaults.cuda_grid_size_multiplier);
  EXPECT_EQ(config.cuda_device_ids, defaults.cuda_device_ids);
}

template <typename Exception, typename Call>
void expect_throw(Call call, const std::string& message) {
  try {
    call();
    // Reached only when no exception is thrown. An exception of another type escapes the catch and
    // fails the test as thrown from its body.
    ADD_FAILURE() << "no exception, expected \"" << message << "\"";
  } catch (const Exception& e) {
    EXPECT_EQ(e.what(), message);
  }
}

TEST(ConfigBuildersTest, Tiers) {
  struct Case {
    std::string name;
    int log_n, special;
  };
  // Names are matched regardless of case, but the tier fixes the ring size and special-prime
  // count. The flag selects preset 9 instead of 6.
  const std::vector<Case> cases = {{"iron", 13, 1},   {"bronze", 14, 1},   {"silver", 15, 2},
                                   {"gold", 16, 4},   {"platinum", 17, 6}, {"Gold", 16, 4},
                                   {"PLATINUM", 17, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_sizes(config_from_tier(c.name, false), c.log_n, c.special, 6, -1, -1);
    expect_sizes(config_from_tier(c.name, true), c.log_n, c.special, 9, -1, -1);
  }
  // Names padded with spaces are refused, so no trimming is applied.
  for (const std::string name : {"copper", "", " gold", "gold "}) {
    expect_throw<std::invalid_argument>([&] { config_from_tier(name, false); }, "Not supported tier name.");
  }
}

// Every boundary of both tier tables.
TEST(ConfigBuildersTest, TierByMaxLevel) {
  struct Case {
    int max_level;
    int plain_log_n;       // 0: "Not supported max level."
    int multiparty_log_n;  // 0: "Not supported max level."
  };
  // The plain boundaries are levels 0-2 at log N 13, 3-7 at 14, 8-17 at 15, 18-36 at 16 and 37-77
  // at 17. The multiparty boundaries are 0-1 at 14, 2-4 at 15, 5-12 at 16 and 13-29 at 17, and
  // level 30 and up is refused.
  const std::vector<Case> cases = {
      {-1, 0, 0},   {0, 13, 14},  {1, 13, 14},  {2, 13, 15},  {3, 14, 15},  {4, 14, 15},
      {5, 14, 16},  {7, 14, 16},  {8, 15, 16},  {12, 15, 16}, {13, 15, 17}, {17, 15, 17},
      {18, 16, 17}, {29, 16, 17}, {30, 16, 0},  {36, 16, 0},  {37, 17, 0},  {77, 17, 0},
      {78, 0, 0},   {INT_MIN, 0, 0}, {INT_MAX, 0, 0},
  };
  // Indexed by log N, this gives 1, 1, 2, 4 and 6 special primes for rings 13 through 17, matching
  // the tier test.
  const int special_of[] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 2, 4, 6};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.max_level);
    if (c.plain_log_n == 0) {
      expect_throw<std::invalid_argument>([&] { config_for_max_level(c.max_level); }, "Not supported max level.");
    } else {
      expect_sizes(config_for_max_level(c.max_level), c.plain_log_n, special_of[c.plain_log_n], 6, c.max_level, -1);
    }
    if (c.multiparty_log_n == 0) {
      expect_throw<std::invalid_argument>([&] { multiparty_config_for_max_level(c.max_level); },
                                          "Not supported max level.");
    } else {
      expect_sizes(multiparty_config_for_max_level(c.max_level), c.multiparty_log_n,
                   special_of[c.multiparty_log_n], 8, c.max_level, -1);
    }
  }
}

TEST(ConfigBuildersTest, LogSlotCountForSlotCount) {
  struct Case {
    int slot_count, log_n;
    int expected;  // 0: too small, -1: too large
  };
  // The result is ceil(log2 slot_count), up to half the ring size. With log N 14, 8192 gives 13
  // and 8193 is too large, while 1025 rounds up to 11. Counts below 2 are too small.
  const std::vector<Case> cases = {
      {2, 14, 1},      {3, 14, 2},      {1000, 14, 10},  {1024, 14, 10}, {1025, 14, 11},
      {8192, 14, 13},  {8193, 14, -1},  {16384, 14, -1}, {32768, 16, 15}, {32769, 16, -1},
      {INT_MAX, 17, -1}, {1, 14, 0},    {0, 14, 0},      {-1, 14, 0},    {-8192, 14, 0},
      {INT_MIN, 14, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slot_count);
    if (c.expected == 0) {
      expect_throw<std::invalid_argument>([&] { log_slot_count_for_slot_count(c.slot_count, c.log_n); },
                                          "The given slot count is too small.");
    } else if (c.expected == -1) {
      expect_throw<std::invalid_argument>([&] { log_slot_count_for_slot_count(c.slot_count, c.log_n); },
                                          "The given slot count is too large.");
    } else {
      EXPECT_EQ(log_slot_count_for_slot_count(c.slot_count, c.log_n), c.expected);
    }
  }
}

// ceil(log2(n)) in double precision, around every power of two of the int range.
TEST(ConfigBuildersTest, LogSlotCountMatchesDoubleLogarithm) {
  for (int k = 1; k <= 30; ++k) {
    for (const long long delta : {-1LL, 0LL, 1LL}) {
      // At k = 30 the value 2^30 + 1 still fits in int, and log N 32 keeps the upper limit out of
      // the way.
      const long long n = (1LL << k) + delta;
      if (n < 2) continue;
      const int expected = static_cast<int>(std::ceil(std::log2(static_cast<double>(n))));
      EXPECT_EQ(log_slot_count_for_slot_count(static_cast<int>(n), 32), expected) << n;
    }
  }
}

TEST(ConfigBuildersTest, SlotBuilders) {
  expect_sizes(bootstrap_config(), 16, 4, 7, -1, -1);
  // 32768 is half of the 2^16 ring, the largest count the bootstrap preset accepts.
  expect_sizes(bootstrap_config_for_slots(32768), 16, 4, 7, -1, 15);
  expect_sizes(bootstrap_config_for_slots(1000), 16, 4, 7, -1, 10);
  expect_throw<std::invalid_argument>([] { bootstrap_config_for_slots(32769); }, "The given slot count is too large.");
  // The slot count is checked against the chosen tier's ring.
  expect_sizes(config_for_slots_and_max_level(1000, 7), 14, 1, 6, 7, 10);
  // Max level 8 moves to log N 15, so 16384 slots fit.
  expect_sizes(config_for_slots_and_max_level(16384, 8), 15, 2, 6, 8, 14);
  expect_throw<std::invalid_argument>([] { config_for_slots_and_max_level(8193, 7); },
                                      "The given slot count is too large.");
  // Multiparty level 4 maps to log N 15, whose limit is 16384.
  expect_sizes(multiparty_config_for_slots_and_max_level(16384, 4), 15, 2, 8, 4, 14);
  expect_throw<std::invalid_argument>([] { multiparty_config_for_slots_and_max_level(16385, 4); },
                                      "The given slot count is too large.");
  // The max level is checked before the slot count.
  expect_throw<std::invalid_argument>([] { config_for_slots_and_max_level(1, 78); }, "Not supported max level.");
  expect_throw<std::invalid_argument>([] { multiparty_config_for_slots_and_max_level(0, 30); },
                                      "Not supported max level.");
}

TEST(ConfigBuildersTest, Options) {
  struct Case {
    std::optional<int> slot_count;
    bool bootstrap, multiparty;
    int log_n, special, preset, max_level, log_slots;
  };
  const std::vector<Case> cases = {
      {std::nullopt, false, false, 14, 1, 6, -1, -1}, {std::nullopt, true, false, 16, 4, 7, -1, -1},
      {std::nullopt, false, true, 15, 2, 8, 4, -1},   {1000, false, false, 14, 1, 6, 7, 10},
      {1000, true, false, 16, 4, 7, -1, 10},          {1000, false, true, 15, 2, 8, 4, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.slot_count.value_or(-1) << c.bootstrap << c.multiparty);
    expect_sizes(config_from_options(c.slot_count, c.bootstrap, c.multiparty), c.log_n, c.special, c.preset,
                 c.max_level, c.log_slots);
  }
  // Both flags are refused before the slot count is looked at.
  for (const std::optional<int> slots : {std::optional<int>{}, std::optional<int>{1}, std::optional<int>{1000}}) {
    expect_throw<std::invalid_argument>([&] { config_from_options(slots, true, true); },
                                        "Bootstrap and multiparty cannot be used together yet.");
  }
  // 8193 exceeds the log N 14 ring that the plain options choose.
  expect_throw<std::invalid_argument>([] { config_from_options(8193, false, false); },
                                      "The given slot count is too large.");
}

TEST(ConfigBuildersTest, Modes) {
  CKKSConfig base;
  // Non-default values let the test see which fields each mode replaces.
  base.cuda_grid_size_multiplier = 9;
  base.cuda_device_ids = {2, 5};
  struct Case {
    std::string mode;
    int thread_count, multiplier, device_id;
    int expected_mode, expected_threads, expected_multiplier;
    std::vector<std::int32_t> expected_ids;
  };
  const std::vector<Case> cases = {
      {"cpu", 8, 100, 3, 1, 0, 9, {2, 5}},  // the arguments are ignored
      {"parallel", 0, 100, 3, 2, 4, 9, {2, 5}},
      {"parallel", 8, 100, 3, 2, 8, 9, {2, 5}},
      {"parallel", -3, 100, 3, 2, -3, 9, {2, 5}},  // refused later by validation
      {"gpu", 0, 65535, 1, 3, 512, 65535, {1}},
      {"gpu", 256, 0, -1, 3, 256, 0, {-1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode + " " + std::to_string(c.thread_count));
    const CKKSConfig changed = config_with_mode(base, c.mode, c.thread_count, c.multiplier, c.device_id);
    EXPECT_EQ(changed.mode, EngineMode{c.expected_mode});
    EXPECT_EQ(changed.thread_count, c.expected_threads);
    EXPECT_EQ(changed.cuda_grid_size_multiplier, c.expected_multiplier);
    EXPECT_EQ(changed.cuda_device_ids, c.expected_ids);
    EXPECT_EQ(changed.log_coeff_count, base.log_coeff_count);
  }
  EXPECT_EQ(base.mode, EngineMode::kCpu);  // the input is not changed
  // Mode names are matched with case and no trimming, and unknown modes throw runtime_error rather
  // than invalid_argument.
  for (const std::string mode : {"GPU", "Cpu", " cpu", "cpu ", "", "cuda"}) {
    expect_throw<std::runtime_error>([&] { config_with_mode(base, mode, 0, 4, 0); }, "Not supported mode");
  }
}

TEST(ConfigBuildersTest, Scheme) {
  // "ckks" in either case yields the default tier sizes with preset 6.
  expect_sizes(config_for_scheme("ckks"), 14, 1, 6, -1, -1);
  expect_sizes(config_for_scheme("CKKS"), 14, 1, 6, -1, -1);
  // Any other name, or one with trailing space, is refused.
  for (const std::string name : {"bfv", "", "ckks "}) {
    expect_throw<std::invalid_argument>([&] { config_for_scheme(name); }, "The given scheme is not supported.");
  }
}

}  // namespace
}  // namespace korvan::fhe
