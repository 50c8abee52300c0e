/*
 * Assigns each submitted job or release to a stage index without running anything. place takes the
 * current stream's floor, pushes it past the last writer of every input, then uses the first stage
 * of the wanted kind from there on or appends a new one. last_writer maps output pointers to
 * stages, last_stage keeps each stream's highest stage, and saved_floors holds the floors of
 * streams that are not current.
 */
#include "fhe/parallel/stage_planner.h"

#include <algorithm>
#include <utility>

namespace korvan::fhe {

namespace {

// Kinds other than Ntt, Intt, Fft and Encoding use the generic jobs list.
std::vector<StageEntry<Job>> JobStage::*list_of(JobStageType kind) {
  switch (kind) {
    case JobStageType::Ntt:
      return &JobStage::ntt_jobs;
    case JobStageType::Intt:
      return &JobStage::intt_jobs;
    case JobStageType::Fft:
      return &JobStage::fft_jobs;
    case JobStageType::Encoding:
      return &JobStage::encoding_jobs;
    default:
      return &JobStage::jobs;
  }
}

}  // namespace

JobStage& StagePlanner::place(const std::vector<const void*>& inputs, const void* output, JobStageType kind) {
  int need = floor;
  for (const void* read : inputs) {
    const auto writer = last_writer.find(read);
    if (writer == last_writer.end()) continue;
    // Reading its own output: run after the writer on the same worker.
    need = std::max(need, read == output ? writer->second : writer->second + 1);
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
  if (observer != nullptr) observer->placed(inputs, output, kind, taken);
  return stages[static_cast<std::size_t>(taken)];
}

void StagePlanner::add(std::unique_ptr<Job> job, JobStageType kind) {
  const void* output = job->output();
  JobStage& stage = place(job->inputs(), output, kind);
  // Recorded after placement, so later jobs that read this output go at or past this stage.
  last_writer[output] = stage.index;
  (stage.*list_of(kind)).push_back({std::move(job), current_stream});
}

void StagePlanner::add_release(const void* identity, std::unique_ptr<ReleaseJobInterface> release) {
  const auto last = last_stage.find(current_stream);
  // The raised floor stays in force for this stream's later jobs too, not only for this release.
  if (last != last_stage.end() && stages[static_cast<std::size_t>(last->second)].kind != JobStageType::Release) {
    floor = static_cast<int>(stages.size());
  }
  JobStage& stage = place({identity}, identity, JobStageType::Release);
  last_writer[identity] = stage.index;
  stage.releases.push_back({std::move(release), current_stream});
}

void StagePlanner::stream_barrier() {
  // While a left-out count is pending, each call decrements it, and the call that brings it to
  // zero returns without raising the floor.
  if (left_out_barrier > 0 && --left_out_barrier == 0) return;
  floor = static_cast<int>(stages.size());
  if (observer != nullptr) observer->floor_raised(false);
}

void StagePlanner::barrier() {
  floor = static_cast<int>(stages.size());
  for (auto& saved : saved_floors) saved.second = floor;
  if (observer != nullptr) observer->floor_raised(true);
}

void StagePlanner::set_stream(int stream) {
  // The outgoing stream's floor is saved first, so switching back to it restores that floor.
  saved_floors[current_stream] = floor;
  current_stream = stream;
  const auto saved = saved_floors.find(stream);
  floor = saved == saved_floors.end() ? 0 : saved->second;
  if (observer != nullptr) observer->stream_set(stream);
}

void StagePlanner::clear() noexcept {
  last_writer.clear();
  stages.clear();
  saved_floors.clear();
  last_stage.clear();
  current_stream = 0;
  floor = 0;
  if (observer != nullptr) observer->cleared();
}

}  // namespace korvan::fhe
