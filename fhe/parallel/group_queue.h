#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

#include "fhe/parallel/task.h"

namespace korvan::fhe {

// The groups of one batch, claimed one at a time by every thread that runs
// the batch: a thread that wakes late or runs slowly takes fewer of them, and
// each group still runs whole, in order, on one thread. Only the claim
// counter is shared; the tasks are published to the workers by the
// semaphore that wakes them.
class GroupQueue {
 public:
  // `tasks` holds each group's tasks back to back, groups in claim order;
  // ends[g] is one past the last task of group g.
  GroupQueue(std::vector<std::unique_ptr<Task>> tasks, std::vector<std::size_t> ends);

  GroupQueue(const GroupQueue&) = delete;
  GroupQueue& operator=(const GroupQueue&) = delete;

  // Runs claimed groups until none is left. A task that throws ends every
  // thread's claiming (groups not yet claimed never run) and propagates.
  void run_claims();

 private:
  std::vector<std::unique_ptr<Task>> tasks;
  std::vector<std::size_t> ends;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
};

// What a worker is handed of a shared batch: a turn at its claims. The queue
// outlives the turn (the calling thread waits for the worker first).
class ClaimTask final : public Task {
 public:
  explicit ClaimTask(GroupQueue& queue) : queue(queue) {}

  bool run() override {
    queue.run_claims();
    return true;
  }
  std::vector<const void*> inputs() const override { return {}; }
  const void* output() const override { return nullptr; }

 private:
  GroupQueue& queue;
};

}  // namespace korvan::fhe
