// The work of real engine operations at N = 2^14 ("parallel" mode, four
// workers), recorded as the scheduler is given it and replayed into the two
// planners alone, with no worker and no clock: the stages must be those the
// placement rules give, and the batches must keep every limb's order of
// access.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fhe/ckks/ckks_engine_core.h"
#include "fhe/data/long_text.h"
#include "fhe/data/relinearization_key.h"
#include "fhe/data/rotation_key.h"
#include "fhe/data/secret_key.h"
#include "fhe/engine/ckks_engine.h"
#include "fhe/parallel/batch_planner.h"
#include "fhe/parallel/dispatch_policy.h"
#include "fhe/parallel/job_scheduler.h"
#include "fhe/parallel/stage_planner.h"

namespace korvan::fhe {
namespace {

constexpr int kThreads = 4;
constexpr std::size_t kNowhere = SIZE_MAX;

// What the planners read of a task.
struct TaskRecord {
  std::vector<const void*> inputs;
  std::vector<const void*> outputs;
  const void* output;
  bool tracked;
  bool names_memory;
  bool any_thread;
  bool needs_worker;
  long long work;
  const Job* job;  // the job it was cut from
};

// A task that answers as the recorded one did and does nothing.
class RecordedTask final : public Task {
 public:
  RecordedTask(const TaskRecord& record, int sequence) : record(record), sequence(sequence) {}
  bool run() override { return true; }
  std::vector<const void*> inputs() const override { return record.inputs; }
  const void* output() const override { return record.output; }
  std::vector<const void*> outputs() const override { return record.outputs; }
  bool is_tracked() const override { return record.tracked; }
  bool names_its_memory() const override { return record.names_memory; }
  bool runs_on_any_thread() const override { return record.any_thread; }
  bool needs_its_worker() const override { return record.needs_worker; }
  long long work(int) const override { return record.work; }

  const TaskRecord& record;
  const int sequence;  // position in the recorded order of all tasks
};

class RecordedJob final : public Job {
 public:
  RecordedJob(std::vector<const void*> reads, const void* write) : reads(std::move(reads)), write(write) {}
  std::vector<std::unique_ptr<Task>> split(int) const override { return {}; }
  void launch(int, int, CudaDeviceContext*) override {}
  std::vector<const void*> inputs() const override { return reads; }
  const void* output() const override { return write; }

 private:
  std::vector<const void*> reads;
  const void* write;
};

class NoRelease final : public ReleaseJobInterface {
 public:
  void release() override {}
};

struct Event {
  enum Kind { Place, Barrier, StreamBarrier, Stream } kind;
  std::vector<const void*> inputs;
  const void* output = nullptr;
  JobStageType stage_kind = JobStageType::Arithmetic;
  int value = 0;  // the stage a job went to, or the stream set
};

struct StageRecord {
  JobStageType kind;
  std::vector<TaskRecord> tasks;
};

// From one clear of the stages to the next.
struct Execution {
  std::vector<Event> events;
  std::vector<StageRecord> stages;
};

class Recorder final : public ScheduleObserver {
 public:
  explicit Recorder(int n) : n(n) {}

  void placed(const std::vector<const void*>& inputs, const void* output, JobStageType kind, int stage) override {
    executions.back().events.push_back({Event::Place, inputs, output, kind, stage});
  }
  void floor_raised(bool all_streams) override {
    executions.back().events.push_back({all_streams ? Event::Barrier : Event::StreamBarrier});
  }
  void stream_set(int stream) override {
    executions.back().events.push_back({Event::Stream, {}, nullptr, JobStageType::Arithmetic, stream});
  }
  void cleared() override { executions.emplace_back(); }
  void stage_tasks(JobStageType kind, const std::vector<std::unique_ptr<Task>>& tasks,
                   const std::vector<const Job*>& task_jobs) override {
    StageRecord& stage = executions.back().stages.emplace_back(StageRecord{kind, {}});
    for (std::size_t i = 0; i < tasks.size(); ++i) {
      const Task& t = *tasks[i];
      stage.tasks.push_back({t.inputs(), t.outputs(), t.output(), t.is_tracked(), t.names_its_memory(),
                             t.runs_on_any_thread(), t.needs_its_worker(), t.work(n), task_jobs[i]});
    }
  }

  std::vector<Execution> executions = std::vector<Execution>(1);

 private:
  int n;
};

// The placement rules, written out afresh: need = the floor, past each
// input's last writer (at it for the job's own output); the first stage of
// the job's kind from there, else a new one; a release first lifts the floor
// past every stage unless the stream's last stage releases already.
std::vector<int> reference_stages(const std::vector<Event>& events) {
  std::vector<JobStageType> kinds;
  std::map<const void*, int> writer;
  std::map<int, int> floors;
  std::map<int, int> last;
  int stream = 0;
  std::vector<int> placed;
  for (const Event& e : events) {
    const int count = static_cast<int>(kinds.size());
    if (e.kind == Event::StreamBarrier) floors[stream] = count;
    if (e.kind == Event::Barrier) {
      for (auto& f : floors) f.second = count;
      floors[stream] = count;
    }
    if (e.kind == Event::Stream) {
      stream = e.value;
      floors.try_emplace(stream, 0);
    }
    if (e.kind != Event::Place) continue;
    if (e.stage_kind == JobStageType::Release && last.count(stream) &&
        kinds[static_cast<std::size_t>(last[stream])] != JobStageType::Release) {
      floors[stream] = count;
    }
    int need = floors[stream];
    for (const void* in : e.inputs) {
      if (writer.count(in)) need = std::max(need, writer[in] + (in == e.output ? 0 : 1));
    }
    int stage = need;
    while (stage < count && kinds[static_cast<std::size_t>(stage)] != e.stage_kind) ++stage;
    if (stage >= count) {
      stage = count;
      kinds.push_back(e.stage_kind);
    }
    last[stream] = std::max(last.count(stream) ? last[stream] : 0, stage);
    writer[e.output] = stage;
    placed.push_back(stage);
  }
  return placed;
}

// Where a task ran in the plan: batch, level, group, place in the group.
struct Position {
  std::size_t batch;
  std::size_t level;
  int group;
  std::size_t index;
};

bool runs_before(const Position& a, const Position& b) {
  if (a.batch != b.batch) return a.batch < b.batch;
  if (a.level != b.level) return a.level < b.level;
  return a.group == b.group && a.index < b.index;
}

struct Access {
  int sequence;
  bool writes;
  const Job* job;
};

// Plans the recorded stages and checks that every two accesses of one limb,
// one of them a write, run in their recorded order. Returns the number of
// dispatches the plan makes (in-order batches make none).
int check_plan(const Execution& execution, int n) {
  DispatchPolicy policy;
  BatchPlanner planner(kThreads, n, policy);
  std::vector<PlannedBatch> batches;
  const auto take = [&] {
    for (PlannedBatch& b : planner.take_ready()) batches.push_back(std::move(b));
  };
  int sequence = 0;
  std::map<const void*, std::vector<Access>> accesses;
  for (const StageRecord& stage : execution.stages) {
    std::vector<std::unique_ptr<Task>> tasks;
    for (const TaskRecord& record : stage.tasks) {
      const bool named = record.tracked || record.names_memory;
      for (const void* w : named ? record.outputs : std::vector<const void*>{record.output}) {
        accesses[w].push_back({sequence, true, record.job});
      }
      for (const void* r : record.inputs) accesses[r].push_back({sequence, false, record.job});
      tasks.push_back(std::make_unique<RecordedTask>(record, sequence++));
    }
    planner.add_stage(tasks, stage.kind);
    take();
  }
  planner.finish();
  take();

  std::vector<Position> where(static_cast<std::size_t>(sequence), Position{kNowhere, 0, 0, 0});
  int dispatches = 0;
  for (std::size_t b = 0; b < batches.size(); ++b) {
    if (!batches[b].in_order) ++dispatches;
    std::size_t position = 0;
    for (std::size_t l = 0; l < batches[b].levels.size(); ++l) {
      std::map<int, std::size_t> in_group;
      for (const std::unique_ptr<Task>& t : batches[b].levels[l].tasks) {
        const auto& task = static_cast<const RecordedTask&>(*t);
        Position& p = where[static_cast<std::size_t>(task.sequence)];
        EXPECT_EQ(p.batch, kNowhere) << "task " << task.sequence << " planned twice";
        p = batches[b].in_order ? Position{b, position++, 0, 0}
                                : Position{b, l, t->get_group_id(), in_group[t->get_group_id()]++};
      }
    }
  }
  for (std::size_t s = 0; s < where.size(); ++s) EXPECT_NE(where[s].batch, kNowhere) << "task " << s << " not planned";

  int broken = 0;
  const auto check = [&](const Access& earlier, const Access& later) {
    if (earlier.sequence == later.sequence || earlier.job == later.job) return;
    if (!runs_before(where[static_cast<std::size_t>(earlier.sequence)],
                     where[static_cast<std::size_t>(later.sequence)])) {
      ++broken;
    }
  };
  for (const auto& [limb, list] : accesses) {
    // Each access against the last writes before it (the parts of one job),
    // and each write against the reads since them.
    std::vector<const Access*> last_writes;
    std::vector<const Access*> reads_since;
    for (const Access& a : list) {
      if (!a.writes) {
        for (const Access* w : last_writes) check(*w, a);
        reads_since.push_back(&a);
        continue;
      }
      for (const Access* r : reads_since) check(*r, a);
      if (!last_writes.empty() && last_writes.back()->job == a.job && reads_since.empty()) {
        last_writes.push_back(&a);
        continue;
      }
      for (const Access* w : last_writes) check(*w, a);
      reads_since.clear();
      last_writes.assign(1, &a);
    }
  }
  EXPECT_EQ(broken, 0) << "accesses of one limb planned out of their order";
  return dispatches;
}

struct Summary {
  int jobs = 0;
  int stages = 0;
  int tasks = 0;
  int dispatches = 0;
};

Summary check_recording(const Recorder& recorder, int n) {
  Summary summary;
  for (const Execution& execution : recorder.executions) {
    // The stages: replayed into a planner of their own, and by the rules.
    StagePlanner stages;
    Recorder replay(n);
    stages.set_observer(&replay);
    for (const Event& e : execution.events) {
      switch (e.kind) {
        case Event::Place:
          if (e.stage_kind == JobStageType::Release) {
            stages.add_release(e.output, std::make_unique<NoRelease>());
          } else {
            stages.add(std::make_unique<RecordedJob>(e.inputs, e.output), e.stage_kind);
          }
          break;
        case Event::Barrier:
          stages.barrier();
          break;
        case Event::StreamBarrier:
          stages.stream_barrier();
          break;
        case Event::Stream:
          stages.set_stream(e.value);
          break;
      }
    }
    std::vector<int> recorded;
    for (const Event& e : execution.events) {
      if (e.kind == Event::Place) recorded.push_back(e.value);
    }
    std::vector<int> replayed;
    for (const Event& e : replay.executions[0].events) {
      if (e.kind == Event::Place) replayed.push_back(e.value);
    }
    EXPECT_EQ(replayed, recorded);
    EXPECT_EQ(reference_stages(execution.events), recorded);
    summary.jobs += static_cast<int>(recorded.size());
    summary.stages += static_cast<int>(stages.get_stages().size());

    for (const StageRecord& stage : execution.stages) summary.tasks += static_cast<int>(stage.tasks.size());
    summary.dispatches += check_plan(execution, n);
  }
  return summary;
}

class PlannedOperationsTest : public ::testing::Test {
 protected:
  PlannedOperationsTest() {
    CKKSConfig config;
    config.log_coeff_count = 14;
    config.log_slot_count = 3;
    config.mode = EngineMode::kParallel;
    config.thread_count = kThreads;
    engine = std::make_unique<CKKSEngine>(config);
    secret.reset(engine->create_secret_key_at_default_level());
  }

  JobScheduler& scheduler() { return *engine->get_core().get_job_scheduler(); }

  // Records what `operation` gives the scheduler.
  template <class Operation>
  Recorder record(Operation operation) {
    Recorder recorder(scheduler().get_n());
    scheduler().set_observer(&recorder);
    operation();
    scheduler().set_observer(nullptr);
    return recorder;
  }

  std::unique_ptr<CKKSEngine> engine;
  std::unique_ptr<SecretKey> secret;
};

TEST_F(PlannedOperationsTest, KeyCreationProductAndRotationPlanSoundly) {
  const std::vector<double> values = {0.5, -1.25, 2.0, 0.75, -0.5, 1.5, -2.0, 0.25};
  std::unique_ptr<Ciphertext> a(engine->encrypt_double_vector_with_secret_key_at_default_level(values, secret.get()));
  std::unique_ptr<Ciphertext> b(engine->encrypt_double_vector_with_secret_key_at_default_level(values, secret.get()));
  std::unique_ptr<RelinearizationKey> relin;
  std::unique_ptr<RotationKey> rotation(engine->create_rotation_key_at_default_level(secret.get()));
  std::unique_ptr<Ciphertext> product;
  std::unique_ptr<Ciphertext> rotated;

  const Recorder key_creation =
      record([&] { relin.reset(engine->create_relinearization_key_at_default_level(secret.get())); });
  const Recorder multiplication =
      record([&] { product.reset(engine->multiply_ciphertexts_then_relinearize(a.get(), b.get(), relin.get())); });
  const Recorder rotation_work =
      record([&] { rotated.reset(engine->rotate_ciphertext_with_rotation_key(a.get(), rotation.get(), 1)); });

  // The jobs, stages and tasks each operation gives at this size (sampling
  // jobs give a task per worker; the key's releases add a clearing task per
  // limb of each secret polynomial: the squared secret, P times it, and a
  // draw and its reduction per partition); how many dispatches the batches
  // take is the dispatch policy's to say, and at least one.
  const int n = scheduler().get_n();
  struct Case {
    const char* name;
    const Recorder& recorder;
    Summary expected;
  };
  for (const Case& c :
       {Case{"relinearization key", key_creation, {150, 7, 804}}, Case{"product", multiplication, {86, 20, 265}},
        Case{"rotation", rotation_work, {57, 13, 153}}}) {
    SCOPED_TRACE(c.name);
    const Summary s = check_recording(c.recorder, n);
    EXPECT_EQ(s.jobs, c.expected.jobs);
    EXPECT_EQ(s.stages, c.expected.stages);
    EXPECT_EQ(s.tasks, c.expected.tasks);
    EXPECT_GE(s.dispatches, 1);
  }
}

}  // namespace
}  // namespace korvan::fhe
