#include "fhe/parallel/dispatch_policy.h"

#include <algorithm>
#include <cstddef>

namespace korvan::fhe {

int DispatchPolicy::worker_count(std::span<const std::vector<long long>> level_work,
                                 std::span<const std::vector<int>> level_order, bool dealt, bool workers_cold,
                                 int thread_count) const {
  // Task i of every interleaved sampling job advances generator state i: its
  // groups are i, i + thread_count, ..., which stay on one worker only when
  // dealt in turn to counts that divide thread_count. Dealt shares wait for
  // idle workers to wake; claimed ones go to the calling thread meanwhile.
  const long long cold_start = dealt && workers_cold ? cold_start_words : 0;
  long long total = 0;
  std::size_t widest = 0;
  for (const std::vector<long long>& group_work : level_work) {
    for (const long long work : group_work) total += work;
    widest = std::max(widest, group_work.size());
  }
  int best = 1;
  long long best_cost = total;
  const int most = std::min(thread_count, static_cast<int>(widest));
  std::vector<long long> shares;
  for (int count = 2; count <= most; ++count) {
    if (dealt && thread_count % count != 0) continue;
    long long cost = (count - 1) * wake_words + cold_start;
    for (std::size_t l = 0; l < level_work.size(); ++l) {
      const std::vector<long long>& group_work = level_work[l];
      shares.assign(static_cast<std::size_t>(count), 0);
      if (dealt) {
        for (std::size_t g = 0; g < group_work.size(); ++g) {
          shares[g % static_cast<std::size_t>(count)] += group_work[g];
        }
      } else {
        const std::vector<int> worker_of = deal(group_work, level_order[l], count);
        for (std::size_t g = 0; g < group_work.size(); ++g) {
          shares[static_cast<std::size_t>(worker_of[g])] += group_work[g];
        }
      }
      cost += *std::max_element(shares.begin(), shares.end());
    }
    if (cost < best_cost) {
      best = count;
      best_cost = cost;
    }
  }
  return best;
}

std::vector<int> DispatchPolicy::heaviest_first(const std::vector<long long>& group_work) {
  std::vector<int> order(group_work.size());
  for (std::size_t g = 0; g < order.size(); ++g) order[g] = static_cast<int>(g);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    return group_work[static_cast<std::size_t>(a)] > group_work[static_cast<std::size_t>(b)];
  });
  return order;
}

std::vector<int> DispatchPolicy::deal(const std::vector<long long>& group_work, const std::vector<int>& order,
                                      int count) {
  // Each group in turn to the worker with the least so far (the lowest on a
  // tie): groups of equal work go round in turn.
  std::vector<long long> loads(static_cast<std::size_t>(count), 0);
  std::vector<int> worker_of(group_work.size(), 0);
  for (const int g : order) {
    const auto least = std::min_element(loads.begin(), loads.end()) - loads.begin();
    worker_of[static_cast<std::size_t>(g)] = static_cast<int>(least);
    loads[static_cast<std::size_t>(least)] += group_work[static_cast<std::size_t>(g)];
  }
  return worker_of;
}

}  // namespace korvan::fhe
