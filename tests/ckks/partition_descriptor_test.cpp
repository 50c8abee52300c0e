/*
 * Tests make_partition_descriptors, which splits the primes of a text index into partitions for a
 * key index. Each descriptor records the text index, its prime positions, the first position, the
 * count, and a partition number taken from the key's partitions. key_polynomial_index turns that
 * number into two adjacent key polynomial slots. The tests check concrete splits with two special
 * primes and with one special prime. They also sweep every text and key pair of three
 * configurations, and check how positions are remapped in power-of-two-modulus mode.
 */
#include "fhe/ckks/partition_descriptor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fhe/ckks/ckks_tables.h"
#include "tests/ckks/residue_reference.h"

namespace korvan::fhe {
namespace {

using Positions = std::vector<std::vector<int>>;

// Flattens each descriptor's positions so that a whole result compares against a literal in one
// EXPECT_EQ.
Positions positions_of(const std::vector<PartitionDescriptor>& descriptors) {
  Positions out;
  for (const auto& d : descriptors) out.emplace_back(d.prime_positions.begin(), d.prime_positions.end());
  return out;
}

// Collects partition numbers in descriptor order for the same kind of one-line comparison.
std::vector<int> numbers_of(const std::vector<PartitionDescriptor>& descriptors) {
  std::vector<int> out;
  for (const auto& d : descriptors) out.push_back(d.partition_number);
  return out;
}

TEST(PartitionDescriptorTest, SevenPrimesInPairsAreTheLastPartitionsOfTheKey) {
  const CKKSTables tables{testing::config_of(6, 15, 2)};
  const CKKSParameters& p = tables.get_parameters();
  const int top = p.get_top_prime_count();
  const int text = top - 7;  // 7 primes
  const int key = top - 18;  // 18 primes, 9 partitions
  // These ASSERTs pin down the setup, so the expected partitions below follow from the counts and
  // not from other details of the configuration.
  ASSERT_EQ(p.get_prime_count(text, false), 7);
  ASSERT_EQ(p.get_partition_count(key), 9);

  const auto descriptors = make_partition_descriptors(tables, text, key);
  // Seven primes in groups of two give ceil(7 / 2) = 4 partitions. The odd prime forms the first
  // partition, and the four partitions take numbers 5 to 8, the last four of the key's nine (0 to
  // 8).
  EXPECT_EQ(positions_of(descriptors), (Positions{{0}, {1, 2}, {3, 4}, {5, 6}}));
  EXPECT_EQ(numbers_of(descriptors), (std::vector<int>{5, 6, 7, 8}));
  for (const auto& d : descriptors) {
    EXPECT_EQ(d.index, text);
    EXPECT_EQ(d.first_prime, d.prime_positions.front());
    EXPECT_EQ(d.prime_count, static_cast<int>(d.prime_positions.size()));
    // Partition k uses key polynomials 2k and 2k + 1; for partition 5 those are 10 and 11.
    EXPECT_EQ(d.key_polynomial_index(0), 2 * d.partition_number);
    EXPECT_EQ(d.key_polynomial_index(1), 2 * d.partition_number + 1);
  }
}

TEST(PartitionDescriptorTest, OneSpecialPrimeGivesOnePrimePerPartition) {
  const CKKSTables tables{CKKSConfig{}};
  // The default configuration puts one prime in each partition, so text index 2 with m primes
  // gives m single-position descriptors numbered from 2.
  const auto descriptors = make_partition_descriptors(tables, 2, 0);
  const int m = tables.get_parameters().get_prime_count(2, false);
  ASSERT_EQ(static_cast<int>(descriptors.size()), m);
  for (int i = 0; i < m; ++i) {
    EXPECT_EQ(descriptors[static_cast<std::size_t>(i)].prime_positions, std::vector<int>{i});
    EXPECT_EQ(descriptors[static_cast<std::size_t>(i)].partition_number, 2 + i);
  }
}

// Every pair of one parameter set: the partitions tile the text's primes in
// order, at most s each, only the first short, numbered up to the key's last.
TEST(PartitionDescriptorTest, PartitionsTileThePrimesFromTheEnd) {
  for (const CKKSConfig& config : {testing::config_of(6, 15, 2), testing::config_of(8, 15, 2),
                                   testing::config_of(6, 14, 3)}) {
    const CKKSTables tables(config);
    const CKKSParameters& p = tables.get_parameters();
    const int s = p.get_special_prime_count();
    const int last = p.level_to_index(-1);
    for (int text = 0; text <= last; ++text) {
      for (int key = 0; key <= text; ++key) {
        SCOPED_TRACE(std::to_string(text) + ", " + std::to_string(key));
        const auto descriptors = make_partition_descriptors(tables, text, key);
        const int m = p.get_prime_count(text, false);
        // Ceiling division: m = 7 and s = 3 give (7 + 2) / 3 = 3 partitions, of sizes 1, 3 and 3.
        ASSERT_EQ(static_cast<int>(descriptors.size()), (m + s - 1) / s);
        int next = 0;
        for (std::size_t i = 0; i < descriptors.size(); ++i) {
          const auto& d = descriptors[i];
          EXPECT_LE(d.prime_count, s);
          // Only the first partition may be short, because the remainder of m / s goes to the
          // front.
          if (i > 0) {
            EXPECT_EQ(d.prime_count, s);
          }
          // next runs across all partitions, so the positions must go 0, 1, ..., m - 1 with no gap
          // or repeat.
          for (int position : d.prime_positions) EXPECT_EQ(position, next++);
        }
        EXPECT_EQ(next, m);
        // Numbering is anchored at the end: the last partition always takes the key's last
        // partition number, whatever the key index.
        EXPECT_EQ(descriptors.back().partition_number, p.get_partition_count(key) - 1);
      }
    }
  }
}

// Power-of-two-modulus mode: positions move behind the borrowed primes of the
// NTT list, and the last one becomes the head of the borrowed run.
TEST(PartitionDescriptorTest, PowerOfTwoModulusRemapsPositions) {
  const CKKSTables tables{testing::config_of(9, 14, 1)};
  const CKKSParameters& p = tables.get_parameters();
  // These ASSERTs fix the layout the expectations rely on: index 1 uses NTT moduli and maps to
  // INTT index 0, text index 0 has 7 primes, and index 1 borrows 3.
  ASSERT_EQ(p.get_moduli_type(1), ModuliType::kNtt);
  ASSERT_EQ(p.intt_index(1), 0);
  ASSERT_EQ(p.get_prime_count(0, false), 7);
  ASSERT_EQ(p.get_borrowed_prime_count(1), 3);

  // For index 1, the three borrowed primes at positions 0 to 2 stay together as the final
  // partition, and positions 3 to 8 each form a single partition ahead of it.
  EXPECT_EQ(positions_of(make_partition_descriptors(tables, 0, 0)),
            (Positions{{1}, {2}, {3}, {4}, {5}, {6}, {0}}));
  EXPECT_EQ(positions_of(make_partition_descriptors(tables, 1, 0)),
            (Positions{{3}, {4}, {5}, {6}, {7}, {8}, {0, 1, 2}}));
}

}  // namespace
}  // namespace korvan::fhe
