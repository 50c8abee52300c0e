// The engine core's sampling wrappers in each mode.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>

#include "fhe/cuda/polynomial_cuda.h"
#include "tests/ckks/core_test_support.h"
#include "tests/support/cuda_standin_fixture.h"

namespace korvan::fhe {
namespace {

using testing::make_core;

// The limb of a draw, read after the flush that completes it.
std::vector<long> drawn(CKKSEngineCore& core, Polynomial* poly) {
  // Owning the draw first frees it even when the limb-count check below fails, and the single limb
  // is then copied out as a plain vector.
  std::unique_ptr<Polynomial> owned(poly);
  core.flush();
  EXPECT_EQ(owned->get_limb_count(), 1);
  return testing::limb_of(*owned, 0);
}

class CoreSamplingTest : public ::testing::TestWithParam<EngineMode> {
 protected:
  // A ring of 2^13 = 8192 coefficients, so every draw in this suite yields 8192 words per limb.
  void SetUp() override { core = make_core(6, 13, GetParam()); }
  std::unique_ptr<CKKSEngineCore> core;
};

TEST_P(CoreSamplingTest, SmallDrawsStayInTheirSets) {
  const struct {
    const char* name;
    std::function<Polynomial*(CKKSEngineCore&)> draw;
    std::set<long> values;
  } cases[] = {
      {"binary", [](CKKSEngineCore& c) { return c.sample_binary(); }, {0, 1}},
      {"ternary", [](CKKSEngineCore& c) { return c.sample_ternary(); }, {-1, 0, 1}},
      {"uniform 5 from 10", [](CKKSEngineCore& c) { return c.sample_uniform(5, 10); }, {10, 11, 12, 13, 14}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case's lambda returns a fresh polynomial, which drawn takes over and frees after reading
    // limb 0.
    const std::vector<long> words = drawn(*core, c.draw(*core));
    // 8192 draws hit every value of a set this small.
    EXPECT_EQ(std::set<long>(words.begin(), words.end()), c.values);
  }
}

TEST_P(CoreSamplingTest, UniformResiduesFillThePrimesOfTheIndex) {
  const CKKSParameters& parameters = core->get_parameters();
  const int index = 1;  // three primes and one special prime
  ASSERT_EQ(parameters.get_prime_count(index, false), 3);
  for (const bool extended : {false, true}) {
    SCOPED_TRACE(extended ? "extended" : "level");
    // Asked with the special prime included, so moduli[3] is the bound for limb 3 when the
    // extended draw fills it.
    const std::vector<std::uint64_t> moduli = testing::moduli_of(*core, index, true);
    Polynomial poly(4, 0, index, core->get_coeff_count());
    // Limb 3 is preset to -7, which no residue can equal, so a level draw that wrote past its
    // three limbs would show.
    std::fill_n(poly.get_limb(3), core->get_coeff_count(), -7L);
    core->sample_uniform_residues(&poly, index, extended);
    core->flush();
    // Level form fills the three primes of index 1; extended form also fills the special prime's
    // limb.
    const int filled = extended ? 4 : 3;
    for (int i = 0; i < filled; ++i) {
      const std::vector<long> limb = testing::limb_of(poly, i);
      const long top = *std::max_element(limb.begin(), limb.end());
      EXPECT_GE(*std::min_element(limb.begin(), limb.end()), 0);
      // Each word must be a canonical residue, in [0, q_i).
      EXPECT_LT(static_cast<std::uint64_t>(top), moduli[static_cast<std::size_t>(i)]);
      // The largest of 8192 uniform draws lies in the top 0.1% with near certainty.
      EXPECT_GT(static_cast<double>(top), 0.999 * static_cast<double>(moduli[static_cast<std::size_t>(i)]));
    }
    // Only in level form must the special limb keep its preset; coefficient 100 stands as a spot
    // check.
    if (!extended) {
      EXPECT_EQ(poly.get_limb(3)[100], -7L);
    }
  }
}

TEST_P(CoreSamplingTest, SparseTernaryHasExactlyTheWeight) {
  const int n = core->get_coeff_count();
  // Weights from the smallest to n = 8192 itself, where every coefficient must be non-zero.
  for (const int h : {1, 64, n - 1, n}) {
    SCOPED_TRACE(h);
    const std::vector<long> words = drawn(*core, core->sample_sparse_ternary(h));
    // The weight is exact: the count of non-zero words equals h, not just approximately.
    EXPECT_EQ(std::count_if(words.begin(), words.end(), [](long v) { return v != 0; }), h);
    EXPECT_TRUE(std::all_of(words.begin(), words.end(), [](long v) { return v >= -1 && v <= 1; }));
  }
  // Zero and any negative weight give the same message; only n + 1 and above gives the other.
  const struct {
    int h;
    const char* message;
  } refused[] = {
      {0, "Sparse Ternary Sampler: the given hamming weight is smaller than one."},
      {-5, "Sparse Ternary Sampler: the given hamming weight is smaller than one."},
      {n + 1, "Sparse Ternary Sampler: the given hamming weight is bigger than the coefficient count."},
  };
  for (const auto& c : refused) {
    // Only std::invalid_argument is caught, so any other exception escapes and fails the test.
    try {
      // Should the call succeed, the unique_ptr frees its result before the failure is recorded.
      std::unique_ptr<Polynomial> poly(core->sample_sparse_ternary(c.h));
      ADD_FAILURE() << c.h << " accepted";
    } catch (const std::invalid_argument& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
}

TEST_P(CoreSamplingTest, GaussianDrawsAreSmallAndSpreadLikeSigma) {
  const std::vector<long> words = drawn(*core, core->sample_discrete_gaussian());
  // The root mean square around zero is used, so a shifted mean would also push the result away
  // from 3.2.
  double squares = 0;
  for (const long v : words) {
    EXPECT_LE(std::abs(v), 31);
    squares += static_cast<double>(v) * static_cast<double>(v);
  }
  // sigma 3.2: the sample deviation of 8192 draws is within 10% of it.
  EXPECT_NEAR(std::sqrt(squares / static_cast<double>(words.size())), 3.2, 0.32);
}

// Every TEST_P above runs twice, with its name suffixed "cpu" or "parallel".
INSTANTIATE_TEST_SUITE_P(Modes, CoreSamplingTest, ::testing::Values(EngineMode::kCpu, EngineMode::kParallel),
                         [](const auto& info) { return info.param == EngineMode::kCpu ? "cpu" : "parallel"; });

using CoreSamplingGpuTest = testing::CudaStandinTest;

TEST_F(CoreSamplingGpuTest, SparseTernaryWorksOnTheHostInGpuMode) {
  CKKSEngineCore core(testing::core_config(6, 13, EngineMode::kGpu, 1, 32));
  std::unique_ptr<Polynomial> poly(core.sample_sparse_ternary(100));
  // The sparse draw returns a host polynomial even though the core reports CUDA in use.
  EXPECT_EQ(dynamic_cast<PolynomialCUDA*>(poly.get()), nullptr);
  EXPECT_FALSE(testing::is_device_pointer(poly->get_limb(0)));
  EXPECT_TRUE(core.uses_cuda());
  // The host limb is read directly, with no flush before it, unlike drawn.
  const std::vector<long> words = testing::limb_of(*poly, 0);
  EXPECT_EQ(std::count_if(words.begin(), words.end(), [](long v) { return v != 0; }), 100);
}

}  // namespace
}  // namespace korvan::fhe
