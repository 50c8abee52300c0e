#pragma once

// The road through fhe/parallel: core -> JobScheduler (JobBuilders builds the
// job) -> JobStage -> Job -> split into Task -> batch -> Worker, one barrier
// per batch.

#include <chrono>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "fhe/parallel/job.h"
#include "fhe/parallel/job_builders.h"
#include "fhe/parallel/job_stage.h"
#include "fhe/parallel/jobs/key_switch_jobs.h"
#include "fhe/parallel/pointer_map.h"
#include "fhe/parallel/release_job.h"
#include "fhe/parallel/task.h"
#include "fhe/parallel/worker.h"

namespace korvan::fhe {

class BigInteger;
class ComplexDoublePolynomial;
class DoublePolynomial;
class RandomSampler;

// The "parallel" back end. Submitted jobs are placed into numbered stages by
// the data pointers they read and write (read after write only); nothing runs
// until execute(), which runs the stages in order, cutting each job into tasks
// grouped by output and handing the groups to the threads in batches (claimed
// as threads come free, or dealt), with one barrier per batch: a
// stage of tracked limb-wise tasks joins the batch of the stages before it
// as far as every task follows its inputs' writers (add_task). Where one
// does not, the batch so far becomes a level, and the batch goes on behind
// it: the threads claim a level's groups once the level before has finished,
// within one dispatch. Everything else
// is ordered by the callers: per-stream floors, barriers that raise them, and
// the rule that tasks writing the same memory run on one worker in submission
// order. Only the engine's calling thread touches the scheduler.
class JobScheduler : public JobBuilders<JobScheduler> {
 public:
  // Starts thread_count (>= 1) workers; N = 2^log_n, M = 2^log_m.
  JobScheduler(int thread_count, int log_n, int log_m);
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
  void stream_barrier();
  // Raises the current floor and every saved floor to the stage count.
  void barrier();
  // Saves the current floor and makes `stream` current, with its saved floor
  // or 0 for a stream not seen since the last execute.
  void set_stream(int stream);

  // Deletes the object once the work queued before it has run.
  template <class T>
  void release(T* object);

  // Runs every stage in order and resets to empty. If a task or a split
  // throws, the stage is still waited for, the remaining jobs are dropped
  // unrun, every pending release is performed, the scheduler is reset and
  // the exception propagates unchanged. In a forked child the first batch
  // that needs the workers starts a pool of the child's own.
  void execute();

  // For an engine operation that failed before its synchronisation: drops
  // every pending job unrun, performs every pending release in stage order
  // and resets to empty.
  void discard() noexcept;

  // Sampling tasks are bound to workers by index: task i of every sampling
  // job advances generator state i and must always land on worker i. Throws
  // std::logic_error unless the sampler has one state per worker.
  void check_sampler(const RandomSampler& sampler) const;

  // What waking one more worker and waiting for it costs, in words of
  // limb-wise kernel work (some 20 to 60 us here, a word about half a
  // nanosecond). A batch runs on as many workers, the calling thread among
  // them, as make the largest share plus these costs smallest. Tasks count
  // as N words each (a whole transform (log N) / 2 times that, which is what
  // its butterflies cost next to a limb-wise pass) and sampled words (a
  // sampling task's share of its limb) 8 times.
  static constexpr long long kWakeWords = 1LL << 16;
  // What a batch adds once when its workers have been idle over a
  // millisecond (workers_ran_within): they wake hundreds of microseconds late.
  static constexpr long long kColdStartWords = 4 * kWakeWords;
  // How long a batch of over kColdStartWords per thread waits for a worker
  // still ending a late turn of the batch before (run_claimed).
  static constexpr std::chrono::microseconds kLateTurnWait{150};

  // Whether the workers finished a batch less than `window` ago: they then
  // wake within tens of microseconds, where after some milliseconds idle
  // they take hundreds here.
  bool workers_ran_within(std::chrono::microseconds window) const {
    return last_dispatch_end && std::chrono::steady_clock::now() - *last_dispatch_end < window;
  }

  // Worker counts chosen as if the workers had just run (for tests of how
  // batches are grouped, which the time between batches must not change).
  void assume_workers_warm(bool warm) { workers_assumed_warm = warm; }

  int get_thread_count() const { return thread_count; }
  int get_n() const { return n; }
  int get_log_n() const { return log_n; }
  int get_m() const { return m; }
  int get_log_m() const { return log_m; }
  int get_current_stream() const { return current_stream; }
  int get_floor() const { return floor; }
  const std::vector<JobStage>& get_stages() const { return stages; }
  const std::map<const void*, int>& get_last_writer() const { return last_writer; }
  const std::map<int, int>& get_saved_floors() const { return saved_floors; }
  const std::map<int, int>& get_last_stage() const { return last_stage; }
  const WorkerPool& get_workers() const { return workers; }

 private:
  friend class JobBuilders<JobScheduler>;

  // Places a built job as submit, submit_ntt, submit_intt, submit_fft or
  // submit_encoding do, by its kind.
  void take(std::unique_ptr<Job> job, JobStageType kind);
  // The stage the job goes to: the first of its kind at or above the floor
  // and past the last writer of every input (the writer's own stage for an
  // input that is also the output), or a new one at the end. The reference
  // is valid until the next placement.
  JobStage& place(const Job& job, JobStageType kind);
  void submit_to(std::unique_ptr<Job> job, JobStageType kind, std::vector<StageEntry<Job>> JobStage::*list);

  // Adds the task to the batch being collected, grouped by output pointer;
  // a tracked task with a new output that reads what one group writes joins
  // that group, and one that reads what several groups write merges them
  // while the merged group stays within an even share of the batch. A task
  // that reads what another group of the batch writes, or writes what
  // another group reads, would race with it: the batch collected so far
  // closes a level (close_level), which runs first.
  void add_task(std::unique_ptr<Task> task, JobStageType kind);
  // The group a group id was merged into (itself if it was not).
  int group_of(int group);
  // The groups that write what the task reads, each once.
  std::vector<int> groups_read(const std::vector<const void*>& reads);
  // Runs the tasks of those groups whose words are at most a wake-up's at
  // once on the calling thread, in batch order, and drops them from the
  // batch, when the batch's words run so stay within four wake-ups'; false
  // (nothing run) otherwise.
  bool run_now_if_small(const std::vector<int>& candidates);
  // Merges the groups into the first; false (nothing merged) when the
  // merged group plus `work` would exceed an even share of the batch.
  bool merge_groups(const std::vector<int>& groups, long long work);
  // The tasks of one stage. Tracked limb-wise tasks join the batch of the
  // stages before them (in a level of their own where a task conflicts with
  // it), which runs before a stage of other tasks and at the end of
  // execute(); other stages run at once, as one batch of their own, or join
  // the batch as a level, beside the collected groups they do not touch,
  // when their tasks name their memory.
  void run_tasks(std::vector<std::unique_ptr<Task>>& tasks, JobStageType kind);
  // Runs the batch collected so far, if any, then the releases held back
  // for it.
  void flush();
  // Whether tasks wait to run: collected groups or closed levels.
  bool has_pending() const { return !collected_tasks.empty() || !level_tasks.empty(); }
  // The groups collected so far become a level of the batch: whatever is
  // collected next runs after every one of them.
  void close_level();
  // Adds a level of tasks grouped densely, `work` the words of each group.
  void push_level(std::vector<std::unique_ptr<Task>> tasks, std::vector<long long> work);
  // Performs the releases of the stages from deferred_from up to the one
  // running, which a chained batch held back.
  void perform_deferred_releases();
  std::vector<std::unique_ptr<Task>> take_tasks();
  // The pool, started anew in a forked child: the parent's workers never
  // wake there.
  WorkerPool& live_workers();
  // One dispatch of the collected batch and the wait for it. When all its
  // tasks allow it, the batch runs on workers_for(...) workers: on the
  // calling thread alone, in batch order, for one; otherwise the calling
  // thread and that many workers less one claim the groups (draws that need
  // their state's worker are dealt in turn instead). A batch of several
  // levels is claimed level after level in one dispatch when every task may
  // be claimed, and runs as a batch per level otherwise.
  void run_batch();
  // The levels of run_batch, in order.
  void run_levels(std::vector<std::vector<std::unique_ptr<Task>>>& tasks, std::vector<std::vector<long long>>& work);
  // Renumbers the collected groups densely if groups were merged or run,
  // and gives the words of each.
  std::vector<long long> dense_group_work();
  // The dispatch of run_batch, for a batch taken already: groups numbered
  // densely, `work` the words of each.
  void run_groups(std::vector<std::unique_ptr<Task>>& batch, const std::vector<long long>& work);
  // An untracked stage whose tasks name their memory, with tasks pending:
  // the collected groups that write what the stage reads, or read or write
  // what it writes, close a level; the others join the stage's tasks (a
  // group per output) in the level after it, filling the threads that
  // finish their tasks first. What is collected next comes after both.
  void run_beside_collected(std::vector<std::unique_ptr<Task>>& tasks, JobStageType kind);
  // The batch's tasks run by their group ids modulo thread_count, the
  // calling thread taking worker 0's share.
  void run_dealt(std::vector<std::unique_ptr<Task>>& batch);
  // The batch's groups claimed in `order` (heaviest first within each
  // level, levels in order, level_ends one past the last of each) by the
  // calling thread and workers 1 .. count - 1.
  // A worker still ending a turn that woke after the last batch's claims
  // sits a short batch out; a long one (`words` over count cold starts)
  // waits kLateTurnWait at most for it.
  void run_claimed(std::vector<std::unique_ptr<Task>>& batch, const std::vector<int>& order,
                   std::vector<std::size_t> level_ends, int count, long long words);
  // The worker count, 1 to thread_count, that minimises the largest share's
  // words (weighed by the stage kind) plus kWakeWords per worker woken and
  // kColdStartWords for dealt shares when the workers have not run within
  // the last millisecond, for groups of the given words dealt as deal() does
  // in the given order; the fewest on a tie. Levels add their largest
  // shares. Dealt batches (tasks that need their worker) take only counts
  // that divide thread_count, their groups dealt in turn.
  int workers_for(std::span<const std::vector<long long>> level_work, std::span<const std::vector<int>> level_order,
                  bool dealt) const;
  // Runs the tasks on the calling thread in batch order, chains of tracked
  // tasks group after group.
  static void run_on_calling_thread(std::vector<std::unique_ptr<Task>>& batch);
  // The groups, heaviest first (the first listed on a tie).
  static std::vector<int> heaviest_first(const std::vector<long long>& group_work);
  // The worker of each group: groups in the given order, each to the least
  // loaded of `count` workers (what claiming comes to when every thread runs
  // at one speed).
  static std::vector<int> deal(const std::vector<long long>& group_work, const std::vector<int>& order, int count);
  // Runs the tasks of a stage in order on the calling thread, without
  // grouping them, when no grouping could make a dispatch worth it (see
  // workers_for); false (nothing run) otherwise.
  bool run_directly_if_small(std::vector<std::unique_ptr<Task>>& tasks, JobStageType kind);
  void run_stage(JobStage& stage);
  void run_split_stage(std::vector<StageEntry<Job>>& jobs, JobStageType kind);
  void run_transform_stage(JobStageType kind, std::vector<StageEntry<Job>>& jobs);
  // Performs the releases of stages[first ..] (a release already performed
  // does nothing), then drops every stage and resets.
  void finish(std::size_t first) noexcept;

  // Closed levels of the batch, in order: tasks grouped densely, and the
  // words of each group.
  std::vector<std::vector<std::unique_ptr<Task>>> level_tasks;
  std::vector<std::vector<long long>> level_work;
  PointerMap output_groups;
  // Pointers read by the batch: the reading group, or -1 for several.
  PointerMap input_groups;
  std::vector<std::unique_ptr<Task>> collected_tasks;
  // Weighed words of each group of the batch, by group id.
  std::vector<long long> group_work;
  // Per group, the stage (counted by run_tasks) in which an output last
  // joined it.
  std::vector<int> joined_in_stage;
  // Per group, the stage in which other groups last merged into it.
  std::vector<int> merged_in_stage;
  // Per group id, the group it was merged into (itself while it was not).
  std::vector<int> merged_into;
  // Whether groups were merged or run: their ids need renumbering.
  bool renumber = false;
  // Words of the batch's groups run at once on the calling thread.
  long long run_now_work = 0;
  int collected_stage = 0;
  // The first release stage reached while a chained batch waited, and the
  // stage being run.
  std::optional<std::size_t> deferred_from;
  std::size_t running_stage = 0;
  // The output and group of the task added last.
  const void* last_output = nullptr;
  int last_group = 0;
  WorkerPool workers;
  // The fork generation the workers were started in.
  std::uint64_t pool_generation;
  int thread_count;
  // Whether the threads of a batch have a core each, so that waits within
  // it may poll first (GroupQueue::kSpinBeforeBlocking).
  bool spin_waits;
  int n;
  int log_n;
  int m;
  int log_m;
  std::map<const void*, int> last_writer;
  std::vector<JobStage> stages;
  std::map<int, int> saved_floors;
  std::map<int, int> last_stage;
  int current_stream = 0;
  int floor = 0;
  // When the workers last finished a batch; none yet at first (the clock's
  // zero is the machine's start, which may be minutes ago).
  std::optional<std::chrono::steady_clock::time_point> last_dispatch_end;
  bool workers_assumed_warm = false;
};

template <class T>
void JobScheduler::release(T* object) {
  const auto last = last_stage.find(current_stream);
  if (last != last_stage.end() && stages[static_cast<std::size_t>(last->second)].kind != JobStageType::Release) {
    floor = static_cast<int>(stages.size());
  }
  // If anything below throws, the object is left alone: queued work may
  // still read it.
  auto job = std::make_unique<ReleaseJob<T>>(object);
  JobStage& stage = place(*job, JobStageType::Release);
  last_writer[job->output()] = stage.index;
  stage.releases.push_back({std::move(job), current_stream});
}

extern template class JobBuilders<JobScheduler>;

}  // namespace korvan::fhe
