#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "fhe/parallel/job.h"
#include "fhe/parallel/release_job.h"

namespace korvan::fhe {

// The kind of a scheduler stage and of the jobs it holds; a job only ever
// joins a stage of its own kind.
enum class JobStageType : std::uint8_t {
  Arithmetic = 0,
  Release = 1,
  Sampling = 2,
  Ntt = 3,
  Intt = 4,
  Fft = 5,
  Encoding = 6,
};

// An owned item and the stream that was current when it was added.
template <class Item>
struct StageEntry {
  std::unique_ptr<Item> item;
  int stream;
};

// One dependency stage. Only the list that belongs to its kind is filled;
// destroying the stage deletes its jobs and release entries, never the
// objects the release entries refer to.
struct JobStage {
  JobStage(int index, JobStageType kind) : index(index), kind(kind) {}

  int index;
  JobStageType kind;
  std::vector<StageEntry<Job>> jobs;  // Arithmetic and Sampling
  std::vector<StageEntry<ReleaseJobInterface>> releases;
  std::vector<StageEntry<Job>> ntt_jobs;
  std::vector<StageEntry<Job>> intt_jobs;
  std::vector<StageEntry<Job>> fft_jobs;
  std::vector<StageEntry<Job>> encoding_jobs;
};

}  // namespace korvan::fhe
