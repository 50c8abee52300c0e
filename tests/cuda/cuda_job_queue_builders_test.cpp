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
#include "tests/math/test_primes.h"
#include "tests/support/cuda_standin.h"
#include "tests/support/cuda_standin_fixture.h"

namespace korvan::fhe {
namespace {

namespace standin = korvan::fhe::testing;
using Complex = std::complex<double>;
using TaskList = std::vector<std::unique_ptr<Task>>;

constexpr int kLogN = 6;
constexpr int kN = 1 << kLogN;
constexpr int kLogM = 4;
constexpr int kM = 1 << kLogM;  // 8 slots; N/M = 4
constexpr int kLimbs = 3;
constexpr int kPolyLimbs = 5;  // room for limb offsets up to 2
constexpr int kChunk = 8;

// Every operand a primitive may read or write, refilled with the same values
// before each run. Residues stay below 2^16, under every prime used.
struct World {
  Polynomial x{kPolyLimbs, 0, 0, kN};
  Polynomial y{kPolyLimbs, 0, 0, kN};
  Polynomial out{kPolyLimbs, 0, 0, kN};
  std::vector<std::uint64_t> q = {1099510054913ULL, 1125899915231233ULL, 1152921504606584833ULL,
                                  1152921504606830593ULL, 1099510054913ULL};
  std::vector<std::uint64_t> qinv, bound, c, half, twiddles;
  std::vector<std::int64_t> scalars, source;
  std::vector<std::int32_t> index, sign;
  std::vector<std::uint64_t> slot_index, after_index;
  DoublePolynomial dx{kLimbs * kM};
  DoublePolynomial dout{kLimbs * kM};
  DoublePolynomial slots{kM / 2};
  ComplexDoublePolynomial complex_slots{kM / 2};
  DoublePolynomial fft_vector{2 * kM};  // M complex values as (re, im) pairs
  std::vector<double> rx = std::vector<double>(2 * kM), rout = std::vector<double>(2 * kM);
  std::vector<Complex> cx = std::vector<Complex>(kM), cout = std::vector<Complex>(kM), roots = std::vector<Complex>(kM);

  World() {
    for (std::uint64_t p : q) {
      qinv.push_back(standin_qinv(p));
      bound.push_back(2 * p);
      c.push_back(p / 3 + 7);
      half.push_back(p / 2);
    }
    for (int k = 0; k < kLimbs * (kN - 1); ++k) twiddles.push_back(static_cast<std::uint64_t>(k * 37 % 65521 + 1));
    for (int i = 0; i < kPolyLimbs; ++i) scalars.push_back(1000 + i);
    for (int k = 0; k < kLimbs * kN; ++k) source.push_back(k * 13 % 65521);
    for (int j = 0; j < kN; ++j) {
      index.push_back((5 * j + 3) % kN);
      sign.push_back(j % 3 == 0 ? -1 : 1);
    }
    // Complex position 2i and its mirror M - 1 - 2i: all distinct.
    for (int i = 0; i < kM / 2; ++i) slot_index.push_back(static_cast<std::uint64_t>(2 * i));
    // Half the positions name a slot (v < M/2), the rest none.
    for (int i = 0; i < kM; ++i) after_index.push_back(static_cast<std::uint64_t>(3 * i % kM));
    fill();
  }

  static std::uint64_t standin_qinv(std::uint64_t p) { return testing::reference_qinv(p); }

  void fill() {
    long seed = 1;
    auto next = [&seed] { return seed = (seed * 1103515245 + 12345) % 65521; };
    for (Polynomial* p : {&x, &y, &out}) {
      for (int i = 0; i < kPolyLimbs; ++i) {
        for (int j = 0; j < kN; ++j) p->get_limb(i)[j] = next();
      }
    }
    for (DoublePolynomial* d : {&dx, &dout, &slots, &fft_vector}) {
      for (int j = 0; j < d->get_coefficient_count(); ++j) d->get_data()[j] = (next() - 30000) / 7.0;
    }
    for (int j = 0; j < complex_slots.get_coefficient_count(); ++j) {
      complex_slots.get_data()[j] = Complex((next() - 30000) / 3.0, next() / 5.0);
    }
    for (std::vector<double>* v : {&rx, &rout}) {
      for (double& d : *v) d = (next() - 30000) / 9.0;
    }
    for (std::vector<Complex>* v : {&cx, &cout, &roots}) {
      for (Complex& z : *v) z = Complex((next() - 30000) / 1e4, (next() - 30000) / 1e4);
    }
  }

  // Every byte a job may write.
  std::vector<unsigned char> digest() const {
    std::vector<unsigned char> bytes;
    auto add = [&bytes](const void* p, std::size_t n) {
      const auto* b = static_cast<const unsigned char*>(p);
      bytes.insert(bytes.end(), b, b + n);
    };
    for (const Polynomial* p : {&x, &y, &out}) {
      for (int i = 0; i < kPolyLimbs; ++i) add(p->get_limb(i), kN * sizeof(long));
    }
    for (const DoublePolynomial* d : {&dx, &dout, &slots, &fft_vector}) {
      add(d->get_data(), d->get_coefficient_count() * sizeof(double));
    }
    add(complex_slots.get_data(), complex_slots.get_coefficient_count() * sizeof(Complex));
    add(rx.data(), rx.size() * sizeof(double));
    add(rout.data(), rout.size() * sizeof(double));
    add(cx.data(), cx.size() * sizeof(Complex));
    add(cout.data(), cout.size() * sizeof(Complex));
    return bytes;
  }
};

// The CPU pieces of a job, as the scheduler would cut them.
TaskList tasks_of(const Job& job) {
  TaskList tasks;
  auto append = [&tasks](TaskList more) {
    for (auto& t : more) tasks.push_back(std::move(t));
  };
  if (const auto* ntt = dynamic_cast<const NTTJob*>(&job)) {
    for (const auto& [from, to] : ntt_stage_plan(kChunk, kLogN)) append(make_ntt_tasks(*ntt, kChunk, from, to));
  } else if (const auto* intt = dynamic_cast<const INTTJob*>(&job)) {
    for (const auto& [from, to] : intt_stage_plan(kChunk, kLogN)) append(make_intt_tasks(*intt, kChunk, from, to));
  } else if (const auto* fft = dynamic_cast<const FFTJob*>(&job)) {
    for (const auto& [from, to] : fft_stage_plan(kM, kLogM)) append(make_fft_tasks(*fft, kM, from, to));
  } else {
    append(job.split(kChunk));
  }
  return tasks;
}

const Job& only_job(const JobScheduler& scheduler) {
  for (const JobStage& stage : scheduler.get_stages()) {
    for (const auto* list : {&stage.jobs, &stage.ntt_jobs, &stage.intt_jobs, &stage.fft_jobs, &stage.encoding_jobs}) {
      if (!list->empty()) return *list->front().item;
    }
  }
  throw std::logic_error("the scheduler holds no job");
}

struct Twin {
  std::string name;
  std::function<void(CudaJobQueue&)> on_queue;
  std::function<void(JobScheduler&)> on_scheduler;
  // A job that hands its tasks a limb-pointer table of its own: the tasks of
  // two such jobs differ in that pointer and agree in everything else.
  bool own_limb_table = false;
};

// One call that reads the same on both back ends.
template <class F>
Twin twin(std::string name, F call, bool own_limb_table = false) {
  return {std::move(name), call, call, own_limb_table};
}

std::vector<Twin> every_twin(World& w) {
  Polynomial* x = &w.x;
  Polynomial* y = &w.y;
  Polynomial* out = &w.out;
  const std::uint64_t* q = w.q.data();
  const std::uint64_t* qinv = w.qinv.data();
  const std::uint64_t* bound = w.bound.data();
  const std::uint64_t* c = w.c.data();
  const int L = kLimbs;
  return {
      twin("mont_mult", [=](auto& b) { b.mont_mult(x, y, out, q, qinv, L, 1, 2); }),
      twin("mont_enter", [=](auto& b) { b.mont_enter(x, out, c, q, qinv, L, kN - 8, 1, 2); }),
      twin("make_signed", [=, &w](auto& b) { b.make_signed(x, out, q, w.half.data(), L, kN - 4); }),
      twin("mont_add", [=](auto& b) { b.mont_add(x, y, out, bound, L); }),
      twin("reduce_2q_to_q", [=](auto& b) { b.reduce_2q_to_q(x, out, q, L); }),
      twin("add_tiled", [=](auto& b) { b.add_tiled(x, y, out, bound, L); }),
      twin("sub_tiled", [=](auto& b) { b.sub_tiled(x, y, out, bound, L, 1, 2); }),
      twin("get_rounder", [=](auto& b) { b.get_rounder(x, out, q[0] / 2, 2); }),
      twin("mont_enter_tiled", [=](auto& b) { b.mont_enter_tiled(x, out, c, q, qinv, L, 2, 1); }),
      twin("mont_enter_tiled_add", [=](auto& b) { b.mont_enter_tiled_add(x, out, c, bound, q, qinv, L, 2, 1); }),
      twin("mont_enter_tiled_add_reduce_2q_to_q",
           [=](auto& b) { b.mont_enter_tiled_add_reduce_2q_to_q(x, out, c, bound, q, qinv, L, 2, 1); }),
      twin("mont_mult_add", [=](auto& b) { b.mont_mult_add(x, y, out, bound, q, qinv, L, 1, 2); }),
      twin("mont_sub_enter_reduce_2q_to_q",
           [=](auto& b) { b.mont_sub_enter_reduce_2q_to_q(x, y, out, c, bound, q, qinv, L, 1, 2, 1); }),
      twin("mont_sub_tiled_enter",
           [=](auto& b) { b.mont_sub_tiled_enter(x, y, out, c, bound, q, qinv, L, 1, 2, 1); }),
      twin("mont_enter_exit", [=](auto& b) { b.mont_enter_exit(x, out, c, q, qinv, L); }),
      twin("mont_enter_exit_reduce_2q_to_q", [=](auto& b) { b.mont_enter_exit_reduce_2q_to_q(x, out, c, q, qinv, L); }),
      twin("mont_add_reduce_2q_to_q", [=](auto& b) { b.mont_add_reduce_2q_to_q(x, y, out, bound, q, L, 1, 2, 1); }),
      twin("mont_sub_reduce_2q_to_q", [=](auto& b) { b.mont_sub_reduce_2q_to_q(x, y, out, bound, q, L); }),
      twin("make_unsigned_reduce_2q_to_q", [=](auto& b) { b.make_unsigned_reduce_2q_to_q(x, out, q, L, kN - 4); }),
      twin("tile_unsigned_reduce_2q_to_q",
           [=](auto& b) { b.tile_unsigned_reduce_2q_to_q(x, out, q, L, kN - 4, 2, 1); }),
      twin("negate_make_unsigned", [=](auto& b) { b.negate_make_unsigned(x, out, q, L); }),
      twin("add_scalar", [=, &w](auto& b) { b.add_scalar(x, out, w.scalars.data(), L); }),
      twin("concatenate_tile_unsigned", [=](auto& b) { b.concatenate_tile_unsigned(x, y, out, q, L); }),
      twin("copy", [=](auto& b) { b.copy(x, out, L, 1, 2); }),
      twin("copy_to_polynomial", [=, &w](auto& b) { b.copy_to_polynomial(w.source.data(), out, L); }),
      twin("zero_fill", [=](auto& b) { b.zero_fill(out, L, kN - 8, 1); }),
      twin("compress_polynomial", [=](auto& b) { b.compress_polynomial(x, out, L); }),
      twin("decompress_polynomial", [=](auto& b) { b.decompress_polynomial(x, out, L); }),
      twin("rotate_polynomial",
           [=, &w](auto& b) { b.rotate_polynomial(x, out, w.index.data(), w.sign.data(), L); }),
      twin("permute_polynomial", [=, &w](auto& b) { b.permute_polynomial(x, out, w.index.data(), L); }),
      twin("ntt", [=, &w](auto& b) { b.ntt(x, out, w.twiddles.data(), bound, q, qinv, L, 1, 2); }),
      twin("intt", [=, &w](auto& b) { b.intt(x, out, w.twiddles.data(), bound, q, qinv, L, 2, 1); }),
      twin("round", [=, &w](auto& b) { b.round(&w.dx, out, L); }),
      twin("cast_int64_to_double", [=, &w](auto& b) { b.cast_int64_to_double(x, &w.dout, L); }),
      twin("pre_permute", [&w](auto& b) { b.pre_permute(&w.slots, &w.fft_vector, w.slot_index.data()); }),
      twin("pre_permute_complex",
           [&w](auto& b) { b.pre_permute_complex(&w.complex_slots, &w.fft_vector, w.slot_index.data()); }),
      {"bit_reversal_permute", [&w](CudaJobQueue& b) { b.bit_reversal_permute(w.cx.data()); },
       [&w](JobScheduler& b) { b.bit_reversal_permute(w.cx.data(), w.cx.data()); }},
      twin("fft", [&w](auto& b) { b.fft(w.cx.data(), w.cout.data(), w.roots.data()); }),
      twin("inverse_fft", [&w](auto& b) { b.inverse_fft(w.cx.data(), w.cout.data(), w.roots.data()); }),
      twin("normalize", [&w](auto& b) { b.normalize(w.cx.data(), w.cout.data()); }),
      twin("apply_twister", [&w](auto& b) { b.apply_twister(&w.dx, &w.dout, -0.3, 1.25); }),
      twin("apply_skewer", [&w](auto& b) { b.apply_skewer(&w.dx, &w.dout, 0.7); }),
      twin("double_to_rns", [=, &w](auto& b) { b.double_to_rns(w.rx.data(), out, q, L, 1); }, true),
      twin("permute_after_ifft_to_double",
           [&w](auto& b) { b.permute_after_ifft_to_double(w.rx.data(), w.rout.data(), w.after_index.data(), 0.5); }),
      twin("permute_after_ifft_to_complex_double", [&w](auto& b) {
        b.permute_after_ifft_to_complex_double(w.rx.data(), w.cout.data(), w.after_index.data(), 0.5);
      }),
  };
}

void run(const TaskList& tasks) {
  for (const auto& task : tasks) task->run();
}

class CudaJobQueueBuildersTest : public testing::CudaStandinTest {
 protected:
  void SetUp() override {
    CudaStandinTest::SetUp();
    context = std::make_unique<CudaDeviceContext>(0);
    queue = std::make_unique<CudaJobQueue>(context.get(), 128, 4, kLogN, kLogM);
    standin::clear_calls();
  }
  void TearDown() override {
    queue.reset();
    context.reset();
    CudaStandinTest::TearDown();
  }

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
  const std::vector<unsigned char> initial = w.digest();
  for (const Twin& t : every_twin(w)) {
    SCOPED_TRACE(t.name);
    t.on_queue(*queue);
    t.on_scheduler(scheduler);
    ASSERT_EQ(queue->get_jobs().size(), 1u);
    EXPECT_EQ(queue->get_jobs()[0].second, context.get());
    const Job& mine = *queue->get_jobs()[0].first;
    const Job& theirs = only_job(scheduler);

    EXPECT_EQ(typeid(mine), typeid(theirs));
    EXPECT_EQ(mine.inputs(), theirs.inputs());
    EXPECT_EQ(mine.output(), theirs.output());
    const TaskList my_tasks = tasks_of(mine);
    const TaskList their_tasks = tasks_of(theirs);
    ASSERT_EQ(my_tasks.size(), their_tasks.size());
    ASSERT_FALSE(my_tasks.empty());
    for (std::size_t k = 0; k < my_tasks.size(); ++k) {
      EXPECT_EQ(typeid(*my_tasks[k]), typeid(*their_tasks[k])) << "task " << k;
      EXPECT_EQ(my_tasks[k]->inputs(), their_tasks[k]->inputs()) << "task " << k;
      if (!t.own_limb_table) {
        EXPECT_EQ(my_tasks[k]->output(), their_tasks[k]->output()) << "task " << k;
      }
    }
    // Same constants in the same places: the same bytes come out.
    w.fill();
    run(my_tasks);
    const std::vector<unsigned char> after_mine = w.digest();
    w.fill();
    run(their_tasks);
    EXPECT_EQ(after_mine, w.digest());
    EXPECT_NE(after_mine, initial) << "the job wrote nothing";
    w.fill();

    queue->discard();
    scheduler.discard();
  }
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
  EXPECT_EQ(reversal.inputs(), std::vector<const void*>{data.data()});
  EXPECT_EQ(reversal.output(), data.data());
  EXPECT_EQ(dynamic_cast<const BitReversalPermuteJob&>(reversal).length, 1024);

  big.fft(data.data(), data.data(), data.data());
  const auto& fft = dynamic_cast<const FFTJob&>(*big.get_jobs().back().first);
  EXPECT_EQ(fft.length, 1024);
  EXPECT_EQ(fft.log_length, 10);

  big.ntt(&x, &out, nullptr, nullptr, nullptr, nullptr, 1, 0, 0);
  const auto& ntt = dynamic_cast<const NTTJob&>(*big.get_jobs().back().first);
  EXPECT_EQ(ntt.n, 1 << 14);
  EXPECT_EQ(ntt.log_n, 14);
}

TEST_F(CudaJobQueueBuildersTest, SamplingUsesTheSamplersDeviceCopies) {
  const std::uint32_t key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const std::uint8_t nonce[2] = {9, 10};
  RandomSampler sampler(2, kN, key, nonce);
  sampler.upload(context.get());
  Polynomial out(2, 0, 0, kN);
  standin::clear_calls();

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

  queue->extract_double_diagonals(doubles.data(), doubles.data() + 16, 2, 4);
  const auto& diagonals = last_job<ExtractDoubleDiagonalsJob>();
  EXPECT_EQ(diagonals.inputs(), std::vector<const void*>{doubles.data()});
  EXPECT_EQ(diagonals.output(), doubles.data() + 16);
  EXPECT_EQ(diagonals.a, 2);
  EXPECT_EQ(diagonals.b, 4);
  EXPECT_EQ(diagonals.n, 8);

  queue->extract_complex_double_diagonals(complexes.data(), complexes.data() + 16, 4, 1);
  const auto& complex_diagonals = last_job<ExtractComplexDoubleDiagonalsJob>();
  EXPECT_EQ(complex_diagonals.a, 4);
  EXPECT_EQ(complex_diagonals.b, 1);
  EXPECT_EQ(complex_diagonals.n, 4);

  EXPECT_EQ(queue->get_jobs().size(), 6u);
  EXPECT_TRUE(standin::calls().empty());
  queue->discard();
}

}  // namespace
}  // namespace korvan::fhe
