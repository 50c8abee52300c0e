/*
 * Checks that CKKSTables::upload allocates its device arrays in a fixed order and with fixed
 * sizes, and copies every host table byte for byte. It also checks that free_device_tables,
 * destruction and any failed allocation or copy release all of those arrays. The fixture records
 * each CUDA call, so tests clear the record, run one operation and then inspect the calls and live
 * allocations it left. A further case checks that a power-of-two modulus configuration allocates
 * only five arrays and keeps returning host pointers.
 */
#include <gtest/gtest.h>

#include <complex>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "fhe/ckks/ckks_tables.h"
#include "fhe/cuda/cuda_device_context.h"
#include "tests/ckks/residue_reference.h"
#include "tests/support/cuda_standin_fixture.h"

namespace korvan::fhe {
namespace {

using testing::CudaCall;

// The stand-in's device memory is host memory, so device arrays read directly.
template <class T>
bool same(const T* device, const T* host, std::size_t count) {
  // The comparison is byte-wise over count elements, and a null pointer on either side counts as a
  // mismatch, so an array the upload never made fails the check.
  return device != nullptr && host != nullptr && std::memcmp(device, host, count * sizeof(T)) == 0;
}

// This is the default configuration with four threads, which gives the decoding scratch checked in
// the first test a size of 10 * 4 * 3 = 120 elements.
CKKSConfig gpu_config() {
  CKKSConfig config;
  config.thread_count = 4;  // the decoding scratch scales with it
  return config;
}

class CKKSTablesDeviceTest : public testing::CudaStandinTest {
 protected:
  // One table per array that the ordinary-mode upload makes, in order.
  static std::vector<std::size_t> expected_allocation_bytes(const CKKSTables& t) {
    // The first four arrays hold m = twice-slot-count entries each, two of 8-byte and two of
    // 16-byte elements.
    const auto m = static_cast<std::size_t>(t.get_twice_slot_count());
    const std::size_t length = t.get_moduli_list().size();
    const std::size_t n = static_cast<std::size_t>(t.get_coeff_count());
    // The fifth is the decoding scratch: (top_prime_count + 1) * 4 threads * 3 elements of 16
    // bytes, which is the size that get_decoding_scratch_size reports.
    std::vector<std::size_t> bytes = {m * 8, m * 8, m * 16, m * 16,
                                      static_cast<std::size_t>(t.get_top_prime_count() + 1) * 4 * 3 * 16};
    // These are six per-prime word tables of `length` entries each: moduli, Montgomery inverses,
    // twice and half moduli, Montgomery squares and inverse degree factors.
    for (int table = 0; table < 6; ++table) bytes.push_back(length * 8);
    // The forward and inverse twiddles hold n - 1 words per prime.
    bytes.push_back(length * (n - 1) * 8);
    bytes.push_back(length * (n - 1) * 8);
    bytes.push_back(static_cast<std::size_t>(t.get_top_prime_count()) * 8);
    // Each row of the special-prime and rescale-prime inverse lists gets its own array, so the
    // number of arrays depends on the configuration.
    for (const auto& row : t.get_special_prime_inverse_lists()) bytes.push_back(row.size() * 8);
    for (const auto& row : t.get_rescale_prime_inverse_lists()) bytes.push_back(row.size() * 8);
    // The encoding-scale residues come last, one array per level, and the first test reads their
    // counts back from the tail of this list.
    for (int level = 0; level < static_cast<int>(t.get_encoding_scales().size()); ++level) {
      const CKKSParameters& p = t.get_parameters();
      const int index = p.level_to_index(level);
      // The extra top level encodes onto the primes of the level below.
      const int count = index == 0 && p.has_one_more_level() ? p.get_prime_count(index, true) - 1
                                                             : p.get_prime_count(index, true);
      bytes.push_back(static_cast<std::size_t>(count) * 8);
    }
    return bytes;
  }
};

TEST_F(CKKSTablesDeviceTest, UploadCopiesEveryTableAndFreeReleasesThem) {
  CudaDeviceContext context(0);
  CKKSTables tables(gpu_config());
  const std::vector<std::size_t> expected = expected_allocation_bytes(tables);
  // Clearing the record first leaves only the upload's calls in it, so allocations can be matched
  // one by one in order.
  testing::clear_calls();
  tables.upload(&context);

  const auto allocations = testing::calls(CudaCall::malloc_async);
  ASSERT_EQ(allocations.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(allocations[i].bytes, expected[i]) << "array " << i;
  EXPECT_EQ(tables.get_cuda_context(), &context);
  // The scratch size is 10 * 4 * 3 = 120 with four threads.
  EXPECT_EQ(tables.get_decoding_scratch_size(), 10 * 4 * 3);
  EXPECT_NE(tables.get_decoding_scratch(), nullptr);

  const auto m = static_cast<std::size_t>(tables.get_twice_slot_count());
  const std::size_t length = tables.get_moduli_list().size();
  const std::size_t span = static_cast<std::size_t>(tables.get_coeff_count() - 1);
  EXPECT_TRUE(same(tables.get_slot_permutation(true), tables.get_slot_permutation(false), m));
  EXPECT_TRUE(same(tables.get_inverse_slot_permutation(true), tables.get_inverse_slot_permutation(false), m));
  EXPECT_TRUE(same(tables.get_forward_fft_roots(true), tables.get_forward_fft_roots(false), m));
  EXPECT_TRUE(same(tables.get_inverse_fft_roots(true), tables.get_inverse_fft_roots(false), m));
  EXPECT_TRUE(same(tables.get_moduli(0, true), tables.get_moduli(0, false), length));
  EXPECT_TRUE(same(tables.get_montgomery_inverses(0, true), tables.get_montgomery_inverses(0, false), length));
  EXPECT_TRUE(same(tables.get_twice_moduli(0, true), tables.get_twice_moduli(0, false), length));
  EXPECT_TRUE(same(tables.get_half_moduli(0, true), tables.get_half_moduli(0, false), length));
  EXPECT_TRUE(same(tables.get_montgomery_squares(0, true), tables.get_montgomery_squares(0, false), length));
  EXPECT_TRUE(same(tables.get_inverse_degree_factors(0, true), tables.get_inverse_degree_factors(0, false), length));
  EXPECT_TRUE(same(tables.get_forward_twiddles(0, true), tables.get_forward_twiddles(0, false), length * span));
  EXPECT_TRUE(same(tables.get_inverse_twiddles(0, true), tables.get_inverse_twiddles(0, false), length * span));
  EXPECT_TRUE(same(tables.get_special_product_residues(0, true), tables.get_special_product_residues(0, false),
                   static_cast<std::size_t>(tables.get_top_prime_count())));
  // The rescale inverses at index i + 1 hold length - 1 - i words, so index 1 has length - 1 of
  // them and each later index has one fewer.
  for (std::size_t i = 0; i + 1 < length; ++i) {
    const int index = static_cast<int>(i) + 1;
    EXPECT_TRUE(same(tables.get_rescale_prime_inverses(index, true), tables.get_rescale_prime_inverses(index, false),
                     length - 1 - i));
  }
  const int levels = static_cast<int>(tables.get_encoding_scales().size());
  for (int level = 0; level < levels; ++level) {
    // A level's word count is its byte size from the tail of expected divided by 8; level 0 maps
    // to expected[size - levels].
    EXPECT_TRUE(same(tables.get_encoding_scale_residues(level, true), tables.get_encoding_scale_residues(level, false),
                     expected[expected.size() - static_cast<std::size_t>(levels - level)] / 8));
  }
  // Device addresses advance like the host ones.
  EXPECT_EQ(tables.get_moduli(3, true, 2), tables.get_moduli(0, true) + 5);
  // The twiddles advance by span words per step, so the same index and offset land 5 * span words
  // in.
  EXPECT_EQ(tables.get_inverse_twiddles(3, true, 2),
            tables.get_inverse_twiddles(0, true) + 5 * static_cast<std::ptrdiff_t>(span));
  // At index 2 the mod-down list holds one device pointer, whose contents match row 0 of the host
  // special-prime inverses from element 2 onward.
  const auto down = tables.make_mod_down_list(2, true);
  ASSERT_EQ(down.size(), 1u);
  EXPECT_TRUE(same(down[0], tables.get_special_prime_inverse_lists()[0].data() + 2, length - 3));

  testing::clear_calls();
  tables.free_device_tables();
  EXPECT_EQ(testing::live_allocation_count(), 0u);
  // Each allocation is matched by exactly one asynchronous free, and afterwards the context and
  // device pointers read as null.
  EXPECT_EQ(testing::call_count(CudaCall::free_async), expected.size());
  EXPECT_EQ(tables.get_cuda_context(), nullptr);
  EXPECT_EQ(tables.get_moduli(0, true), nullptr);

  // A second release, like one on tables never uploaded, does nothing.
  testing::clear_calls();
  tables.free_device_tables();
  // A temporary that was never uploaded must also record no calls when it is released.
  CKKSTables(gpu_config()).free_device_tables();
  EXPECT_TRUE(testing::calls().empty());
}

TEST_F(CKKSTablesDeviceTest, DestructionFreesTheDeviceCopies) {
  CudaDeviceContext context(0);
  {
    CKKSTables tables(gpu_config());
    tables.upload(&context);
    // Some arrays are still live inside the scope, so the zero count after it shows that the
    // destructor released them.
    EXPECT_GT(testing::live_allocation_count(), 0u);
  }
  EXPECT_EQ(testing::live_allocation_count(), 0u);
}

// A failure at any allocation or copy frees what the upload made so far.
TEST_F(CKKSTablesDeviceTest, FailedUploadFreesEverythingItMade) {
  CudaDeviceContext context(0);
  CKKSTables tables(gpu_config());
  // Failures are injected at every allocation from 1 to arrays, and at every copy from 1 to arrays
  // - 1, because the scratch has no copy.
  const std::size_t arrays = expected_allocation_bytes(tables).size();
  const struct {
    CudaCall call;
    std::size_t count;
    cudaError_t status;
    std::string text;
  } steps[] = {{CudaCall::malloc_async, arrays, cudaErrorMemoryAllocation, "CUDA Error: stand-in: out of memory"},
               // Every array but the scratch is copied.
               {CudaCall::memcpy_async, arrays - 1, cudaErrorInvalidValue, "CUDA Error: stand-in: invalid value"}};
  for (const auto& step : steps) {
    for (std::size_t k = 1; k <= step.count; ++k) {
      testing::clear_calls();
      // This makes the k-th call of the given kind return the given status, and the upload must
      // then throw a runtime_error carrying the text of that status.
      testing::fail_nth(step.call, static_cast<int>(k), step.status);
      try {
        tables.upload(&context);
        ADD_FAILURE() << "no exception at call " << k;
      } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), step.text);
      }
      EXPECT_EQ(testing::live_allocation_count(), 0u) << "call " << k;
      EXPECT_EQ(tables.get_cuda_context(), nullptr) << "call " << k;
      // The cleanup after a failure must itself succeed on every free it issues.
      for (const auto& call : testing::calls(CudaCall::free_async)) EXPECT_EQ(call.result, cudaSuccess);
    }
  }
  // Since each failed attempt cleared the context and freed everything, a full upload afterwards
  // leaves exactly `arrays` live allocations.
  tables.upload(&context);  // still usable after the failures
  EXPECT_EQ(testing::live_allocation_count(), arrays);
}

TEST_F(CKKSTablesDeviceTest, PowerOfTwoModulusUploadsOnlyTheEncoderTables) {
  CudaDeviceContext context(0);
  CKKSConfig config = testing::config_of(9, 14, 1);
  config.thread_count = 2;
  CKKSTables tables(config);
  testing::clear_calls();
  tables.upload(&context);
  // With this configuration only five arrays are allocated.
  EXPECT_EQ(testing::call_count(CudaCall::malloc_async), 5u);
  // The per-index host lists, whatever `device` says.
  EXPECT_EQ(tables.get_moduli(2, true, 1), tables.get_index_moduli_lists()[2].data() + 1);
  EXPECT_EQ(tables.get_forward_twiddles(2, true), tables.get_forward_twiddles(2, false));
  tables.free_device_tables();
  EXPECT_EQ(testing::live_allocation_count(), 0u);
}

}  // namespace
}  // namespace korvan::fhe
