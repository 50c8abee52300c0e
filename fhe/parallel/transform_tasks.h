#pragma once

#include <memory>
#include <vector>

#include "fhe/parallel/job.h"
#include "fhe/parallel/job_stage.h"

namespace korvan::fhe {

// The tasks of one transform job of an Ntt, Intt or Fft stage for the range
// of butterfly stages (from, to), in the order they must run. These jobs are
// cut by their stage plans instead of Job::split; the transform jobs supply
// the builders (make_ntt_tasks, make_intt_tasks, make_fft_tasks) behind this.
std::vector<std::unique_ptr<Task>> make_transform_tasks(JobStageType kind, const Job& job, int chunk, int from,
                                                        int to);

}  // namespace korvan::fhe
