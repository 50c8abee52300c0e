#pragma once

#include <memory>
#include <vector>

#include "fhe/parallel/job.h"
#include "fhe/parallel/job_stage.h"
#include "fhe/parallel/task.h"

namespace korvan::fhe {

// Sees what the scheduler is given and where it places it, so that a test can
// record the work of an engine operation and replay it into the planners on
// their own. Calls come on the calling thread, before the work runs.
class ScheduleObserver {
 public:
  virtual ~ScheduleObserver() = default;
  // A job (or a release, of kind Release) reading `inputs` and writing
  // `output` went to stage `stage`.
  virtual void placed(const std::vector<const void*>& inputs, const void* output, JobStageType kind, int stage) = 0;
  // A stream barrier (all_streams false) or a barrier took effect.
  virtual void floor_raised(bool all_streams) = 0;
  virtual void stream_set(int stream) = 0;
  // Every stage was run or dropped: stage indices start at 0 again.
  virtual void cleared() = 0;
  // The tasks of one stage, or of one range of a transform stage, about to
  // be planned; task_jobs[i] is the job tasks[i] was cut from.
  virtual void stage_tasks(JobStageType kind, const std::vector<std::unique_ptr<Task>>& tasks,
                           const std::vector<const Job*>& task_jobs) = 0;
};

}  // namespace korvan::fhe
