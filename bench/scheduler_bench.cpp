// Per-stage cost of the "parallel" back end with tasks that do nothing: what
// a stage costs on top of its kernels (placement, split, grouping, dispatch,
// the wait for every worker); one stage of a real limb-wise kernel against
// the serial executor, where small stages run on the calling thread; and a
// chain of such stages; and one such stage under a swept dispatch policy.

#include <benchmark/benchmark.h>

#include <memory>
#include <cstdint>
#include <vector>

#include "fhe/math/polynomial.h"
#include "fhe/math/serial_executor.h"

#include "fhe/parallel/dispatch_policy.h"
#include "fhe/parallel/job.h"
#include "fhe/parallel/job_scheduler.h"
#include "fhe/parallel/task.h"
#include "fhe/parallel/worker.h"

namespace korvan::fhe {
namespace {

// One empty task per output word, like a limb-wise job with one task per limb.
class NopJob : public TypeConversionJob<long, long> {
 public:
  NopJob(long* input, long* outputs, int tasks) : TypeConversionJob<long, long>({input}, outputs), tasks(tasks) {}
  std::vector<std::unique_ptr<Task>> split(int) const override {
    std::vector<std::unique_ptr<Task>> list;
    list.reserve(static_cast<std::size_t>(tasks));
    for (int k = 0; k < tasks; ++k) list.push_back(std::make_unique<TypedTask<long>>(std::vector<const long*>{in[0]}, out + k));
    return list;
  }

 private:
  int tasks;
};

void set_per_stage_counter(benchmark::State& state, double stages) {
  state.counters["per_stage"] =
      benchmark::Counter(stages, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The pool alone: one batch of `tasks` empty tasks with distinct groups,
// dispatched and waited for.
void BM_DispatchAndWait(benchmark::State& state) {
  const int workers = static_cast<int>(state.range(0));
  const int tasks = static_cast<int>(state.range(1));
  WorkerPool pool = start_workers(workers);
  std::vector<long> memory(static_cast<std::size_t>(tasks));
  for (auto _ : state) {
    std::vector<std::unique_ptr<Task>> batch;
    batch.reserve(static_cast<std::size_t>(tasks));
    for (int k = 0; k < tasks; ++k) {
      batch.push_back(std::make_unique<TypedTask<long>>(std::vector<const long*>{}, &memory[k]));
      batch.back()->set_group_id(k);
    }
    dispatch_tasks(pool, batch);
    wait_for_workers(pool);
  }
  stop_workers(pool);
  set_per_stage_counter(state, 1);
}
BENCHMARK(BM_DispatchAndWait)->ArgsProduct({{1, 2, 4, 8}, {1, 16, 128}})->UseRealTime();

// One stage of `jobs` independent jobs with 8 tasks each: submit and execute.
void BM_ExecuteOneStage(benchmark::State& state) {
  const int workers = static_cast<int>(state.range(0));
  const int jobs = static_cast<int>(state.range(1));
  constexpr int kTasks = 8;
  JobScheduler scheduler(workers, 12, 12);
  long input = 0;
  std::vector<long> memory(static_cast<std::size_t>(jobs * kTasks));
  for (auto _ : state) {
    for (int j = 0; j < jobs; ++j) {
      scheduler.submit(std::make_unique<NopJob>(&input, &memory[j * kTasks], kTasks), JobStageType::Arithmetic);
    }
    scheduler.execute();
  }
  set_per_stage_counter(state, 1);
}
BENCHMARK(BM_ExecuteOneStage)->ArgsProduct({{1, 2, 4, 8}, {1, 16}})->UseRealTime();

// A chain of `stages` jobs, each reading the last one's output, so every job
// is a stage of its own: the cost of one barrier after another.
void BM_ExecuteChain(benchmark::State& state) {
  const int workers = static_cast<int>(state.range(0));
  const int stages = static_cast<int>(state.range(1));
  constexpr int kTasks = 8;
  JobScheduler scheduler(workers, 12, 12);
  std::vector<long> memory(static_cast<std::size_t>((stages + 1) * kTasks));
  for (auto _ : state) {
    for (int s = 0; s < stages; ++s) {
      scheduler.submit(std::make_unique<NopJob>(&memory[s * kTasks], &memory[(s + 1) * kTasks], kTasks),
                       JobStageType::Arithmetic);
    }
    scheduler.execute();
  }
  set_per_stage_counter(state, stages);
}
BENCHMARK(BM_ExecuteChain)->ArgsProduct({{1, 2, 4, 8}, {32}})->UseRealTime();

// One stage of mont_add over `limbs` limbs of N = 2^log_n words: through the
// scheduler with `workers` workers, or through the serial executor for 0.
void BM_LimbStage(benchmark::State& state) {
  const int workers = static_cast<int>(state.range(0));
  const int log_n = static_cast<int>(state.range(1));
  const int limbs = static_cast<int>(state.range(2));
  const int n = 1 << log_n;
  Polynomial x(limbs, 0, 0, n), y(limbs, 0, 0, n), out(limbs, 0, 0, n);
  for (int i = 0; i < limbs; ++i) {
    for (int j = 0; j < n; ++j) {
      x.get_limb(i)[j] = j;
      y.get_limb(i)[j] = 3 * j;
    }
  }
  const std::vector<std::uint64_t> bound(static_cast<std::size_t>(limbs), std::uint64_t{1} << 61);
  if (workers == 0) {
    const SerialExecutor executor(n, log_n, 8, 3);
    for (auto _ : state) executor.mont_add(&x, &y, &out, bound.data(), limbs);
  } else {
    JobScheduler scheduler(workers, log_n, 3);
    for (auto _ : state) {
      scheduler.mont_add(&x, &y, &out, bound.data(), limbs);
      scheduler.execute();
    }
  }
  set_per_stage_counter(state, 1);
}
BENCHMARK(BM_LimbStage)->ArgsProduct({{0, 1, 4}, {10, 13, 14, 16}, {1, 9, 30}})->UseRealTime();

// Four dependent stages of mont_add over `limbs` limbs of N = 2^log_n words,
// each reading the last one's output limb by limb: through the scheduler with
// `workers` workers (stages of limb-wise tasks can share a dispatch), or the
// serial executor for 0.
void BM_LimbChain(benchmark::State& state) {
  constexpr int kStages = 4;
  const int workers = static_cast<int>(state.range(0));
  const int log_n = static_cast<int>(state.range(1));
  const int limbs = static_cast<int>(state.range(2));
  const int n = 1 << log_n;
  Polynomial x(limbs, 0, 0, n);
  std::vector<std::unique_ptr<Polynomial>> outs;
  for (int s = 0; s < kStages; ++s) outs.push_back(std::make_unique<Polynomial>(limbs, 0, 0, n));
  for (int i = 0; i < limbs; ++i) {
    for (int j = 0; j < n; ++j) x.get_limb(i)[j] = j;
  }
  const std::vector<std::uint64_t> bound(static_cast<std::size_t>(limbs), std::uint64_t{1} << 61);
  const auto chain = [&](auto& back_end) {
    const Polynomial* last = &x;
    for (const auto& out : outs) {
      back_end.mont_add(last, &x, out.get(), bound.data(), limbs);
      last = out.get();
    }
  };
  if (workers == 0) {
    const SerialExecutor executor(n, log_n, 8, 3);
    for (auto _ : state) chain(executor);
  } else {
    JobScheduler scheduler(workers, log_n, 3);
    for (auto _ : state) {
      chain(scheduler);
      scheduler.execute();
    }
  }
  set_per_stage_counter(state, kStages);
}
BENCHMARK(BM_LimbChain)->ArgsProduct({{0, 1, 4}, {14, 16}, {9, 30}})->UseRealTime();

// The dispatch policy swept: one stage of mont_add over `limbs` limbs of
// N = 2^14 words on four workers, with the wake-up cost at 2^shift words (16
// is the default; lower wakes more workers for less work).
void BM_LimbStageWakeCost(benchmark::State& state) {
  constexpr int kLogN = 14;
  const int shift = static_cast<int>(state.range(0));
  const int limbs = static_cast<int>(state.range(1));
  const int n = 1 << kLogN;
  Polynomial x(limbs, 0, 0, n), y(limbs, 0, 0, n), out(limbs, 0, 0, n);
  for (int i = 0; i < limbs; ++i) {
    for (int j = 0; j < n; ++j) {
      x.get_limb(i)[j] = j;
      y.get_limb(i)[j] = 3 * j;
    }
  }
  const std::vector<std::uint64_t> bound(static_cast<std::size_t>(limbs), std::uint64_t{1} << 61);
  DispatchPolicy policy;
  policy.wake_words = 1LL << shift;
  policy.cold_start_words = 4 * policy.wake_words;
  JobScheduler scheduler(4, kLogN, 3, policy);
  for (auto _ : state) {
    scheduler.mont_add(&x, &y, &out, bound.data(), limbs);
    scheduler.execute();
  }
  set_per_stage_counter(state, 1);
}
BENCHMARK(BM_LimbStageWakeCost)->ArgsProduct({{12, 14, 16, 18, 20}, {4, 9, 30}})->UseRealTime();

}  // namespace
}  // namespace korvan::fhe
