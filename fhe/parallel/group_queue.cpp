#include "fhe/parallel/group_queue.h"

#include <immintrin.h>

#include <chrono>
#include <utility>

namespace korvan::fhe {

namespace {

// Spins for `done` to hold, at most `spin`, then blocks in the atomic's wait.
template <class T, class Done>
void wait_until(const std::atomic<T>& value, std::chrono::microseconds spin, Done done) {
  const auto deadline = std::chrono::steady_clock::now() + spin;
  // The clock is read every 64 pauses, some microseconds apart.
  for (unsigned i = 1; spin.count() > 0; ++i) {
    if (done(value.load())) return;
    if (i % 64 == 0 && std::chrono::steady_clock::now() > deadline) break;
    _mm_pause();
  }
  for (T seen = value.load(); !done(seen); seen = value.load()) value.wait(seen);
}

}  // namespace

GroupQueue::GroupQueue(std::vector<std::unique_ptr<Task>> tasks, std::vector<std::size_t> ends,
                       std::vector<std::size_t> level_ends, std::chrono::microseconds spin)
    : tasks(std::move(tasks)), ends(std::move(ends)), level_ends(std::move(level_ends)), spin(spin) {
  if (this->level_ends.empty()) this->level_ends.push_back(this->ends.size());
  finished = std::make_unique<std::atomic<std::size_t>[]>(this->level_ends.size());
}

void GroupQueue::run_claims() {
  claiming.fetch_add(1);
  struct Leave {
    std::atomic<int>& claiming;
    ~Leave() {
      claiming.fetch_sub(1);
      claiming.notify_all();
    }
  } leave{claiming};
  // Claims only grow, so every group of an earlier level has been claimed
  // by a thread that runs it: waiting for a level always ends.
  std::size_t level = 0;
  // Sequentially consistent: a thread that enters after the last claimer
  // was seen to leave draws a claim past the end (or sees the failure).
  while (!failed.load()) {
    const std::size_t g = next.fetch_add(1);
    if (g >= ends.size()) return;
    while (g >= level_ends[level]) ++level;
    if (level > 0 && !wait_for_level(level - 1)) return;
    try {
      for (std::size_t t = g == 0 ? 0 : ends[g - 1]; t < ends[g]; ++t) tasks[t]->run();
    } catch (...) {
      if (!failed.exchange(true)) failure = std::current_exception();
      fail();
      throw;
    }
    finish_group(level);
  }
}

std::size_t GroupQueue::level_size(std::size_t level) const {
  return level_ends[level] - (level == 0 ? 0 : level_ends[level - 1]);
}

bool GroupQueue::wait_for_level(std::size_t level) {
  const std::size_t size = level_size(level);
  wait_until(finished[level], spin, [&](std::size_t done) { return done >= size; });
  return !failed.load();
}

void GroupQueue::finish_group(std::size_t level) {
  if (finished[level].fetch_add(1) + 1 == level_size(level)) finished[level].notify_all();
}

void GroupQueue::fail() {
  next.store(ends.size());
  for (std::size_t l = 0; l < level_ends.size(); ++l) {
    finished[l].fetch_add(ends.size() + 1);
    finished[l].notify_all();
  }
}

void GroupQueue::wait_for_claims() {
  wait_until(claiming, spin, [](int inside) { return inside == 0; });
}

void GroupQueue::rethrow_failure() const {
  if (failure) std::rethrow_exception(failure);
}

}  // namespace korvan::fhe
