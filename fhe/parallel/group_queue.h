#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <exception>
#include <memory>
#include <vector>

#include "fhe/parallel/task.h"

namespace korvan::fhe {

// The groups of one batch, claimed one at a time by every thread that runs
// the batch: a thread that wakes late or runs slowly takes fewer of them, and
// each group still runs whole, in order, on one thread. The groups may come
// in levels: a group starts once every group of the level before it has
// finished, so that one dispatch covers what would otherwise be several
// batches, each ending in every thread's sleep and wake-up. Only the claim
// counter, the count of claiming threads and the finished groups per level
// are shared; the tasks are published to the workers by the semaphore that
// wakes them.
class GroupQueue {
 public:
  // `tasks` holds each group's tasks back to back, groups in claim order;
  // ends[g] is one past the last task of group g. level_ends[l] is one past
  // the last group of level l; none means one level. A thread waiting for
  // others (a level's last groups, or the calling thread for the batch's
  // end) polls for `spin` before it blocks: only when the batch's threads
  // have a core each, or the poll would hold the core of the thread waited
  // for.
  GroupQueue(std::vector<std::unique_ptr<Task>> tasks, std::vector<std::size_t> ends,
             std::vector<std::size_t> level_ends = {}, std::chrono::microseconds spin = {});

  GroupQueue(const GroupQueue&) = delete;
  GroupQueue& operator=(const GroupQueue&) = delete;

  // Runs claimed groups until none is left. A task that throws ends every
  // thread's claiming (groups not yet claimed never run) and propagates; the
  // first such exception is also kept for rethrow_failure.
  void run_claims();

  // Once a thread's run_claims has returned: blocks until no thread runs a
  // claimed group. Every claimed task has then finished, and a thread that
  // comes to claim later finds nothing, so what the tasks wrote may be read
  // and freed without waiting for it.
  void wait_for_claims();
  // Rethrows the first exception a task threw, if any (after wait_for_claims).
  void rethrow_failure() const;

 private:
  std::size_t level_size(std::size_t level) const;
  // Waits until every group of the level has finished; false if a task
  // failed meanwhile.
  bool wait_for_level(std::size_t level);
  // Counts a finished group of the level, waking the threads that wait for
  // the level once it is complete.
  void finish_group(std::size_t level);
  void fail();

  std::vector<std::unique_ptr<Task>> tasks;
  std::vector<std::size_t> ends;
  std::vector<std::size_t> level_ends;
  std::chrono::microseconds spin;
  // Groups finished per level; raised past every level's size on failure,
  // which wakes the waiting threads.
  std::unique_ptr<std::atomic<std::size_t>[]> finished;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  // Threads inside run_claims.
  std::atomic<int> claiming{0};
  std::exception_ptr failure;
};

// What a worker is handed of a shared batch: a turn at its claims. It shares
// the queue, so a worker that wakes after the batch has ended may still take
// its turn (and claim nothing). A failure stays in the queue.
class ClaimTask final : public Task {
 public:
  explicit ClaimTask(std::shared_ptr<GroupQueue> queue) : queue(std::move(queue)) {}

  bool run() override {
    try {
      queue->run_claims();
    } catch (...) {
    }
    return true;
  }
  std::vector<const void*> inputs() const override { return {}; }
  const void* output() const override { return nullptr; }

 private:
  std::shared_ptr<GroupQueue> queue;
};

}  // namespace korvan::fhe
