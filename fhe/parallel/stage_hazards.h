#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fhe/parallel/job.h"
#include "fhe/parallel/task.h"

namespace korvan::fhe {

// Tasks of one stage with different outputs may run at once. A stage is
// sound when no two of them write one word, and none reads a word another
// writes: read after write is ordered by placement, write after read and
// write after write by the callers' barriers, so a missing barrier shows
// here. Memory is known by limb: tasks that name their memory (tracked, or
// names_its_memory) touch the whole limbs their pointers start, and every
// limb is known by its first word, so two such tasks touch one limb exactly
// when they list one pointer; other tasks are known by their output and
// input pointers. Tasks of one job are not compared: a split writes
// disjoint memory by construction (a draw's parts may share a limb).
struct StageHazard {
  // The job of the task that writes, and of the one that reads or writes too.
  const Job* writer;
  const Job* other;
  bool both_write;
};

// The first hazard among the tasks, task_jobs[i] the job of tasks[i].
std::optional<StageHazard> find_stage_hazard(const std::vector<std::unique_ptr<Task>>& tasks,
                                             const std::vector<const Job*>& task_jobs);

// "<operation>: stage <index> runs <JobA> and <JobB> at once, and <JobA>
// writes a limb that <JobB> reads (a barrier missing?)".
std::string describe_stage_hazard(const StageHazard& hazard, const std::string& operation, int stage);

}  // namespace korvan::fhe
