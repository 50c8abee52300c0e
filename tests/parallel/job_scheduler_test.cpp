#include "fhe/parallel/job_scheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <new>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fhe/math/polynomial_view.h"
#include "fhe/math/random_sampler.h"
#include "fhe/parallel/tasks/kernel_task.h"
#include "tests/parallel/test_jobs.h"

namespace korvan::fhe {
namespace {

using namespace parallel_test;

char kind_char(JobStageType kind) { return "ARSNIFE"[static_cast<int>(kind)]; }

// One step of a placement script.
struct Step {
  char op;            // 'j' submit, 'r' release, 'b' stream_barrier, 'B' barrier, 's' set_stream
  char kind = 'A';    // 'j': A S N I F E
  const char* reads = "";
  char name = 0;      // 'j': the array written; 'r': the array released
  int stream = 0;     // 's'
  int expect = 0;     // 'j', 'r': the stage; 'b', 'B', 's': the floor afterwards
};
Step job(char kind, const char* reads, char writes, int stage) { return {'j', kind, reads, writes, 0, stage}; }
Step rel(char name, int stage) { return {'r', 'R', "", name, 0, stage}; }
Step stream_barrier(int floor) { return {'b', 0, "", 0, 0, floor}; }
Step barrier(int floor) { return {'B', 0, "", 0, 0, floor}; }
Step stream(int s, int floor) { return {'s', 0, "", 0, s, floor}; }

TEST(JobSchedulerTest, PlacementTable) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    const char* kinds;  // the kind of every stage afterwards
  };
  const Case cases[] = {
      {"independent jobs share stage 0", {job('A', "a", 'b', 0), job('A', "c", 'd', 0)}, "A"},
      {"a reader of the last output goes one stage later", {job('A', "a", 'b', 0), job('A', "b", 'c', 1)}, "AA"},
      {"in place joins the writer's stage",
       {job('A', "a", 'b', 0), job('A', "b", 'b', 0), job('A', "b", 'c', 1)},
       "AA"},
      {"kinds never share a stage",
       {job('A', "a", 'b', 0), job('N', "b", 'c', 1), job('A', "c", 'd', 2), job('A', "a", 'e', 0)},
       "ANA"},
      {"transform and encoding kinds",
       {job('E', "a", 'b', 0), job('F', "b", 'c', 1), job('I', "c", 'd', 2), job('E', "d", 'e', 3),
        job('E', "f", 'g', 0)},
       "EFIE"},
      {"sampling has stages of its own",
       {job('A', "a", 'b', 0), job('S', "c", 'd', 1), job('A', "e", 'f', 0), job('S', "g", 'h', 1)},
       "AS"},
      {"stream barrier holds back ready jobs of this stream only",
       {job('A', "a", 'b', 0), job('A', "b", 'c', 1), job('A', "c", 'd', 2), stream_barrier(3),
        job('A', "e", 'f', 3), stream(1, 0), job('A', "g", 'h', 0)},
       "AAAA"},
      {"a new stream starts at 0 and switching back restores the floor",
       {job('A', "a", 'b', 0), job('A', "b", 'c', 1), stream_barrier(2), stream(5, 0), job('A', "d", 'e', 0),
        stream(0, 2), job('A', "f", 'g', 2)},
       "AAA"},
      {"barrier without saved streams raises the current floor only",
       {job('A', "a", 'b', 0), job('A', "b", 'c', 1), barrier(2), stream(3, 0)},
       "AA"},
      {"barrier raises saved floors",
       {job('A', "a", 'b', 0), stream(1, 0), job('A', "c", 'd', 0), job('A', "d", 'e', 1), barrier(2),
        stream(0, 2), job('A', "f", 'g', 2)},
       "AAA"},
      {"releases in a row share one trailing stage",
       {job('A', "a", 'b', 0), job('A', "b", 'c', 1), rel('x', 2), rel('y', 2), rel('z', 2),
        job('A', "d", 'e', 3)},
       "AARA"},
      {"every run of releases after other work gets a new stage",
       {job('A', "a", 'b', 0), rel('c', 1), job('A', "d", 'e', 2), rel('f', 3)},
       "ARAR"},
      {"a release is never placed before the writer of what it frees",
       {job('A', "a", 'b', 0), job('A', "b", 'c', 1), stream(1, 0), rel('c', 2)},
       "AAR"},
      {"a release of an idle stream joins the first release stage above its floor",
       {job('A', "a", 'b', 0), rel('c', 1), stream(1, 0), rel('d', 1), job('A', "e", 'f', 0)},
       "AR"},
      {"the last writer is the last placement, even a lower one",
       {job('A', "a", 'b', 0), job('A', "b", 'c', 1), job('A', "c", 'x', 2), job('A', "d", 'x', 0),
        job('A', "x", 'y', 1)},
       "AAA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JobScheduler scheduler(2, 3, 3);
    long* arrays[26];
    bool released[26] = {};
    for (long*& a : arrays) a = new long(0);
    auto array = [&](char name) { return arrays[name - 'a']; };
    for (std::size_t k = 0; k < c.steps.size(); ++k) {
      const Step& step = c.steps[k];
      SCOPED_TRACE("step " + std::to_string(k));
      if (step.op == 'j') {
        std::vector<const long*> reads;
        for (const char* r = step.reads; *r != 0; ++r) reads.push_back(array(*r));
        auto j = marker_job(reads, array(step.name));
        switch (step.kind) {
          case 'N': scheduler.submit_ntt(std::move(j)); break;
          case 'I': scheduler.submit_intt(std::move(j)); break;
          case 'F': scheduler.submit_fft(std::move(j)); break;
          case 'E': scheduler.submit_encoding(std::move(j)); break;
          case 'S': scheduler.submit(std::move(j), JobStageType::Sampling); break;
          default: scheduler.submit(std::move(j), JobStageType::Arithmetic); break;
        }
        EXPECT_EQ(scheduler.get_last_writer().at(array(step.name)), step.expect);
      } else if (step.op == 'r') {
        scheduler.release(array(step.name));
        released[step.name - 'a'] = true;
        EXPECT_EQ(scheduler.get_last_writer().at(array(step.name)), step.expect);
      } else if (step.op == 'b') {
        scheduler.stream_barrier();
        EXPECT_EQ(scheduler.get_floor(), step.expect);
      } else if (step.op == 'B') {
        scheduler.barrier();
        EXPECT_EQ(scheduler.get_floor(), step.expect);
      } else {
        scheduler.set_stream(step.stream);
        EXPECT_EQ(scheduler.get_current_stream(), step.stream);
        EXPECT_EQ(scheduler.get_floor(), step.expect);
      }
    }
    std::string kinds;
    for (std::size_t i = 0; i < scheduler.get_stages().size(); ++i) {
      EXPECT_EQ(scheduler.get_stages()[i].index, static_cast<int>(i));
      kinds += kind_char(scheduler.get_stages()[i].kind);
    }
    EXPECT_EQ(kinds, c.kinds);
    scheduler.discard();  // performs the releases
    EXPECT_TRUE(scheduler.get_stages().empty());
    for (int i = 0; i < 26; ++i) {
      if (!released[i]) delete arrays[i];
    }
  }
}

TEST(JobSchedulerTest, PerStreamBookkeeping) {
  JobScheduler scheduler(1, 3, 3);
  long a = 0, b = 0, c = 0, d = 0;
  int deletions = 0;
  scheduler.submit(marker_job({&a}, &b), JobStageType::Arithmetic);  // stream 0, stage 0
  scheduler.set_stream(2);
  scheduler.submit(marker_job({&b}, &c), JobStageType::Arithmetic);  // stream 2, stage 1
  scheduler.release(new Probe(&deletions));                           // stream 2, stage 2
  scheduler.set_stream(1);
  scheduler.submit(marker_job({&a}, &d), JobStageType::Arithmetic);  // stream 1, stage 0

  EXPECT_EQ(scheduler.get_last_stage(), (std::map<int, int>{{0, 0}, {1, 0}, {2, 2}}));
  EXPECT_EQ(scheduler.get_saved_floors(), (std::map<int, int>{{0, 0}, {2, 2}}));
  const auto& stages = scheduler.get_stages();
  ASSERT_EQ(stages.size(), 3u);
  ASSERT_EQ(stages[0].jobs.size(), 2u);
  EXPECT_EQ(stages[0].jobs[0].stream, 0);
  EXPECT_EQ(stages[0].jobs[1].stream, 1);
  EXPECT_EQ(stages[1].jobs[0].stream, 2);
  ASSERT_EQ(stages[2].releases.size(), 1u);
  EXPECT_EQ(stages[2].releases[0].stream, 2);

  scheduler.execute();
  EXPECT_EQ(deletions, 1);
  EXPECT_TRUE(scheduler.get_stages().empty());
  EXPECT_TRUE(scheduler.get_last_writer().empty());
  EXPECT_TRUE(scheduler.get_last_stage().empty());
  EXPECT_TRUE(scheduler.get_saved_floors().empty());
  EXPECT_EQ(scheduler.get_current_stream(), 0);
  EXPECT_EQ(scheduler.get_floor(), 0);
  scheduler.execute();  // empty: only resets
}

TEST(JobSchedulerTest, ConstructionStoresSizesAndNeedsAWorker) {
  JobScheduler scheduler(3, 5, 4);
  EXPECT_EQ(scheduler.get_thread_count(), 3);
  EXPECT_EQ(scheduler.get_workers().size(), 3u);
  EXPECT_EQ(scheduler.get_n(), 32);
  EXPECT_EQ(scheduler.get_log_n(), 5);
  EXPECT_EQ(scheduler.get_m(), 16);
  EXPECT_EQ(scheduler.get_log_m(), 4);
  EXPECT_THROW(JobScheduler(0, 5, 4), std::invalid_argument);
}

// Every result below is recomputed word by word from the inputs.
TEST(JobSchedulerTest, ExecuteComputesWhatTheJobsSay) {
  constexpr int kLimbs = 3, kN = 16;
  JobScheduler scheduler(4, 4, 4);
  auto x = make_poly(kLimbs, kN, 1);
  auto y = make_poly(kLimbs, kN, 2);
  auto p = make_poly(kLimbs, kN, 3);
  auto q = make_poly(kLimbs, kN, 4);
  auto r = make_poly(kLimbs, kN, 5);
  const std::vector<long> xs = words_of(*x), ys = words_of(*y);

  scheduler.submit(std::make_unique<FillJob>(p.get(), 7, kLimbs), JobStageType::Arithmetic);
  scheduler.submit(std::make_unique<AffineJob>(x.get(), y.get(), q.get(), 2, 3, kLimbs), JobStageType::Arithmetic);
  scheduler.submit(std::make_unique<AffineJob>(p.get(), x.get(), p.get(), 3, 1, kLimbs), JobStageType::Arithmetic);
  scheduler.submit(std::make_unique<AffineJob>(p.get(), q.get(), r.get(), 5, 1, kLimbs), JobStageType::Arithmetic);
  ASSERT_EQ(scheduler.get_stages().size(), 2u);
  EXPECT_EQ(scheduler.get_stages()[0].jobs.size(), 3u);  // the in-place job joined the fill
  scheduler.stream_barrier();  // r is read in stage 1; accumulating into it must wait
  scheduler.submit(std::make_unique<AccumulateJob>(x.get(), r.get(), kLimbs), JobStageType::Arithmetic);
  scheduler.execute();

  for (int i = 0; i < kLimbs; ++i) {
    for (int j = 0; j < kN; ++j) {
      const long xv = xs[i * kN + j], yv = ys[i * kN + j];
      const long fill = 7 + i;
      const long qv = (2 * xv + 3 * yv + i + 1) % kPrime;
      const long pv = (3 * fill + xv + i + 1) % kPrime;
      const long rv = ((5 * pv + qv + i + 1) % kPrime + xv) % kPrime;
      EXPECT_EQ(q->get_limb(i)[j], qv);
      EXPECT_EQ(r->get_limb(i)[j], rv);
      EXPECT_EQ(p->get_limb(i)[j], pv);
    }
  }
}

// A tiled job in place reads one limb of its own output, which one of its
// tasks (and the fill before it, in the same stage) writes: the reads must
// see the writes that precede them in submission order.
TEST(JobSchedulerTest, InPlaceReadsOfAnotherTasksLimbAreOrdered) {
  constexpr int kLimbs = 6, kN = 64;
  for (int round = 0; round < 20; ++round) {
    JobScheduler scheduler(4, 6, 6);
    auto p = make_poly(kLimbs, kN, round);
    scheduler.submit(std::make_unique<FillJob>(p.get(), 11, kLimbs), JobStageType::Arithmetic);
    scheduler.submit(std::make_unique<TiledJob>(p.get(), p.get(), 3, 2, kLimbs), JobStageType::Arithmetic);
    scheduler.submit(std::make_unique<TiledJob>(p.get(), p.get(), 5, 4, kLimbs), JobStageType::Arithmetic);
    ASSERT_EQ(scheduler.get_stages().size(), 1u);
    scheduler.execute();

    // Serially: fill, then limb by limb from the source limb as it is then.
    std::vector<std::vector<long>> expect(kLimbs, std::vector<long>(kN));
    for (int i = 0; i < kLimbs; ++i) std::fill(expect[i].begin(), expect[i].end(), 11 + i);
    for (auto [a, source] : {std::pair{3L, 2}, std::pair{5L, 4}}) {
      for (int i = 0; i < kLimbs; ++i) {
        for (int j = 0; j < kN; ++j) expect[i][j] = (a * expect[source][j] + i) % kPrime;
      }
    }
    for (int i = 0; i < kLimbs; ++i) {
      EXPECT_EQ(std::vector<long>(p->get_limb(i), p->get_limb(i) + kN), expect[i]) << "limb " << i;
    }
  }
}

TEST(JobSchedulerTest, WorkerAssignment) {
  struct Case {
    const char* name;
    int workers;
    std::vector<std::vector<int>> jobs;  // per job: the output slot of each task
    std::vector<int> expected_worker;    // per task in submission order
  };
  const Case cases[] = {
      {"one worker runs everything", 1, {{0, 1}, {2}, {3, 4}}, {0, 0, 0, 0, 0}},
      {"one shared output goes to worker 0", 4, {{0}, {0}, {0}}, {0, 0, 0}},
      {"distinct outputs are dealt in turn", 4, {{0, 1, 2, 3, 4, 5, 6, 7}}, {0, 1, 2, 3, 0, 1, 2, 3}},
      {"groups by first appearance across jobs", 3, {{5, 6}, {6, 7}, {5}}, {0, 1, 1, 2, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JobScheduler scheduler(c.workers, 3, 3);
    std::vector<long> memory(8);
    std::vector<RunRecord> records(c.expected_worker.size());
    std::atomic<int> clock{0};
    int first = 0;
    for (const auto& slots : c.jobs) {
      std::vector<long*> outputs;
      for (int s : slots) outputs.push_back(&memory[s]);
      scheduler.submit(std::make_unique<RecordJob>(std::vector<const long*>{}, outputs, &records, first, &clock),
                       JobStageType::Arithmetic);
      first += static_cast<int>(slots.size());
    }
    ASSERT_EQ(scheduler.get_stages().size(), 1u);
    scheduler.execute();
    const auto& workers = scheduler.get_workers();
    for (std::size_t k = 0; k < records.size(); ++k) {
      EXPECT_EQ(records[k].thread, workers[c.expected_worker[k]]->get_thread_id()) << "task " << k;
      for (std::size_t later = k + 1; later < records.size(); ++later) {
        if (c.expected_worker[later] == c.expected_worker[k]) {
          EXPECT_LT(records[k].order, records[later].order);
        }
      }
    }
  }
}

TEST(JobSchedulerTest, JobsWithoutTasksDispatchNothing) {
  JobScheduler scheduler(2, 3, 3);
  long a = 0, b = 0;
  scheduler.submit(marker_job({&a}, &b), JobStageType::Arithmetic);
  scheduler.submit(marker_job({&b}, &a), JobStageType::Encoding);
  scheduler.execute();
  EXPECT_TRUE(scheduler.get_stages().empty());
}

// Copies a counter when run: what a task saw of the calling thread's work.
class SeeTask : public TypedTask<long> {
 public:
  SeeTask(long* output, const int* counter) : TypedTask<long>({}, output), counter(counter) {}
  bool run() override {
    *out = *counter;
    return true;
  }

 private:
  const int* counter;
};

class SeeJob : public TypeConversionJob<long, long> {
 public:
  SeeJob(std::vector<const long*> reads, long* output, const int* counter)
      : TypeConversionJob<long, long>(std::move(reads), output), counter(counter) {}
  TaskList split(int) const override {
    TaskList tasks;
    tasks.push_back(std::make_unique<SeeTask>(out, counter));
    return tasks;
  }

 private:
  const int* counter;
};

struct OrderProbe {
  OrderProbe(std::vector<int>* log, int id) : log(log), id(id) {}
  ~OrderProbe() { log->push_back(id); }
  std::vector<int>* log;
  int id;
};

TEST(JobSchedulerTest, ReleasesRunAfterTheWorkBeforeThemInReleaseOrder) {
  JobScheduler scheduler(3, 4, 4);
  auto x = make_poly(2, 16, 1);
  auto* temp = make_poly(2, 16, 2).release();
  int deletions = 0;
  long seen_before = -1, seen_after = -1;
  std::vector<int> order;

  scheduler.submit(std::make_unique<AffineJob>(x.get(), x.get(), temp, 1, 1, 2), JobStageType::Arithmetic);
  scheduler.submit(std::make_unique<SeeJob>(std::vector<const long*>{}, &seen_before, &deletions),
                   JobStageType::Arithmetic);
  scheduler.release(temp);
  scheduler.release(new Probe(&deletions));
  scheduler.release(new OrderProbe(&order, 1));
  scheduler.release(new OrderProbe(&order, 2));
  scheduler.release(new OrderProbe(&order, 3));
  // Placed after the release stage although its inputs are ready.
  scheduler.submit(std::make_unique<SeeJob>(std::vector<const long*>{}, &seen_after, &deletions),
                   JobStageType::Arithmetic);
  ASSERT_EQ(scheduler.get_stages().size(), 3u);
  EXPECT_EQ(scheduler.get_stages()[1].kind, JobStageType::Release);
  EXPECT_EQ(scheduler.get_stages()[1].releases.size(), 5u);
  scheduler.execute();  // AddressSanitizer: temp is written before it is freed
  EXPECT_EQ(seen_before, 0);
  EXPECT_EQ(seen_after, 1);
  EXPECT_EQ(deletions, 1);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(JobSchedulerTest, ThrowingTaskSurfacesOnTheCallingThread) {
  JobScheduler scheduler(3, 3, 3);
  long failing = 0, later = 0;
  int deletions = 0;
  std::vector<RunRecord> records(3);
  std::atomic<int> clock{0};

  scheduler.submit(std::make_unique<ThrowJob<std::bad_alloc>>(&failing, ""), JobStageType::Arithmetic);
  scheduler.submit(std::make_unique<RecordJob>(std::vector<const long*>{&failing}, std::vector<long*>{&later}, &records, 0,
                                               &clock),
                   JobStageType::Arithmetic);
  scheduler.release(new Probe(&deletions));
  EXPECT_THROW(scheduler.execute(), std::bad_alloc);
  EXPECT_EQ(records[0].order, -1);  // the stage after the failure did not run
  EXPECT_EQ(deletions, 1);          // but the release was performed
  EXPECT_TRUE(scheduler.get_stages().empty());
  EXPECT_TRUE(scheduler.get_last_writer().empty());
  EXPECT_EQ(scheduler.get_floor(), 0);

  scheduler.submit(std::make_unique<ThrowJob<std::runtime_error>>(&failing, "task failed"),
                   JobStageType::Arithmetic);
  try {
    scheduler.execute();
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "task failed");
  }

  // The pool keeps working: three outputs, three workers.
  long memory[3] = {};
  scheduler.submit(std::make_unique<RecordJob>(std::vector<const long*>{},
                                               std::vector<long*>{&memory[0], &memory[1], &memory[2]}, &records, 0,
                                               &clock),
                   JobStageType::Arithmetic);
  scheduler.execute();
  for (int k = 0; k < 3; ++k) EXPECT_EQ(records[k].thread, scheduler.get_workers()[k]->get_thread_id());
}

// A split that fails after earlier stages ran: nothing that ran runs again.
class FailingSplitJob : public TypeConversionJob<long, long> {
 public:
  using TypeConversionJob<long, long>::TypeConversionJob;
  TaskList split(int) const override { throw std::bad_alloc(); }
};

TEST(JobSchedulerTest, FailedExecuteRunsNothingTwice) {
  JobScheduler scheduler(2, 3, 3);
  long a = 0, b = 0;
  int deletions = 0;
  std::vector<RunRecord> records(1);
  std::atomic<int> clock{0};
  scheduler.submit(std::make_unique<RecordJob>(std::vector<const long*>{}, std::vector<long*>{&a}, &records, 0, &clock),
                   JobStageType::Arithmetic);
  scheduler.release(new Probe(&deletions));
  scheduler.submit(std::make_unique<FailingSplitJob>(std::vector<const long*>{&a}, &b), JobStageType::Arithmetic);
  scheduler.release(new Probe(&deletions));
  EXPECT_THROW(scheduler.execute(), std::bad_alloc);
  EXPECT_EQ(clock.load(), 1);
  EXPECT_EQ(deletions, 2);
  scheduler.execute();
  EXPECT_EQ(clock.load(), 1);
  EXPECT_EQ(deletions, 2);
}

TEST(JobSchedulerTest, DiscardDropsJobsAndPerformsReleases) {
  JobScheduler scheduler(2, 3, 3);
  long a = 0;
  int deletions = 0;
  std::vector<RunRecord> records(1);
  std::atomic<int> clock{0};
  scheduler.submit(std::make_unique<RecordJob>(std::vector<const long*>{}, std::vector<long*>{&a}, &records, 0, &clock),
                   JobStageType::Arithmetic);
  scheduler.release(new Probe(&deletions));
  scheduler.set_stream(3);
  scheduler.release(new Probe(&deletions));
  scheduler.discard();
  EXPECT_EQ(deletions, 2);
  EXPECT_TRUE(scheduler.get_stages().empty());
  EXPECT_EQ(scheduler.get_current_stream(), 0);
  scheduler.execute();
  EXPECT_EQ(clock.load(), 0);
  EXPECT_EQ(deletions, 2);
}

// AddressSanitizer's leak check sees any released polynomial left behind.
TEST(JobSchedulerTest, DestroyingWithPendingWorkJoinsAndFreesReleases) {
  int deletions = 0;
  auto x = make_poly(4, 32, 1);
  for (int round = 0; round < 10; ++round) {
    JobScheduler scheduler(4, 5, 5);
    for (int k = 0; k < 3; ++k) {
      auto* temp = make_poly(4, 32, k).release();
      scheduler.submit(std::make_unique<AffineJob>(x.get(), x.get(), temp, 1, 2, 4), JobStageType::Arithmetic);
      scheduler.submit(std::make_unique<AffineJob>(temp, x.get(), temp, 1, 2, 4), JobStageType::Arithmetic);
      scheduler.release(temp);
      scheduler.release(new Probe(&deletions));
    }
    if (round % 2 == 1) scheduler.execute();
    scheduler.submit(std::make_unique<AffineJob>(x.get(), x.get(), x.get(), 1, 2, 4), JobStageType::Arithmetic);
    scheduler.release(new PolynomialView(*x, 1));
  }
  EXPECT_EQ(deletions, 30);
}

TEST(JobSchedulerTest, SamplerNeedsOneStatePerWorker) {
  const std::uint32_t key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const std::uint8_t nonce[2] = {9, 10};
  JobScheduler scheduler(3, 4, 4);
  EXPECT_NO_THROW(scheduler.check_sampler(RandomSampler(3, 16, key, nonce)));
  EXPECT_THROW(scheduler.check_sampler(RandomSampler(2, 16, key, nonce)), std::logic_error);
  EXPECT_THROW(scheduler.check_sampler(RandomSampler(4, 16, key, nonce)), std::logic_error);
}


// A kernel that notes the thread it runs on; its output is only an address.
void note_thread(long*, std::thread::id* where) { *where = std::this_thread::get_id(); }
using NoteThreadTask = KernelTask<long, long, note_thread, std::thread::id*>;

// The same as a draw from a generator state shared with other jobs' tasks.
class BoundNoteThreadTask : public NoteThreadTask {
 public:
  using NoteThreadTask::NoteThreadTask;
  bool needs_its_worker() const override { return true; }
};

// One kernel task per output address.
class NoteThreadJob : public TypeConversionJob<long, long> {
 public:
  NoteThreadJob(std::vector<long*> outputs, std::vector<std::thread::id>* where)
      : TypeConversionJob<long, long>({}, outputs.at(0)), outputs(std::move(outputs)), where(where) {}
  TaskList split(int) const override {
    TaskList tasks;
    for (std::size_t k = 0; k < outputs.size(); ++k) {
      const std::vector<const long*> none;
      tasks.push_back(bound ? std::make_unique<BoundNoteThreadTask>(none, outputs[k], &(*where)[first + k])
                            : std::make_unique<NoteThreadTask>(none, outputs[k], &(*where)[first + k]));
    }
    return tasks;
  }

  std::size_t first = 0;  // where the notes of this job's tasks start
  bool bound = false;     // tasks that need their worker

 private:
  std::vector<long*> outputs;
  std::vector<std::thread::id>* where;
};

TEST(JobSchedulerTest, KernelBatchesUseTheCallingThread) {
  struct Case {
    const char* name;
    int log_n;
    std::vector<int> slots;  // the output slot of each task
    int workers;             // that run the batch, the calling thread as worker 0
  };
  // Tasks count as N words each. Four workers; each one woken costs
  // DispatchPolicy{}.wake_words = 2^16 words against the largest share's words.
  static_assert(DispatchPolicy{}.wake_words == 1 << 16);
  const Case cases[] = {
      {"small work over several groups", 3, {0, 1, 2, 3}, 1},
      {"one group however large", 20, {0, 0, 0}, 1},
      {"large but lopsided: one share holds nearly all", 15, {0, 0, 0, 0, 0, 1}, 1},
      {"two wake-ups' worth in all", 15, {0, 1, 2, 3}, 1},
      {"a second worker only breaks even", 15, {0, 1, 2, 3, 4}, 1},
      {"two workers spare more than four", 16, {0, 1, 2, 3}, 2},
      {"six groups need only three workers", 18, {0, 1, 2, 3, 4, 5}, 3},
      {"large work over every worker", 18, {0, 1, 2, 3, 4, 5, 6, 7}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JobScheduler scheduler(4, c.log_n, 3);
    std::vector<long> memory(8);
    std::vector<long*> outputs;
    for (int s : c.slots) outputs.push_back(&memory[s]);
    std::vector<std::thread::id> where(c.slots.size());
    scheduler.submit(std::make_unique<NoteThreadJob>(outputs, &where), JobStageType::Arithmetic);
    scheduler.execute();
    // The calling thread stands in for worker 0; workers 1 .. workers - 1
    // are woken once each to claim groups beside it.
    std::set<std::thread::id> allowed{std::this_thread::get_id()};
    const auto& pool = scheduler.get_workers();
    for (int w = 0; w < 4; ++w) {
      const bool woken = w > 0 && w < c.workers;
      EXPECT_EQ(pool[w]->get_batch_count(), woken ? 1 : 0) << "worker " << w;
      if (woken) allowed.insert(pool[w]->get_thread_id());
    }
    std::map<int, std::thread::id> thread_of_slot;  // a group is an output slot
    for (std::size_t k = 0; k < where.size(); ++k) {
      EXPECT_TRUE(allowed.count(where[k])) << "task " << k;
      const auto [first, inserted] = thread_of_slot.emplace(c.slots[k], where[k]);
      EXPECT_EQ(where[k], first->second) << "task " << k;
    }
    // Only a batch that woke workers counts as their having run lately.
    EXPECT_EQ(scheduler.workers_ran_within(std::chrono::hours(1)), c.workers > 1);
  }
}

// The policy is the scheduler's to inject: without wake-up costs four groups
// of eight words wake every worker, where the default keeps them on the
// calling thread.
TEST(JobSchedulerTest, AnInjectedPolicyDecidesHowManyWorkersWake) {
  for (const long long wake_words : {DispatchPolicy{}.wake_words, 0LL}) {
    SCOPED_TRACE(wake_words);
    DispatchPolicy policy;
    policy.wake_words = wake_words;
    JobScheduler scheduler(4, 3, 3, policy);
    std::vector<long> memory(4);
    std::vector<long*> outputs;
    for (long& word : memory) outputs.push_back(&word);
    std::vector<std::thread::id> where(memory.size());
    scheduler.submit(std::make_unique<NoteThreadJob>(outputs, &where), JobStageType::Arithmetic);
    scheduler.execute();
    for (int w = 1; w < 4; ++w) EXPECT_EQ(scheduler.get_workers()[w]->get_batch_count(), wake_words == 0 ? 1 : 0);
    EXPECT_EQ(std::count(where.begin(), where.end(), std::thread::id()), 0);
  }
}

// Task i of every interleaved sampling job advances generator state i, which
// nothing else orders: however few workers a batch wakes, the tasks of one
// state must share one. Three jobs of four tasks at N = 2^13 weigh enough for
// more than one worker, and are the case where three workers would cost no
// more than four.
TEST(JobSchedulerTest, SamplingTasksOfOneStateShareAWorker) {
  constexpr int kWorkers = 4, kJobs = 3;
  JobScheduler scheduler(kWorkers, 13, 3);
  std::vector<long> memory(kWorkers * kJobs);
  std::vector<std::thread::id> where(memory.size());
  for (int j = 0; j < kJobs; ++j) {
    std::vector<long*> outputs;
    for (int i = 0; i < kWorkers; ++i) outputs.push_back(&memory[static_cast<std::size_t>(j * kWorkers + i)]);
    auto job = std::make_unique<NoteThreadJob>(outputs, &where);
    job->first = j * kWorkers;
    job->bound = true;
    scheduler.submit(std::move(job), JobStageType::Sampling);
  }
  ASSERT_EQ(scheduler.get_stages().size(), 1u);
  scheduler.execute();
  std::set<std::thread::id> threads(where.begin(), where.end());
  EXPECT_GT(threads.size(), 1u);
  for (int i = 0; i < kWorkers; ++i) {
    for (int j = 1; j < kJobs; ++j) EXPECT_EQ(where[static_cast<std::size_t>(j * kWorkers + i)], where[i]) << i;
  }
}

// Dealt shares wait for their workers: idle ones, which wake late, are woken
// only for more work than the draws of one limb at N = 2^13 (4 tasks of
// 2^16 weighed words: two threads when the workers have just run).
TEST(JobSchedulerTest, SamplingWakesIdleWorkersOnlyForEnoughWork) {
  for (const bool warm : {true, false}) {
    SCOPED_TRACE(warm ? "workers warm" : "workers idle");
    JobScheduler scheduler(4, 13, 3);
    scheduler.assume_workers_warm(warm);
    std::vector<long> memory(4);
    std::vector<long*> outputs;
    for (long& word : memory) outputs.push_back(&word);
    std::vector<std::thread::id> where(memory.size());
    auto job = std::make_unique<NoteThreadJob>(outputs, &where);
    job->bound = true;
    scheduler.submit(std::move(job), JobStageType::Sampling);
    scheduler.execute();
    EXPECT_EQ(std::set<std::thread::id>(where.begin(), where.end()).size(), warm ? 2u : 1u);
  }
}

// Where and when a chained task ran.
struct ChainNote {
  std::thread::id thread;
  int order = -1;
};

// out = x + 1, noting the thread and a tick of the shared clock.
void step_and_note(const long* x, long* out, ChainNote* note, std::atomic<int>* clock) {
  note->thread = std::this_thread::get_id();
  note->order = clock->fetch_add(1);
  *out = *x + 1;
}

class TrackedStepTask : public KernelTask<long, long, step_and_note, ChainNote*, std::atomic<int>*> {
 public:
  using KernelTask<long, long, step_and_note, ChainNote*, std::atomic<int>*>::KernelTask;
  bool is_tracked() const override { return true; }
};

// One tracked task: *out = *x + 1.
class StepJob : public TypeConversionJob<long, long> {
 public:
  StepJob(const long* x, long* out, ChainNote* note, std::atomic<int>* clock)
      : TypeConversionJob<long, long>({x}, out), note(note), clock(clock) {}
  TaskList split(int) const override {
    TaskList tasks;
    tasks.push_back(std::make_unique<TrackedStepTask>(std::vector<const long*>{in[0]}, out, note, clock));
    return tasks;
  }

 private:
  ChainNote* note;
  std::atomic<int>* clock;
};

// Tracked tasks of later stages join the batch of the tasks that wrote their
// inputs, on the same worker: a later stage listed in another order still
// runs each chain on one thread, in stage order. A second reader of one
// output in the same stage (a fan-out) runs after the chains instead.
TEST(JobSchedulerTest, TrackedTasksFollowTheirWritersWorker) {
  constexpr int kChains = 4;
  // Tasks of 2^18 words: each worth a worker of its own.
  JobScheduler scheduler(kChains, 18, 3);
  const long seed = 10;
  long a[kChains] = {}, b[kChains] = {}, c[kChains] = {}, fan = 0;
  ChainNote notes[3][kChains], fan_note;
  std::atomic<int> clock{0};
  for (int k = 0; k < kChains; ++k) {
    scheduler.submit(std::make_unique<StepJob>(&seed, &a[k], &notes[0][k], &clock), JobStageType::Arithmetic);
  }
  for (int k = kChains - 1; k >= 0; --k) {
    scheduler.submit(std::make_unique<StepJob>(&a[k], &b[k], &notes[1][k], &clock), JobStageType::Arithmetic);
  }
  for (int k = 0; k < kChains; ++k) {
    scheduler.submit(std::make_unique<StepJob>(&b[k], &c[k], &notes[2][k], &clock), JobStageType::Arithmetic);
  }
  // The stage of c, and a second reader of b[0] in it.
  scheduler.submit(std::make_unique<StepJob>(&b[0], &fan, &fan_note, &clock), JobStageType::Arithmetic);
  ASSERT_EQ(scheduler.get_stages().size(), 3u);
  scheduler.execute();

  for (int k = 0; k < kChains; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(a[k], 11);
    EXPECT_EQ(b[k], 12);
    EXPECT_EQ(c[k], 13);
    EXPECT_EQ(notes[1][k].thread, notes[0][k].thread);
    EXPECT_EQ(notes[2][k].thread, notes[0][k].thread);
    EXPECT_LT(notes[0][k].order, notes[1][k].order);
    EXPECT_LT(notes[1][k].order, notes[2][k].order);
  }
  // The chains made one batch over every thread; which thread claimed which
  // chain depends on when each woke.
  for (int w = 1; w < kChains; ++w) EXPECT_EQ(scheduler.get_workers()[w]->get_batch_count(), 1) << w;
  EXPECT_EQ(fan, 13);
  EXPECT_GT(fan_note.order, notes[1][0].order);
}

// *out = 1 + the sum of the inputs, noting the thread and a tick; `words`
// of work (N when 0).
class TrackedSumTask : public TypedTask<long> {
 public:
  TrackedSumTask(std::vector<const long*> in, long* out, ChainNote* note, std::atomic<int>* clock, long long words,
                 std::chrono::microseconds pause)
      : TypedTask<long>(std::move(in), out), note(note), clock(clock), words(words), pause(pause) {}
  bool run() override {
    std::this_thread::sleep_for(pause);
    note->thread = std::this_thread::get_id();
    note->order = clock->fetch_add(1);
    long sum = 1;
    for (const long* x : in) sum += *x;
    *out = sum;
    return true;
  }
  bool runs_on_any_thread() const override { return true; }
  bool is_tracked() const override { return true; }
  long long work(int n) const override { return words > 0 ? words : n; }

 private:
  ChainNote* note;
  std::atomic<int>* clock;
  long long words;
  std::chrono::microseconds pause;
};

// One TrackedSumTask, which sleeps `pause` first.
class SumJob : public TypeConversionJob<long, long> {
 public:
  SumJob(std::vector<const long*> in, long* out, ChainNote* note, std::atomic<int>* clock, long long words = 0,
         std::chrono::microseconds pause = {})
      : TypeConversionJob<long, long>(std::move(in), out), note(note), clock(clock), words(words), pause(pause) {}
  TaskList split(int) const override {
    TaskList tasks;
    tasks.push_back(std::make_unique<TrackedSumTask>(in, out, note, clock, words, pause));
    return tasks;
  }

 private:
  ChainNote* note;
  std::atomic<int>* clock;
  long long words;
  std::chrono::microseconds pause;
};

// Chains that meet in a product (a tensor product's limbs) become one group
// of the batch instead of ending it: the product runs after both chains, on
// their thread, and the whole stays one batch. Small chains (a mod-down's
// limbs) merge too rather than run one by one on the calling thread.
TEST(JobSchedulerTest, ChainsMeetingInAProductRunAsOneGroup) {
  constexpr int kPairs = 8, kThreads = 4;
  for (const long long words : {0LL, DispatchPolicy{}.wake_words / 4}) {
    SCOPED_TRACE(words);
    JobScheduler scheduler(kThreads, 18, 3);
    scheduler.assume_workers_warm(true);
    const long seed = 10;
    long a[2 * kPairs] = {}, b[2 * kPairs] = {}, product[kPairs] = {};
    ChainNote notes[2][2 * kPairs], product_notes[kPairs];
    std::atomic<int> clock{0};
    for (int k = 0; k < 2 * kPairs; ++k) {
      scheduler.submit(std::make_unique<SumJob>(std::vector<const long*>{&seed}, &a[k], &notes[0][k], &clock, words),
                       JobStageType::Arithmetic);
      scheduler.submit(std::make_unique<SumJob>(std::vector<const long*>{&a[k]}, &b[k], &notes[1][k], &clock, words),
                       JobStageType::Arithmetic);
    }
    for (int j = 0; j < kPairs; ++j) {
      scheduler.submit(std::make_unique<SumJob>(std::vector<const long*>{&b[2 * j], &b[2 * j + 1]}, &product[j],
                                                &product_notes[j], &clock, 1),
                       JobStageType::Arithmetic);
    }
    ASSERT_EQ(scheduler.get_stages().size(), 3u);
    scheduler.execute();
    for (int j = 0; j < kPairs; ++j) {
      SCOPED_TRACE(j);
      EXPECT_EQ(product[j], 12 + 12 + 1);
      for (const int k : {2 * j, 2 * j + 1}) {
        EXPECT_EQ(notes[0][k].thread, product_notes[j].thread);
        EXPECT_EQ(notes[1][k].thread, product_notes[j].thread);
        EXPECT_LT(notes[1][k].order, product_notes[j].order);
      }
    }
    for (int w = 1; w < kThreads; ++w) EXPECT_EQ(scheduler.get_workers()[w]->get_batch_count(), 1) << w;
  }
}

// A small output read by several chains (a rescale's rounder) is computed at
// once on the calling thread: the chains read it without ending the batch.
TEST(JobSchedulerTest, SmallSharedOutputRunsBeforeTheBatch) {
  constexpr int kChains = 4;
  JobScheduler scheduler(kChains, 18, 3);
  scheduler.assume_workers_warm(true);
  const long seed = 10;
  long shared = 0, a[kChains] = {}, b[kChains] = {};
  ChainNote shared_note, notes[2][kChains];
  std::atomic<int> clock{0};
  scheduler.submit(std::make_unique<SumJob>(std::vector<const long*>{&seed}, &shared, &shared_note, &clock, 1),
                   JobStageType::Arithmetic);
  for (int k = 0; k < kChains; ++k) {
    scheduler.submit(std::make_unique<SumJob>(std::vector<const long*>{&seed}, &a[k], &notes[0][k], &clock),
                     JobStageType::Arithmetic);
  }
  for (int k = 0; k < kChains; ++k) {
    scheduler.submit(std::make_unique<SumJob>(std::vector<const long*>{&a[k], &shared}, &b[k], &notes[1][k], &clock),
                     JobStageType::Arithmetic);
  }
  ASSERT_EQ(scheduler.get_stages().size(), 2u);
  scheduler.execute();
  EXPECT_EQ(shared_note.thread, std::this_thread::get_id());
  for (int k = 0; k < kChains; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(b[k], 11 + 11 + 1);
    EXPECT_EQ(notes[1][k].thread, notes[0][k].thread);
    EXPECT_LT(shared_note.order, notes[1][k].order);
  }
  for (int w = 1; w < kChains; ++w) EXPECT_EQ(scheduler.get_workers()[w]->get_batch_count(), 1) << w;
}

// Many small outputs read together (the digits every column of a key switch
// reads) are a batch's work: they go to the workers, not one by one to the
// calling thread. (Each digit takes a millisecond, so the workers wake
// before the calling thread could draw them all.)
TEST(JobSchedulerTest, ManySmallOutputsReadTogetherRunOnTheWorkers) {
  constexpr int kThreads = 4;
  constexpr int kDigits = 16;
  JobScheduler scheduler(kThreads, 18, 3);
  scheduler.assume_workers_warm(true);
  const long seed = 10;
  long digits[kDigits] = {}, columns[kThreads] = {};
  ChainNote digit_notes[kDigits], column_notes[kThreads];
  std::atomic<int> clock{0};
  for (int d = 0; d < kDigits; ++d) {
    scheduler.submit(std::make_unique<SumJob>(std::vector<const long*>{&seed}, &digits[d], &digit_notes[d], &clock,
                                              DispatchPolicy{}.wake_words, std::chrono::milliseconds(1)),
                     JobStageType::Arithmetic);
  }
  std::vector<const long*> all_digits;
  for (const long& digit : digits) all_digits.push_back(&digit);
  for (int c = 0; c < kThreads; ++c) {
    scheduler.submit(std::make_unique<SumJob>(all_digits, &columns[c], &column_notes[c], &clock),
                     JobStageType::Arithmetic);
  }
  ASSERT_EQ(scheduler.get_stages().size(), 2u);
  scheduler.execute();
  for (int c = 0; c < kThreads; ++c) {
    EXPECT_EQ(columns[c], 1 + kDigits * 11) << c;
    for (const ChainNote& digit : digit_notes) EXPECT_LT(digit.order, column_notes[c].order) << c;
  }
  EXPECT_TRUE(std::any_of(std::begin(digit_notes), std::end(digit_notes), [](const ChainNote& digit) {
    return digit.thread != std::this_thread::get_id();
  }));
}

// Readers of two chains each, too heavy to merge with them, come after every
// chain in the same dispatch rather than in a batch of their own: each
// worker wakes once.
TEST(JobSchedulerTest, ReadersOfSeveralChainsShareTheirDispatch) {
  constexpr int kChains = 4;
  JobScheduler scheduler(kChains, 18, 3);
  scheduler.assume_workers_warm(true);
  const long seed = 10;
  long a[kChains] = {}, b[kChains] = {};
  ChainNote chain_notes[kChains], reader_notes[kChains];
  std::atomic<int> clock{0};
  for (int k = 0; k < kChains; ++k) {
    scheduler.submit(std::make_unique<SumJob>(std::vector<const long*>{&seed}, &a[k], &chain_notes[k], &clock, 0,
                                              std::chrono::microseconds(2000)),
                     JobStageType::Arithmetic);
  }
  for (int k = 0; k < kChains; ++k) {
    scheduler.submit(std::make_unique<SumJob>(std::vector<const long*>{&a[k], &a[(k + 1) % kChains]}, &b[k],
                                              &reader_notes[k], &clock),
                     JobStageType::Arithmetic);
  }
  scheduler.execute();
  int last_chain = 0;
  for (const ChainNote& note : chain_notes) last_chain = std::max(last_chain, note.order);
  for (int k = 0; k < kChains; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(b[k], 11 + 11 + 1);
    EXPECT_GT(reader_notes[k].order, last_chain);
  }
  for (int w = 1; w < kChains; ++w) EXPECT_EQ(scheduler.get_workers()[w]->get_batch_count(), 1) << w;
}

// An untracked task that names all its memory: *out = *x + 1 and
// *also = 100, noting the tick at its start. Heavy, so it is claimed first.
class NamedUntrackedTask : public TypedTask<long> {
 public:
  NamedUntrackedTask(const long* x, long* out, long* also, ChainNote* note, std::atomic<int>* clock)
      : TypedTask<long>({x}, out), also(also), note(note), clock(clock) {}
  bool run() override {
    note->thread = std::this_thread::get_id();
    note->order = clock->fetch_add(1);
    *out = *in[0] + 1;
    *also = 100;
    return true;
  }
  std::vector<const void*> outputs() const override { return {out, also}; }
  bool names_its_memory() const override { return true; }
  bool runs_on_any_thread() const override { return true; }
  long long work(int n) const override { return 8LL * n; }

 private:
  long* also;
  ChainNote* note;
  std::atomic<int>* clock;
};

class NamedUntrackedJob : public TypeConversionJob<long, long> {
 public:
  NamedUntrackedJob(const long* x, long* out, long* also, ChainNote* note, std::atomic<int>* clock)
      : TypeConversionJob<long, long>({x}, out), also(also), note(note), clock(clock) {}
  TaskList split(int) const override {
    TaskList tasks;
    tasks.push_back(std::make_unique<NamedUntrackedTask>(in[0], out, also, note, clock));
    return tasks;
  }

 private:
  long* also;
  ChainNote* note;
  std::atomic<int>* clock;
};

// An untracked stage that names its memory (a key switch's inner product)
// runs beside the collected chains it does not touch, which fill the threads
// its tasks leave; the chain whose output it reads, and the one that reads
// what it writes, run before it.
TEST(JobSchedulerTest, NamedUntrackedStageSharesTheBatchOfChainsItDoesNotTouch) {
  constexpr int kChains = 4;
  JobScheduler scheduler(kChains, 18, 3);
  scheduler.assume_workers_warm(true);
  const long seed = 10;
  long a[kChains] = {}, b[kChains] = {}, out = 0, also = 0, reader = 0;
  ChainNote notes[2][kChains], stage_note, reader_note;
  std::atomic<int> clock{0};
  // The chains it does not read wait a little, so that the stage's task,
  // claimed first, starts before them when they share its batch.
  const auto pause = [](int k) { return std::chrono::microseconds(k == 0 ? 0 : 50000); };
  for (int k = 0; k < kChains; ++k) {
    scheduler.submit(
        std::make_unique<SumJob>(std::vector<const long*>{&seed}, &a[k], &notes[0][k], &clock, 0, pause(k)),
        JobStageType::Arithmetic);
    scheduler.submit(
        std::make_unique<SumJob>(std::vector<const long*>{&a[k]}, &b[k], &notes[1][k], &clock, 0, pause(k)),
        JobStageType::Arithmetic);
  }
  scheduler.submit(std::make_unique<SumJob>(std::vector<const long*>{&also}, &reader, &reader_note, &clock),
                   JobStageType::Arithmetic);
  scheduler.submit(std::make_unique<NamedUntrackedJob>(&b[0], &out, &also, &stage_note, &clock),
                   JobStageType::Arithmetic);
  scheduler.execute();
  EXPECT_EQ(out, 13);
  EXPECT_EQ(also, 100);
  EXPECT_EQ(reader, 1);
  EXPECT_LT(notes[1][0].order, stage_note.order);
  EXPECT_LT(reader_note.order, stage_note.order);
  for (int k = 1; k < kChains; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(b[k], 12);
    EXPECT_GT(notes[0][k].order, stage_note.order);
  }
}

// Draws in runs name the limb they write: a collected chain that reads it
// runs before them, and the draws give the words of one generator.
TEST(JobSchedulerTest, DrawsInRunsComeAfterTheChainsReadingTheirLimb) {
  const std::uint32_t key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const std::uint8_t nonce[2] = {9, 10};
  constexpr int kThreads = 4, kN = 64;
  JobScheduler scheduler(kThreads, 6, 3);
  RandomSampler sampler(kThreads, kN, key, nonce);
  Polynomial out(1, 0, 0, kN);
  std::fill_n(out.get_limb(0), kN, 41);
  long read = 0;
  ChainNote note;
  std::atomic<int> clock{0};
  scheduler.submit(std::make_unique<SumJob>(std::vector<const long*>{out.get_limb(0)}, &read, &note, &clock),
                   JobStageType::Arithmetic);
  scheduler.uniform_distribution(&out, sampler, 1000003, 0, 0);
  scheduler.execute();
  EXPECT_EQ(read, 42);
  RandomSampler one(1, kN, key, nonce);
  Polynomial expected(1, 0, 0, kN);
  one.sample_uniform(expected.get_limb(0), 1000003, 0);
  EXPECT_TRUE(std::equal(out.get_limb(0), out.get_limb(0) + kN, expected.get_limb(0)));
}

// *out = 1 + the sum of (2j + 3) * input j, modulo 2^64: a value that shows
// which version of each input a task read.
class TrackedMixTask : public TypedTask<long> {
 public:
  TrackedMixTask(std::vector<const long*> in, long* out, long long words)
      : TypedTask<long>(std::move(in), out), words(words) {}
  bool run() override {
    *out = static_cast<long>(mix(in));
    return true;
  }
  bool runs_on_any_thread() const override { return true; }
  bool is_tracked() const override { return true; }
  long long work(int) const override { return words; }

  static std::uint64_t mix(const std::vector<const long*>& in) {
    std::uint64_t value = 1;
    for (std::size_t j = 0; j < in.size(); ++j) value += (2 * j + 3) * static_cast<std::uint64_t>(*in[j]);
    return value;
  }

 private:
  long long words;
};

class MixJob : public TypeConversionJob<long, long> {
 public:
  MixJob(std::vector<const long*> in, long* out, long long words)
      : TypeConversionJob<long, long>(std::move(in), out), words(words) {}
  TaskList split(int) const override {
    TaskList tasks;
    tasks.push_back(std::make_unique<TrackedMixTask>(in, out, words));
    return tasks;
  }

 private:
  long long words;
};

// Random tracked work on four threads: chains, products of two to four
// earlier values (merged groups), one-word values that later steps share
// (run before their batch) and in-place steps, against the same steps in
// submission order. The generator keeps the callers' contract: a step that
// overwrites a value read since the last barrier comes after a barrier.
TEST(JobSchedulerTest, RandomTrackedWorkMatchesSubmissionOrder) {
  constexpr int kSeeds = 8, kSteps = 160, kRounds = 24;
  constexpr long long kHeavy = 1 << 17;  // worth a worker of its own
  std::mt19937_64 rng(20261215);
  int batches = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    JobScheduler scheduler(4, 18, 3);
    std::vector<long> scheduled(kSeeds + kSteps, 0), serial(kSeeds + kSteps, 0);
    for (int k = 0; k < kSeeds; ++k) scheduled[k] = serial[k] = 7 * k + 1;
    std::vector<bool> read(kSeeds + kSteps, false);
    int count = kSeeds;
    const auto pick = [&] { return static_cast<int>(rng() % static_cast<std::uint64_t>(count)); };
    for (int step = 0; step < kSteps; ++step) {
      std::vector<int> ins;
      int out = count;
      long long words = kHeavy;
      switch (rng() % 5) {
        case 0:
          ins = {pick()};
          break;
        case 1:
          for (int j = 0, k = 2 + static_cast<int>(rng() % 3); j < k; ++j) ins.push_back(pick());
          break;
        case 2:
          ins = {pick()};
          words = 1;
          break;
        default:
          out = pick();
          if (out < kSeeds) out = count;
          ins = {out == count ? pick() : out, pick()};
          break;
      }
      if (out != count && read[static_cast<std::size_t>(out)]) {
        scheduler.barrier();
        std::fill(read.begin(), read.end(), false);
      }
      if (out == count) ++count;
      std::vector<const long*> scheduled_in, serial_in;
      for (const int k : ins) {
        read[static_cast<std::size_t>(k)] = true;
        scheduled_in.push_back(&scheduled[static_cast<std::size_t>(k)]);
        serial_in.push_back(&serial[static_cast<std::size_t>(k)]);
      }
      serial[static_cast<std::size_t>(out)] = static_cast<long>(TrackedMixTask::mix(serial_in));
      scheduler.submit(std::make_unique<MixJob>(scheduled_in, &scheduled[static_cast<std::size_t>(out)], words),
                       JobStageType::Arithmetic);
    }
    scheduler.execute();
    EXPECT_EQ(scheduled, serial);
    for (const auto& worker : scheduler.get_workers()) batches += worker->get_batch_count();
  }
  // The batches did reach the workers.
  EXPECT_GT(batches, kRounds);
}

}  // namespace
}  // namespace korvan::fhe
