/*
 * Checks MontMultJob, which multiplies limbs of x, shifted up by kXOffset, with limbs of y into
 * out, each limb modulo its own prime. The checks run on lazily reduced inputs in [0, 2q). One set
 * of cases sweeps chunk sizes and a zero-limb job, and checks task counts and each limb's last
 * slice pointers before running the tasks. The other submits the job through the scheduler and
 * checks the n it chose. Both verify every product against the Montgomery relation with radix
 * 2^62.
 */
#include "fhe/parallel/jobs/mont_mult_job.h"

#include <gtest/gtest.h>

#include <random>

#include "fhe/math/montgomery.h"
#include "fhe/math/polynomial.h"
#include "fhe/parallel/job_scheduler.h"
#include "tests/math/test_primes.h"

namespace korvan::fhe {
namespace {

constexpr int kLimbs = 4;
constexpr int kLogN = 4;
constexpr int kN = 1 << kLogN;
// x has two extra leading limbs, so a task that ignored the offset would read the wrong limb.
constexpr int kXOffset = 2;

// x limbs 2..5 times y limbs 0..3 into out limbs 0..3, limb i modulo its own
// prime, inputs lazily in [0, 2q).
struct Operands {
  Operands() : x(kLimbs + kXOffset, 0, 0, kN), y(kLimbs, 0, 0, kN), out(kLimbs, 0, 0, kN) {
    const auto& primes = testing::sample_primes();
    std::mt19937_64 rng(7);
    for (int i = 0; i < kLimbs; ++i) {
      q[i] = primes[2 + i];
      qinv[i] = testing::reference_qinv(q[i]);
      for (int j = 0; j < kN; ++j) {
        x.get_limb(i + kXOffset)[j] = static_cast<long>(rng() % (2 * q[i]));
        y.get_limb(i)[j] = static_cast<long>(rng() % (2 * q[i]));
      }
    }
    // Limbs 0 and 1 of x are filled with -1; if any task read them, the product check in
    // expect_products would fail.
    for (int j = 0; j < kN; ++j) x.get_limb(0)[j] = x.get_limb(1)[j] = -1;  // never read
  }

  // out = x*y*2^-62 mod q, checked as out*2^62 = x*y (mod q), lazily reduced.
  void expect_products() const {
    for (int i = 0; i < kLimbs; ++i) {
      for (int j = 0; j < kN; ++j) {
        const auto z = static_cast<unsigned __int128>(out.get_limb(i)[j]);
        const auto a = static_cast<unsigned __int128>(x.get_limb(i + kXOffset)[j]);
        const auto b = static_cast<unsigned __int128>(y.get_limb(i)[j]);
        EXPECT_LT(z, 2 * q[i]) << "limb " << i << " word " << j;
        // Multiplying by 2^62 undoes the Montgomery factor 2^-62, so both sides are a*b mod q even
        // though out may carry an extra q.
        EXPECT_EQ((z << 62) % q[i], a * b % q[i]) << "limb " << i << " word " << j;
      }
    }
  }

  Polynomial x, y, out;
  std::uint64_t q[kLimbs];
  std::uint64_t qinv[kLimbs];
};

TEST(MontMultJobTest, SplitTable) {
  struct Case {
    int limbs;
    int chunk;
    int tasks_per_limb;
  };
  // Each case gives {limbs, chunk, tasks per limb}. Chunk 16 gives one task per limb and chunk 4
  // gives four. Chunk 5 also gives four, ceil(16 / 5), with a last slice of one word. Zero limbs
  // give no tasks.
  for (const Case c : {Case{kLimbs, kN, 1}, Case{kLimbs, kN / 4, 4}, Case{kLimbs, 5, 4}, Case{0, kN, 0}}) {
    SCOPED_TRACE("chunk " + std::to_string(c.chunk) + ", limbs " + std::to_string(c.limbs));
    Operands ops;
    MontMultJob job(&ops.x, &ops.y, &ops.out, ops.q, ops.qinv, c.limbs, kN, kXOffset, 0);
    // The job reports whole polynomials as its inputs and output, while its tasks report the start
    // of their own slice.
    EXPECT_EQ(job.inputs(), (std::vector<const void*>{ops.x.get_data(), ops.y.get_data()}));
    EXPECT_EQ(job.output(), ops.out.get_data());
    const auto tasks = job.split(c.chunk);
    ASSERT_EQ(tasks.size(), static_cast<std::size_t>(c.limbs * c.tasks_per_limb));
    for (int i = 0; i < c.limbs; ++i) {
      // For chunk 5 this is 5 * 3 = 15, so the last task of each limb starts at word 15.
      const int s = c.chunk * (c.tasks_per_limb - 1);  // the last slice of the limb
      const Task& last = *tasks[i * c.tasks_per_limb + c.tasks_per_limb - 1];
      EXPECT_EQ(last.output(), ops.out.get_limb(i) + s);
      EXPECT_EQ(last.inputs(), (std::vector<const void*>{ops.x.get_limb(i + kXOffset) + s, ops.y.get_limb(i) + s}));
    }
    for (const auto& task : tasks) EXPECT_TRUE(task->run());
    // With zero limbs out is never written, so there are no products to check.
    if (c.limbs > 0) ops.expect_products();
  }
}

TEST(MontMultJobTest, ThroughTheScheduler) {
  Operands ops;
  JobScheduler scheduler(3, kLogN, kLogN);
  scheduler.mont_mult(&ops.x, &ops.y, &ops.out, ops.q, ops.qinv, kLimbs, kXOffset, 0);
  // The scheduler holds the submitted job as the first job of its first stage; it supplies n
  // itself, here 1 << kLogN = 16.
  const auto& job = dynamic_cast<const MontMultJob&>(*scheduler.get_stages().at(0).jobs.at(0).item);
  EXPECT_EQ(job.n, kN);
  scheduler.execute();
  ops.expect_products();
}

}  // namespace
}  // namespace korvan::fhe
