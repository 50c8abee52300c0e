// The queue's primitives build the scheduler's jobs: for every primitive with
// a scheduler twin, the job the queue builds and the one the scheduler builds
// from the same arguments are of one class, cut into the same tasks, and those
// tasks compute the same bytes when run on the CPU.

#include <gtest/gtest.h>

#include <complex>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "fhe/cuda/cuda_device_context.h"
#include "fhe/cuda/cuda_job_queue.h"
#include "fhe/cuda/jobs/extract_diagonals_jobs.h"
#include "fhe/cuda/jobs/fill_jobs.h"
#include "fhe/cuda/jobs/max_absolute_job.h"
#include "fhe/cuda/jobs/rns_to_double_job_cuda.h"
#include "fhe/math/complex_double_polynomial.h"
#include "fhe/math/double_polynomial.h"
#include "fhe/math/polynomial.h"
#include "fhe/math/random_sampler.h"
#include "fhe/parallel/job_scheduler.h"
#include "fhe/parallel/jobs/encoding_jobs.h"
#include "fhe/parallel/jobs/permutation_jobs.h"
#include "fhe/parallel/jobs/sampling_jobs.h"
#include "fhe/parallel/jobs/transform_jobs.h"
#include "fhe/parallel/transform_stage_plan.h"
#include "tests/cuda/job_twins.h"
#include "tests/math/test_primes.h"
#include "tests/support/cuda_standin.h"
#include "tests/support/cuda_standin_fixture.h"

namespace korvan::fhe {
namespace {

namespace standin = korvan::fhe::testing;

using testing::Complex;
using testing::kChunk;
using testing::kLimbs;
using testing::kLogM;
using testing::kLogN;
using testing::kM;
using testing::kN;
using testing::TaskList;
using testing::Twin;
using testing::World;

// Each test gets one context on device 0 and a queue with 128 threads per block, grid multiplier 4
// and the shared log sizes. The call log is cleared after setup so tests can require that building
// jobs makes no runtime call.
class CudaJobQueueBuildersTest : public testing::CudaStandinTest {
 protected:
  void SetUp() override {
    CudaStandinTest::SetUp();
    context = std::make_unique<CudaDeviceContext>(0);
    queue = std::make_unique<CudaJobQueue>(context.get(), 128, 4, kLogN, kLogM);
    standin::clear_calls();
  }
  void TearDown() override {
    // The queue is destroyed before the context it points at, and both before the fixture's own
    // teardown.
    queue.reset();
    context.reset();
    CudaStandinTest::TearDown();
  }

  // Returns the newest queued job as type J, after checking that it was queued with the fixture's
  // context. An empty queue or a job of another type throws std::logic_error naming the queued
  // type, which fails the test instead of returning a bad reference.
  template <class J>
  const J& last_job() {
    const auto& jobs = queue->get_jobs();
    if (jobs.empty()) throw std::logic_error("nothing queued");
    EXPECT_EQ(jobs.back().second, context.get());
    const auto* job = dynamic_cast<const J*>(jobs.back().first.get());
    if (job == nullptr) throw std::logic_error(std::string("queued a ") + typeid(*jobs.back().first).name());
    return *job;
  }

  std::unique_ptr<CudaDeviceContext> context;
  std::unique_ptr<CudaJobQueue> queue;
};

TEST_F(CudaJobQueueBuildersTest, EveryPrimitiveBuildsTheSchedulersJob) {
  World w;
  JobScheduler scheduler(1, kLogN, kLogM);
  // The digest of the operands before any job runs shows later whether each job wrote anything.
  const std::vector<unsigned char> initial = w.digest();
  // Each twin builds the same primitive once on the queue and once on a one-thread scheduler from
  // the same operands. Both sides are discarded at the end of each pass, so each holds exactly one
  // job when compared.
  for (const Twin& t : testing::every_twin(w.operands())) {
    SCOPED_TRACE(t.name);
    t.on_queue(*queue);
    t.on_scheduler(scheduler);
    ASSERT_EQ(queue->get_jobs().size(), 1u);
    EXPECT_EQ(queue->get_jobs()[0].second, context.get());
    const Job& mine = *queue->get_jobs()[0].first;
    const Job& theirs = testing::only_job(scheduler);

    EXPECT_EQ(typeid(mine), typeid(theirs));
    EXPECT_EQ(mine.inputs(), theirs.inputs());
    EXPECT_EQ(mine.output(), theirs.output());
    const TaskList my_tasks = testing::tasks_of(mine);
    const TaskList their_tasks = testing::tasks_of(theirs);
    ASSERT_EQ(my_tasks.size(), their_tasks.size());
    ASSERT_FALSE(my_tasks.empty());
    for (std::size_t k = 0; k < my_tasks.size(); ++k) {
      EXPECT_EQ(typeid(*my_tasks[k]), typeid(*their_tasks[k])) << "task " << k;
      EXPECT_EQ(my_tasks[k]->inputs(), their_tasks[k]->inputs()) << "task " << k;
      // For twins flagged own_limb_table the task outputs may differ between the two sides, so
      // only types and inputs are compared.
      if (!t.own_limb_table) {
        EXPECT_EQ(my_tasks[k]->output(), their_tasks[k]->output()) << "task " << k;
      }
    }
    // Same constants in the same places: the same bytes come out.
    w.fill();
    testing::run(my_tasks);
    const std::vector<unsigned char> after_mine = w.digest();
    w.fill();
    testing::run(their_tasks);
    EXPECT_EQ(after_mine, w.digest());
    EXPECT_NE(after_mine, initial) << "the job wrote nothing";
    w.fill();

    queue->discard();
    scheduler.discard();
  }
  // Building, running the tasks on the CPU and discarding left the runtime call log empty
  // throughout.
  EXPECT_TRUE(standin::calls().empty()) << "building touches no device";
}

TEST_F(CudaJobQueueBuildersTest, SizesComeFromTheQueue) {
  // N = 2^14 and 2^9 slots: a compressed vector of 2^10 words, stride 16.
  CudaJobQueue big(context.get(), 128, 4, 14, 10);
  Polynomial x(1, 0, 0, 4), out(1, 0, 0, 4);
  big.compress_polynomial(&x, &out, 1);
  const auto* compress = dynamic_cast<const CompressPolynomialJob*>(big.get_jobs().back().first.get());
  ASSERT_NE(compress, nullptr);
  EXPECT_EQ(compress->n, 1024);
  EXPECT_EQ(compress->factor, 16);

  std::vector<Complex> data(4);
  big.bit_reversal_permute(data.data());
  const Job& reversal = *big.get_jobs().back().first;
  // The bit-reversal job reads and writes the same buffer in place.
  EXPECT_EQ(reversal.inputs(), std::vector<const void*>{data.data()});
  EXPECT_EQ(reversal.output(), data.data());
  EXPECT_EQ(dynamic_cast<const BitReversalPermuteJob&>(reversal).length, 1024);

  big.fft(data.data(), data.data(), data.data());
  const auto& fft = dynamic_cast<const FFTJob&>(*big.get_jobs().back().first);
  EXPECT_EQ(fft.length, 1024);
  EXPECT_EQ(fft.log_length, 10);

  // With null tables the builder still takes n and log n from the queue's settings, not from the
  // operands.
  big.ntt(&x, &out, nullptr, nullptr, nullptr, nullptr, 1, 0, 0);
  const auto& ntt = dynamic_cast<const NTTJob&>(*big.get_jobs().back().first);
  EXPECT_EQ(ntt.n, 1 << 14);
  EXPECT_EQ(ntt.log_n, 14);
}

TEST_F(CudaJobQueueBuildersTest, SamplingUsesTheSamplersDeviceCopies) {
  const std::uint32_t key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const std::uint8_t nonce[2] = {9, 10};
  RandomSampler sampler(2, kN, key, nonce);
  // upload puts the sampler's states and table on the device; the jobs below must point at those
  // device copies.
  sampler.upload(context.get());
  Polynomial out(2, 0, 0, kN);
  // Cleared after upload, so the final check shows that building the two sampling jobs made no
  // runtime call.
  standin::clear_calls();

  // The range 1000 and offset -500 are stored as given, and the job targets limb 1 of out.
  queue->uniform_distribution(&out, sampler, 1000, -500, 1);
  const auto& uniform = last_job<UniformDistributionJob>();
  EXPECT_EQ(uniform.states, sampler.get_device_states());
  EXPECT_EQ(uniform.limb_index, 1);
  EXPECT_EQ(uniform.range, 1000u);
  EXPECT_EQ(uniform.offset, -500);

  queue->discrete_gaussian(&out, sampler);
  const auto& gaussian = last_job<DiscreteGaussianJob>();
  EXPECT_EQ(gaussian.states, sampler.get_device_states());
  EXPECT_EQ(gaussian.table, sampler.get_device_table());
  EXPECT_TRUE(standin::calls().empty());
  queue->discard();
}

TEST_F(CudaJobQueueBuildersTest, QueueOnlyPrimitivesBuildTheirJobs) {
  Polynomial rns(3, 0, 0, kN);
  DoublePolynomial row(kM);
  std::vector<double> doubles(64);
  std::vector<Complex> complexes(64);
  double host_result = 0;
  std::uint64_t moduli[3] = {};
  uint128 scratch[2] = {}, product[2] = {}, half_product[2] = {};
  const uint128* basis[3] = {};
  int word_counts[3] = {};

  // Every argument is a distinct array or number, so each field check below shows it was passed
  // straight through. fft_length is the exception, taken from the queue rather than from the
  // arguments.
  queue->rns_to_double(&rns, doubles.data(), moduli, scratch, product, 2, half_product, 1, basis, 3, word_counts,
                       77u, 3);
  const auto& decode = last_job<RnsToDoubleJobCUDA>();
  EXPECT_EQ(decode.inputs(), std::vector<const void*>{rns.get_data()});
  EXPECT_EQ(decode.output(), doubles.data());
  EXPECT_EQ(decode.moduli, moduli);
  EXPECT_EQ(decode.scratch, scratch);
  EXPECT_EQ(decode.product, product);
  EXPECT_EQ(decode.product_count, 2);
  EXPECT_EQ(decode.half_product, half_product);
  EXPECT_EQ(decode.half_product_count, 1);
  EXPECT_EQ(decode.crt_basis, basis);
  EXPECT_EQ(decode.crt_basis_count, 3);
  EXPECT_EQ(decode.crt_basis_word_counts, word_counts);
  EXPECT_EQ(decode.montgomery_constant, 77u);
  EXPECT_EQ(decode.limb_count, 3);
  EXPECT_EQ(decode.fft_length, kM);

  queue->max_absolute(&row, &host_result);
  const auto& max = last_job<MaxAbsoluteJob>();
  EXPECT_EQ(max.inputs(), std::vector<const void*>{row.get_data()});
  EXPECT_EQ(max.output(), &host_result);
  EXPECT_EQ(max.count, kM);

  queue->fill_double(doubles.data(), 5, 3, -1.5);
  const auto& fill = last_job<FillDoubleJob>();
  EXPECT_EQ(fill.output(), doubles.data());
  EXPECT_EQ(fill.count, 5);
  EXPECT_EQ(fill.offset, 3);
  EXPECT_EQ(fill.value, -1.5);

  queue->fill_complex_double(complexes.data(), 6, 2, 0.25, -4.0);
  const auto& fill_complex = last_job<FillComplexDoubleJob>();
  EXPECT_EQ(fill_complex.output(), complexes.data());
  EXPECT_EQ(fill_complex.count, 6);
  EXPECT_EQ(fill_complex.offset, 2);
  EXPECT_EQ(fill_complex.real, 0.25);
  EXPECT_EQ(fill_complex.imaginary, -4.0);

  // The output is the same buffer 16 elements further on, so input and output pointers differ.
  queue->extract_double_diagonals(doubles.data(), doubles.data() + 16, 2, 4);
  const auto& diagonals = last_job<ExtractDoubleDiagonalsJob>();
  EXPECT_EQ(diagonals.inputs(), std::vector<const void*>{doubles.data()});
  EXPECT_EQ(diagonals.output(), doubles.data() + 16);
  EXPECT_EQ(diagonals.a, 2);
  EXPECT_EQ(diagonals.b, 4);
  // n is derived from a and b: 2 and 4 give 8 here, and 4 and 1 give 4 below, so n equals a × b in
  // both cases.
  EXPECT_EQ(diagonals.n, 8);

  queue->extract_complex_double_diagonals(complexes.data(), complexes.data() + 16, 4, 1);
  const auto& complex_diagonals = last_job<ExtractComplexDoubleDiagonalsJob>();
  EXPECT_EQ(complex_diagonals.a, 4);
  EXPECT_EQ(complex_diagonals.b, 1);
  EXPECT_EQ(complex_diagonals.n, 4);

  // One job per builder call above; nothing was flushed, so discard drops all six without touching
  // the device.
  EXPECT_EQ(queue->get_jobs().size(), 6u);
  EXPECT_TRUE(standin::calls().empty());
  queue->discard();
}

}  // namespace
}  // namespace korvan::fhe
