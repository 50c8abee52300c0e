#include "fhe/parallel/batch_planner.h"

#include <algorithm>
#include <map>
#include <utility>

namespace korvan::fhe {

namespace {

// A batch of one level whose tasks run in list order on the calling thread.
PlannedBatch in_order_batch(std::vector<std::unique_ptr<Task>> tasks) {
  PlannedBatch batch{.levels = std::vector<PlannedLevel>(1), .in_order = true};
  batch.levels[0].tasks = std::move(tasks);
  return batch;
}

}  // namespace

BatchPlanner::BatchPlanner(int thread_count, int n, const DispatchPolicy& policy)
    : thread_count(thread_count), n(n), policy(policy) {}

void BatchPlanner::add_stage(std::vector<std::unique_ptr<Task>>& tasks, JobStageType kind) {
  const bool limb_wise = kind == JobStageType::Arithmetic || kind == JobStageType::Ntt || kind == JobStageType::Intt;
  const bool tracked =
      limb_wise && std::all_of(tasks.begin(), tasks.end(), [](const auto& task) { return task->is_tracked(); });
  if (!tracked) {
    if (has_pending() && std::all_of(tasks.begin(), tasks.end(), [](const auto& task) {
          return task->names_its_memory() && task->runs_on_any_thread();
        })) {
      if (std::all_of(tasks.begin(), tasks.end(), [](const auto& task) { return task->runs_after_last_access(); })) {
        plan_after_last_access(tasks, kind);
      } else {
        plan_beside_collected(tasks, kind);
      }
      return;
    }
    finish();
  }
  if (plan_on_calling_thread_if_small(tasks, kind)) return;
  ++collected_stage;
  for (std::unique_ptr<Task>& task : tasks) add_task(std::move(task), kind);
  // A tracked batch waits for the stages after it, whose tasks may join it.
  if (!tracked) end_batch();
}

void BatchPlanner::finish() {
  if (has_pending()) end_batch();
}

std::vector<PlannedBatch> BatchPlanner::take_ready() {
  std::vector<PlannedBatch> batches;
  batches.swap(ready);
  return batches;
}

void BatchPlanner::clear() noexcept {
  take_tasks();
  level_tasks.clear();
  ready.clear();
}

void BatchPlanner::add_task(std::unique_ptr<Task> task, JobStageType kind) {
  const void* written = task->output();
  // Tasks come in runs with one output (a limb's butterfly stages): the
  // checks of the output against the batch were made for the first of them.
  const bool same_output = !collected_tasks.empty() && written == last_output;
  const std::vector<const void*> reads = task->inputs();
  const long long work = task->work(n) * policy.stage_weight(kind);
  GroupChoice choice;
  if (same_output) {
    choice.group = group_of(last_group);
  } else {
    if (const int* existing = output_groups.find(written)) choice.group = group_of(*existing);
    if (task->is_tracked()) follow_writers(choice, reads, work);
  }
  // A new group takes the next id.
  if (choice.group < 0) choice.group = static_cast<int>(group_work.size());
  if (choice.conflict || races_with_batch(written, reads, choice.group, same_output)) {
    close_level();
    choice = {.group = 0};
  }
  record(std::move(task), reads, choice, work);
}

void BatchPlanner::follow_writers(GroupChoice& choice, const std::vector<const void*>& reads, long long work) {
  // A new output read from what one group wrote joins that group: it runs
  // after those writes on the same worker. One join per group and stage: a
  // second would pile a fan-out on one worker, which a batch of its own
  // spreads over all. Only a group merged in this stage takes more: its
  // chains meet in several products of the same limbs.
  const bool owned = choice.group >= 0;
  const auto writers_of_reads = [&] {
    std::vector<int> writers = groups_read(reads);
    if (owned) {
      std::erase(writers, choice.group);
      writers.insert(writers.begin(), choice.group);
    }
    return writers;
  };
  const auto fans_out = [&](int g) {
    const auto i = static_cast<std::size_t>(g);
    return joined_in_stage[i] == collected_stage && merged_in_stage[i] != collected_stage;
  };
  std::vector<int> writers = writers_of_reads();
  // Chains that meet in a new output (a tensor product's limb, a mod-down's)
  // run on as one group while that stays a fair share; in-place outputs read
  // what is shared, which runs ahead first.
  bool merged = !owned && writers.size() > 1 && merge_groups(writers, work);
  if (!merged && (writers.size() > 1 || (!owned && writers.size() == 1 && fans_out(writers[0])))) {
    // A small group read by several (a rescale's rounder) runs ahead, on the
    // calling thread, instead of joining them all or ending the batch.
    std::vector<int> others = writers;
    std::erase(others, choice.group);
    const bool ran = run_ahead_if_small(others);
    if (ran) writers = writers_of_reads();
    // What is left merges (a new output's chains again only if some ran).
    if (writers.size() > 1 && (owned || ran)) merged = merge_groups(writers, work);
  }
  if (merged) {
    choice.group = writers[0];
    merged_in_stage[static_cast<std::size_t>(choice.group)] = collected_stage;
  } else if (!owned && writers.size() == 1) {
    choice.group = writers[0];
    choice.joined = true;
    if (fans_out(choice.group)) choice.conflict = true;
  } else if (writers.size() > 1) {
    choice.conflict = true;
  }
}

bool BatchPlanner::races_with_batch(const void* written, const std::vector<const void*>& reads, int group,
                                    bool same_output) {
  if (!same_output) {
    const int* readers = input_groups.find(written);
    if (readers != nullptr && (*readers < 0 || group_of(*readers) != group)) return true;
  }
  for (const void* read : reads) {
    if (read == written) continue;
    const int* writer = output_groups.find(read);
    if (writer != nullptr && group_of(*writer) != group) return true;
  }
  return false;
}

void BatchPlanner::record(std::unique_ptr<Task> task, const std::vector<const void*>& reads, const GroupChoice& choice,
                          long long work) {
  const void* written = task->output();
  const int group = choice.group;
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
  } else if (choice.joined) {
    joined_in_stage[static_cast<std::size_t>(group)] = collected_stage;
  }
  group_work[static_cast<std::size_t>(group)] += work;
  task->set_group_id(group);
  collected_tasks.push_back(std::move(task));
}

int BatchPlanner::group_of(int group) {
  while (merged_into[static_cast<std::size_t>(group)] != group) {
    int& next = merged_into[static_cast<std::size_t>(group)];
    next = merged_into[static_cast<std::size_t>(next)];
    group = next;
  }
  return group;
}

std::vector<int> BatchPlanner::groups_read(const std::vector<const void*>& reads) {
  std::vector<int> groups;
  for (const void* read : reads) {
    const int* writer = output_groups.find(read);
    if (writer == nullptr) continue;
    const int g = group_of(*writer);
    if (std::find(groups.begin(), groups.end(), g) == groups.end()) groups.push_back(g);
  }
  return groups;
}

bool BatchPlanner::run_ahead_if_small(const std::vector<int>& candidates) {
  // Closed levels run first: the groups may read what they write.
  if (!level_tasks.empty()) return false;
  std::vector<int> groups;
  long long work = ahead_work;
  for (const int g : candidates) {
    const long long words = group_work[static_cast<std::size_t>(g)];
    if (!policy.group_runs_ahead(words)) continue;
    groups.push_back(g);
    work += words;
  }
  // Many small groups (the limbs that every column of a key switch reads)
  // are a batch's work, which the workers share: only a few run ahead.
  if (groups.empty() || !policy.ahead_words_allowed(work)) return false;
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
  std::vector<std::unique_ptr<Task>> ahead;
  std::vector<std::unique_ptr<Task>> rest;
  for (std::unique_ptr<Task>& task : collected_tasks) (in_groups(task) ? ahead : rest).push_back(std::move(task));
  collected_tasks = std::move(rest);
  ready.push_back(in_order_batch(std::move(ahead)));
  const auto moved = [&](int g) { return std::find(groups.begin(), groups.end(), group_of(g)) != groups.end(); };
  output_groups.erase_if([&](const void*, int g) { return moved(g); });
  input_groups.erase_if([&](const void*, int g) { return g >= 0 && moved(g); });
  for (const int g : groups) group_work[static_cast<std::size_t>(g)] = 0;
  if (moved(last_group)) last_output = nullptr;
  ahead_work = work;
  renumber = true;
  return true;
}

bool BatchPlanner::merge_groups(const std::vector<int>& groups, long long work) {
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

bool BatchPlanner::plan_on_calling_thread_if_small(std::vector<std::unique_ptr<Task>>& tasks, JobStageType kind) {
  // Tasks of earlier stages are still waiting in the batch: these may read
  // what they write, so they join it.
  if (has_pending()) return false;
  long long work = 0;
  for (const std::unique_ptr<Task>& task : tasks) work += task->work(n);
  if (!policy.runs_stage_on_calling_thread(work * policy.stage_weight(kind)) || !all_run_on_any_thread(tasks)) {
    return false;
  }
  // In order on one thread: what every grouping of these tasks comes to.
  ready.push_back(in_order_batch(std::move(tasks)));
  tasks.clear();
  return true;
}

void BatchPlanner::plan_beside_collected(std::vector<std::unique_ptr<Task>>& tasks, JobStageType kind) {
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
    rest_work[static_cast<std::size_t>(entry->second)] += task->work(n) * policy.stage_weight(kind);
    task->set_group_id(entry->second);
    rest.push_back(std::move(task));
  }
  tasks.clear();
  // The stage's level: what comes next runs after it.
  push_level(std::move(rest), std::move(rest_work));
}

void BatchPlanner::plan_after_last_access(std::vector<std::unique_ptr<Task>>& tasks, JobStageType kind) {
  std::vector<std::unique_ptr<Task>> beside;
  for (std::unique_ptr<Task>& task : tasks) {
    // The one group that writes or reads each of its limbs in the collected
    // batch; -1 for none, -2 for several.
    int group = -1;
    const auto touched_by = [&](int g) { group = group == -1 || group == g ? g : -2; };
    for (const void* limb : task->outputs()) {
      if (const int* writer = output_groups.find(limb)) touched_by(group_of(*writer));
      if (const int* readers = input_groups.find(limb)) touched_by(*readers < 0 ? -2 : group_of(*readers));
    }
    if (group == -2 || !task->inputs().empty()) {
      beside.push_back(std::move(task));
      continue;
    }
    GroupChoice choice;
    choice.group = group >= 0 ? group : static_cast<int>(group_work.size());
    const long long work = task->work(n) * policy.stage_weight(kind);
    record(std::move(task), {}, choice, work);
  }
  tasks.clear();
  if (!beside.empty()) plan_beside_collected(beside, kind);
}

void BatchPlanner::close_level() {
  if (collected_tasks.empty()) return;
  std::vector<long long> work = dense_group_work();
  push_level(take_tasks(), std::move(work));
}

void BatchPlanner::push_level(std::vector<std::unique_ptr<Task>> tasks, std::vector<long long> work) {
  level_tasks.push_back({std::move(tasks), std::move(work)});
}

void BatchPlanner::end_batch() {
  close_level();
  PlannedBatch batch;
  batch.levels.swap(level_tasks);
  ready.push_back(std::move(batch));
}

std::vector<long long> BatchPlanner::dense_group_work() {
  // take_tasks, which always follows, clears what is left.
  std::vector<long long> work = std::move(group_work);
  if (renumber) {
    // Groups merged or moved ahead leave gaps: the rest are renumbered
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

std::vector<std::unique_ptr<Task>> BatchPlanner::take_tasks() {
  output_groups.clear();
  input_groups.clear();
  group_work.clear();
  joined_in_stage.clear();
  merged_into.clear();
  merged_in_stage.clear();
  renumber = false;
  ahead_work = 0;
  std::vector<std::unique_ptr<Task>> batch;
  batch.swap(collected_tasks);
  return batch;
}

}  // namespace korvan::fhe
