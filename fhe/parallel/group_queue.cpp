#include "fhe/parallel/group_queue.h"

#include <utility>

namespace korvan::fhe {

GroupQueue::GroupQueue(std::vector<std::unique_ptr<Task>> tasks, std::vector<std::size_t> ends)
    : tasks(std::move(tasks)), ends(std::move(ends)) {}

void GroupQueue::run_claims() {
  claiming.fetch_add(1);
  struct Leave {
    std::atomic<int>& claiming;
    ~Leave() {
      claiming.fetch_sub(1);
      claiming.notify_all();
    }
  } leave{claiming};
  // Sequentially consistent: a thread that enters after the last claimer
  // was seen to leave draws a claim past the end (or sees the failure).
  while (!failed.load()) {
    const std::size_t g = next.fetch_add(1);
    if (g >= ends.size()) return;
    try {
      for (std::size_t t = g == 0 ? 0 : ends[g - 1]; t < ends[g]; ++t) tasks[t]->run();
    } catch (...) {
      if (!failed.exchange(true)) failure = std::current_exception();
      next.store(ends.size());
      throw;
    }
  }
}

void GroupQueue::wait_for_claims() {
  for (int inside = claiming.load(); inside != 0; inside = claiming.load()) claiming.wait(inside);
}

void GroupQueue::rethrow_failure() const {
  if (failure) std::rethrow_exception(failure);
}

}  // namespace korvan::fhe
