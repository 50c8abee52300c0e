#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "fhe/parallel/batch_planner.h"
#include "fhe/parallel/dispatch_policy.h"
#include "fhe/parallel/task.h"
#include "fhe/parallel/worker.h"

namespace korvan::fhe {

// Runs planned batches: hands each to the worker pool and runs the calling
// thread's share, one dispatch and one wait per batch. A batch runs on as
// many threads as its policy finds cheapest: on the calling thread alone, in
// batch order, for one; otherwise the calling thread and that many workers
// less one claim its groups, level after level (draws that need their
// state's worker are dealt in turn instead, a dispatch per level). Workers
// block in their semaphores between batches.
class BatchRunner {
 public:
  // Starts thread_count (>= 1) workers. `policy` must outlive the runner.
  BatchRunner(int thread_count, const DispatchPolicy& policy);
  // Joins every worker; in a forked child the parent's workers are abandoned.
  ~BatchRunner();

  BatchRunner(const BatchRunner&) = delete;
  BatchRunner& operator=(const BatchRunner&) = delete;

  // Runs the batch. A task's exception propagates once no task of the batch
  // runs any more.
  void run(PlannedBatch& batch);

  // Whether the workers finished a batch less than `window` ago: they then
  // wake within tens of microseconds, where after some milliseconds idle
  // they take hundreds here.
  bool workers_ran_within(std::chrono::microseconds window) const {
    return last_dispatch_end && std::chrono::steady_clock::now() - *last_dispatch_end < window;
  }
  // Worker counts chosen as if the workers had just run (for tests of how
  // batches are grouped, which the time between batches must not change).
  void assume_workers_warm(bool warm) { workers_assumed_warm = warm; }

  const WorkerPool& get_workers() const { return workers; }

 private:
  // The pool, started anew in a forked child: the parent's workers never
  // wake there.
  WorkerPool& live_workers();
  void run_levels(std::vector<PlannedLevel>& levels);
  // One level as a dispatch of its own, groups numbered densely.
  void run_groups(PlannedLevel& level);
  // The tasks run by their group ids modulo thread_count, the calling thread
  // taking worker 0's share.
  void run_dealt(std::vector<std::unique_ptr<Task>>& batch);
  // The batch's groups claimed in `order` (heaviest first within each level,
  // levels in order, level_ends one past the last of each) by the calling
  // thread and workers 1 .. count - 1. A worker still ending a turn that woke
  // after the last batch's claims sits a short batch out; a long one waits
  // late_turn_wait at most for it.
  void run_claimed(std::vector<std::unique_ptr<Task>>& batch, const std::vector<int>& order,
                   std::vector<std::size_t> level_ends, int count, long long words);
  // Runs the tasks on the calling thread in batch order, chains of tracked
  // tasks group after group.
  static void run_on_calling_thread(std::vector<std::unique_ptr<Task>>& batch);
  bool workers_cold() const { return !workers_assumed_warm && !workers_ran_within(policy.warm_window); }

  const DispatchPolicy& policy;
  WorkerPool workers;
  // The fork generation the workers were started in.
  std::uint64_t pool_generation;
  int thread_count;
  // Whether the threads of a batch have a core each, so that waits within
  // it may poll first.
  bool spin_waits;
  // When the workers last finished a batch; none yet at first (the clock's
  // zero is the machine's start, which may be minutes ago).
  std::optional<std::chrono::steady_clock::time_point> last_dispatch_end;
  bool workers_assumed_warm = false;
};

}  // namespace korvan::fhe
