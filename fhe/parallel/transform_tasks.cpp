#include "fhe/parallel/transform_tasks.h"

#include "fhe/parallel/jobs/transform_jobs.h"

namespace korvan::fhe {

std::vector<std::unique_ptr<Task>> make_transform_tasks(JobStageType kind, const Job& job, int chunk, int from,
                                                        int to) {
  // A job of the wrong class in a transform stage throws std::bad_cast here
  // instead of being read as a transform.
  switch (kind) {
    case JobStageType::Ntt:
      return make_ntt_tasks(dynamic_cast<const NTTJob&>(job), chunk, from, to);
    case JobStageType::Intt:
      return make_intt_tasks(dynamic_cast<const INTTJob&>(job), chunk, from, to);
    case JobStageType::Fft:
      return make_fft_tasks(dynamic_cast<const FFTJob&>(job), chunk, from, to);
    default:
      return job.split(chunk);
  }
}

}  // namespace korvan::fhe
