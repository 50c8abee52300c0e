/*
 * Tests CKKSPartitionParameters, which derives per-partition constants from the tables and a
 * descriptor. The constants are Garner inverses of prefix products, Garner partial products for
 * the later primes, and extension products over every prime of the extended text index. Each
 * constant is checked against a slow recomputation built from prefix_product and the residue
 * reference helpers, with Montgomery factors of 2^62. The device tests check that construction
 * after tables.upload allocates and copies four arrays on the tables' context. They also check
 * that moving transfers the device copy, and that a failure at any allocation or copy leaves no
 * allocation behind.
 */
#include "fhe/ckks/partition_parameters.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "fhe/ckks/ckks_tables.h"
#include "fhe/cuda/cuda_device_context.h"
#include "tests/ckks/residue_reference.h"
#include "tests/support/cuda_standin_fixture.h"

namespace korvan::fhe {
namespace {

using testing::CudaCall;
using testing::kRadix;
using testing::ref_mont;
using testing::ref_mul;

// Q_j = q_0 * ... * q_(j-1) mod m, stepwise.
std::uint64_t prefix_product(const std::vector<std::uint64_t>& q, int j, std::uint64_t m) {
  // 1 % m keeps the empty product inside [0, m), and j = 0 returns it unchanged.
  std::uint64_t product = 1 % m;
  // Each prime is reduced modulo m before multiplying, because the primes can exceed m.
  for (int i = 0; i < j; ++i) product = ref_mul(product, q[static_cast<std::size_t>(i)] % m, m);
  return product;
}

// Three special primes: partitions of three primes (the first can be short).
CKKSConfig three_special() { return testing::config_of(6, 14, 3); }

TEST(PartitionParametersTest, ConstantsOfEveryPartitionSatisfyTheirDefinitions) {
  for (const CKKSConfig& config : {three_special(), testing::config_of(8, 15, 2), testing::config_of(6, 15, 2)}) {
    const CKKSTables tables(config);
    const CKKSParameters& p = tables.get_parameters();
    // Three text indices for each configuration, one of them the index that level 0 maps to.
    for (int text : {0, 1, p.level_to_index(0)}) {
      // n is the extended prime count of the text index; each extension list has one entry per
      // prime there.
      const int n = p.get_prime_count(text, true);
      const std::uint64_t* r = tables.get_moduli(text, false);
      for (const PartitionDescriptor& d : make_partition_descriptors(tables, text, 0)) {
        SCOPED_TRACE(std::to_string(text) + "/" + std::to_string(d.partition_number));
        const CKKSPartitionParameters partition(tables, d);
        const int c = d.prime_count;
        std::vector<std::uint64_t> q;
        // q lists the partition's primes in descriptor order, read from the text index's
        // non-extended moduli.
        for (int position : d.prime_positions) q.push_back(r[position]);

        // A partition of c primes has c - 1 inverse entries and c - 1 extension lists (for j = 1
        // to c - 1), but only c - 2 partial-product lists. The max keeps the expected size at zero
        // for a one-prime partition.
        ASSERT_EQ(static_cast<int>(partition.get_garner_inverse_list().size()), std::max(c - 1, 0));
        ASSERT_EQ(static_cast<int>(partition.get_extension_product_lists().size()), std::max(c - 1, 0));
        ASSERT_EQ(static_cast<int>(partition.get_garner_partial_product_lists().size()), std::max(c - 2, 0));
        for (int j = 1; j < c; ++j) {
          const std::uint64_t qj = q[static_cast<std::size_t>(j)];
          // x = Q_j^-1 * R  <=>  x * Q_j = R mod q_j.
          EXPECT_EQ(ref_mul(*partition.get_garner_inverses(j - 1, false), prefix_product(q, j, qj), qj), kRadix % qj);
          // Partial-product list j - 1 holds one value for each prime after j, so it exists only
          // for j < c - 1. With c = 3 and j = 1 it holds one value, for prime 2.
          if (j < c - 1) {
            const std::uint64_t* partial = partition.get_garner_partial_products(j - 1, false);
            for (int i = j + 1; i < c; ++i) {
              const std::uint64_t qi = q[static_cast<std::size_t>(i)];
              // partial[i - j - 1] is Q_j * 2^62 mod q_i.
              EXPECT_EQ(partial[i - j - 1], ref_mont(prefix_product(q, j, qi), qi));
            }
          }
          const std::uint64_t* extension = partition.get_extension_products(j - 1, false);
          ASSERT_EQ(partition.get_extension_product_lists()[static_cast<std::size_t>(j - 1)].size(),
                    static_cast<std::size_t>(n));
          for (int i = 0; i < n; ++i)
            EXPECT_EQ(extension[i], ref_mul(prefix_product(q, j, r[i]), ref_mont(kRadix % r[i], r[i]), r[i]));
        }
      }
    }
  }
}

TEST(PartitionParametersTest, SinglePrimePartitionsHaveNoConstants) {
  const CKKSTables tables{CKKSConfig{}};
  // The default configuration gives one-prime partitions, so none of the three constant lists is
  // built.
  for (const PartitionDescriptor& d : make_partition_descriptors(tables, 0, 0)) {
    const CKKSPartitionParameters partition(tables, d);
    EXPECT_TRUE(partition.get_garner_inverse_list().empty());
    EXPECT_TRUE(partition.get_garner_partial_product_lists().empty());
    EXPECT_TRUE(partition.get_extension_product_lists().empty());
  }
}

class PartitionParametersDeviceTest : public testing::CudaStandinTest {};

// A full partition of three primes: one inverse array, one partial-product
// array, two extension arrays.
TEST_F(PartitionParametersDeviceTest, ConstantsFollowTheTablesToTheirDevice) {
  CudaDeviceContext context(0);
  CKKSTables tables(three_special());
  tables.upload(&context);
  const std::size_t table_arrays = testing::live_allocation_count();
  // The last descriptor is used because only the first partition can be short; the ASSERT confirms
  // it holds three primes.
  const PartitionDescriptor d = make_partition_descriptors(tables, 0, 0).back();
  ASSERT_EQ(d.prime_count, 3);
  const std::size_t n = static_cast<std::size_t>(tables.get_parameters().get_prime_count(0, true));
  {
    // Clearing the log keeps only the allocations made by the constructor below.
    testing::clear_calls();
    CKKSPartitionParameters partition(tables, d);
    EXPECT_EQ(partition.get_device_copy().context, &context);
    const auto allocations = testing::calls(CudaCall::malloc_async);
    // Allocation order is the inverses (c - 1 = 2 words), then the partial products (c - 2 = 1
    // word), then one n-word extension array for each j.
    ASSERT_EQ(allocations.size(), 4u);
    EXPECT_EQ(allocations[0].bytes, 2 * 8u);
    EXPECT_EQ(allocations[1].bytes, 1 * 8u);
    EXPECT_EQ(allocations[2].bytes, n * 8);
    EXPECT_EQ(allocations[3].bytes, n * 8);
    // The stand-in's device memory is host memory.
    EXPECT_EQ(std::memcmp(partition.get_garner_inverses(1, true), partition.get_garner_inverses(1, false), 8), 0);
    EXPECT_EQ(std::memcmp(partition.get_garner_partial_products(0, true),
                          partition.get_garner_partial_products(0, false), 8),
              0);
    EXPECT_EQ(std::memcmp(partition.get_extension_products(1, true), partition.get_extension_products(1, false),
                          n * 8),
              0);

    // Moving hands the device copy over; the source keeps nothing.
    CKKSPartitionParameters moved(std::move(partition));
    EXPECT_EQ(partition.get_device_copy().context, nullptr);  // NOLINT(bugprone-use-after-move)
    EXPECT_TRUE(partition.get_garner_inverse_list().empty());
    EXPECT_EQ(partition.get_garner_inverses(0, true), nullptr);
    EXPECT_EQ(moved.get_device_copy().extension_products.size(), 2u);
    // Still four extra arrays, so the move transferred them without allocating or freeing any.
    EXPECT_EQ(testing::live_allocation_count(), table_arrays + 4);
  }
  EXPECT_EQ(testing::live_allocation_count(), table_arrays);
}

TEST_F(PartitionParametersDeviceTest, FailedUploadDestroysThePartlyBuiltElement) {
  CudaDeviceContext context(0);
  CKKSTables tables(three_special());
  tables.upload(&context);
  const std::size_t table_arrays = testing::live_allocation_count();
  const PartitionDescriptor d = make_partition_descriptors(tables, 0, 0).back();
  // k covers each of the four allocations and the copies, so every point at which construction can
  // fail is hit.
  for (int k = 1; k <= 4; ++k) {
    for (CudaCall call : {CudaCall::malloc_async, CudaCall::memcpy_async}) {
      // Each round fails the k-th call of one kind. The constructor must throw, and the arrays it
      // built before that call must be freed, bringing the count back to the tables' baseline.
      testing::fail_nth(call, k, cudaErrorMemoryAllocation);
      try {
        CKKSPartitionParameters partition(tables, d);
        ADD_FAILURE() << "no exception at call " << k;
      } catch (const std::runtime_error& e) {
        // The message is the CUDA error prefix followed by the fixture's text for the injected
        // status.
        EXPECT_EQ(std::string(e.what()), "CUDA Error: stand-in: out of memory");
      }
      EXPECT_EQ(testing::live_allocation_count(), table_arrays) << "call " << k;
    }
  }
}

}  // namespace
}  // namespace korvan::fhe
