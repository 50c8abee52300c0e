/*
 * Tests the values CKKSParameters derives from a CKKSConfig: ring and slot sizes, prime counts,
 * the prime chain, the maps between levels and chain indices, per-level scale factors, configured
 * overrides, and the extra maps of the power-of-two modulus. The chain is checked against
 * independent references: reference_prime, a Miller-Rabin test, and expect_chain, which rebuilds
 * the expected layout from the ntt_primes_* generators. A table covers every tier and several
 * presets. The default ring, the multiparty maps and the bronze power-of-two ring are traced by
 * hand.
 */
#include "fhe/ckks/ckks_parameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "fhe/ckks/config_builders.h"
#include "fhe/ckks/config_validation.h"
#include "fhe/math/ntt_primes.h"

namespace korvan::fhe {
namespace {

using uint128 = unsigned __int128;

// Deterministic Miller-Rabin below 2^64, independent of the library's prime test.
bool reference_prime(std::uint64_t n) {
  // 0 and 1 are not prime.
  if (n < 2) return false;
  // The first twelve primes as witnesses give a deterministic answer for every 64-bit n.
  const std::uint64_t bases[] = {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37};
  for (const std::uint64_t p : bases) {
    // Trial division by the bases settles every n up to 37 and every multiple of a base; past this
    // loop, n is odd and greater than 37.
    if (n % p == 0) return n == p;
  }
  std::uint64_t d = n - 1;
  int s = 0;
  // Writes n - 1 = d * 2^s with d odd; for n = 41, d = 5 and s = 3.
  for (; d % 2 == 0; d /= 2) ++s;
  for (const std::uint64_t a : bases) {
    // 128-bit arithmetic, because x and base are below n < 2^64 and their product can overflow 64
    // bits.
    uint128 x = 1, base = a;
    // Square-and-multiply, computing a^d mod n.
    for (std::uint64_t e = d; e != 0; e >>= 1) {
      if (e & 1) x = x * base % n;
      base = base * base % n;
    }
    // If a^d is 1 or n - 1, n passes this witness.
    bool composite = x != 1 && x != n - 1;
    // Squares up to s - 1 times, looking for n - 1. For n = 41 and a = 2: 2^5 mod 41 = 32, then
    // 32^2 mod 41 = 40 = n - 1, so 41 passes.
    for (int i = 1; i < s && composite; ++i) {
      x = x * x % n;
      composite = x != n - 1;
    }
    if (composite) return false;
  }
  return true;
}

// Generates the expected level primes by their size. For any size other than 40, 50 or 54 it draws
// count + s + 1 60-bit primes; expect_chain takes the first s + 1 of them as the 60-bit primes and
// the rest as level primes.
std::vector<std::uint64_t> level_primes_of(const CKKSConfig& config, int count) {
  const std::int32_t n = 1 << config.log_coeff_count;
  switch (scheme_preset_small_prime_bit_length(config.scheme_preset)) {
    case 40: return ntt_primes_40(n, count);
    case 50: return ntt_primes_50(n, count);
    case 54: return ntt_primes_54(n, count);
    default: return ntt_primes_60(n, count + config.special_prime_count + 1);
  }
}

// The chain of index 0: the generators' primes in the documented layout, each
// an NTT-friendly prime of its size.
void expect_chain(const CKKSParameters& p) {
  const CKKSConfig& config = p.get_config();
  const int s = config.special_prime_count;
  const int level_count = p.get_small_prime_count();
  const bool one_more = p.has_one_more_level();
  std::vector<std::uint64_t> chain = p.get_level_moduli(0);
  // A power-of-two chain starts with the factor 2^60, which is removed before the layout is
  // compared.
  if (p.uses_power_of_two_modulus()) {
    ASSERT_EQ(chain.front(), std::uint64_t{1} << 60);
    chain.erase(chain.begin());
  }
  // Expected length: the level primes, s + 1 60-bit primes, and one more copy of P1 at the top
  // when the extra level is on; for the default ring that is 7 + 2 + 1 = 10.
  ASSERT_EQ(static_cast<int>(chain.size()), level_count + s + 1 + (one_more ? 1 : 0));

  std::vector<std::uint64_t> level_primes, sixty_bit_primes;
  if (p.uses_power_of_two_modulus()) {
    const std::vector<std::uint64_t> all = level_primes_of(config, level_count);
    sixty_bit_primes.assign(all.begin(), all.begin() + s + 1);
    level_primes.assign(all.begin() + s + 1, all.end());
  } else {
    level_primes = level_primes_of(config, level_count);
    sixty_bit_primes = ntt_primes_60(p.get_coeff_count(), s + 1);
  }
  // offset shifts the level primes past the duplicated P1.
  const int offset = one_more ? 1 : 0;
  if (one_more) {
    EXPECT_EQ(chain[0], sixty_bit_primes[1]) << "the extra top prime is P1";
  }
  for (int i = 0; i < level_count; ++i) EXPECT_EQ(chain[offset + i], level_primes[i]) << i;
  // After the level primes come P0, P1, ... Ps, in generator order.
  for (int i = 0; i <= s; ++i) EXPECT_EQ(chain[offset + level_count + i], sixty_bit_primes[i]) << i;
  EXPECT_EQ(p.get_base_prime(), sixty_bit_primes[0]);

  const int bits = p.get_small_prime_bit_length();
  const std::uint64_t two_n = 2 * static_cast<std::uint64_t>(p.get_coeff_count());
  // Every chain prime must pass the reference test and be 1 mod 2N, which makes it NTT-friendly
  // for a ring of N coefficients.
  for (std::size_t i = 0; i < chain.size(); ++i) {
    const std::uint64_t q = chain[i];
    EXPECT_TRUE(reference_prime(q)) << q;
    EXPECT_EQ(q % two_n, 1u) << q;
    // The 60-bit positions are the duplicate at the front and the tail after the level primes.
    const bool sixty = static_cast<int>(i) < offset || static_cast<int>(i) >= offset + level_count;
    if (sixty) {
      EXPECT_TRUE(q < (std::uint64_t{1} << 60) && q > (std::uint64_t{1} << 59)) << q;
    } else {
      // Level primes sit close to 2^bits, on either side.
      const double distance = std::fabs(std::log2(static_cast<double>(q)) - bits);
      // Level primes must lie within 0.02 bits of 2^bits.
      EXPECT_LT(distance, 0.02) << q;
    }
  }
  const std::set<std::uint64_t> distinct(chain.begin(), chain.end());
  // The duplicated P1 is the only repeat, so the distinct count is one short exactly when the
  // extra level is on.
  EXPECT_EQ(distinct.size(), chain.size() - offset);
}

struct TierRow {
  std::string name;
  std::function<CKKSConfig()> config;
  // Expected ring log, slot count, level-prime count, chain length, max level, default key level,
  // and partition count at index 0.
  int log_n, slots, level_primes, chain_length, max_level, key_level, partitions;
};

TEST(CKKSParametersTest, DerivedValuesOfEveryTierAndPreset) {
  // Builds a tier config without the power-of-two modulus and overrides its preset code.
  auto tier = [](const char* name, int preset) {
    return [=] {
      CKKSConfig c = config_from_tier(name, false);
      c.scheme_preset = SchemePreset{static_cast<std::uint8_t>(preset)};
      return c;
    };
  };
  // chain_length counts chain primes (the duplicated P1 included, the 2^60 factor not).
  const std::vector<TierRow> rows = {
      {"plain iron", tier("iron", 6), 13, 4096, 2, 5, 2, 1, 4},
      {"plain bronze (default)", [] { return CKKSConfig{}; }, 14, 8192, 7, 10, 7, 6, 9},
      {"plain silver", tier("silver", 6), 15, 16384, 17, 21, 17, 16, 10},
      {"plain gold", tier("gold", 6), 16, 32768, 36, 42, 36, 35, 10},
      {"plain platinum", tier("platinum", 6), 17, 65536, 77, 85, 77, 76, 14},
      {"bootstrap gold", [] { return bootstrap_config(); }, 16, 32768, 26, 32, 26, 25, 7},
      {"multiparty bronze", tier("bronze", 8), 14, 8192, 6, 8, 1, 1, 7},
      {"multiparty silver", tier("silver", 8), 15, 16384, 12, 15, 4, 4, 7},
      {"multiparty gold", tier("gold", 8), 16, 32768, 28, 33, 12, 12, 8},
      {"multiparty platinum", tier("platinum", 8), 17, 65536, 62, 69, 29, 29, 11},
      {"preset 1 bronze", tier("bronze", 1), 14, 8192, 7, 9, 6, 6, 8},
      {"preset 3 gold", tier("gold", 3), 16, 32768, 26, 31, 25, 25, 7},
      {"preset 13 iron", tier("iron", 13), 13, 4096, 2, 4, 1, 1, 3},
      {"power-of-two bronze", [] { return config_from_tier("bronze", true); }, 14, 8192, 4, 7, 7, 6, 7},
      {"power-of-two silver", [] { return config_from_tier("silver", true); }, 15, 16384, 10, 14, 16, 15, 7},
      {"power-of-two gold", [] { return config_from_tier("gold", true); }, 16, 32768, 23, 29, 36, 35, 7},
      {"power-of-two platinum", [] { return config_from_tier("platinum", true); }, 17, 65536, 50, 58, 76, 75, 9},
  };
  // Reading the rows: plain bronze has a chain of 7 + 1 + 1 + 1 = 10 with the duplicated P1, and
  // multiparty bronze has 6 level primes in a chain of 8 without it. Power-of-two bronze has only
  // 4 level primes yet max level 7.
  for (const TierRow& row : rows) {
    SCOPED_TRACE(row.name);
    const CKKSParameters p(row.config());
    EXPECT_EQ(p.get_coeff_count(), 1 << row.log_n);
    EXPECT_EQ(p.get_log_coeff_count(), row.log_n);
    EXPECT_EQ(p.get_slot_count(), row.slots);
    EXPECT_EQ(p.get_small_prime_count(), row.level_primes);
    // chain_length leaves out the 2^60 entry, so one is subtracted when that entry is present.
    const int power_of_two_entries = p.uses_power_of_two_modulus() ? 1 : 0;
    EXPECT_EQ(static_cast<int>(p.get_level_moduli(0).size()) - power_of_two_entries, row.chain_length);
    EXPECT_EQ(p.get_computed_max_level(), row.max_level);
    EXPECT_EQ(p.get_max_level(), row.max_level);
    EXPECT_EQ(p.get_default_key_level(), row.key_level);
    EXPECT_EQ(p.get_partition_count(0), row.partitions);
    EXPECT_EQ(p.get_sixty_bit_prime_count(), p.get_special_prime_count() + 1);
    // The default scale is exactly 2^log_scale, so the check is equality rather than a tolerance.
    EXPECT_EQ(p.get_default_scale(), std::ldexp(1.0, p.get_log_scale()));
    // One scale factor for each level from 0 to max_level.
    EXPECT_EQ(static_cast<int>(p.get_level_scales().size()), row.max_level + 1);
    EXPECT_EQ(p.get_top_prime_count_with_special(), p.get_top_prime_count() + p.get_special_prime_count());
    // The top level sits at chain index 0.
    EXPECT_EQ(p.level_to_index(row.max_level), 0);
    expect_chain(p);
  }
}

// The three engines the option-style constructor builds without a slot count.
TEST(CKKSParametersTest, DefaultEngines) {
  // Judging by the checks below, the second flag picks the bootstrap engine and the third the
  // multiparty one; with neither, the result is the default ring 2^14 and max level 7.
  const CKKSParameters plain(config_from_options(std::nullopt, false, false));
  EXPECT_EQ(plain.get_coeff_count(), 1 << 14);
  EXPECT_EQ(plain.get_slot_count(), 8192);
  EXPECT_EQ(plain.get_max_level(), 7);
  EXPECT_EQ(plain.get_default_key_level(), 6);

  const CKKSParameters bootstrap(config_from_options(std::nullopt, true, false));
  EXPECT_EQ(bootstrap.get_coeff_count(), 1 << 16);
  EXPECT_EQ(bootstrap.get_slot_count(), 32768);
  EXPECT_EQ(bootstrap.get_max_level(), 26);
  EXPECT_TRUE(bootstrap.supports_bootstrap());

  const CKKSParameters multiparty(config_from_options(std::nullopt, false, true));
  EXPECT_EQ(multiparty.get_coeff_count(), 1 << 15);
  EXPECT_EQ(multiparty.get_slot_count(), 16384);
  EXPECT_EQ(multiparty.get_max_level(), 4);
  EXPECT_EQ(multiparty.get_default_key_level(), 4);
  EXPECT_TRUE(multiparty.supports_multiparty());
}

// P1, seven 40-bit primes, P0, P1; written out from the stored lists of 2^14.
TEST(CKKSParametersTest, DefaultPrimeChain) {
  // Two 60-bit primes: p0 is the base prime, and p1 is both the extra top prime and the special
  // prime.
  const std::uint64_t p0 = 1152921504606748673ULL, p1 = 1152921504606683137ULL;
  const std::vector<std::uint64_t> expected = {
      p1,           1099510054913, 1099515691009, 1099508121601, 1099515789313,
      1099507695617, 1099516280833, 1099506515969, p0,           p1};
  const CKKSParameters p{CKKSConfig{}};
  EXPECT_EQ(p.get_level_moduli(0), expected);
  EXPECT_EQ(p.get_base_prime(), p0);
  // The default scale is 2^40, matching the 40-bit level primes.
  EXPECT_EQ(p.get_default_scale(), 1099511627776.0);
  for (const std::uint64_t q : expected) {
    EXPECT_TRUE(reference_prime(q)) << q;
    // 2 << 14 is 2N = 32768 for N = 2^14.
    EXPECT_EQ(q % (2 << 14), 1u) << q;
  }
}

TEST(CKKSParametersTest, DefaultLevelMaps) {
  const CKKSParameters p{CKKSConfig{}};
  const std::vector<std::uint64_t> chain = p.get_level_moduli(0);
  // Index = 7 - level: level 7 is index 0, and level -1, which keeps only P0 and the special
  // prime, is index 8.
  for (int level = 7; level >= -1; --level) {
    const int index = 7 - level;
    SCOPED_TRACE(level);
    EXPECT_EQ(p.level_to_index(level), index);
    EXPECT_EQ(p.index_to_level(index, false), level);
    if (index > 0) {
      // Reading an index as a rescaled text gives the level above; for example, index 1 reads as
      // level 7.
      EXPECT_EQ(p.index_to_level(index, true), level + 1);
    }
    // The counts exclude the special prime with false and include it with true: 9 and 10 at index
    // 0, 1 and 2 at index 8.
    EXPECT_EQ(p.get_prime_count(index, false), 9 - index);
    EXPECT_EQ(p.get_prime_count(index, true), 10 - index);
    EXPECT_EQ(p.get_moduli_type(index), ModuliType::kMain);
    // Only level -1 has no next index.
    EXPECT_EQ(p.has_next_index(index), level >= 0);
    if (level >= 0) {
      EXPECT_EQ(p.next_index(index), index + 1);
    }
    // A suffix of the chain, special prime last.
    EXPECT_EQ(p.get_level_moduli(index), std::vector<std::uint64_t>(chain.begin() + index, chain.end()));
    // The partition count falls with the prime count, from 9 at index 0.
    EXPECT_EQ(p.get_partition_count(index), 9 - index);
    // No power-of-two maps in the ordinary mode.
    EXPECT_EQ(p.main_index(index), index);
    EXPECT_EQ(p.ntt_index(index), index);
    EXPECT_EQ(p.wide_index(index), index);
    EXPECT_EQ(p.intt_index(index), index);
    EXPECT_EQ(p.get_power_of_two_exponent(index), 0);
    EXPECT_FALSE(p.has_power_of_two_factor(index));
    EXPECT_FALSE(p.rescale_drops_prime(index));
    EXPECT_EQ(p.get_rescale_exponent_change(index), 0);
    EXPECT_TRUE(p.get_rescale_steps(index).empty());
  }
  // Index 7, level 0: the last 40-bit prime, P0 and the special prime.
  EXPECT_EQ(p.get_level_moduli(7), std::vector<std::uint64_t>(chain.end() - 3, chain.end()));
  EXPECT_EQ(p.get_prime_count(7, true), 3);
  EXPECT_EQ(p.get_top_prime_count(), 9);
  EXPECT_EQ(p.get_prime_count_difference(0, 7), 7);
  EXPECT_EQ(p.get_partition_count(0), 9);
  // Borrowed prime counts exist only for NTT indices, so a main index throws.
  EXPECT_THROW(p.get_borrowed_prime_count(0), std::out_of_range);
}

TEST(CKKSParametersTest, MultipartyLevelMaps) {
  // Max level 4 gives a chain of 15, with two primes dropped per level.
  const CKKSParameters p(multiparty_config_for_max_level(4));
  ASSERT_EQ(p.get_computed_max_level(), 4);
  const std::vector<std::uint64_t> chain = p.get_level_moduli(0);
  ASSERT_EQ(chain.size(), 15u);
  // Main indices 0, 2, ..., 10 for levels 4..-1; odd indices are half steps.
  for (int level = 4; level >= -1; --level) {
    // Level 4 is index 0, and level -1 is index 10.
    EXPECT_EQ(p.level_to_index(level), 2 * (4 - level)) << level;
  }
  for (int index = 0; index <= 10; ++index) {
    SCOPED_TRACE(index);
    const bool main = index % 2 == 0;
    // 13 primes without the special ones at index 0, one fewer for each index after it.
    EXPECT_EQ(p.get_prime_count(index, false), 13 - index);
    EXPECT_EQ(p.get_moduli_type(index), main ? ModuliType::kMain : ModuliType::kRescaled);
    if (main) {
      EXPECT_EQ(p.index_to_level(index, false), 4 - index / 2);
    } else {
      // An odd index is a half step and has no level of its own.
      EXPECT_THROW(p.index_to_level(index, false), std::out_of_range);
    }
    // A rescaled text keeps the level it was rescaled from.
    if (index > 0) {
      // Worked example: index 3 read as rescaled is level 4 - (3 - 1) / 2 = 3, the level of main
      // index 2.
      EXPECT_EQ(p.index_to_level(index, true), 4 - (index - 1) / 2);
    }
    EXPECT_EQ(p.has_next_index(index), index < 10);
    if (index < 10) {
      EXPECT_EQ(p.next_index(index), index + 1);
    }
    EXPECT_EQ(p.get_level_moduli(index), std::vector<std::uint64_t>(chain.begin() + index, chain.end()));
    // Half the prime count, rounded up: 7 at index 0, 2 at index 10.
    EXPECT_EQ(p.get_partition_count(index), (13 - index + 1) / 2);
  }
  EXPECT_EQ(p.index_to_level(3, true), 3);
  EXPECT_EQ(p.get_moduli_type(3), ModuliType::kRescaled);
  EXPECT_EQ(p.get_partition_count(0), 7);
  // Level 5 is above the max, and index 11 is past level -1's index 10; both throw out_of_range.
  EXPECT_THROW(p.level_to_index(5), std::out_of_range);
  EXPECT_THROW(p.get_prime_count(11, false), std::out_of_range);
}

// Each factor is the scale of a product of two texts rescaled one level up:
// log2 r_l = 2 log2 r_(l+1) + 2 sum over the dropped primes of (b - log2 q),
// b the prime size (the sizes add up to log2 of the default scale). Each
// term is taken from the exact integer q - 2^b, so the reference keeps its
// precision. Tolerance: the recurrence squares, so a rounding error doubles
// with every level; long-double rounding is about 5e-20 per level, and
// 1e-17 * 2^k bits leaves room for it while a dropped prime off by even 2N
// moves the first levels by more than 1e-11 bits.
TEST(CKKSParametersTest, LevelScaleFactors) {
  for (const CKKSConfig& config : {CKKSConfig{}, bootstrap_config(), multiparty_config_for_max_level(4),
                                   multiparty_config_for_max_level(12), config_for_max_level(36)}) {
    SCOPED_TRACE(::testing::Message() << config);
    const CKKSParameters p(config);
    const int max_level = p.get_computed_max_level();
    // Multiparty levels drop two primes each, the others one.
    const int step = p.supports_multiparty() ? 2 : 1;
    const int bits = p.get_small_prime_bit_length();
    const std::vector<std::uint64_t> chain = p.get_level_moduli(0);
    const std::vector<double> factors = p.get_level_scales();
    ASSERT_EQ(static_cast<int>(factors.size()), max_level + 1);
    // The top factor is exactly 1. With the extra level, the factor one level below is 1 too, and
    // the recurrence starts one level lower.
    EXPECT_EQ(factors[max_level], 1.0);
    if (p.has_one_more_level()) {
      EXPECT_EQ(factors[max_level - 1], 1.0);
    }

    double log_factor = 0;
    const int first = p.has_one_more_level() ? max_level - 2 : max_level - 1;
    for (int level = first; level >= 0; --level) {
      // Level l + 1 starts at chain position index(l + 1); the primes before index(l) are gone.
      ASSERT_EQ(p.level_to_index(level) - p.level_to_index(level + 1), step);
      double term = 0;
      for (int i = p.level_to_index(level + 1); i < p.level_to_index(level); ++i) {
        // q - 2^b is taken exactly in 64-bit signed integers, since q lies near 2^b; only the
        // small difference becomes a double.
        const double excess = static_cast<double>(static_cast<std::int64_t>(chain[i] - (std::uint64_t{1} << bits)));
        // log2(q / 2^b) = log1p(excess / 2^b) / ln 2, and subtracting it adds b - log2 q.
        term -= std::log1p(std::ldexp(excess, -bits)) / std::log(2.0);
      }
      // log_factor starts at 0 for the level above first, whose factor is 1.
      log_factor = 2 * log_factor + 2 * term;
      // The tolerance doubles its second term per level below first: 1e-15 + 1e-17 at first, about
      // 1.1e-14 ten levels down.
      const double tolerance = 1e-15 + std::ldexp(1e-17, first - level);
      EXPECT_NEAR(std::log2(factors[level]), log_factor, tolerance) << level;
    }
  }
}

TEST(CKKSParametersTest, ConfiguredLevelsAndSlots) {
  struct Case {
    int max_level, log_slots;
    int expected_max_level, key_level, slots;
  };
  // max_level -1 keeps the computed 7 with key level 6. A lower max of 5 gives a key level equal
  // to it, while 7 equals the computed max and keeps key level 6. A log slot count of 10 gives
  // 1024 slots, 13 the full 8192, and the case 0, 0 one slot at level 0.
  const std::vector<Case> cases = {
      {-1, -1, 7, 6, 8192}, {5, -1, 5, 5, 8192}, {7, -1, 7, 6, 8192},
      {6, 10, 6, 6, 1024},  {0, 0, 0, 0, 1},     {-1, 13, 7, 6, 8192},
  };
  for (const Case& c : cases) {
    CKKSConfig config;
    config.max_level = c.max_level;
    config.log_slot_count = c.log_slots;
    const CKKSParameters p(config);
    SCOPED_TRACE(::testing::Message() << c.max_level << " " << c.log_slots);
    EXPECT_EQ(p.get_max_level(), c.expected_max_level);
    EXPECT_EQ(p.get_default_key_level(), c.key_level);
    EXPECT_EQ(p.get_slot_count(), c.slots);
    EXPECT_EQ(p.get_twice_slot_count(), 2 * c.slots);
    EXPECT_EQ(p.get_log_twice_slot_count(), p.get_log_slot_count() + 1);
  }
}

TEST(CKKSParametersTest, KeepsTheConfiguration) {
  // The arguments after "gpu" come back below as thread count 128, grid multiplier 7 and device id
  // 2.
  CKKSConfig config = config_with_mode(config_for_max_level(3), "gpu", 128, 7, 2);
  CKKSParameters p(config);
  config.cuda_device_ids = {9, 9};  // the parameters hold their own copy
  EXPECT_EQ(p.get_mode(), EngineMode::kGpu);
  EXPECT_EQ(p.get_thread_count(), 128);
  EXPECT_EQ(p.get_cuda_grid_size_multiplier(), 7);
  // The context count stays at the config default of 1.
  EXPECT_EQ(p.get_cuda_context_count(), 1);
  EXPECT_EQ(p.get_device_ids(), std::vector<std::int32_t>{2});
  EXPECT_EQ(p.get_device_id(0), 2);
  EXPECT_EQ(p.get_scheme_preset(), SchemePreset::kPlain);
  EXPECT_EQ(p.get_special_prime_count(), 1);
  EXPECT_EQ(p.get_max_level(), 3);

  const CKKSParameters copy = p;  // copyable by value
  EXPECT_EQ(copy.get_level_moduli(3), p.get_level_moduli(3));
  EXPECT_EQ(copy.get_level_scales(), p.get_level_scales());
}

// The power-of-two-modulus levels of the bronze ring, traced by hand:
// L = 5 - 1 = 4 level primes, B = 300 bits, M = 300 / 40 - 1 + 1 = 7.
TEST(CKKSParametersTest, PowerOfTwoModulusBronze) {
  const CKKSParameters p(config_from_tier("bronze", true));
  ASSERT_EQ(p.get_computed_max_level(), 7);
  const std::vector<std::uint64_t> chain = p.get_level_moduli(0);  // 2^60, P1, 4 primes, P0, P1
  ASSERT_EQ(chain.size(), 8u);

  // Level 7 (the extra level): main 0, NTT 1 with 3 borrowed primes; one
  // whole-prime step drops the duplicate P1 and leads to index 2 = level 6.
  EXPECT_EQ(p.level_to_index(7), 0);
  // 2^60, P1, four level primes and P0: seven without the special prime.
  EXPECT_EQ(p.get_prime_count(0, false), 7);
  EXPECT_EQ(p.get_power_of_two_exponent(0), 60);
  EXPECT_EQ(p.ntt_index(0), 1);
  EXPECT_EQ(p.intt_index(1), 0);
  EXPECT_EQ(p.wide_index(0), 0);
  EXPECT_EQ(p.get_moduli_type(1), ModuliType::kNtt);
  EXPECT_EQ(p.get_borrowed_prime_count(1), 3);
  // Three borrowed primes plus the six from chain[1] to chain[6].
  EXPECT_EQ(p.get_prime_count(1, false), 9);
  std::vector<std::uint64_t> ntt_moduli(chain.begin() + 1, chain.begin() + 4);  // borrowed from the front
  ntt_moduli.insert(ntt_moduli.end(), chain.begin() + 1, chain.end());
  EXPECT_EQ(p.get_level_moduli(1), ntt_moduli);
  EXPECT_EQ(p.get_rescale_steps(0), std::vector<int>{0});
  EXPECT_TRUE(p.rescale_drops_prime(0));
  EXPECT_EQ(p.next_index(0), 2);

  // Level 6: B = 260, exponent 60 -> 20 in one partial step (index 2 -> 4).
  EXPECT_EQ(p.level_to_index(6), 2);
  EXPECT_EQ(p.index_to_level(2, true), 7);
  EXPECT_EQ(p.get_rescale_steps(2), std::vector<int>{2});
  EXPECT_FALSE(p.rescale_drops_prime(2));
  // The exponent goes from 60 to 20.
  EXPECT_EQ(p.get_rescale_exponent_change(2), -40);
  EXPECT_EQ(p.next_index(2), 4);

  // Level 5: exponent 20, so a wide index (6) and its NTT form (7); B = 220:
  // a partial step 20 -> 40 (index 4 -> 8), then one whole prime (8 -> 9).
  EXPECT_EQ(p.level_to_index(5), 4);
  EXPECT_EQ(p.get_power_of_two_exponent(4), 20);
  EXPECT_TRUE(p.has_power_of_two_factor(4));
  EXPECT_EQ(p.ntt_index(4), 5);
  EXPECT_EQ(p.get_borrowed_prime_count(5), 1);
  EXPECT_EQ(p.wide_index(4), 6);
  EXPECT_EQ(p.get_moduli_type(6), ModuliType::kWide);
  EXPECT_EQ(p.get_power_of_two_exponent(6), 60);
  EXPECT_EQ(p.ntt_index(6), 7);
  EXPECT_EQ(p.get_moduli_type(7), ModuliType::kWideNtt);
  EXPECT_EQ(p.get_borrowed_prime_count(7), 3);
  EXPECT_EQ(p.main_index(7), 4);
  EXPECT_EQ(p.index_to_level(7, false), 5);
  EXPECT_EQ(p.get_rescale_steps(4), (std::vector<int>{4, 8}));
  // The exponent goes from 20 to 40.
  EXPECT_EQ(p.get_rescale_exponent_change(4), 20);
  EXPECT_TRUE(p.rescale_drops_prime(8));
  EXPECT_EQ(p.get_moduli_type(8), ModuliType::kRescaled);
  EXPECT_EQ(p.level_to_index(4), 9);
  // 2^40, three level primes and P0, leaving out the special P1.
  EXPECT_EQ(p.get_prime_count(9, false), 5);
  EXPECT_EQ(p.get_power_of_two_exponent(9), 40);
  EXPECT_EQ(p.get_level_moduli(9),
            (std::vector<std::uint64_t>{std::uint64_t{1} << 40, chain[3], chain[4], chain[5], chain[6], chain[7]}));
  EXPECT_EQ(p.get_level_scales()[7], 1.0);
}

// Structural checks of the power-of-two-modulus maps on every ring they fit.
TEST(CKKSParametersTest, PowerOfTwoModulusInvariants) {
  for (const char* tier : {"bronze", "silver", "gold", "platinum"}) {
    SCOPED_TRACE(tier);
    const CKKSParameters p(config_from_tier(tier, true));
    const int s = p.get_special_prime_count();
    // The index of level -1, the last one the loop visits.
    const int last = p.level_to_index(-1);
    for (int index = 0; index <= last; ++index) {
      const std::vector<std::uint64_t> moduli = p.get_level_moduli(index);
      // Counting the special primes, the prime count equals the length of the moduli list.
      ASSERT_EQ(static_cast<int>(moduli.size()), p.get_prime_count(index, true)) << index;
      const int exponent = p.get_power_of_two_exponent(index);
      EXPECT_TRUE(exponent >= 0 && exponent <= 60) << index;
      if (exponent > 0) {
        EXPECT_EQ(moduli.front(), std::uint64_t{1} << exponent) << index;
      }
      // The special primes are always last.
      const std::vector<std::uint64_t> top = p.get_level_moduli(0);
      // At every index, the last s moduli equal those at index 0.
      EXPECT_TRUE(std::equal(top.end() - s, top.end(), moduli.end() - s)) << index;
    }
    // From every level, the rescale steps lead to the next level's main index.
    for (int level = p.get_computed_max_level(); level >= 1; --level) {
      int index = p.level_to_index(level);
      const std::vector<int> steps = p.get_rescale_steps(index);
      ASSERT_FALSE(steps.empty()) << level;
      for (const int step : steps) {
        // Each step must name the index the text is at when that step is taken.
        ASSERT_EQ(step, index) << level;
        index = p.next_index(index);
      }
      EXPECT_EQ(index, p.level_to_index(level - 1)) << level;
    }
  }
}

}  // namespace
}  // namespace korvan::fhe
