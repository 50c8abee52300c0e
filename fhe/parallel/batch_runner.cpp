#include "fhe/parallel/batch_runner.h"

#include <algorithm>
#include <utility>

#include "fhe/math/fork_generation.h"
#include "fhe/parallel/group_queue.h"
#include "fhe/parallel/usable_cores.h"

namespace korvan::fhe {

namespace {

// Runs the calling thread's share of a dispatched batch, then waits for the
// workers. The calling thread's failure comes first, as it would on worker 0;
// the workers are still waited for, and their failures yield to it.
template <class Own>
void run_beside(WorkerPool& workers, Own&& own) {
  try {
    own();
  } catch (...) {
    try {
      wait_for_workers(workers);
    } catch (...) {
    }
    throw;
  }
  wait_for_workers(workers);
}

}  // namespace

BatchRunner::BatchRunner(int thread_count, const DispatchPolicy& policy)
    : policy(policy),
      workers(start_workers(thread_count)),
      pool_generation(fork_generation()),
      thread_count(thread_count),
      spin_waits(thread_count <= usable_cores()) {}

BatchRunner::~BatchRunner() {
  if (pool_generation == fork_generation()) {
    stop_workers(workers);
  } else {
    abandon_workers(workers);
  }
}

WorkerPool& BatchRunner::live_workers() {
  if (pool_generation != fork_generation()) {
    abandon_workers(workers);
    workers = start_workers(thread_count);
    pool_generation = fork_generation();
  }
  return workers;
}

void BatchRunner::run(PlannedBatch& batch) {
  if (batch.in_order) {
    // What every grouping of these tasks comes to, on one thread.
    for (PlannedLevel& level : batch.levels) {
      for (const std::unique_ptr<Task>& task : level.tasks) task->run();
    }
    return;
  }
  run_levels(batch.levels);
}

void BatchRunner::run_levels(std::vector<PlannedLevel>& levels) {
  const bool claimable = std::all_of(levels.begin(), levels.end(), [](const PlannedLevel& level) {
    return std::all_of(level.tasks.begin(), level.tasks.end(),
                       [](const auto& task) { return task->runs_on_any_thread() && !task->needs_its_worker(); });
  });
  if (levels.size() == 1 || !claimable) {
    for (PlannedLevel& level : levels) run_groups(level);
    return;
  }
  std::vector<std::vector<long long>> work;
  std::vector<std::vector<int>> orders;
  for (PlannedLevel& level : levels) {
    work.push_back(std::move(level.group_work));
    orders.push_back(DispatchPolicy::heaviest_first(work.back()));
  }
  const int count = policy.worker_count(work, orders, false, workers_cold(), thread_count);
  if (count == 1) {
    for (PlannedLevel& level : levels) run_on_calling_thread(level.tasks);
    return;
  }
  // One numbering over the levels, claimed level after level.
  std::vector<std::unique_ptr<Task>> batch;
  std::vector<int> order;
  std::vector<std::size_t> level_ends;
  long long words = 0;
  for (std::size_t l = 0; l < levels.size(); ++l) {
    const int first = static_cast<int>(order.size());
    for (std::unique_ptr<Task>& task : levels[l].tasks) {
      task->set_group_id(first + task->get_group_id());
      batch.push_back(std::move(task));
    }
    for (const int g : orders[l]) order.push_back(first + g);
    level_ends.push_back(order.size());
    for (const long long w : work[l]) words += w;
  }
  run_claimed(batch, order, std::move(level_ends), count, words);
  last_dispatch_end = std::chrono::steady_clock::now();
}

void BatchRunner::run_on_calling_thread(std::vector<std::unique_ptr<Task>>& batch) {
  if (std::all_of(batch.begin(), batch.end(), [](const auto& task) { return task->is_tracked(); })) {
    // A chain of stages, group after group: each group's limbs stay in
    // cache from one of its tasks to the next. Groups never touch each
    // other's memory, and each keeps its own order.
    std::stable_sort(batch.begin(), batch.end(),
                     [](const auto& a, const auto& b) { return a->get_group_id() < b->get_group_id(); });
  }
  // Batch order keeps every group's order, so the words are those of the
  // workers.
  for (const std::unique_ptr<Task>& task : batch) task->run();
}

void BatchRunner::run_groups(PlannedLevel& level) {
  std::vector<std::unique_ptr<Task>>& batch = level.tasks;
  if (!all_run_on_any_thread(batch)) {
    dispatch_tasks(live_workers(), batch);
    wait_for_workers(workers);
    last_dispatch_end = std::chrono::steady_clock::now();
    return;
  }
  // Draws that advance a shared generator state are dealt in turn
  // (worker_count), the rest claimed heaviest first.
  const bool dealt = std::any_of(batch.begin(), batch.end(), [](const auto& task) { return task->needs_its_worker(); });
  const std::vector<int> order = dealt ? std::vector<int>{} : DispatchPolicy::heaviest_first(level.group_work);
  const int count = policy.worker_count({&level.group_work, 1}, {&order, 1}, dealt, workers_cold(), thread_count);
  if (count == 1) {
    run_on_calling_thread(batch);
    return;
  }
  if (dealt) {
    // Groups dealt to fewer workers: each still runs on one, in batch order.
    for (const std::unique_ptr<Task>& task : batch) task->set_group_id(task->get_group_id() % count);
    run_dealt(batch);
  } else {
    long long words = 0;
    for (const long long w : level.group_work) words += w;
    run_claimed(batch, order, {order.size()}, count, words);
  }
  last_dispatch_end = std::chrono::steady_clock::now();
}

void BatchRunner::run_dealt(std::vector<std::unique_ptr<Task>>& batch) {
  // The calling thread takes worker 0's share instead of sleeping through
  // the batch: one wake-up fewer, and its share starts at once.
  std::vector<std::unique_ptr<Task>> own;
  for (std::unique_ptr<Task>& task : batch) {
    if (task->get_group_id() % thread_count == 0) own.push_back(std::move(task));
  }
  dispatch_tasks(live_workers(), batch);
  run_beside(workers, [&] {
    for (const std::unique_ptr<Task>& task : own) task->run();
  });
}

void BatchRunner::run_claimed(std::vector<std::unique_ptr<Task>>& batch, const std::vector<int>& order,
                              std::vector<std::size_t> level_ends, int count, long long words) {
  // Groups are claimed heaviest first, so the last claims are the small ones
  // that even out the threads' shares. Stable: a group keeps its order.
  std::vector<std::size_t> rank(order.size());
  for (std::size_t i = 0; i < order.size(); ++i) rank[static_cast<std::size_t>(order[i])] = i;
  const auto rank_of = [&](const std::unique_ptr<Task>& task) {
    return rank[static_cast<std::size_t>(task->get_group_id())];
  };
  std::stable_sort(batch.begin(), batch.end(), [&](const auto& a, const auto& b) { return rank_of(a) < rank_of(b); });
  std::vector<std::size_t> ends(order.size());
  for (std::size_t t = 0; t < batch.size(); ++t) ends[rank_of(batch[t])] = t + 1;
  auto queue = std::make_shared<GroupQueue>(std::move(batch), std::move(ends), std::move(level_ends),
                                            spin_waits ? policy.spin_before_blocking : std::chrono::microseconds{0});
  // count - 1 idle workers claim beside the calling thread, which starts at
  // once.
  WorkerPool& pool = live_workers();
  collect_finished_workers(pool);
  std::vector<int> late;
  int given = 0;
  std::vector<std::unique_ptr<Task>> turns;
  const auto give_turn = [&](int w) {
    turns.push_back(std::make_unique<ClaimTask>(queue));
    turns.back()->set_group_id(w);
    ++given;
  };
  for (int w = 1; w < static_cast<int>(pool.size()) && given < count - 1; ++w) {
    if (pool[static_cast<std::size_t>(w)]->is_busy()) {
      late.push_back(w);
    } else {
      give_turn(w);
    }
  }
  dispatch_tasks(pool, turns);
  // A worker still ending a turn that woke after an earlier batch's claims
  // finds nothing there and is done within microseconds, unless its core
  // was taken from it: a long batch waits that long for it, no more.
  if (given < count - 1 && !late.empty() && policy.waits_for_late_turns(words, count)) {
    const auto deadline = std::chrono::steady_clock::now() + policy.late_turn_wait;
    turns.clear();
    for (const int w : late) {
      if (given == count - 1) break;
      if (collect_finished_worker(*pool[static_cast<std::size_t>(w)], deadline)) give_turn(w);
    }
    dispatch_tasks(pool, turns);
  }
  try {
    queue->run_claims();
  } catch (...) {
    // Kept by the queue, rethrown once no claimed group runs.
  }
  // Workers that wake after the last group was claimed find nothing: the
  // batch ends without waiting for them.
  queue->wait_for_claims();
  queue->rethrow_failure();
}

}  // namespace korvan::fhe
