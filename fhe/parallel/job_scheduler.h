#pragma once

// The road through fhe/parallel: core -> JobScheduler (JobBuilders builds the
// job) -> StagePlanner (JobStage) -> Job -> split into Task -> BatchPlanner
// -> BatchRunner (DispatchPolicy) -> Worker, one wait per batch.

#include <chrono>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fhe/parallel/batch_planner.h"
#include "fhe/parallel/batch_runner.h"
#include "fhe/parallel/dispatch_policy.h"
#include "fhe/parallel/job.h"
#include "fhe/parallel/job_builders.h"
#include "fhe/parallel/job_stage.h"
#include "fhe/parallel/jobs/key_switch_jobs.h"
#include "fhe/parallel/release_job.h"
#include "fhe/parallel/schedule_observer.h"
#include "fhe/parallel/stage_planner.h"
#include "fhe/parallel/task.h"
#include "fhe/parallel/worker.h"

namespace korvan::fhe {

class BigInteger;
class ComplexDoublePolynomial;
class DoublePolynomial;
class RandomSampler;

// The "parallel" back end, in parts that can each be read and tested alone:
// the StagePlanner places each submitted job into a numbered stage by the
// data pointers it reads and writes (read after write only; everything else
// is ordered by the callers, through per-stream floors and the barriers that
// raise them); at execute() the stages are cut into tasks, which the
// BatchPlanner groups into batches; the BatchRunner hands each batch to the
// worker pool and runs the calling thread's share. How many threads run a
// batch, and which small work stays on the calling thread, is the
// DispatchPolicy's to say. Only the engine's calling thread touches the
// scheduler.
class JobScheduler : public JobBuilders<JobScheduler> {
 public:
  // Starts thread_count (>= 1) workers; N = 2^log_n, M = 2^log_m.
  JobScheduler(int thread_count, int log_n, int log_m, const DispatchPolicy& policy = {});
  // Joins every worker. Pending jobs are dropped unrun; pending releases are
  // still performed (no worker runs any more, so nothing can read them). In
  // a forked child the parent's workers are abandoned, not joined.
  ~JobScheduler();

  JobScheduler(const JobScheduler&) = delete;
  JobScheduler& operator=(const JobScheduler&) = delete;

  // Places the job (kind Arithmetic or Sampling) and takes it over. If
  // placing throws, the job is deleted.
  void submit(std::unique_ptr<Job> job, JobStageType kind);
  void submit_ntt(std::unique_ptr<Job> job);
  void submit_intt(std::unique_ptr<Job> job);
  void submit_fft(std::unique_ptr<Job> job);
  void submit_encoding(std::unique_ptr<Job> job);

  // The primitives JobBuilders does not hold, built and placed the same way.
  // Sampling stages, from the sampler's host states; the sampler must have
  // one state per worker (std::logic_error otherwise).
  void discrete_gaussian(Polynomial* out, const RandomSampler& sampler);
  void uniform_distribution(Polynomial* out, const RandomSampler& sampler, std::uint64_t range, int offset,
                            int limb_index);
  // The inner product of a key switch with one special prime, a task per
  // output limb (see KeySwitchProduct).
  void key_switch_product(KeySwitchProduct product);
  // Encoding stages over M values.
  void bit_reversal_permute(const Complex* x, Complex* out);
  // Q and Q/2 are copied into the job.
  void rns_to_double(const Polynomial* x, double* out, Moduli q, BigInteger product, BigInteger half_product,
                     const BigInteger* crt_basis, std::uint64_t montgomery_constant, int limb_count);

  // Raises the current stream's floor to the stage count.
  void stream_barrier() { stages.stream_barrier(); }
  // Raises the current floor and every saved floor to the stage count.
  void barrier() { stages.barrier(); }
  // Saves the current floor and makes `stream` current, with its saved floor
  // or 0 for a stream not seen since the last execute.
  void set_stream(int stream) { stages.set_stream(stream); }

  // Deletes the object once the work queued before it has run.
  template <class T>
  void release(T* object);

  // Runs every stage in order and resets to empty. If a task or a split
  // throws, the stage is still waited for, the remaining jobs are dropped
  // unrun, every pending release is performed, the scheduler is reset and
  // the exception propagates unchanged. In a forked child the first batch
  // that needs the workers starts a pool of the child's own. In the checked
  // builds every planned batch is first checked for hazards: groups that may
  // run at once must not write one limb, nor read a limb another writes
  // (batch_hazards.h); a failure ends the process naming the operation.
  void execute();

  // For an engine operation that failed before its synchronisation: drops
  // every pending job unrun, performs every pending release in stage order
  // and resets to empty.
  void discard() noexcept;

  // Sampling tasks are bound to workers by index: task i of every sampling
  // job advances generator state i and must always land on worker i. Throws
  // std::logic_error unless the sampler has one state per worker.
  void check_sampler(const RandomSampler& sampler) const;

  // The engine operation whose work is queued, named by hazard reports.
  void set_operation(std::string label) { operation = std::move(label); }

  const DispatchPolicy& get_dispatch_policy() const { return policy; }
  // Only between operations: nothing may be planned.
  void set_dispatch_policy(const DispatchPolicy& replacement) { policy = replacement; }
  bool workers_ran_within(std::chrono::microseconds window) const { return runner.workers_ran_within(window); }
  // Worker counts chosen as if the workers had just run (for tests of how
  // batches are grouped, which the time between batches must not change).
  void assume_workers_warm(bool warm) { runner.assume_workers_warm(warm); }
  // Test hooks: see StagePlanner and ScheduleObserver.
  void leave_out_stream_barrier(int ordinal) { stages.leave_out_stream_barrier(ordinal); }
  void set_observer(ScheduleObserver* watcher) {
    observer = watcher;
    stages.set_observer(watcher);
  }

  int get_thread_count() const { return thread_count; }
  int get_n() const { return n; }
  int get_log_n() const { return log_n; }
  int get_m() const { return m; }
  int get_log_m() const { return log_m; }
  int get_current_stream() const { return stages.get_current_stream(); }
  int get_floor() const { return stages.get_floor(); }
  const std::vector<JobStage>& get_stages() const { return stages.get_stages(); }
  const std::map<const void*, int>& get_last_writer() const { return stages.get_last_writer(); }
  const std::map<int, int>& get_saved_floors() const { return stages.get_saved_floors(); }
  const std::map<int, int>& get_last_stage() const { return stages.get_last_stage(); }
  const WorkerPool& get_workers() const { return runner.get_workers(); }

 private:
  friend class JobBuilders<JobScheduler>;

  // Places a built job as submit, submit_ntt, submit_intt, submit_fft or
  // submit_encoding do, by its kind.
  void take(std::unique_ptr<Job> job, JobStageType kind) { stages.add(std::move(job), kind); }

  void run_stage(JobStage& stage);
  // Plans the clearing of the secret words the stage's releases hold, a
  // task per limb on the workers beside the work still planned, before the
  // objects go.
  void clear_secrets(const JobStage& stage);
  // Before releases are performed: a polynomial whose every limb was
  // cleared has nothing left to clear; one whose tasks did not all run (a
  // failed run) clears itself as it goes.
  void settle_cleared_secrets() noexcept;
  void run_split_stage(std::vector<StageEntry<Job>>& jobs, JobStageType kind);
  void run_transform_stage(JobStageType kind, std::vector<StageEntry<Job>>& jobs);
  // Plans the tasks and runs what is ready; task_jobs (the job of each
  // task) is filled only in the checked builds or for an observer.
  void run_tasks(std::vector<std::unique_ptr<Task>>& tasks, JobStageType kind,
                 const std::vector<const Job*>& task_jobs);
  // Runs the batches the planner has ready; once nothing waits in the
  // planner, the releases held back for it.
  void run_ready();
  // Checked builds: ends the process, naming the operation and two jobs,
  // if groups of a level of the batch would race.
  void expect_no_hazards(const PlannedBatch& batch) const;
  // Settles the cleared secrets, then performs the releases of the stages
  // from deferred_from up to the one running, which planned work held back.
  void perform_deferred_releases();
  // Performs the releases of stages[first ..] (a release already performed
  // does nothing), then drops every stage and resets.
  void finish(std::size_t first) noexcept;

  // Polynomials whose limbs are being cleared, with a byte per limb that its
  // task sets.
  struct ClearedSecret {
    Polynomial* polynomial;
    std::unique_ptr<std::uint8_t[]> done;
  };
  std::vector<ClearedSecret> cleared_secrets;

  DispatchPolicy policy;
  StagePlanner stages;
  BatchPlanner planner;
  BatchRunner runner;
  int thread_count;
  int n;
  int log_n;
  int m;
  int log_m;
  // The first release stage reached while planned work waited, and the
  // stage being run.
  std::optional<std::size_t> deferred_from;
  std::size_t running_stage = 0;
  std::string operation;
  ScheduleObserver* observer = nullptr;
  // Checked builds: the job each task of this execution was cut from.
  std::unordered_map<const Task*, const Job*> job_of_task;
};

template <class T>
void JobScheduler::release(T* object) {
  // If anything below throws, the object is left alone: queued work may
  // still read it.
  auto job = std::make_unique<ReleaseJob<T>>(object);
  const void* identity = job->output();
  stages.add_release(identity, std::move(job));
}

extern template class JobBuilders<JobScheduler>;

}  // namespace korvan::fhe
