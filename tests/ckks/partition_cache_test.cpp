/*
 * Tests CKKSPartitionCache, which packs an ordered pair of indices into one 64-bit key and builds
 * partition descriptors and partition parameters on first request. Later requests for the same
 * pair return the stored object. Descriptor entries and parameter entries are counted separately,
 * and a parameter request reuses an existing descriptor entry. The device test uploads the tables
 * first. It then checks that cached parameters carry the tables' context, that a failure midway
 * leaves no allocation or entry behind, and that release_all and the destructor bring the live
 * count back to the tables' own arrays.
 */
#include "fhe/ckks/partition_cache.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "fhe/ckks/ckks_tables.h"
#include "fhe/cuda/cuda_device_context.h"
#include "tests/ckks/residue_reference.h"
#include "tests/support/cuda_standin_fixture.h"

namespace korvan::fhe {
namespace {

using testing::CudaCall;

TEST(PartitionCacheTest, KeyJoinsTheTwoIndices) {
  // The first index goes in the high 32 bits and the second in the low 32, so (3, 5) packs to 3 *
  // 2^32 + 5 = 12884901893.
  EXPECT_EQ(make_partition_cache_key(3, 5), (std::uint64_t{3} << 32) | 5);
  EXPECT_EQ(make_partition_cache_key(0, 0), 0u);
  // Order matters: (1, 2) packs to 2^32 + 2, while (2, 1) packs to 2^33 + 1.
  EXPECT_NE(make_partition_cache_key(1, 2), make_partition_cache_key(2, 1));
}

TEST(PartitionCacheTest, EntriesAreBuiltOnceAndKeptPerOrderedPair) {
  const CKKSTables tables{testing::config_of(6, 15, 2)};
  CKKSPartitionCache cache(tables);
  EXPECT_EQ(cache.descriptor_entry_count(), 0u);

  // The first request builds the entry. The second call returning the same address shows that the
  // stored entry is handed back, not rebuilt.
  const auto& descriptors = cache.get_descriptors(4, 1);
  EXPECT_EQ(&cache.get_descriptors(4, 1), &descriptors);
  EXPECT_EQ(descriptors.size(), make_partition_descriptors(tables, 4, 1).size());
  EXPECT_EQ(cache.descriptor_entry_count(), 1u);

  // Parameters for a pair are built from that pair's cached descriptors. The descriptor count
  // stays at one while the parameter count becomes one.
  const auto* parameters = cache.get_partition_parameters(4, 1);
  EXPECT_EQ(cache.get_partition_parameters(4, 1), parameters);
  ASSERT_EQ(parameters->size(), descriptors.size());
  for (std::size_t i = 0; i < descriptors.size(); ++i) {
    // A partition of c primes carries c - 1 Garner inverses, one for each prime after the first.
    EXPECT_EQ((*parameters)[i].get_garner_inverse_list().size(),
              static_cast<std::size_t>(descriptors[i].prime_count - 1));
  }
  EXPECT_EQ(cache.descriptor_entry_count(), 1u);  // the descriptors were reused
  EXPECT_EQ(cache.parameter_entry_count(), 1u);

  // (a, b) and (b, a) are separate entries.
  EXPECT_NE(cache.get_partition_parameters(1, 4), parameters);
  EXPECT_EQ(cache.descriptor_entry_count(), 2u);
  EXPECT_EQ(cache.parameter_entry_count(), 2u);
  // Adding the (1, 4) entries must not move the (4, 1) entry, so references handed out earlier
  // stay valid.
  EXPECT_EQ(&cache.get_descriptors(4, 1), &descriptors);  // earlier entries stay where they are

  cache.release_all();
  EXPECT_EQ(cache.descriptor_entry_count(), 0u);
  EXPECT_EQ(cache.parameter_entry_count(), 0u);
}

TEST(PartitionCacheTest, MissingIndexThrowsMapAt) {
  const CKKSTables tables{CKKSConfig{}};
  CKKSPartitionCache cache(tables);
  try {
    // Index 100 is beyond the configuration's indices. The map lookup's error reaches the caller
    // unchanged, and no parameter entry is recorded.
    cache.get_partition_parameters(100, 0);
    FAIL() << "expected std::out_of_range";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "map::at");
  }
  EXPECT_EQ(cache.parameter_entry_count(), 0u);
}

class PartitionCacheDeviceTest : public testing::CudaStandinTest {};

TEST_F(PartitionCacheDeviceTest, DeviceCopiesLiveUntilReleaseAll) {
  CudaDeviceContext context(0);
  CKKSTables tables(testing::config_of(6, 14, 3));
  // Uploading before the cache exists lets each partition's device copy take the tables' context.
  // table_arrays is the baseline of allocations the tables themselves own.
  tables.upload(&context);
  const std::size_t table_arrays = testing::live_allocation_count();
  {
    CKKSPartitionCache cache(tables);
    const auto* parameters = cache.get_partition_parameters(0, 0);
    for (const auto& partition : *parameters) EXPECT_EQ(partition.get_device_copy().context, &context);
    EXPECT_GT(testing::live_allocation_count(), table_arrays);

    // A failure part way keeps nothing of the failed entry.
    const std::size_t before = testing::live_allocation_count();
    // Makes the third malloc_async call fail, so building (1, 0) throws after some of its arrays
    // already exist.
    testing::fail_nth(CudaCall::malloc_async, 3, cudaErrorMemoryAllocation);
    EXPECT_THROW(cache.get_partition_parameters(1, 0), std::runtime_error);
    EXPECT_EQ(testing::live_allocation_count(), before);
    EXPECT_EQ(cache.parameter_entry_count(), 1u);

    cache.release_all();
    EXPECT_EQ(testing::live_allocation_count(), table_arrays);
    // This entry is left for the destructor to free at the end of the scope.
    cache.get_partition_parameters(2, 0);
  }
  // The destructor releases what is still cached.
  EXPECT_EQ(testing::live_allocation_count(), table_arrays);
}

}  // namespace
}  // namespace korvan::fhe
