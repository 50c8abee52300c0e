// Per-stage cost of the "parallel" back end with tasks that do nothing: what
// a stage costs on top of its kernels (placement, split, grouping, dispatch,
// the wait for every worker).

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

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

}  // namespace
}  // namespace korvan::fhe
