#pragma once

#include <memory>
#include <vector>

#include "fhe/parallel/dispatch_policy.h"
#include "fhe/parallel/job_stage.h"
#include "fhe/parallel/pointer_map.h"
#include "fhe/parallel/task.h"

namespace korvan::fhe {

// One level of a planned batch: tasks with dense group ids (tasks of one group
// run in list order on one thread) and the weighed words of each group. The
// groups of a level may run at once; a level starts once the level before it
// has finished.
struct PlannedLevel {
  std::vector<std::unique_ptr<Task>> tasks;
  std::vector<long long> group_work;
};

// What one dispatch runs: its levels in order, or (in_order) the tasks of its
// single level one after another on the calling thread.
struct PlannedBatch {
  std::vector<PlannedLevel> levels;
  bool in_order = false;
};

// Turns the tasks of the stages, in stage order, into batches: tasks grouped
// by output, so that tasks writing the same memory run on one thread in
// submission order. Tracked limb-wise tasks (which name all they touch) of
// consecutive stages share one batch as far as every task follows its inputs'
// writers: a new output read from what one group wrote joins that group,
// chains that meet merge while that stays a fair share, a small group read by
// several runs ahead on the calling thread, and where a task would still race
// with a group of the batch (reading what it writes, or writing what it
// reads), the batch so far closes a level. Other stages run as a batch of
// their own, or beside the collected groups they do not touch when their
// tasks name their memory. No clock, no threads; it runs nothing: ready
// batches wait in take_ready(), in the order they must run.
class BatchPlanner {
 public:
  // `policy` must outlive the planner.
  BatchPlanner(int thread_count, int n, const DispatchPolicy& policy);

  // Plans the tasks of one stage (or of one range of a transform stage).
  void add_stage(std::vector<std::unique_ptr<Task>>& tasks, JobStageType kind);
  // Ends the batch being collected: it becomes ready.
  void finish();
  // The batches ready to run, in order; the planner keeps none of them.
  std::vector<PlannedBatch> take_ready();
  // Whether collected tasks still wait for a batch to end.
  bool has_pending() const { return !collected_tasks.empty() || !level_tasks.empty(); }
  // Drops everything, planned or ready, unrun.
  void clear() noexcept;

 private:
  // The group a task goes to; conflict: it would race with the batch however
  // grouped, so the batch so far closes a level first.
  struct GroupChoice {
    int group = -1;
    bool joined = false;
    bool conflict = false;
  };

  void add_task(std::unique_ptr<Task> task, JobStageType kind);
  // For a tracked task with a new output: follows the groups that write what
  // it reads (joining one, merging several, or running small ones ahead).
  void follow_writers(GroupChoice& choice, const std::vector<const void*>& reads, long long work);
  // Whether a task of `group` would race with another group of the batch: it
  // writes what another reads, or reads what another writes.
  bool races_with_batch(const void* written, const std::vector<const void*>& reads, int group, bool same_output);
  // Adds the task to its group.
  void record(std::unique_ptr<Task> task, const std::vector<const void*>& reads, const GroupChoice& choice,
              long long work);
  // The group a group id was merged into (itself if it was not).
  int group_of(int group);
  // The groups that write what the task reads, each once.
  std::vector<int> groups_read(const std::vector<const void*>& reads);
  // Moves the tasks of those groups whose words are at most a wake-up's to a
  // batch that runs ahead on the calling thread, in batch order, when the
  // batch's words run so stay within four wake-ups'; false (nothing moved)
  // otherwise.
  bool run_ahead_if_small(const std::vector<int>& candidates);
  // Merges the groups into the first; false (nothing merged) when the merged
  // group plus `work` would exceed an even share of the batch.
  bool merge_groups(const std::vector<int>& groups, long long work);
  // A stage, with nothing collected, small enough for the calling thread
  // (DispatchPolicy::runs_stage_on_calling_thread) becomes an in-order batch;
  // false (nothing taken) otherwise.
  bool plan_on_calling_thread_if_small(std::vector<std::unique_ptr<Task>>& tasks, JobStageType kind);
  // An untracked stage whose tasks name their memory, with tasks pending:
  // the collected groups that write what the stage reads, or read or write
  // what it writes, close a level; the others join the stage's tasks (a group
  // per output) in the level after it, filling the threads that finish their
  // tasks first. What is collected next comes after both.
  void plan_beside_collected(std::vector<std::unique_ptr<Task>>& tasks, JobStageType kind);
  // Such a stage whose tasks run after the last access of their memory
  // (Task::runs_after_last_access): each joins the collected group that alone
  // touches what it writes, or a group of its own when none does; the tasks
  // whose memory several groups touch are planned beside the collected.
  void plan_after_last_access(std::vector<std::unique_ptr<Task>>& tasks, JobStageType kind);
  // The groups collected so far become a level of the batch: whatever is
  // collected next runs after every one of them.
  void close_level();
  void push_level(std::vector<std::unique_ptr<Task>> tasks, std::vector<long long> work);
  // The collected levels become a ready batch.
  void end_batch();
  // Renumbers the collected groups densely if groups were merged or moved,
  // and gives the words of each.
  std::vector<long long> dense_group_work();
  std::vector<std::unique_ptr<Task>> take_tasks();

  int thread_count;
  int n;
  const DispatchPolicy& policy;
  std::vector<PlannedBatch> ready;
  // Closed levels of the batch, in order.
  std::vector<PlannedLevel> level_tasks;
  PointerMap output_groups;
  // Pointers read by the batch: the reading group, or -1 for several.
  PointerMap input_groups;
  std::vector<std::unique_ptr<Task>> collected_tasks;
  // Weighed words of each group of the batch, by group id.
  std::vector<long long> group_work;
  // Per group, the stage (counted by add_stage) in which an output last
  // joined it.
  std::vector<int> joined_in_stage;
  // Per group, the stage in which other groups last merged into it.
  std::vector<int> merged_in_stage;
  // Per group id, the group it was merged into (itself while it was not).
  std::vector<int> merged_into;
  // Whether groups were merged or moved ahead: their ids need renumbering.
  bool renumber = false;
  // Words of the batch's groups moved ahead to the calling thread.
  long long ahead_work = 0;
  int collected_stage = 0;
  // The output and group of the task added last.
  const void* last_output = nullptr;
  int last_group = 0;
};

}  // namespace korvan::fhe
