#include "fhe/parallel/group_queue.h"

#include <utility>

namespace korvan::fhe {

GroupQueue::GroupQueue(std::vector<std::unique_ptr<Task>> tasks, std::vector<std::size_t> ends)
    : tasks(std::move(tasks)), ends(std::move(ends)) {}

void GroupQueue::run_claims() {
  // Relaxed is enough: each group is claimed once by the counter's
  // read-modify-write, and what the tasks write reaches the calling thread
  // through the workers' done semaphores.
  while (!failed.load(std::memory_order_relaxed)) {
    const std::size_t g = next.fetch_add(1, std::memory_order_relaxed);
    if (g >= ends.size()) return;
    try {
      for (std::size_t t = g == 0 ? 0 : ends[g - 1]; t < ends[g]; ++t) tasks[t]->run();
    } catch (...) {
      failed.store(true, std::memory_order_relaxed);
      throw;
    }
  }
}

}  // namespace korvan::fhe
