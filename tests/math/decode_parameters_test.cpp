#include "fhe/math/decode_parameters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "fhe/cuda/cuda_device_context.h"
#include "fhe/math/rns_conversion.h"
#include "tests/math/word_reference.h"
#include "tests/support/cuda_standin_fixture.h"

namespace korvan::fhe {
namespace {

using testing::Words;

// 2^62 is the Montgomery radix passed to the constructor; kMask62 reduces a product mod 2^62.
constexpr std::uint64_t kR = std::uint64_t{1} << 62;
constexpr std::uint64_t kMask62 = kR - 1;

// A chain as the tables pass it: signed primes and their -q^-1 mod 2^62 (an
// even first modulus gets a placeholder the constructor must not read).
struct ChainInput {
  explicit ChainInput(const std::vector<std::uint64_t>& q) {
    for (const std::uint64_t p : q) {
      primes.push_back(static_cast<std::int64_t>(p));
      qinv.push_back(p % 2 == 0 ? 0xDEAD : testing::ref_neg_inverse_62(p));
    }
  }
  // Builds from raw pointers into this object's vectors. The temporary ChainInput in the callers
  // lives until the end of the full expression, so the pointers stay valid while the constructor
  // runs.
  DecodeParameters make() const { return {primes.data(), qinv.data(), kR, static_cast<int>(primes.size())}; }

  std::vector<std::int64_t> primes;
  std::vector<std::uint64_t> qinv;
};

// Checks every field against the reference over the odd primes.
void expect_constants(const DecodeParameters& dp, const std::vector<std::uint64_t>& odd) {
  // Q covers only the odd primes; an even first modulus is left out of every constant.
  const Words q = testing::ref_product(odd);
  EXPECT_EQ(testing::to_words(dp.product), q);
  // Half of Q rounds down: Q = 105 gives 52.
  EXPECT_EQ(testing::to_words(dp.half_product), testing::ref_shift_right_1(q));
  EXPECT_TRUE(testing::is_normalised(dp.product) && testing::is_normalised(dp.half_product));
  // E_i is the unique value below Q that is 1 mod q_i and 0 mod every other prime.
  ASSERT_EQ(dp.crt_basis.size(), odd.size());
  for (std::size_t i = 0; i < odd.size(); ++i) {
    const Words e = testing::to_words(dp.crt_basis[i]);
    EXPECT_TRUE(testing::is_normalised(dp.crt_basis[i]));
    EXPECT_LT(testing::ref_compare(e, q), 0);
    // Example with Q = 105: E_0 = 70 gives 70 mod 3 = 1, 70 mod 5 = 0 and 70 mod 7 = 0.
    for (std::size_t j = 0; j < odd.size(); ++j) EXPECT_EQ(testing::ref_mod_word(e, odd[j]), i == j ? 1u : 0u);
  }
  // -Q^-1 * Q = -1 mod 2^62.
  EXPECT_EQ((dp.montgomery_constant * q[0]) & kMask62, kMask62);
  EXPECT_LT(dp.montgomery_constant, kR);
}

TEST(DecodeParametersTest, SmallChainAndEvenFirstModulus) {
  // A first value of 0 means no even modulus. The values 8 and 2^61 prepend one, and all three
  // chains must give the constants of {3, 5, 7}, so E_1 = 21 and E_2 = 15.
  for (const std::uint64_t first : {0ULL, 8ULL, 1ULL << 61}) {
    std::vector<std::uint64_t> q = {3, 5, 7};
    if (first != 0) q.insert(q.begin(), first);
    const DecodeParameters dp = ChainInput(q).make();
    EXPECT_EQ(dp.product, BigInteger({105})) << first;
    EXPECT_EQ(dp.half_product, BigInteger({52})) << first;
    EXPECT_EQ(dp.crt_basis, (std::vector<BigInteger>{BigInteger({70}), BigInteger({21}), BigInteger({15})})) << first;
    EXPECT_EQ(dp.montgomery_constant, testing::ref_neg_inverse_62(105)) << first;
  }
}

TEST(DecodeParametersTest, RandomChainsDecodeThroughTheConversion) {
  // The fixed seed keeps both the shuffled chains and the random values reproducible.
  std::mt19937_64 rng(29);
  std::vector<std::uint64_t> pool = testing::crt_primes();
  for (int count = 2; count <= 8; ++count) {
    for (const bool pow2 : {false, true}) {
      std::shuffle(pool.begin(), pool.end(), rng);
      // With a power of two, count - 1 odd primes are taken, so the chain still has count moduli
      // once 2^40 is inserted.
      std::vector<std::uint64_t> odd(pool.begin(), pool.begin() + (pow2 ? count - 1 : count));
      std::vector<std::uint64_t> q = odd;
      if (pow2) q.insert(q.begin(), std::uint64_t{1} << 40);
      const DecodeParameters dp = ChainInput(q).make();
      expect_constants(dp, odd);

      // Values across the whole range, decoded with these constants.
      const Words total = testing::ref_product(q);
      const Words half = testing::ref_shift_right_1(total);
      // The values 0, half - 1, half and total - 1 sit on both sides of the sign split and at both
      // ends of the range.
      std::vector<Words> values = {{}, testing::ref_sub(half, {1}), half, testing::ref_sub(total, {1})};
      while (values.size() < 16) values.push_back(testing::ref_random_below(rng, total));
      std::vector<std::vector<std::int64_t>> rows;
      for (const std::uint64_t m : q) {
        rows.emplace_back();
        // There is one row of residues per modulus, each residue stored as a signed 64-bit value;
        // limbs then collects the row pointers.
        for (const auto& v : values) rows.back().push_back(static_cast<std::int64_t>(testing::ref_mod_word(v, m)));
      }
      std::vector<std::int64_t*> limbs;
      for (auto& r : rows) limbs.push_back(r.data());
      const int n = static_cast<int>(values.size());
      std::vector<double> out(n);
      if (pow2)
        rns_to_double_pow2(limbs.data(), out.data(), q.data(), dp.product, dp.crt_basis.data(),
                           dp.montgomery_constant, count, n, 0, n);
      else
        rns_to_double_cpu(limbs.data(), out.data(), q.data(), dp.product, dp.half_product, dp.crt_basis.data(),
                          dp.montgomery_constant, count, n, 0, n);
      for (int k = 0; k < n; ++k) {
        // The split is over the whole chain's product, power of two included. A value at or above
        // half decodes as negative; for example, total - 1 decodes to -1.
        const bool negative = testing::ref_compare(values[k], half) >= 0;
        const double expected = negative ? -testing::ref_to_double(testing::ref_sub(total, values[k]))
                                         : testing::ref_to_double(values[k]);
        // The decoded value must equal the reference conversion exactly, with no tolerance.
        EXPECT_EQ(out[k], expected) << count << " primes, pow2 " << pow2 << ", index " << k;
      }
    }
  }
}

class DecodeDeviceCopyTest : public testing::CudaStandinTest {
 protected:
  const std::vector<std::uint64_t> chain = {1099511627689ULL, 1152921504606846883ULL, 8796093022151ULL,
                                            576460752303423433ULL};
  // For four odd moduli, both totals come to 8.
  static constexpr std::size_t kAllocations = 2 + 1 + 4 + 1;  // Q, Q/2, table, 4 elements, counts
  static constexpr std::size_t kCopies = 2 + 4 + 1 + 1;       // Q, Q/2, 4 elements, table, counts
};

template <class T>
bool same_cells(const T* host, const T* device, int n) {
  return testing::is_device_pointer(device) && std::equal(host, host + n, device);
}

TEST_F(DecodeDeviceCopyTest, UploadCopiesSlotsAndReleaseFreesThem) {
  // The context is built on device 0, and its stream is the one every recorded call is checked
  // against.
  CudaDeviceContext context(0);
  {
    DecodeParameters dp = ChainInput(chain).make();
    const DecodeDeviceCopy& copy = dp.device_copy;
    EXPECT_EQ(copy.context(), nullptr);
    // Clearing the log first means the counts below cover this upload alone.
    testing::clear_calls();
    dp.upload(&context);
    // The copies are asynchronous, so the stream is synchronized before the device cells are read.
    context.synchronize();

    EXPECT_EQ(copy.context(), &context);
    ASSERT_EQ(copy.product_count(), dp.product.slot_count());
    ASSERT_EQ(copy.half_product_count(), dp.half_product.slot_count());
    ASSERT_EQ(copy.crt_basis_count(), 4);
    // The stand-in's device memory is host memory: read it back directly.
    EXPECT_TRUE(same_cells(dp.product.data(), copy.product(), copy.product_count()));
    EXPECT_TRUE(same_cells(dp.half_product.data(), copy.half_product(), copy.half_product_count()));
    ASSERT_TRUE(testing::is_device_pointer(copy.crt_basis()));
    ASSERT_TRUE(testing::is_device_pointer(copy.crt_basis_slot_counts()));
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(copy.crt_basis_slot_counts()[i], dp.crt_basis[i].slot_count());
      EXPECT_TRUE(same_cells(dp.crt_basis[i].data(), copy.crt_basis()[i], dp.crt_basis[i].slot_count())) << i;
    }
    EXPECT_EQ(testing::call_count(testing::CudaCall::malloc_async), kAllocations);
    EXPECT_EQ(testing::call_count(testing::CudaCall::memcpy_async), kCopies);
    for (const auto kind : {testing::CudaCall::malloc_async, testing::CudaCall::memcpy_async})
      for (const auto& call : testing::calls(kind)) EXPECT_EQ(call.stream, *context.get_stream());

    // A release frees all eight allocations and resets both the context and the table pointer to
    // null.
    dp.device_copy.release();
    EXPECT_EQ(testing::live_allocation_count(), 0u);
    EXPECT_EQ(copy.context(), nullptr);
    EXPECT_EQ(copy.crt_basis(), nullptr);
    dp.upload(&context);  // uploads again; the destructor frees this copy
    EXPECT_EQ(testing::live_allocation_count(), kAllocations);
  }
  EXPECT_EQ(testing::live_allocation_count(), 0u);
  // Two uploads, each freed once (by release, then by the destructor), give 2 * 8 frees.
  EXPECT_EQ(testing::call_count(testing::CudaCall::free_async), 2 * kAllocations);
}

TEST_F(DecodeDeviceCopyTest, FailedUploadFreesOnlyWhatItAllocated) {
  // Each allocation and each copy in turn fails; the table is allocated before
  // its entries are written, so a failure in between leaves it unfilled.
  CudaDeviceContext context(0);
  DecodeParameters dp = ChainInput(chain).make();
  struct Step {
    testing::CudaCall call;
    std::size_t count;
    cudaError_t status;
    const char* text;
  };
  for (const Step& step : {Step{testing::CudaCall::malloc_async, kAllocations, cudaErrorMemoryAllocation,
                                "CUDA Error: stand-in: out of memory"},
                           Step{testing::CudaCall::memcpy_async, kCopies, cudaErrorInvalidValue,
                                "CUDA Error: stand-in: invalid value"}}) {
    // k runs from 1 to the total for that kind, so each allocation and each copy is made to fail
    // once.
    for (std::size_t k = 1; k <= step.count; ++k) {
      testing::clear_calls();
      // Only the k-th call of this kind returns the given status; the other calls succeed.
      testing::fail_nth(step.call, static_cast<int>(k), step.status);
      try {
        dp.upload(&context);
        ADD_FAILURE() << "no exception at call " << k;
      } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), step.text);
      }
      EXPECT_EQ(testing::live_allocation_count(), 0u) << "call " << k;
      // A failed upload leaves no context set, just like a fresh object.
      EXPECT_EQ(dp.device_copy.context(), nullptr) << "call " << k;
      // Every release went to a pointer that was allocated.
      for (const auto& call : testing::calls(testing::CudaCall::free_async)) EXPECT_EQ(call.result, cudaSuccess);
    }
  }
  dp.upload(&context);  // still usable after the failures
  // The last successful upload keeps all eight allocations live.
  EXPECT_EQ(testing::live_allocation_count(), kAllocations);
}

}  // namespace
}  // namespace korvan::fhe
