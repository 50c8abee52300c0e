#pragma once

#include <map>
#include <memory>
#include <vector>

#include "fhe/parallel/job.h"
#include "fhe/parallel/job_stage.h"
#include "fhe/parallel/release_job.h"
#include "fhe/parallel/schedule_observer.h"

namespace korvan::fhe {

// Places submitted jobs into numbered stages by the data pointers they read
// and write, read after write only: a job goes to the first stage of its kind
// at or above the current stream's floor and past the last writer of each
// input (the writer's own stage for an input that is also its output).
// Everything else is ordered by the callers, through per-stream floors and
// the barriers that raise them. No clock, no threads; it runs nothing.
class StagePlanner {
 public:
  // Places the job and takes it over; the list of its kind in the stage gets
  // it. If placing throws, the job is deleted.
  void add(std::unique_ptr<Job> job, JobStageType kind);
  // Places a release of the object known by `identity`: after every existing
  // stage unless the stream's last stage is a Release stage already.
  void add_release(const void* identity, std::unique_ptr<ReleaseJobInterface> release);

  // Raises the current stream's floor to the stage count.
  void stream_barrier();
  // Raises the current floor and every saved floor to the stage count.
  void barrier();
  // Saves the current floor and makes `stream` current, with its saved floor
  // or 0 for a stream not seen since the last clear.
  void set_stream(int stream);

  // Drops every stage (jobs unrun, releases unperformed) and resets.
  void clear() noexcept;

  // Test hook: the ordinal-th stream_barrier from now on (1 the next) does
  // nothing, as if its caller had left it out; 0 leaves every one in.
  void leave_out_stream_barrier(int ordinal) { left_out_barrier = ordinal; }
  void set_observer(ScheduleObserver* watcher) { observer = watcher; }

  std::vector<JobStage>& get_stages() { return stages; }
  const std::vector<JobStage>& get_stages() const { return stages; }
  int get_current_stream() const { return current_stream; }
  int get_floor() const { return floor; }
  const std::map<const void*, int>& get_last_writer() const { return last_writer; }
  const std::map<int, int>& get_saved_floors() const { return saved_floors; }
  const std::map<int, int>& get_last_stage() const { return last_stage; }

 private:
  // The stage a job of these identities goes to; the reference is valid
  // until the next placement.
  JobStage& place(const std::vector<const void*>& inputs, const void* output, JobStageType kind);

  std::map<const void*, int> last_writer;
  std::vector<JobStage> stages;
  std::map<int, int> saved_floors;
  std::map<int, int> last_stage;
  int current_stream = 0;
  int floor = 0;
  int left_out_barrier = 0;
  ScheduleObserver* observer = nullptr;
};

}  // namespace korvan::fhe
