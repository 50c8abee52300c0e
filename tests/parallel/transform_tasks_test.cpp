/*
 * Runs a forward NTT, its inverse and an FFT as jobs through JobScheduler and checks the outputs
 * against SerialExecutor bit for bit. It then checks that a job of the wrong class makes both
 * make_transform_tasks and the scheduler throw std::bad_cast. Both paths get the same flattened
 * twiddle, bound, modulus and inverse arrays, so any difference comes from how the stages are
 * split and run.
 */
#include "fhe/parallel/transform_tasks.h"

#include <gtest/gtest.h>

#include <complex>
#include <random>
#include <typeinfo>

#include "fhe/math/montgomery.h"
#include "fhe/math/ntt.h"
#include "fhe/math/ntt_primes.h"
#include "fhe/math/polynomial.h"
#include "fhe/math/roots_of_unity.h"
#include "fhe/math/serial_executor.h"
#include "fhe/parallel/job_scheduler.h"
#include "fhe/parallel/jobs/transform_jobs.h"

namespace korvan::fhe {
namespace {

constexpr int kLogN = 6;
constexpr int kN = 1 << kLogN;
constexpr int kLimbs = 3;

// Transform stages run through the scheduler must leave what the serial
// executor computes limb by limb, bit for bit.
TEST(TransformTasksTest, TransformStagesMatchTheSerialExecutor) {
  std::vector<std::uint64_t> q, qinv, bound, forward, inverse;
  // Per-limb parameters are concatenated limb after limb, so limb i's twiddles follow those of
  // limbs 0 to i - 1 in forward and inverse.
  for (std::uint64_t prime : ntt_primes_60(kN, kLimbs)) {
    const NTTParameters p(prime, kMontgomeryRadix, kLogN, kN, make_inverse_twiddle_order(kN));
    q.push_back(p.modulus);
    qinv.push_back(p.montgomery_inverse);
    bound.push_back(p.twice_modulus);
    forward.insert(forward.end(), p.forward_twiddles.begin(), p.forward_twiddles.end());
    inverse.insert(inverse.end(), p.inverse_twiddles.begin(), p.inverse_twiddles.end());
  }
  Polynomial x(kLimbs, 0, 0, kN), scheduled(kLimbs, 0, 0, kN), serial(kLimbs, 0, 0, kN);
  std::mt19937_64 rng(5);
  for (int i = 0; i < kLimbs; ++i) {
    // Each coefficient is reduced below its own limb's modulus, and the fixed seed keeps runs
    // repeatable.
    for (int j = 0; j < kN; ++j) x.get_limb(i)[j] = static_cast<long>(rng() % q[i]);
  }
  constexpr int kLogM = 5;
  constexpr int kM = 1 << kLogM;
  std::vector<std::complex<double>> values(kM), fft_scheduled(kM), fft_serial(kM);
  for (auto& v : values) v = {static_cast<double>(rng() % 1000) / 7, static_cast<double>(rng() % 1000) / 3};
  const std::vector<std::complex<double>> roots = roots_of_unity(kM);

  JobScheduler scheduler(3, kLogN, kLogM);
  scheduler.submit_ntt(std::make_unique<NTTJob>(&x, &scheduled, forward.data(), bound.data(), q.data(), qinv.data(),
                                                kLimbs, kN, kLogN, 0, 0));
  // The inverse runs in place on the NTT output, so scheduled ends as the round trip of x; the
  // serial side repeats the same chain on serial.
  scheduler.submit_intt(std::make_unique<INTTJob>(&scheduled, &scheduled, inverse.data(), bound.data(), q.data(),
                                                  qinv.data(), kLimbs, kN, kLogN, 0, 0));
  scheduler.submit_fft(std::make_unique<FFTJob>(values.data(), fft_scheduled.data(), roots.data(), kM, kLogM));
  // One stage is queued per submitted job before execute runs any of them.
  ASSERT_EQ(scheduler.get_stages().size(), 3u);
  scheduler.execute();

  const SerialExecutor executor(kN, kLogN, kM, kLogM);
  executor.ntt(&x, &serial, forward.data(), bound.data(), q.data(), qinv.data(), kLimbs, 0, 0);
  executor.intt(&serial, &serial, inverse.data(), bound.data(), q.data(), qinv.data(), kLimbs, 0, 0);
  executor.fft(values.data(), fft_serial.data(), roots.data(), kM);
  for (int i = 0; i < kLimbs; ++i) {
    EXPECT_EQ(std::vector<long>(scheduled.get_limb(i), scheduled.get_limb(i) + kN),
              std::vector<long>(serial.get_limb(i), serial.get_limb(i) + kN))
        << "limb " << i;
  }
  EXPECT_EQ(fft_scheduled, fft_serial);  // the same operations in the same order
}

TEST(TransformTasksTest, AJobOfTheWrongClassIsRefused) {
  long a = 0, b = 0;
  TypeConversionJob<long, long> job({&a}, &b);
  // make_transform_tasks refuses a TypeConversionJob with std::bad_cast instead of running it.
  EXPECT_THROW(make_transform_tasks(JobStageType::Ntt, job, 8, 0, 3), std::bad_cast);

  // The scheduler fails the stage and is empty and usable afterwards.
  JobScheduler scheduler(2, 3, 3);
  scheduler.submit_intt(std::make_unique<TypeConversionJob<long, long>>(std::vector<const long*>{&a}, &b));
  // The failure of the queued INTT stage reaches execute's caller, and the stage list is cleared
  // regardless.
  EXPECT_THROW(scheduler.execute(), std::bad_cast);
  EXPECT_TRUE(scheduler.get_stages().empty());
}

}  // namespace
}  // namespace korvan::fhe
