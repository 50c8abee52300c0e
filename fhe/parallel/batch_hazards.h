#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fhe/parallel/job.h"
#include "fhe/parallel/task.h"

namespace korvan::fhe {

// The groups of one level of a planned batch may run at once (the tasks of a
// group run in order on one thread). A level is sound when no two groups
// write one limb, and none reads a limb another writes. Read after write is
// ordered by placement and by the planner; write after read and write after
// write between tasks it cannot see as such (a task that writes more than its
// output, say) only by the callers' barriers, so a missing barrier shows here.
// Memory is known by limb: tasks that name their memory (tracked, or
// names_its_memory) touch the whole limbs their pointers start, and a limb is
// known by its first word; other tasks by their output and input pointers.
// Two tasks of one job may both list a limb they write parts of (a draw's
// parts): a split writes disjoint memory.
struct BatchHazard {
  // The job of the task that writes, and of the one that reads or writes too.
  const Job* writer;
  const Job* other;
  bool both_write;
};

// The first hazard among the tasks of one level, task_jobs[i] the job of
// tasks[i] (or null).
std::optional<BatchHazard> find_batch_hazard(const std::vector<std::unique_ptr<Task>>& tasks,
                                             const std::vector<const Job*>& task_jobs);

// "<operation>: a batch runs <JobA> and <JobB> at once, and <JobA> writes a
// limb that <JobB> reads (a barrier missing?)".
std::string describe_batch_hazard(const BatchHazard& hazard, const std::string& operation);

}  // namespace korvan::fhe
