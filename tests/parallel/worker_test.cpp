/*
 * Exercises the worker pool through start_workers, dispatch_tasks, wait_for_workers,
 * collect_finished_worker and stop_workers, using test tasks that record their thread and a shared
 * clock tick. dispatch_tasks sends a task to the worker whose index is its group id modulo the
 * worker count and leaves those workers busy. wait_for_workers clears the busy flags and rethrows
 * the lowest-numbered worker's failure. Within one worker tasks run in batch order; a throwing
 * task makes its worker skip the rest of its share, and a StopTask ends the worker's thread.
 */
#include "fhe/parallel/worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <new>
#include <stdexcept>

#include "tests/parallel/test_jobs.h"

namespace korvan::fhe {
namespace {

using parallel_test::GateTask;
using parallel_test::RecordTask;
using parallel_test::RunRecord;
using parallel_test::ThrowTask;

// A pool that is always stopped, also when a check fails.
struct Pool {
  explicit Pool(int count) : workers(start_workers(count)) {}
  ~Pool() { stop_workers(workers); }
  WorkerPool workers;
};

// Task k writes address k of `slots` (so equal k share an output) and
// carries group id groups[k].
std::vector<std::unique_ptr<Task>> record_batch(const std::vector<int>& groups, const std::vector<int>& slots,
                                                std::vector<long>& memory, std::vector<RunRecord>& records,
                                                std::atomic<int>& clock) {
  std::vector<std::unique_ptr<Task>> batch;
  for (std::size_t k = 0; k < groups.size(); ++k) {
    // Only slots[k] decides the address, so two tasks given the same slot write the same memory.
    batch.push_back(std::make_unique<RecordTask>(&memory[slots[k]], &records[k], &clock));
    batch.back()->set_group_id(groups[k]);
  }
  return batch;
}

// Ids follow creation order from 0, new workers are idle, and a zero or negative count yields an
// empty pool rather than failing.
TEST(WorkerTest, StartGivesIdsInOrderAndNoneForZero) {
  Pool pool(3);
  ASSERT_EQ(pool.workers.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(pool.workers[i]->get_id(), i);
    EXPECT_FALSE(pool.workers[i]->is_busy());
  }
  EXPECT_TRUE(start_workers(0).empty());
  EXPECT_TRUE(start_workers(-2).empty());
}

// Which worker runs which task of one dispatch, and in what order.
TEST(WorkerTest, DispatchTable) {
  struct Case {
    const char* name;
    int workers;
    std::vector<int> groups;
    std::vector<int> expected_worker;  // per task; -1 for a task that must not run
  };
  // Row 4 traced: with 2 workers, groups 5, 2, 7, 4 give 5 % 2 = 1, then 0, 1, 0, so worker 1 runs
  // tasks 0 and 2 and worker 0 runs tasks 1 and 3.
  const Case cases[] = {
      {"2W distinct groups: worker k runs k and k + W", 3, {0, 1, 2, 3, 4, 5}, {0, 1, 2, 0, 1, 2}},
      {"one group goes to worker 0 only", 4, {0, 0, 0, 0}, {0, 0, 0, 0}},
      {"one worker runs everything", 1, {0, 1, 2, 3}, {0, 0, 0, 0}},
      {"group id modulo W", 2, {5, 2, 7, 4}, {1, 0, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pool pool(c.workers);
    std::vector<long> memory(c.groups.size());
    std::vector<RunRecord> records(c.groups.size());
    std::atomic<int> clock{0};
    std::vector<int> slots(c.groups.size());
    for (std::size_t k = 0; k < slots.size(); ++k) slots[k] = static_cast<int>(k);
    auto batch = record_batch(c.groups, slots, memory, records, clock);
    dispatch_tasks(pool.workers, batch);
    for (int w = 0; w < c.workers; ++w) {
      bool gets_work = false;
      for (int e : c.expected_worker) gets_work |= e == w;
      // Busy flags are read right after dispatch and before any wait, so a worker that was given
      // work must show busy even if it already finished, and one with no task must not.
      EXPECT_EQ(pool.workers[w]->is_busy(), gets_work) << "worker " << w;
    }
    wait_for_workers(pool.workers);
    for (std::size_t k = 0; k < c.groups.size(); ++k) {
      // records[k].thread is the thread that ran task k, compared with the expected worker's
      // thread.
      EXPECT_EQ(records[k].thread, pool.workers[c.expected_worker[k]]->get_thread_id()) << "task " << k;
      // Within a worker, batch order.
      for (std::size_t later = k + 1; later < c.groups.size(); ++later) {
        if (c.expected_worker[later] == c.expected_worker[k]) {
          // order is the clock tick taken at run time, so on one worker an earlier batch position
          // must tick first.
          EXPECT_LT(records[k].order, records[later].order);
        }
      }
    }
    for (const auto& worker : pool.workers) EXPECT_FALSE(worker->is_busy());
  }
}

TEST(WorkerTest, EmptyBatchWakesNobody) {
  Pool pool(2);
  std::vector<std::unique_ptr<Task>> batch;
  dispatch_tasks(pool.workers, batch);
  for (const auto& worker : pool.workers) EXPECT_FALSE(worker->is_busy());
  wait_for_workers(pool.workers);  // returns at once
}

// A StopTask ends its worker's thread once it is reached, so the third task is deleted without
// running and its record keeps order -1, the value of a record nothing ran.
TEST(WorkerTest, TasksAfterAStopTaskAreDeletedUnrun) {
  WorkerPool workers = start_workers(1);
  long memory[2] = {};
  std::vector<RunRecord> records(2);
  std::atomic<int> clock{0};
  std::vector<std::unique_ptr<Task>> batch;
  batch.push_back(std::make_unique<RecordTask>(&memory[0], &records[0], &clock));
  batch.push_back(std::make_unique<StopTask<long>>());
  batch.push_back(std::make_unique<RecordTask>(&memory[1], &records[1], &clock));
  dispatch_tasks(workers, batch);
  wait_for_workers(workers);
  // The thread has ended; stopping it once more only joins it.
  stop_workers(workers);
  EXPECT_EQ(records[0].order, 0);
  EXPECT_EQ(records[1].order, -1);
  EXPECT_TRUE(workers.empty());
}

TEST(WorkerTest, ThrowingTaskSurfacesAfterEveryWorkerFinished) {
  Pool pool(3);
  std::vector<long> memory(6);
  std::vector<RunRecord> records(6);
  std::atomic<int> clock{0};
  for (int round = 0; round < 3; ++round) {
    std::vector<std::unique_ptr<Task>> batch;
    // Worker 1 throws first, then its next task is skipped; workers 0 and 2
    // run all of theirs.
    for (int k = 0; k < 6; ++k) {
      if (k == 1) {
        batch.push_back(std::make_unique<ThrowTask<std::bad_alloc>>(&memory[k], ""));
      } else {
        // Records are reset each round, so order -1 means not run in this round.
        records[k] = RunRecord{};
        batch.push_back(std::make_unique<RecordTask>(&memory[k], &records[k], &clock));
      }
      // Group id k sends task k to worker k % 3, so tasks 1 and 4 share worker 1.
      batch.back()->set_group_id(k);
    }
    dispatch_tasks(pool.workers, batch);
    // The std::bad_alloc comes out of the wait with its type kept, and it does so in each of the
    // three rounds without the pool breaking.
    EXPECT_THROW(wait_for_workers(pool.workers), std::bad_alloc);
    for (const auto& worker : pool.workers) EXPECT_FALSE(worker->is_busy());
    EXPECT_NE(records[0].order, -1);
    EXPECT_NE(records[2].order, -1);
    EXPECT_NE(records[3].order, -1);
    EXPECT_EQ(records[4].order, -1);
    EXPECT_NE(records[5].order, -1);
  }
  // The pool keeps working, and a later clean batch raises nothing.
  std::vector<std::unique_ptr<Task>> batch;
  batch.push_back(std::make_unique<RecordTask>(&memory[0], &records[0], &clock));
  batch.back()->set_group_id(1);
  dispatch_tasks(pool.workers, batch);
  EXPECT_NO_THROW(wait_for_workers(pool.workers));
  // Group id 1 sends this task to worker 1, the worker that threw in every round.
  EXPECT_EQ(records[0].thread, pool.workers[1]->get_thread_id());
}

// Both workers throw. The wait rethrows worker 0's runtime_error and drops worker 1's logic_error,
// so the exception type alone shows which one won.
TEST(WorkerTest, TheLowestFailingWorkerWins) {
  Pool pool(2);
  long memory[2] = {};
  std::vector<std::unique_ptr<Task>> batch;
  batch.push_back(std::make_unique<ThrowTask<std::runtime_error>>(&memory[0], "first"));
  batch.push_back(std::make_unique<ThrowTask<std::logic_error>>(&memory[1], "second"));
  batch[1]->set_group_id(1);
  dispatch_tasks(pool.workers, batch);
  try {
    wait_for_workers(pool.workers);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "first");
  }
  // Worker 1's failure was consumed with the same wait.
  EXPECT_NO_THROW(wait_for_workers(pool.workers));
}

// Odd rounds stop the pool right after a finished batch, and even rounds stop workers that never
// ran a task; twenty rounds repeat both shutdown paths.
TEST(WorkerTest, StopEndsIdleAndJustUsedWorkers) {
  for (int round = 0; round < 20; ++round) {
    WorkerPool workers = start_workers(4);
    if (round % 2 == 1) {
      long memory = 0;
      std::vector<RunRecord> records(1);
      std::atomic<int> clock{0};
      std::vector<std::unique_ptr<Task>> batch;
      batch.push_back(std::make_unique<RecordTask>(&memory, &records[0], &clock));
      dispatch_tasks(workers, batch);
      wait_for_workers(workers);
    }
    stop_workers(workers);
    EXPECT_TRUE(workers.empty());
  }
}

// Collecting one busy worker gives up at the deadline while its batch runs,
// and takes it once the batch is done.
TEST(WorkerTest, CollectingAWorkerWaitsUntilTheDeadlineAtMost) {
  Pool pool(1);
  std::atomic<bool> open{false}, began{false}, ended{false};
  std::vector<std::unique_ptr<Task>> batch;
  // The GateTask holds its worker until open is set, so the worker stays busy for the first
  // collection attempt.
  batch.push_back(std::make_unique<GateTask>(&open, &began, &ended, false));
  dispatch_tasks(pool.workers, batch);
  Worker& worker = *pool.workers[0];
  // The 20 ms deadline expires while the gate is closed, so collection fails and the worker stays
  // busy.
  EXPECT_FALSE(collect_finished_worker(worker, std::chrono::steady_clock::now() + std::chrono::milliseconds(20)));
  EXPECT_TRUE(worker.is_busy());
  open = true;
  EXPECT_TRUE(collect_finished_worker(worker, std::chrono::steady_clock::now() + std::chrono::seconds(60)));
  EXPECT_FALSE(worker.is_busy());
  // An idle worker is collected at once.
  EXPECT_TRUE(collect_finished_worker(worker, std::chrono::steady_clock::now()));
}

}  // namespace
}  // namespace korvan::fhe
