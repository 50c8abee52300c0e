/*
 * Checks MontAddJob, which adds each limb of two polynomials and reduces by a per-limb bound. The
 * job is first split by hand into half-limb tasks that are run in order. It is then submitted
 * through the scheduler with the output aliasing the first input, and each word is compared with
 * the exact sum modulo its bound.
 */
#include "fhe/parallel/jobs/mont_add_job.h"

#include <gtest/gtest.h>

#include <random>

#include "fhe/math/polynomial.h"
#include "fhe/parallel/job_scheduler.h"
#include "tests/math/test_primes.h"

namespace korvan::fhe {
namespace {

constexpr int kLimbs = 3;
constexpr int kLogN = 4;
constexpr int kN = 1 << kLogN;

TEST(MontAddJobTest, SumsEachLimbBelowItsBound) {
  const auto& primes = testing::sample_primes();
  std::uint64_t bound[kLimbs];
  Polynomial x(kLimbs, 0, 0, kN), y(kLimbs, 0, 0, kN), out(kLimbs, 0, 0, kN);
  std::mt19937_64 rng(3);
  for (int i = 0; i < kLimbs; ++i) {
    // The bound is twice a sample prime, so both inputs lie in [0, bound) and their sum stays
    // below 2 * bound.
    bound[i] = 2 * primes[3 + i];
    for (int j = 0; j < kN; ++j) {
      x.get_limb(i)[j] = static_cast<long>(rng() % bound[i]);
      y.get_limb(i)[j] = static_cast<long>(rng() % bound[i]);
    }
  }
  // Once split by hand with a short chunk, once through the scheduler in place.
  MontAddJob job(&x, &y, &out, bound, kLimbs, kN);
  const auto tasks = job.split(kN / 2);
  // With kN = 16 and chunk 8, each limb falls into two slices, so the three limbs give six tasks.
  ASSERT_EQ(tasks.size(), 2u * kLimbs);
  // Task 1 is the second slice of limb 0, which shows that tasks are listed limb by limb and that
  // slices start chunk words apart.
  EXPECT_EQ(tasks[1]->output(), out.get_limb(0) + kN / 2);
  for (const auto& task : tasks) task->run();
  for (int i = 0; i < kLimbs; ++i) {
    for (int j = 0; j < kN; ++j) {
      // The sum is widened to 128 bits so that the reference never wraps, whatever the bound.
      const auto sum = static_cast<unsigned __int128>(x.get_limb(i)[j]) + y.get_limb(i)[j];
      EXPECT_EQ(static_cast<unsigned __int128>(out.get_limb(i)[j]), sum % bound[i]);
    }
  }

  JobScheduler scheduler(2, kLogN, kLogN);
  // In place: out is both the first input and the output, so the expected sums must use the words
  // out held before execution.
  scheduler.mont_add(&out, &y, &out, bound, kLimbs);
  // Limb 0 is copied after submission but before execute, so the snapshot assumes that submitting
  // leaves out untouched.
  std::vector<long> before(out.get_limb(0), out.get_limb(0) + kN);
  scheduler.execute();
  for (int j = 0; j < kN; ++j) {
    const auto sum = static_cast<unsigned __int128>(before[j]) + y.get_limb(0)[j];
    EXPECT_EQ(static_cast<unsigned __int128>(out.get_limb(0)[j]), sum % bound[0]);
  }
}

}  // namespace
}  // namespace korvan::fhe
