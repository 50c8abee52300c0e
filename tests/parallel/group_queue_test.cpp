#include "fhe/parallel/group_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/parallel/test_jobs.h"

namespace korvan::fhe {
namespace {

using parallel_test::GateTask;

// Where and when a task ran; the clock orders tasks across threads.
struct Note {
  std::thread::id thread;
  int order = -1;
  int runs = 0;
};

class NoteTask : public Task {
 public:
  NoteTask(Note* note, std::atomic<int>* clock, bool throws = false) : note(note), clock(clock), throws(throws) {}
  bool run() override {
    note->thread = std::this_thread::get_id();
    note->order = clock->fetch_add(1);
    ++note->runs;
    if (throws) throw std::runtime_error("claimed task failed");
    return true;
  }
  std::vector<const void*> inputs() const override { return {}; }
  const void* output() const override { return note; }

 private:
  Note* note;
  std::atomic<int>* clock;
  bool throws;
};

// Groups of `sizes[g]` tasks, back to back; the task of note (g, t) at
// notes[g][t]. The task `throwing` (a flat index, or -1) throws.
std::shared_ptr<GroupQueue> make_queue(const std::vector<int>& sizes, std::vector<std::vector<Note>>& notes,
                                       std::atomic<int>& clock, int throwing = -1) {
  std::vector<std::unique_ptr<Task>> tasks;
  std::vector<std::size_t> ends;
  notes.assign(sizes.size(), {});
  for (std::size_t g = 0; g < sizes.size(); ++g) notes[g].resize(static_cast<std::size_t>(sizes[g]));
  for (std::size_t g = 0; g < sizes.size(); ++g) {
    for (Note& note : notes[g]) {
      const bool throws = static_cast<int>(tasks.size()) == throwing;
      tasks.push_back(std::make_unique<NoteTask>(&note, &clock, throws));
    }
    ends.push_back(tasks.size());
  }
  return std::make_shared<GroupQueue>(std::move(tasks), std::move(ends));
}

// Every thread claims until none is left: each task runs once, and a
// group runs whole on one thread, in its order.
TEST(GroupQueueTest, ThreadsClaimWholeGroupsOnce) {
  const std::vector<int> sizes = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8};
  std::vector<std::vector<Note>> notes;
  std::atomic<int> clock{0};
  const auto queue = make_queue(sizes, notes, clock);
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) threads.emplace_back([&] { queue->run_claims(); });
  queue->run_claims();
  for (std::thread& thread : threads) thread.join();
  for (std::size_t g = 0; g < notes.size(); ++g) {
    SCOPED_TRACE(g);
    for (std::size_t t = 0; t < notes[g].size(); ++t) {
      EXPECT_EQ(notes[g][t].runs, 1);
      EXPECT_EQ(notes[g][t].thread, notes[g][0].thread);
      if (t > 0) {
        EXPECT_LT(notes[g][t - 1].order, notes[g][t].order);
      }
    }
  }
}

// A throwing task propagates from the thread that ran it; its group stops
// there, and nothing claimed afterwards runs on this thread.
TEST(GroupQueueTest, AFailureEndsTheClaims) {
  std::vector<std::vector<Note>> notes;
  std::atomic<int> clock{0};
  // Group 1's second task throws.
  const auto queue = make_queue({2, 3, 2, 2}, notes, clock, 3);
  EXPECT_THROW(queue->run_claims(), std::runtime_error);
  EXPECT_EQ(notes[1][1].runs, 1);
  EXPECT_EQ(notes[1][2].runs, 0);
  EXPECT_EQ(notes[2][0].runs, 0);
  // Another thread's turn after the failure claims nothing.
  queue->run_claims();
  EXPECT_EQ(notes[3][0].runs, 0);
  EXPECT_EQ(clock.load(), 4);
}

// The calling thread's wait ends once no claimed group runs, not when every
// turn was taken: a turn taken later (a worker that woke late) claims
// nothing, and may hold the last share of the queue.
TEST(GroupQueueTest, ALateTurnFindsNothing) {
  std::vector<std::vector<Note>> notes;
  std::atomic<int> clock{0};
  auto queue = make_queue({2, 1, 3}, notes, clock);
  auto late = std::make_unique<ClaimTask>(queue);
  queue->run_claims();
  queue->wait_for_claims();
  queue->rethrow_failure();
  queue.reset();
  std::thread([&] { late->run(); late.reset(); }).join();
  EXPECT_EQ(clock.load(), 6);
  for (const auto& group : notes) {
    for (const Note& note : group) EXPECT_EQ(note.runs, 1);
  }
}

// A group another thread claimed is waited for, and its failure comes to
// the calling thread. With a second level after it, this thread waits in
// its claims for the group, and the level runs only if the group did not
// fail.
TEST(GroupQueueTest, TheWaitCoversOtherThreadsClaims) {
  for (const bool levelled : {false, true}) {
    for (const bool throws : {false, true}) {
      SCOPED_TRACE(throws ? "the other thread's task throws" : "no failure");
      SCOPED_TRACE(levelled ? "a level after the group" : "one level");
      std::atomic<bool> open{false}, began{false}, ended{false};
      Note note, later;
      std::atomic<int> clock{0};
      std::vector<std::unique_ptr<Task>> tasks;
      tasks.push_back(std::make_unique<GateTask>(&open, &began, &ended, throws));
      tasks.push_back(std::make_unique<NoteTask>(&note, &clock));
      std::vector<std::size_t> ends = {1, 2};
      std::vector<std::size_t> level_ends;
      if (levelled) {
        tasks.push_back(std::make_unique<NoteTask>(&later, &clock));
        ends.push_back(3);
        level_ends = {2, 3};
      }
      auto queue = std::make_shared<GroupQueue>(std::move(tasks), std::move(ends), std::move(level_ends));
      ClaimTask turn(queue);
      std::thread other([&] { turn.run(); });
      while (!began.load()) std::this_thread::yield();
      std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        open.store(true);
      });
      queue->run_claims();
      EXPECT_EQ(note.runs, 1);
      EXPECT_EQ(later.runs, levelled && !throws ? 1 : 0);
      queue->wait_for_claims();
      EXPECT_TRUE(ended.load());
      if (throws) {
        EXPECT_THROW(queue->rethrow_failure(), std::runtime_error);
      } else {
        EXPECT_NO_THROW(queue->rethrow_failure());
      }
      opener.join();
      other.join();
    }
  }
}

// A task noting the ticks of its start and end.
class SpanTask : public Task {
 public:
  SpanTask(int* start, int* end, std::atomic<int>* clock) : start(start), end(end), clock(clock) {}
  bool run() override {
    *start = clock->fetch_add(1);
    std::this_thread::yield();
    *end = clock->fetch_add(1);
    return true;
  }
  std::vector<const void*> inputs() const override { return {}; }
  const void* output() const override { return start; }

 private:
  int* start;
  int* end;
  std::atomic<int>* clock;
};

// Groups in levels: every task of a level starts after every task of the
// level before has ended, however the threads' claims interleave.
TEST(GroupQueueTest, ALevelStartsOnceTheLevelBeforeHasEnded) {
  const std::vector<std::vector<int>> levels = {{2, 1, 3, 1, 1}, {1}, {3, 1, 2, 2, 1, 1, 1}, {2, 2}};
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    std::atomic<int> clock{0};
    std::vector<std::vector<int>> starts(levels.size()), ends(levels.size());
    std::vector<std::unique_ptr<Task>> tasks;
    std::vector<std::size_t> group_ends, level_ends;
    for (std::size_t l = 0; l < levels.size(); ++l) {
      int count = 0;
      for (const int size : levels[l]) count += size;
      starts[l].assign(static_cast<std::size_t>(count), -1);
      ends[l].assign(static_cast<std::size_t>(count), -1);
      std::size_t t = 0;
      for (const int size : levels[l]) {
        for (int i = 0; i < size; ++i, ++t) {
          tasks.push_back(std::make_unique<SpanTask>(&starts[l][t], &ends[l][t], &clock));
        }
        group_ends.push_back(tasks.size());
      }
      level_ends.push_back(group_ends.size());
    }
    const auto queue = std::make_shared<GroupQueue>(std::move(tasks), std::move(group_ends), std::move(level_ends));
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) threads.emplace_back([&] { queue->run_claims(); });
    queue->run_claims();
    for (std::thread& thread : threads) thread.join();
    for (std::size_t l = 0; l < levels.size(); ++l) {
      EXPECT_GE(*std::min_element(starts[l].begin(), starts[l].end()), 0) << l;
      if (l == 0) continue;
      EXPECT_LT(*std::max_element(ends[l - 1].begin(), ends[l - 1].end()),
                *std::min_element(starts[l].begin(), starts[l].end()))
          << l;
    }
  }
}

}  // namespace
}  // namespace korvan::fhe
