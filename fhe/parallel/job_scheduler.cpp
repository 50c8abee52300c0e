#include "fhe/parallel/job_scheduler.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <stdexcept>
#include <vector>

#include "fhe/math/fork_generation.h"
#include "fhe/math/random_sampler.h"
#include "fhe/parallel/group_queue.h"
#include "fhe/parallel/jobs/rns_conversion_jobs.h"
#include "fhe/parallel/transform_stage_plan.h"
#include "fhe/parallel/transform_tasks.h"
#include "fhe/parallel/usable_cores.h"

namespace korvan::fhe {

namespace {

// A pool without workers could not run a single task.
int checked_thread_count(int thread_count) {
  if (thread_count < 1) throw std::invalid_argument("The given thread count is too small.");
  return thread_count;
}

// A sampled word costs a generator several limb-wise words; a transform's
// words are counted by its tasks.
int stage_weight(JobStageType kind) { return kind == JobStageType::Sampling ? 8 : 1; }

bool all_run_on_any_thread(const std::vector<std::unique_ptr<Task>>& tasks) {
  return std::all_of(tasks.begin(), tasks.end(), [](const auto& task) { return task->runs_on_any_thread(); });
}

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

JobScheduler::JobScheduler(int thread_count, int log_n, int log_m)
    : workers(start_workers(checked_thread_count(thread_count))),
      pool_generation(fork_generation()),
      thread_count(thread_count),
      spin_waits(thread_count <= usable_cores()),
      n(1 << log_n),
      log_n(log_n),
      m(1 << log_m),
      log_m(log_m) {}

JobScheduler::~JobScheduler() {
  finish(0);
  if (pool_generation == fork_generation()) {
    stop_workers(workers);
  } else {
    abandon_workers(workers);
  }
}

JobStage& JobScheduler::place(const Job& job, JobStageType kind) {
  int need = floor;
  const void* written = job.output();
  for (const void* read : job.inputs()) {
    const auto writer = last_writer.find(read);
    if (writer == last_writer.end()) continue;
    // Reading its own output: run after the writer on the same worker.
    need = std::max(need, read == written ? writer->second : writer->second + 1);
  }
  const int count = static_cast<int>(stages.size());
  int taken = need;
  while (taken < count && stages[static_cast<std::size_t>(taken)].kind != kind) ++taken;
  if (taken >= count) {
    taken = count;
    stages.emplace_back(count, kind);
  }
  const auto last = last_stage.find(current_stream);
  if (last == last_stage.end()) {
    last_stage.emplace(current_stream, taken);
  } else if (last->second < taken) {
    last->second = taken;
  }
  return stages[static_cast<std::size_t>(taken)];
}

void JobScheduler::submit_to(std::unique_ptr<Job> job, JobStageType kind,
                             std::vector<StageEntry<Job>> JobStage::*list) {
  JobStage& stage = place(*job, kind);
  last_writer[job->output()] = stage.index;
  (stage.*list).push_back({std::move(job), current_stream});
}

void JobScheduler::submit(std::unique_ptr<Job> job, JobStageType kind) {
  submit_to(std::move(job), kind, &JobStage::jobs);
}

void JobScheduler::submit_ntt(std::unique_ptr<Job> job) {
  submit_to(std::move(job), JobStageType::Ntt, &JobStage::ntt_jobs);
}

void JobScheduler::submit_intt(std::unique_ptr<Job> job) {
  submit_to(std::move(job), JobStageType::Intt, &JobStage::intt_jobs);
}

void JobScheduler::submit_fft(std::unique_ptr<Job> job) {
  submit_to(std::move(job), JobStageType::Fft, &JobStage::fft_jobs);
}

void JobScheduler::submit_encoding(std::unique_ptr<Job> job) {
  submit_to(std::move(job), JobStageType::Encoding, &JobStage::encoding_jobs);
}

void JobScheduler::stream_barrier() { floor = static_cast<int>(stages.size()); }

void JobScheduler::barrier() {
  floor = static_cast<int>(stages.size());
  for (auto& saved : saved_floors) saved.second = floor;
}

void JobScheduler::set_stream(int stream) {
  saved_floors[current_stream] = floor;
  current_stream = stream;
  const auto saved = saved_floors.find(stream);
  floor = saved == saved_floors.end() ? 0 : saved->second;
}

void JobScheduler::check_sampler(const RandomSampler& sampler) const {
  if (sampler.get_state_count() != thread_count) {
    throw std::logic_error("sampler state count differs from the worker count");
  }
}

void JobScheduler::add_task(std::unique_ptr<Task> task, JobStageType kind) {
  const void* written = task->output();
  // Tasks come in runs with one output (a limb's butterfly stages): the
  // checks of the output against the batch were made for the first of them.
  const bool same_output = !collected_tasks.empty() && written == last_output;
  const std::vector<const void*> reads = task->inputs();
  int group = -1;
  bool conflict = false;
  bool joined = false;
  const long long work = task->work(n) * stage_weight(kind);
  if (same_output) {
    group = group_of(last_group);
  } else {
    if (const int* existing = output_groups.find(written)) group = group_of(*existing);
  }
  if (task->is_tracked() && !same_output) {
    // A new output read from what one group wrote joins that group: it runs
    // after those writes on the same worker. One join per group and stage:
    // a second would pile a fan-out on one worker, which a batch of its own
    // spreads over all. Only a group merged in this stage takes more: its
    // chains meet in several products of the same limbs.
    const bool owned = group >= 0;
    const auto writers_of_reads = [&] {
      std::vector<int> writers = groups_read(reads);
      if (owned) {
        std::erase(writers, group);
        writers.insert(writers.begin(), group);
      }
      return writers;
    };
    const auto fans_out = [&](int g) {
      const auto i = static_cast<std::size_t>(g);
      return joined_in_stage[i] == collected_stage && merged_in_stage[i] != collected_stage;
    };
    std::vector<int> writers = writers_of_reads();
    // Chains that meet in a new output (a tensor product's limb, a
    // mod-down's) run on as one group while that stays a fair share;
    // in-place outputs read what is shared, which runs here first.
    bool merged = !owned && writers.size() > 1 && merge_groups(writers, work);
    if (!merged && (writers.size() > 1 || (!owned && writers.size() == 1 && fans_out(writers[0])))) {
      // A small group read by several (a rescale's rounder) runs now, on
      // this thread, instead of joining them all or ending the batch.
      std::vector<int> others = writers;
      std::erase(others, group);
      const bool ran = run_now_if_small(others);
      if (ran) writers = writers_of_reads();
      // What is left merges (a new output's chains again only if some ran).
      if (writers.size() > 1 && (owned || ran)) merged = merge_groups(writers, work);
    }
    if (merged) {
      group = writers[0];
      merged_in_stage[static_cast<std::size_t>(group)] = collected_stage;
    } else if (!owned && writers.size() == 1) {
      group = writers[0];
      joined = true;
      if (fans_out(group)) conflict = true;
    } else if (writers.size() > 1) {
      conflict = true;
    }
  }
  // A new group takes the next id.
  if (group < 0) group = static_cast<int>(group_work.size());
  if (!same_output) {
    const int* readers = input_groups.find(written);
    if (readers != nullptr && (*readers < 0 || group_of(*readers) != group)) {
      conflict = true;
    }
  }
  for (const void* read : reads) {
    if (read == written) continue;
    const int* writer = output_groups.find(read);
    if (writer != nullptr && group_of(*writer) != group) conflict = true;
  }
  if (conflict) {
    close_level();
    group = 0;
    joined = false;
  }

  if (collected_tasks.empty() || written != last_output) output_groups.emplace(written, group);
  last_output = written;
  last_group = group;
  for (const void* read : reads) {
    if (read == written) continue;
    const auto [entry, inserted] = input_groups.emplace(read, group);
    // (A new group has no id in merged_into yet: it equals no other.)
    if (!inserted && *entry >= 0 && *entry != group && group_of(*entry) != group) *entry = -1;
  }
  if (group == static_cast<int>(group_work.size())) {
    group_work.push_back(0);
    joined_in_stage.push_back(-1);
    merged_in_stage.push_back(-1);
    merged_into.push_back(group);
  } else if (joined) {
    joined_in_stage[static_cast<std::size_t>(group)] = collected_stage;
  }
  group_work[static_cast<std::size_t>(group)] += work;
  task->set_group_id(group);
  collected_tasks.push_back(std::move(task));
}

int JobScheduler::group_of(int group) {
  while (merged_into[static_cast<std::size_t>(group)] != group) {
    int& next = merged_into[static_cast<std::size_t>(group)];
    next = merged_into[static_cast<std::size_t>(next)];
    group = next;
  }
  return group;
}

std::vector<int> JobScheduler::groups_read(const std::vector<const void*>& reads) {
  std::vector<int> groups;
  for (const void* read : reads) {
    const int* writer = output_groups.find(read);
    if (writer == nullptr) continue;
    const int g = group_of(*writer);
    if (std::find(groups.begin(), groups.end(), g) == groups.end()) groups.push_back(g);
  }
  return groups;
}

bool JobScheduler::run_now_if_small(const std::vector<int>& candidates) {
  // Closed levels have not run: the groups may read what they write.
  if (!level_tasks.empty()) return false;
  std::vector<int> groups;
  long long work = run_now_work;
  for (const int g : candidates) {
    const long long words = group_work[static_cast<std::size_t>(g)];
    if (words > kWakeWords) continue;
    groups.push_back(g);
    work += words;
  }
  // Many small groups (the limbs that every column of a key switch reads)
  // are a batch's work, which the workers share: only a few run here.
  if (groups.empty() || work > 4 * kWakeWords) return false;
  // Nothing else in the batch reads what the groups write or writes what
  // they read (either would have been a conflict), and they read nothing
  // another group writes: they can run before the batch.
  const auto in_groups = [&](const std::unique_ptr<Task>& task) {
    return std::find(groups.begin(), groups.end(), group_of(task->get_group_id())) != groups.end();
  };
  if (std::any_of(collected_tasks.begin(), collected_tasks.end(),
                  [&](const auto& task) { return in_groups(task) && !task->runs_on_any_thread(); })) {
    return false;
  }
  std::vector<std::unique_ptr<Task>> own;
  std::vector<std::unique_ptr<Task>> rest;
  for (std::unique_ptr<Task>& task : collected_tasks) (in_groups(task) ? own : rest).push_back(std::move(task));
  collected_tasks = std::move(rest);
  for (const std::unique_ptr<Task>& task : own) task->run();
  const auto ran = [&](int g) { return std::find(groups.begin(), groups.end(), group_of(g)) != groups.end(); };
  output_groups.erase_if([&](const void*, int g) { return ran(g); });
  input_groups.erase_if([&](const void*, int g) { return g >= 0 && ran(g); });
  for (const int g : groups) group_work[static_cast<std::size_t>(g)] = 0;
  if (ran(last_group)) last_output = nullptr;
  run_now_work = work;
  renumber = true;
  return true;
}

bool JobScheduler::merge_groups(const std::vector<int>& groups, long long work) {
  long long total = work;
  for (const long long w : group_work) total += w;
  long long together = work;
  for (const int g : groups) together += group_work[static_cast<std::size_t>(g)];
  if (together * thread_count > total) return false;
  const auto into = static_cast<std::size_t>(groups[0]);
  for (std::size_t i = 1; i < groups.size(); ++i) {
    const auto g = static_cast<std::size_t>(groups[i]);
    merged_into[g] = groups[0];
    group_work[into] += group_work[g];
    group_work[g] = 0;
  }
  renumber = true;
  return true;
}

std::vector<std::unique_ptr<Task>> JobScheduler::take_tasks() {
  output_groups.clear();
  input_groups.clear();
  group_work.clear();
  joined_in_stage.clear();
  merged_into.clear();
  merged_in_stage.clear();
  renumber = false;
  run_now_work = 0;
  std::vector<std::unique_ptr<Task>> batch;
  batch.swap(collected_tasks);
  return batch;
}

WorkerPool& JobScheduler::live_workers() {
  if (pool_generation != fork_generation()) {
    abandon_workers(workers);
    workers = start_workers(thread_count);
    pool_generation = fork_generation();
  }
  return workers;
}

bool JobScheduler::run_directly_if_small(std::vector<std::unique_ptr<Task>>& tasks, JobStageType kind) {
  // Tasks of earlier stages are still waiting in the batch: these may read
  // what they write, so they join it.
  if (has_pending()) return false;
  const int weight = stage_weight(kind);
  long long work = 0;
  for (const std::unique_ptr<Task>& task : tasks) work += task->work(n);
  // However they were grouped, c workers would leave at least work / c to
  // the slowest and cost c - 1 wake-ups: never less than one thread when the
  // words are at most two wake-ups' worth (workers_for, c = 2 the closest).
  if (work * weight > 2 * kWakeWords || !all_run_on_any_thread(tasks)) return false;
  // In order on one thread: what every grouping of these tasks comes to.
  for (const std::unique_ptr<Task>& task : tasks) task->run();
  return true;
}

std::vector<int> JobScheduler::heaviest_first(const std::vector<long long>& group_work) {
  std::vector<int> order(group_work.size());
  for (std::size_t g = 0; g < order.size(); ++g) order[g] = static_cast<int>(g);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    return group_work[static_cast<std::size_t>(a)] > group_work[static_cast<std::size_t>(b)];
  });
  return order;
}

std::vector<int> JobScheduler::deal(const std::vector<long long>& group_work, const std::vector<int>& order,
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

int JobScheduler::workers_for(std::span<const std::vector<long long>> level_work,
                              std::span<const std::vector<int>> level_order, bool dealt) const {
  // Task i of every interleaved sampling job advances generator state i: its
  // groups are i, i + thread_count, ..., which stay on one worker only when
  // dealt in turn to counts that divide thread_count. Dealt shares wait for
  // idle workers to wake; claimed ones go to the calling thread meanwhile.
  const long long cold_start =
      dealt && !workers_assumed_warm && !workers_ran_within(std::chrono::milliseconds(1)) ? kColdStartWords : 0;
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
    long long cost = (count - 1) * kWakeWords + cold_start;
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

void JobScheduler::flush() {
  if (has_pending()) run_batch();
  perform_deferred_releases();
}

void JobScheduler::close_level() {
  if (collected_tasks.empty()) return;
  std::vector<long long> work = dense_group_work();
  push_level(take_tasks(), std::move(work));
}

void JobScheduler::push_level(std::vector<std::unique_ptr<Task>> tasks, std::vector<long long> work) {
  level_tasks.push_back(std::move(tasks));
  level_work.push_back(std::move(work));
}

void JobScheduler::perform_deferred_releases() {
  if (!deferred_from) return;
  for (std::size_t i = *deferred_from; i < running_stage; ++i) {
    for (StageEntry<ReleaseJobInterface>& entry : stages[i].releases) entry.item->release();
  }
  deferred_from.reset();
}

void JobScheduler::run_batch() {
  close_level();
  std::vector<std::vector<std::unique_ptr<Task>>> tasks;
  std::vector<std::vector<long long>> work;
  tasks.swap(level_tasks);
  work.swap(level_work);
  run_levels(tasks, work);
}

void JobScheduler::run_levels(std::vector<std::vector<std::unique_ptr<Task>>>& tasks,
                              std::vector<std::vector<long long>>& work) {
  const bool claimable = std::all_of(tasks.begin(), tasks.end(), [](const auto& level) {
    return std::all_of(level.begin(), level.end(),
                       [](const auto& task) { return task->runs_on_any_thread() && !task->needs_its_worker(); });
  });
  if (tasks.size() == 1 || !claimable) {
    for (std::size_t l = 0; l < tasks.size(); ++l) run_groups(tasks[l], work[l]);
    return;
  }
  std::vector<std::vector<int>> orders;
  for (const std::vector<long long>& level : work) orders.push_back(heaviest_first(level));
  const int count = workers_for(work, orders, false);
  if (count == 1) {
    for (std::vector<std::unique_ptr<Task>>& level : tasks) run_on_calling_thread(level);
    return;
  }
  // One numbering over the levels, claimed level after level.
  std::vector<std::unique_ptr<Task>> batch;
  std::vector<int> order;
  std::vector<std::size_t> level_ends;
  long long words = 0;
  for (std::size_t l = 0; l < tasks.size(); ++l) {
    const int first = static_cast<int>(order.size());
    for (std::unique_ptr<Task>& task : tasks[l]) {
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

void JobScheduler::run_on_calling_thread(std::vector<std::unique_ptr<Task>>& batch) {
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

std::vector<long long> JobScheduler::dense_group_work() {
  // take_tasks, which always follows, clears what is left.
  std::vector<long long> work = std::move(group_work);
  if (renumber) {
    // Groups merged or run already leave gaps: the rest are renumbered
    // densely, in the order of their first ids.
    std::vector<bool> used(work.size(), false);
    for (const std::unique_ptr<Task>& task : collected_tasks) {
      used[static_cast<std::size_t>(group_of(task->get_group_id()))] = true;
    }
    std::vector<int> dense(work.size(), -1);
    std::vector<long long> merged_work;
    for (std::size_t g = 0; g < work.size(); ++g) {
      if (!used[g]) continue;
      dense[g] = static_cast<int>(merged_work.size());
      merged_work.push_back(work[g]);
    }
    for (const std::unique_ptr<Task>& task : collected_tasks) {
      task->set_group_id(dense[static_cast<std::size_t>(group_of(task->get_group_id()))]);
    }
    work = std::move(merged_work);
  }
  return work;
}

void JobScheduler::run_groups(std::vector<std::unique_ptr<Task>>& batch, const std::vector<long long>& work) {
  if (!all_run_on_any_thread(batch)) {
    dispatch_tasks(live_workers(), batch);
    wait_for_workers(workers);
    last_dispatch_end = std::chrono::steady_clock::now();
    return;
  }
  // Draws that advance a shared generator state are dealt in turn
  // (workers_for), the rest claimed heaviest first.
  const bool dealt = std::any_of(batch.begin(), batch.end(), [](const auto& task) { return task->needs_its_worker(); });
  const std::vector<int> order = dealt ? std::vector<int>{} : heaviest_first(work);
  const int count = workers_for({&work, 1}, {&order, 1}, dealt);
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
    for (const long long w : work) words += w;
    run_claimed(batch, order, {order.size()}, count, words);
  }
  last_dispatch_end = std::chrono::steady_clock::now();
}

void JobScheduler::run_dealt(std::vector<std::unique_ptr<Task>>& batch) {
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

void JobScheduler::run_claimed(std::vector<std::unique_ptr<Task>>& batch, const std::vector<int>& order,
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
  auto queue = std::make_shared<GroupQueue>(std::move(batch), std::move(ends), std::move(level_ends), spin_waits);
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
  if (given < count - 1 && !late.empty() && words >= static_cast<long long>(count) * kColdStartWords) {
    const auto deadline = std::chrono::steady_clock::now() + kLateTurnWait;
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

void JobScheduler::run_split_stage(std::vector<StageEntry<Job>>& jobs, JobStageType kind) {
  // The CRT values of a decoding are costly and independent; alone in the
  // stage, nothing else can touch what their ranges write.
  const auto* crt = jobs.size() == 1 ? dynamic_cast<const RNSToDoubleJob*>(jobs[0].item.get()) : nullptr;
  std::vector<std::unique_ptr<Task>> tasks;
  if (crt != nullptr) {
    tasks = crt->split_apart(thread_count);
  } else {
    for (StageEntry<Job>& entry : jobs) {
      std::vector<std::unique_ptr<Task>> split = entry.item->split(n);
      if (tasks.empty()) {
        tasks = std::move(split);
      } else {
        for (std::unique_ptr<Task>& task : split) tasks.push_back(std::move(task));
      }
    }
  }
  run_tasks(tasks, kind);
}

void JobScheduler::run_tasks(std::vector<std::unique_ptr<Task>>& tasks, JobStageType kind) {
  const bool limb_wise = kind == JobStageType::Arithmetic || kind == JobStageType::Ntt || kind == JobStageType::Intt;
  const bool tracked = limb_wise && std::all_of(tasks.begin(), tasks.end(), [](const auto& task) {
                         return task->is_tracked();
                       });
  if (!tracked) {
    if (has_pending() && std::all_of(tasks.begin(), tasks.end(), [](const auto& task) {
          return task->names_its_memory() && task->runs_on_any_thread();
        })) {
      run_beside_collected(tasks, kind);
      return;
    }
    flush();
  }
  if (run_directly_if_small(tasks, kind)) return;
  ++collected_stage;
  for (std::unique_ptr<Task>& task : tasks) add_task(std::move(task), kind);
  // A tracked batch waits for the stages after it, whose tasks may join it.
  if (!tracked) run_batch();
}

void JobScheduler::run_beside_collected(std::vector<std::unique_ptr<Task>>& tasks, JobStageType kind) {
  std::vector<const void*> reads;
  std::vector<const void*> writes;
  for (const std::unique_ptr<Task>& task : tasks) {
    for (const void* read : task->inputs()) reads.push_back(read);
    for (const void* write : task->outputs()) writes.push_back(write);
  }
  std::sort(reads.begin(), reads.end());
  std::sort(writes.begin(), writes.end());
  const auto among = [](const std::vector<const void*>& sorted, const void* p) {
    return std::binary_search(sorted.begin(), sorted.end(), p);
  };
  const std::vector<long long> work = dense_group_work();
  std::vector<std::unique_ptr<Task>> collected = take_tasks();
  std::vector<bool> first(work.size(), false);
  for (const std::unique_ptr<Task>& task : collected) {
    bool touches = among(reads, task->output()) || among(writes, task->output());
    for (const void* read : task->inputs()) touches = touches || among(writes, read);
    if (touches) first[static_cast<std::size_t>(task->get_group_id())] = true;
  }
  // Each part renumbered densely, in the order of the groups' ids.
  std::vector<int> id_in_part(work.size());
  std::vector<long long> first_work;
  std::vector<long long> rest_work;
  for (std::size_t g = 0; g < work.size(); ++g) {
    std::vector<long long>& part = first[g] ? first_work : rest_work;
    id_in_part[g] = static_cast<int>(part.size());
    part.push_back(work[g]);
  }
  std::vector<std::unique_ptr<Task>> first_batch;
  std::vector<std::unique_ptr<Task>> rest;
  for (std::unique_ptr<Task>& task : collected) {
    const auto g = static_cast<std::size_t>(task->get_group_id());
    task->set_group_id(id_in_part[g]);
    (first[g] ? first_batch : rest).push_back(std::move(task));
  }
  if (!first_batch.empty()) push_level(std::move(first_batch), std::move(first_work));
  std::map<const void*, int> stage_groups;
  for (std::unique_ptr<Task>& task : tasks) {
    const auto [entry, added] = stage_groups.emplace(task->output(), static_cast<int>(rest_work.size()));
    if (added) rest_work.push_back(0);
    rest_work[static_cast<std::size_t>(entry->second)] += task->work(n) * stage_weight(kind);
    task->set_group_id(entry->second);
    rest.push_back(std::move(task));
  }
  // The stage's level: what comes next runs after it.
  push_level(std::move(rest), std::move(rest_work));
}

void JobScheduler::run_transform_stage(JobStageType kind, std::vector<StageEntry<Job>>& jobs) {
  const bool fft = kind == JobStageType::Fft;
  const int chunk = fft ? m : n;
  const std::vector<StageRange> plan = fft                         ? fft_stage_plan(m, log_m)
                                       : kind == JobStageType::Ntt ? ntt_stage_plan(n, log_n)
                                                                   : intt_stage_plan(n, log_n);
  for (const auto& [from, to] : plan) {
    std::vector<std::unique_ptr<Task>> tasks;
    for (StageEntry<Job>& entry : jobs) {
      for (std::unique_ptr<Task>& task : make_transform_tasks(kind, *entry.item, chunk, from, to)) {
        tasks.push_back(std::move(task));
      }
    }
    run_tasks(tasks, kind);
  }
}

void JobScheduler::run_stage(JobStage& stage) {
  switch (stage.kind) {
    case JobStageType::Arithmetic:
    case JobStageType::Sampling:
      run_split_stage(stage.jobs, stage.kind);
      break;
    case JobStageType::Encoding:
      run_split_stage(stage.encoding_jobs, stage.kind);
      break;
    case JobStageType::Release:
      // Work of earlier stages may still wait in a chained batch: the objects
      // go once it has run, and the chain goes on meanwhile (nothing queued
      // after a release touches its object).
      if (has_pending()) {
        if (!deferred_from) deferred_from = static_cast<std::size_t>(stage.index);
        break;
      }
      // Every earlier stage has finished and no worker runs.
      perform_deferred_releases();
      for (StageEntry<ReleaseJobInterface>& entry : stage.releases) entry.item->release();
      break;
    case JobStageType::Ntt:
      run_transform_stage(stage.kind, stage.ntt_jobs);
      break;
    case JobStageType::Intt:
      run_transform_stage(stage.kind, stage.intt_jobs);
      break;
    case JobStageType::Fft:
      run_transform_stage(stage.kind, stage.fft_jobs);
      break;
  }
}

void JobScheduler::execute() {
  std::size_t next = 0;
  try {
    for (; next < stages.size(); ++next) {
      running_stage = next;
      run_stage(stages[next]);
    }
    running_stage = stages.size();
    flush();
  } catch (...) {
    // Every worker has been waited for. Jobs that ran must not run again and
    // the rest must not run later against freed objects, so nothing is kept;
    // releases held back for a batch are performed with the rest.
    take_tasks();
    level_tasks.clear();
    level_work.clear();
    finish(deferred_from ? std::min(*deferred_from, next) : next);
    throw;
  }
  finish(stages.size());
}

void JobScheduler::discard() noexcept { finish(0); }

void JobScheduler::finish(std::size_t first) noexcept {
  for (std::size_t i = first; i < stages.size(); ++i) {
    for (StageEntry<ReleaseJobInterface>& entry : stages[i].releases) entry.item->release();
  }
  deferred_from.reset();
  running_stage = 0;
  last_writer.clear();
  stages.clear();
  saved_floors.clear();
  last_stage.clear();
  current_stream = 0;
  floor = 0;
}

}  // namespace korvan::fhe
