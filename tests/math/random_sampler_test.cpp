#include "fhe/math/random_sampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "fhe/cuda/cuda_device_context.h"
#include "fhe/math/chacha20.h"
#include "fhe/math/sampling_kernels.h"
#include "tests/support/child_process.h"
#include "tests/support/cuda_standin_fixture.h"

namespace korvan::fhe {
namespace {

const std::uint32_t kKey[8] = {0x03020100, 0x07060504, 0x0b0a0908, 0x0f0e0d0c,
                               0x13121110, 0x17161514, 0x1b1a1918, 0x1f1e1d1c};
const std::uint8_t kNonce[2] = {0x4a, 0x09};

std::int64_t counter_of(const RandomSampler& sampler, int state) {
  const std::int64_t* s = sampler.get_states() + 16 * state;
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(s[13]) << 32) | static_cast<std::uint64_t>(s[12]));
}

TEST(RandomSampler, StateLayout) {
  struct Case {
    int requested, states;
  };
  const Case cases[] = {{0, 1}, {-3, 1}, {1, 1}, {5, 5}};
  for (const Case& c : cases) {
    RandomSampler sampler(c.requested, 64, kKey, kNonce);
    ASSERT_EQ(sampler.get_state_count(), c.states) << "requested " << c.requested;
    EXPECT_EQ(sampler.get_n(), 64);
    for (int j = 0; j < c.states; ++j) {
      const std::int64_t* s = sampler.get_states() + 16 * j;
      const std::int64_t expected[16] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574, kKey[0], kKey[1],
                                         kKey[2],    kKey[3],    kKey[4],    kKey[5],    kKey[6], kKey[7],
                                         j,          0,          0x4a,       0x09};
      for (int i = 0; i < 16; ++i) EXPECT_EQ(s[i], expected[i]) << "state " << j << ", word " << i;
    }
  }
}

TEST(RandomSampler, SeedingFromTheSystem) {
  RandomSampler first(2, 64, nullptr, nullptr);
  RandomSampler second(2, 64, nullptr, nullptr);
  // Eight fresh 32-bit key words coincide with probability 2^-256.
  EXPECT_FALSE(std::equal(first.get_states() + 4, first.get_states() + 12, second.get_states() + 4));
  for (const RandomSampler* s : {&first, &second}) {
    for (int j = 0; j < 2; ++j) {
      EXPECT_EQ(s->get_states()[16 * j + 4], s->get_states()[4]);  // one key for all states
      EXPECT_LE(s->get_states()[16 * j + 14], 255);
      EXPECT_LE(s->get_states()[16 * j + 15], 255);
    }
  }
  std::uint32_t bytes[1000];
  random_seed_words(bytes, 8, 1000);
  EXPECT_LE(*std::max_element(bytes, bytes + 1000), 255u);
  EXPECT_GT(*std::max_element(bytes, bytes + 1000), *std::min_element(bytes, bytes + 1000));
}

TEST(RandomSampler, GivenSeedIsReproducible) {
  RandomSampler first(1, 256, kKey, kNonce);
  RandomSampler second(1, 256, kKey, kNonce);
  std::vector<std::int64_t> a(256), b(256);
  first.sample_uniform(a.data(), 1000, 0);
  second.sample_uniform(b.data(), 1000, 0);
  EXPECT_EQ(a, b);
  const auto ga = first.sample_discrete_gaussian();
  const auto gb = second.sample_discrete_gaussian();
  EXPECT_TRUE(std::equal(ga.get(), ga.get() + 256, gb.get()));
  // A different nonce byte gives another stream.
  const std::uint8_t other_nonce[2] = {0x4a, 0x0a};
  RandomSampler third(1, 256, kKey, other_nonce);
  std::vector<std::int64_t> c(256);
  third.sample_uniform(c.data(), 1000, 0);
  EXPECT_NE(a, c);
}

// After a fork the child re-keys before its next draw, so it and the parent
// do not draw the same words; the parent's draws stay those of its seed.
TEST(RandomSampler, ForkedChildDrawsOtherWords) {
  if (testing::kForkUnsupported) GTEST_SKIP() << "ThreadSanitizer cannot follow a forked child";
  constexpr int kN = 256;
  using Words = std::vector<std::int64_t>;
  struct Case {
    const char* name;
    int states;
    std::function<Words(RandomSampler&)> draw;
  };
  const Case cases[] = {
      {"uniform", 1,
       [](RandomSampler& s) {
         Words out(kN);
         s.sample_uniform(out.data(), std::uint64_t{1} << 60, 0);
         return out;
       }},
      {"discrete gaussian", 1,
       [](RandomSampler& s) {
         const auto values = s.sample_discrete_gaussian();
         return Words(values.get(), values.get() + kN);
       }},
      // Drawn from state 0, which moves the other states: with the draw come
      // the words of all four states.
      {"sparse ternary, four states", 4,
       [](RandomSampler& s) {
         Words out(kN);
         Words scratch(RandomSampler::sparse_ternary_scratch_words(kN / 2));
         s.sample_sparse_ternary(out.data(), scratch.data(), kN / 2);
         out.insert(out.end(), s.get_states(), s.get_states() + 4 * 16);
         return out;
       }},
  };
  for (const Case& c : cases) {
    RandomSampler sampler(c.states, kN, kKey, kNonce);
    RandomSampler twin(c.states, kN, kKey, kNonce);  // never in a child
    c.draw(sampler);
    testing::SharedArray<std::int64_t> child(c.draw(twin).size());
    const auto in_child = [&] {
      const Words words = c.draw(sampler);
      std::copy(words.begin(), words.end(), child.data());
      return 0;
    };
    ASSERT_EQ(testing::run_in_child(in_child, std::chrono::seconds(60)), "") << c.name;
    const Words parent = c.draw(sampler);
    const Words unforked = c.draw(twin);
    EXPECT_EQ(parent, unforked) << c.name;
    EXPECT_FALSE(std::equal(parent.begin(), parent.end(), child.data())) << c.name;
  }
}

TEST(RandomSampler, UniformDrawsStatistics) {
  // 2^18 draws per case. Every bound is 5 standard errors of the quantity it
  // checks (p(1-p)/n for a frequency, variance/n for a mean): a failure means
  // a biased sampler, not bad luck (the key is fixed anyway).
  const int n = 1 << 18;
  const std::uint64_t q = 1152921504606584833ULL;
  struct Case {
    const char* name;
    std::uint64_t range;
    std::int64_t offset;
  };
  const Case cases[] = {{"binary", 2, 0}, {"ternary", 3, -1}, {"residues of a 60-bit prime", q, 0}};
  for (const Case& c : cases) {
    RandomSampler sampler(1, n, kKey, kNonce);
    std::vector<std::int64_t> out(n);
    sampler.sample_uniform(out.data(), c.range, c.offset);
    EXPECT_EQ(counter_of(sampler, 0), n / 4) << c.name;
    long double sum = 0.0L;
    std::map<std::int64_t, int> counts;
    for (std::int64_t v : out) {
      ASSERT_GE(v, c.offset) << c.name;
      ASSERT_LT(static_cast<std::uint64_t>(v - c.offset), c.range) << c.name;
      sum += static_cast<long double>(v);
      if (c.range <= 3) ++counts[v];
    }
    const long double range = static_cast<long double>(c.range);
    const long double mean = static_cast<long double>(c.offset) + (range - 1) / 2;
    const long double sd = std::sqrt((range * range - 1) / 12);
    EXPECT_NEAR(static_cast<double>(sum / n), static_cast<double>(mean), static_cast<double>(5 * sd / std::sqrt(n)))
        << c.name;
    if (c.range <= 3) {
      const double p = 1.0 / static_cast<double>(c.range);
      EXPECT_EQ(counts.size(), c.range) << c.name;
      for (const auto& [value, count] : counts) {
        EXPECT_NEAR(static_cast<double>(count) / n, p, 5 * std::sqrt(p * (1 - p) / n)) << c.name << ", value " << value;
      }
    }
  }
}

TEST(RandomSampler, DiscreteGaussianStatistics) {
  const int n = 1 << 20;
  RandomSampler sampler(1, n, kKey, kNonce);
  const auto out = sampler.sample_discrete_gaussian();
  EXPECT_EQ(counter_of(sampler, 0), n / 4);
  // Exact moments and probabilities of the discrete Gaussian, sigma 3.2.
  long double rho[32], total = 0.0L, second = 0.0L, fourth = 0.0L;
  for (int x = 0; x < 32; ++x) {
    rho[x] = std::exp(-static_cast<long double>(x) * x / (2 * 3.2L * 3.2L));
    const long double w = x == 0 ? rho[x] : 2 * rho[x];
    total += w;
    second += w * x * x;
    fourth += w * x * x * x * x;
  }
  const double variance = static_cast<double>(second / total);  // 3.2^2 up to e^-200
  const double kurt = static_cast<double>(fourth / total);
  EXPECT_NEAR(variance, 3.2 * 3.2, 1e-12);
  long double sum = 0.0L, sum_sq = 0.0L;
  std::map<std::int64_t, int> counts;
  for (int i = 0; i < n; ++i) {
    const std::int64_t v = out[i];
    ASSERT_LE(std::abs(v), 31);
    sum += v;
    sum_sq += static_cast<long double>(v) * v;
    ++counts[v];
  }
  // Bounds of 5 standard errors: sigma/sqrt(n) = 0.0031 for the mean, and
  // sqrt((E[x^4] - sigma^4)/n) = 0.0145 for the second moment (about 0.07).
  EXPECT_NEAR(static_cast<double>(sum / n), 0.0, 5 * std::sqrt(variance / n));
  EXPECT_NEAR(static_cast<double>(sum_sq / n), variance, 5 * std::sqrt((kurt - variance * variance) / n));
  // Each value within +-12 at its exact probability, again to 5 standard errors.
  for (int v = -12; v <= 12; ++v) {
    const double p = static_cast<double>(rho[std::abs(v)] / total);
    EXPECT_NEAR(static_cast<double>(counts[v]) / n, p, 5 * std::sqrt(p * (1 - p) / n)) << "value " << v;
  }
}

class SparseTernaryTest : public ::testing::Test {
 protected:
  static constexpr int kN = 64;

  // Runs one draw with a scratch of exactly the advertised size plus one
  // guard word, and checks the shape of the result.
  void draw_and_check(RandomSampler& sampler, int h) {
    const std::int64_t words = RandomSampler::sparse_ternary_scratch_words(h);
    EXPECT_EQ(words, 4 * ((h + 1 + 3) / 4));
    scratch.assign(words + 1, -77);
    out.assign(kN, 99);
    sampler.sample_sparse_ternary(out.data(), scratch.data(), h);
    EXPECT_EQ(scratch[words], -77) << "h = " << h << ": scratch written past its size";
    int negatives = 0, positives = 0;
    for (std::int64_t v : out) {
      ASSERT_TRUE(v == -1 || v == 0 || v == 1) << "h = " << h;
      negatives += v == -1;
      positives += v == 1;
    }
    EXPECT_EQ(negatives + positives, h);
    EXPECT_EQ(negatives, scratch[0] % h) << "h = " << h;
    for (std::int64_t i = 0; i <= h; ++i) {
      ASSERT_GE(scratch[i], 0);
      ASSERT_LT(scratch[i], kN);
    }
  }

  std::vector<std::int64_t> scratch, out;
};

TEST_F(SparseTernaryTest, ExactWeightForEveryH) {
  for (int h : {1, 2, 3, 4, 7, 32, kN - 1, kN}) {
    RandomSampler sampler(1, kN, kKey, kNonce);
    // The positions are the first h + 1 uniform draws of state 0.
    std::vector<std::int64_t> state(sampler.get_states(), sampler.get_states() + 16);
    std::vector<std::int64_t> positions(RandomSampler::sparse_ternary_scratch_words(h));
    rand_int_cpu(state.data(), positions.data(), kN, 0, h + 1, 1);
    draw_and_check(sampler, h);
    EXPECT_TRUE(std::equal(positions.begin(), positions.end(), scratch.begin())) << "h = " << h;
    if (h == 1) {
      EXPECT_EQ(std::count(out.begin(), out.end(), 1), 1);
    }
  }
}

TEST_F(SparseTernaryTest, OtherStatesMovePastStateZero) {
  RandomSampler sampler(3, kN, kKey, kNonce);
  draw_and_check(sampler, 10);  // 11 positions: three blocks at counters 0, 1, 2
  EXPECT_EQ(counter_of(sampler, 0), 3);
  EXPECT_EQ(counter_of(sampler, 1), 4);
  EXPECT_EQ(counter_of(sampler, 2), 5);
  // Carry into the high counter word.
  sampler.get_states()[12] = 0xffffffff;
  draw_and_check(sampler, 2);
  EXPECT_EQ(counter_of(sampler, 0), 0x100000000LL);
  EXPECT_EQ(counter_of(sampler, 2), 0x100000002LL);
}

TEST_F(SparseTernaryTest, RefusesWeightsOutsideOneToN) {
  RandomSampler sampler(1, kN, kKey, kNonce);
  struct Case {
    int h;
    const char* message;
  };
  const Case cases[] = {
      {0, "Sparse Ternary Sampler: the given hamming weight is smaller than one."},
      {-5, "Sparse Ternary Sampler: the given hamming weight is smaller than one."},
      {kN + 1, "Sparse Ternary Sampler: the given hamming weight is bigger than the coefficient count."},
  };
  std::vector<std::int64_t> buffer(2 * kN, 5);
  for (const Case& c : cases) {
    try {
      sampler.sample_sparse_ternary(buffer.data(), buffer.data() + kN, c.h);
      ADD_FAILURE() << "h = " << c.h << " accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 5), 2 * kN);
  EXPECT_EQ(counter_of(sampler, 0), 0);
}

class DeviceSamplerTest : public testing::CudaStandinTest {};

TEST_F(DeviceSamplerTest, UploadCopiesStatesAndTable) {
  CudaDeviceContext context(0);
  {
    RandomSampler sampler(4, 64, kKey, kNonce);
    EXPECT_EQ(sampler.get_device_states(), nullptr);
    sampler.upload(&context);
    context.synchronize();
    EXPECT_EQ(sampler.get_device_context(), &context);
    ASSERT_TRUE(testing::is_device_pointer(sampler.get_device_states()));
    ASSERT_TRUE(testing::is_device_pointer(sampler.get_device_table()));
    // The stand-in's device memory is host memory: read it back directly.
    // The device copies are the host states with the device's nonce flag
    // (bit 30 of the first nonce word); the host states are unchanged.
    for (int i = 0; i < 64; ++i) {
      const std::int64_t flag = i % 16 == 14 ? std::int64_t{1} << 30 : 0;
      EXPECT_EQ(sampler.get_device_states()[i], sampler.get_states()[i] | flag) << "word " << i;
    }
    EXPECT_EQ(sampler.get_states()[14], kNonce[0]);
    const DiscreteGaussianTable& table = sampler.get_gaussian_table();
    EXPECT_TRUE(std::equal(table.thresholds, table.thresholds + 62, sampler.get_device_table()));
    for (const auto& call : testing::calls(testing::CudaCall::malloc_async)) {
      EXPECT_EQ(call.stream, *context.get_stream());
    }
    EXPECT_EQ(testing::call_count(testing::CudaCall::malloc_async), 2u);
    EXPECT_EQ(testing::call_count(testing::CudaCall::memcpy_async), 2u);
    EXPECT_EQ(testing::live_allocation_bytes(), 64u * 8 + 62u * 8);
  }
  EXPECT_EQ(testing::live_allocation_count(), 0u);
}

TEST_F(DeviceSamplerTest, FailedUploadReleasesWhatItAllocated) {
  CudaDeviceContext context(0);
  {
    RandomSampler sampler(2, 64, kKey, kNonce);
    testing::fail_nth(testing::CudaCall::malloc_async, 2, cudaErrorMemoryAllocation);
    EXPECT_THROW(sampler.upload(&context), std::runtime_error);
  }
  EXPECT_EQ(testing::live_allocation_count(), 0u);
}

TEST_F(DeviceSamplerTest, SparseDrawsKeepClearOfDeviceBlocks) {
  // Host draws of a device-backed sampler use a nonce word no state has (bit
  // 31 set), so they leave the host states' own blocks alone too.
  CudaDeviceContext context(0);
  RandomSampler sampler(4, 64, kKey, kNonce);
  sampler.upload(&context);
  context.synchronize();
  const std::vector<std::int64_t> before(sampler.get_states(), sampler.get_states() + 64);
  const int h = 10;
  std::vector<std::int64_t> isolated(before.begin(), before.begin() + 16);
  isolated[14] |= std::int64_t{1} << 31;
  std::vector<std::int64_t> host_only(12), device_like(12);
  rand_int_cpu(isolated.data(), host_only.data(), 64, 0, h + 1, 1);
  std::vector<std::int64_t> state0(before.begin(), before.begin() + 16);
  rand_int_cpu(state0.data(), device_like.data(), 64, 0, h + 1, 1);
  ASSERT_NE(host_only, device_like);

  std::vector<std::int64_t> out(64), scratch(12);
  sampler.sample_sparse_ternary(out.data(), scratch.data(), h);
  EXPECT_EQ(scratch, host_only);
  EXPECT_EQ(std::count_if(out.begin(), out.end(), [](std::int64_t v) { return v != 0; }), h);
  // State 0 keeps its nonce and counts the host blocks; the others are left
  // alone, like the device copies.
  EXPECT_EQ(sampler.get_states()[14], before[14]);
  EXPECT_EQ(counter_of(sampler, 0), 3);
  EXPECT_TRUE(std::equal(before.begin() + 16, before.end(), sampler.get_states() + 16));
  // A second draw continues the host-only counters.
  rand_int_cpu(isolated.data(), host_only.data(), 64, 0, h + 1, 1);
  sampler.sample_sparse_ternary(out.data(), scratch.data(), h);
  EXPECT_EQ(scratch, host_only);
  // The device copies carry their own nonce flag, never the host-only one.
  for (int j = 0; j < 4; ++j) {
    EXPECT_EQ(sampler.get_device_states()[16 * j + 14], before[14] | (std::int64_t{1} << 30));
    EXPECT_EQ(sampler.get_device_states()[16 * j + 15], before[15]);
  }
}

}  // namespace
}  // namespace korvan::fhe
