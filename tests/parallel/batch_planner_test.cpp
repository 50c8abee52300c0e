// Where the batch planner puts tasks that run after the last access of their
// memory (the clearing of released secrets): into the one collected group
// that touches that memory, after its tasks, or beside the collected groups
// when several touch it.

#include "fhe/parallel/batch_planner.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "fhe/parallel/dispatch_policy.h"
#include "fhe/parallel/secret_clear_task.h"

namespace korvan::fhe {
namespace {

// Builds short stage sequences of limb tasks and secret-clearing tasks, plans them with one
// BatchPlanner, and checks where each clear lands relative to the tasks that wrote and read its
// memory. Stages hands each stage to the planner and keeps its task pointers. plan() finishes the
// planner, takes the ready batches and maps every task to its batch, level, group and position.
// before() then decides whether one place must run ahead of another. plan() is called once all
// stages are added, since it finishes the planner.
constexpr int kThreads = 4;
constexpr int kLogN = 18;

// Reads `in`, writes `out`, whole limbs: a tracked limb task.
class LimbTask : public Task {
 public:
  // The tasks keep raw pointers; each test's arrays are static, so they outlive the planned
  // batches.
  LimbTask(std::vector<const long*> in, long* out) : in(std::move(in)), out(out) {}
  bool run() override { return true; }
  std::vector<const void*> inputs() const override { return {in.begin(), in.end()}; }
  const void* output() const override { return out; }
  bool runs_on_any_thread() const override { return true; }
  bool is_tracked() const override { return true; }

 private:
  std::vector<const long*> in;
  long* out;
};

// A task's position in the plan: the batch, the level within it, the task's group id, and its
// index in that level's task list.
struct Place {
  std::size_t batch;
  std::size_t level;
  int group;
  std::size_t order;  // within the level's list
};

// Walks every level of every batch. The tests compare the map's size with the number of tasks
// added to show that every task was placed.
std::map<const Task*, Place> places(const std::vector<PlannedBatch>& batches) {
  std::map<const Task*, Place> where;
  for (std::size_t b = 0; b < batches.size(); ++b) {
    for (std::size_t l = 0; l < batches[b].levels.size(); ++l) {
      const auto& tasks = batches[b].levels[l].tasks;
      for (std::size_t t = 0; t < tasks.size(); ++t) where[tasks[t].get()] = {b, l, tasks[t]->get_group_id(), t};
    }
  }
  return where;
}

// An earlier batch or level always comes first. Within one level, a place is before another only
// when both share a group and it sits earlier in the list, so tasks of different groups yield
// false both ways. For example, {0,1,2,3} is before {0,1,2,5}, but {0,1,3,0} is not before
// {0,1,2,5}.
bool before(const Place& a, const Place& b) {
  if (a.batch != b.batch) return a.batch < b.batch;
  if (a.level != b.level) return a.level < b.level;
  return a.group == b.group && a.order < b.order;
}

// Stages of tasks added to one planner, each stage's tasks remembered.
class Stages {
 public:
  // policy is declared before planner, so it is built first and can be passed in. The planner gets
  // kThreads threads and N = 2^18.
  Stages() : planner(kThreads, 1 << kLogN, policy) {}

  // The pointers are recorded before add_stage, which may take the tasks out of the vector.
  std::vector<const Task*> add(std::vector<std::unique_ptr<Task>> stage) {
    std::vector<const Task*> seen;
    for (const auto& task : stage) seen.push_back(task.get());
    planner.add_stage(stage, JobStageType::Arithmetic);
    return seen;
  }

  std::map<const Task*, Place> plan() {
    planner.finish();
    batches = planner.take_ready();
    return places(batches);
  }

 private:
  const DispatchPolicy policy;
  BatchPlanner planner;
  std::vector<PlannedBatch> batches;
};

template <class... Tasks>
std::vector<std::unique_ptr<Task>> tasks(std::unique_ptr<Tasks>... each) {
  std::vector<std::unique_ptr<Task>> list;
  (list.push_back(std::move(each)), ...);
  return list;
}

TEST(BatchPlannerTest, AClearRunsInTheGroupThatAloneReadItsLimbRightAfterIt) {
  constexpr int kChains = 4;
  static long seed[1], x[kChains][1], y[kChains][1], untouched[1];
  std::uint8_t done[kChains + 1] = {};
  Stages stages;
  std::vector<std::unique_ptr<Task>> stage;
  for (int k = 0; k < kChains; ++k) stage.push_back(std::make_unique<LimbTask>(std::vector<const long*>{seed}, x[k]));
  const std::vector<const Task*> writers = stages.add(std::move(stage));
  // The vector was moved from; clear() makes it empty again before reuse.
  stage.clear();
  for (int k = 0; k < kChains; ++k) stage.push_back(std::make_unique<LimbTask>(std::vector<const long*>{x[k]}, y[k]));
  const std::vector<const Task*> readers = stages.add(std::move(stage));
  stage.clear();
  for (int k = 0; k < kChains; ++k) stage.push_back(std::make_unique<SecretClearTask>(x[k], 1, &done[k]));
  stage.push_back(std::make_unique<SecretClearTask>(untouched, 1, &done[kChains]));
  const std::vector<const Task*> clears = stages.add(std::move(stage));
  const std::map<const Task*, Place> where = stages.plan();
  // 4 writers + 4 readers + 4 clears + the clear of untouched = 13.
  ASSERT_EQ(where.size(), 3 * kChains + 1u);
  for (int k = 0; k < kChains; ++k) {
    SCOPED_TRACE(k);
    const Place& clear = where.at(clears[k]);
    const Place& reader = where.at(readers[k]);
    EXPECT_TRUE(before(where.at(writers[k]), clear));
    EXPECT_TRUE(before(reader, clear));
    // The clear must share its reader's batch, level and group, not merely follow it.
    EXPECT_EQ(clear.batch, reader.batch);
    EXPECT_EQ(clear.level, reader.level);
    EXPECT_EQ(clear.group, reader.group);
  }
}

// Each reader also reads its own a or b. A clear of shared that is placed in a later batch or
// level satisfies before() for both readers.
TEST(BatchPlannerTest, AClearOfALimbThatSeveralGroupsReadComesAfterThemAll) {
  static long seed[1], shared[1], a[1], b[1], out[2][1];
  std::uint8_t done = 0;
  Stages stages;
  const std::vector<const Task*> writers =
      stages.add(tasks(std::make_unique<LimbTask>(std::vector<const long*>{seed}, shared),
                       std::make_unique<LimbTask>(std::vector<const long*>{seed}, a),
                       std::make_unique<LimbTask>(std::vector<const long*>{seed}, b)));
  const std::vector<const Task*> readers =
      stages.add(tasks(std::make_unique<LimbTask>(std::vector<const long*>{a, shared}, out[0]),
                       std::make_unique<LimbTask>(std::vector<const long*>{b, shared}, out[1])));
  const std::vector<const Task*> clear = stages.add(tasks(std::make_unique<SecretClearTask>(shared, 1, &done)));
  const std::map<const Task*, Place> where = stages.plan();
  // 3 writers + 2 readers + 1 clear = 6.
  ASSERT_EQ(where.size(), 6u);
  EXPECT_TRUE(before(where.at(writers[0]), where.at(clear[0])));
  for (const Task* reader : readers) EXPECT_TRUE(before(where.at(reader), where.at(clear[0])));
}

}  // namespace
}  // namespace korvan::fhe
