#include "fhe/math/limb_cache.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace korvan::fhe {
namespace {

constexpr std::size_t bytes(int words) { return 8 * static_cast<std::size_t>(words); }

// give: a new array of `words` words goes to the cache. take: the cache hands
// out one, `reused` saying whether it must be one given earlier.
struct Step {
  enum { kGive, kTake } op;
  int words;
  bool reused = false;
  // kept_count per size after the step.
  std::map<int, int> kept;
};

struct Scenario {
  const char* name;
  std::size_t bound;
  std::vector<Step> steps;
};

const Scenario kScenarios[] = {
    {"reuse_of_the_same_size",
     bytes(64),
     {{Step::kGive, 16, false, {{16, 1}}},
      {Step::kGive, 16, false, {{16, 2}}},
      {Step::kTake, 16, true, {{16, 1}}},
      {Step::kTake, 16, true, {{16, 0}}},
      {Step::kTake, 16, false, {{16, 0}}}}},
    // A length new to the cache is not served from another, and what the
    // others kept goes back to malloc for it.
    {"a_new_length_frees_the_others",
     bytes(64),
     {{Step::kGive, 16, false, {{16, 1}}}, {Step::kTake, 32, false, {{16, 0}, {32, 0}}}}},
    {"a_known_length_run_dry_leaves_the_others",
     bytes(64),
     {{Step::kGive, 16, false, {{16, 1}}},
      {Step::kGive, 32, false, {{16, 1}, {32, 1}}},
      {Step::kTake, 32, true, {{16, 1}, {32, 0}}},
      {Step::kTake, 32, false, {{16, 1}, {32, 0}}}}},
    {"the_bound_frees_the_excess",
     bytes(48),
     {{Step::kGive, 16, false, {{16, 1}}},
      {Step::kGive, 16, false, {{16, 2}}},
      {Step::kGive, 16, false, {{16, 3}}},
      {Step::kGive, 16, false, {{16, 3}}}}},
    {"bound_zero_keeps_nothing", 0, {{Step::kGive, 1, false, {{1, 0}}}, {Step::kTake, 1, false, {{1, 0}}}}},
    {"a_buffer_over_the_bound_is_freed", bytes(15), {{Step::kGive, 16, false, {{16, 0}}}}},
    {"no_words_no_link", bytes(64), {{Step::kGive, 0, false, {{0, 0}}}, {Step::kTake, 0, false, {{0, 0}}}}},
    // 16 + 32 + 8 words kept; the next 16 needs room: the 32 goes (given
    // before the 8), the 8 stays.
    {"other_sizes_make_room_least_recently_given_first",
     bytes(64),
     {{Step::kGive, 16, false, {{16, 1}}},
      {Step::kGive, 32, false, {{16, 1}, {32, 1}}},
      {Step::kGive, 8, false, {{16, 1}, {32, 1}, {8, 1}}},
      {Step::kGive, 16, false, {{16, 2}, {32, 0}, {8, 1}}},
      {Step::kTake, 8, true, {{16, 2}, {8, 0}}}}},
    // Its own size makes room only when no other size is kept: the oldest of
    // it goes (the next test tells which).
    {"its_own_size_goes_last",
     bytes(32),
     {{Step::kGive, 32, false, {{32, 1}}},
      {Step::kGive, 16, false, {{32, 0}, {16, 1}}},
      {Step::kGive, 16, false, {{16, 2}}},
      {Step::kGive, 16, false, {{16, 2}}}}},
    {"a_fifth_size_empties_the_least_recently_given_shelf",
     bytes(1024),
     {{Step::kGive, 8, false, {{8, 1}}},
      {Step::kGive, 16, false, {{16, 1}}},
      {Step::kGive, 24, false, {{24, 1}}},
      {Step::kGive, 8, false, {{8, 2}}},
      {Step::kGive, 32, false, {{32, 1}}},
      {Step::kGive, 40, false, {{8, 2}, {16, 0}, {24, 1}, {32, 1}, {40, 1}}}}},
};

TEST(LimbCacheTest, Scenarios) {
  for (const Scenario& scenario : kScenarios) {
    SCOPED_TRACE(scenario.name);
    LimbCache cache(scenario.bound);
    // Given and not handed back, per size: a reused buffer must be one of them.
    std::map<int, std::multiset<long*>> given;
    std::vector<std::unique_ptr<long[]>> taken;
    for (std::size_t s = 0; s < scenario.steps.size(); ++s) {
      const Step& step = scenario.steps[s];
      SCOPED_TRACE(s);
      if (step.op == Step::kGive) {
        long* limb = new long[step.words];
        given[step.words].insert(limb);
        cache.give(limb, step.words);
      } else {
        long* limb = cache.take(step.words);
        ASSERT_NE(limb, nullptr);
        // ASan flags a buffer shorter than asked.
        for (int i = 0; i < step.words; ++i) limb[i] = i;
        const auto found = given[step.words].find(limb);
        if (step.reused) {
          ASSERT_NE(found, given[step.words].end());
          given[step.words].erase(found);
        }
        taken.emplace_back(limb);
      }
      std::size_t expected_bytes = 0;
      for (const auto& [words, count] : step.kept) EXPECT_EQ(cache.kept_count(words), count) << words << " words";
      for (int words = 0; words <= 64; ++words) expected_bytes += bytes(words) * cache.kept_count(words);
      EXPECT_EQ(cache.kept_bytes(), expected_bytes);
      EXPECT_LE(cache.kept_bytes(), scenario.bound);
    }
  }
}

// The buffer given last is the likeliest in the processor's caches: a full
// shelf frees its oldest to keep it, and hands it out first.
TEST(LimbCacheTest, AFullShelfKeepsTheNewestAndHandsItOutFirst) {
  LimbCache cache(bytes(32));
  long* given[3];
  for (long*& limb : given) {
    limb = new long[16];
    cache.give(limb, 16);
  }
  EXPECT_EQ(cache.kept_count(16), 2);
  std::unique_ptr<long[]> first(cache.take(16));
  std::unique_ptr<long[]> second(cache.take(16));
  EXPECT_EQ(first.get(), given[2]);
  EXPECT_EQ(second.get(), given[1]);
  EXPECT_EQ(cache.kept_count(16), 0);
}

// Evicting from either end keeps the list whole: buffers come back newest
// first, each once, after the oldest went at every give.
TEST(LimbCacheTest, EvictionFromTheBottomKeepsTheOrder) {
  LimbCache cache(bytes(4 * 8));
  std::vector<long*> given;
  for (int i = 0; i < 10; ++i) {
    given.push_back(new long[8]);
    cache.give(given.back(), 8);
  }
  std::vector<std::unique_ptr<long[]>> taken;
  for (int i = 9; i >= 6; --i) {
    taken.emplace_back(cache.take(8));
    EXPECT_EQ(taken.back().get(), given[static_cast<std::size_t>(i)]);
  }
  EXPECT_EQ(cache.kept_bytes(), 0u);
  cache.give(taken.back().release(), 8);
  cache.set_bound(0);
  EXPECT_EQ(cache.kept_count(8), 0);
}

TEST(LimbCacheTest, NegativeCountThrowsAsNewDoes) {
  LimbCache cache(bytes(64));
  EXPECT_THROW(cache.take(-1), std::bad_alloc);
}

// Random gives and takes over more sizes than shelves. Checked against what
// the cache may not do whatever its policy: hand out a buffer that is in use,
// hand out one of the wrong size, keep more than its bound or more sizes than
// its shelves, or count its bytes wrong. Every buffer in use carries a tag in
// every word; a buffer handed out twice or freed too early shows as a
// changed tag (or to ASan).
TEST(LimbCacheTest, RandomUseKeepsBuffersApartAndTheBound) {
  constexpr int kSizes[] = {1, 3, 16, 17, 64, 100};
  for (const std::size_t bound : {std::size_t{0}, bytes(40), bytes(300), bytes(5000)}) {
    SCOPED_TRACE(bound);
    LimbCache cache(bound);
    std::mt19937 random(static_cast<unsigned>(bound));
    struct InUse {
      long* limb;
      int words;
      long tag;
    };
    std::vector<InUse> in_use;
    long next_tag = 1;
    const auto check = [](const InUse& u) {
      for (int i = 0; i < u.words; ++i) {
        if (u.limb[i] != u.tag + i) return false;
      }
      return true;
    };
    for (int step = 0; step < 4000; ++step) {
      const int words = kSizes[random() % std::size(kSizes)];
      if (random() % 2 == 0 || in_use.empty()) {
        long* limb = cache.take(words);
        for (const InUse& u : in_use) ASSERT_NE(u.limb, limb) << "handed out while in use";
        in_use.push_back({limb, words, next_tag});
        for (int i = 0; i < words; ++i) limb[i] = next_tag + i;
        next_tag += 1000;
      } else {
        const std::size_t k = random() % in_use.size();
        ASSERT_TRUE(check(in_use[k])) << "step " << step;
        cache.give(in_use[k].limb, in_use[k].words);
        in_use.erase(in_use.begin() + static_cast<std::ptrdiff_t>(k));
      }
      std::size_t counted = 0;
      int sizes_kept = 0;
      for (const int w : kSizes) {
        counted += bytes(w) * cache.kept_count(w);
        sizes_kept += cache.kept_count(w) > 0;
      }
      ASSERT_EQ(cache.kept_bytes(), counted);
      ASSERT_LE(cache.kept_bytes(), bound);
      ASSERT_LE(sizes_kept, LimbCache::kShelves);
    }
    for (const InUse& u : in_use) {
      EXPECT_TRUE(check(u));
      delete[] u.limb;
    }
  }
}

// Threads allocate, fill and release limbs on their own caches, and release
// limbs made on another thread; the limbs kept by a thread are freed when it
// ends (ASan's leak check).
TEST(LimbCacheTest, ThreadCachesKeepLimbsApart) {
  constexpr int kThreads = 4;
  constexpr int kWords = 512;
  std::vector<long*> handed_over(kThreads);
  for (long*& limb : handed_over) limb = allocate_limb(kWords);
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      release_limb(handed_over[static_cast<std::size_t>(t)], kWords);
      for (int round = 0; round < 200; ++round) {
        long* limbs[3];
        const auto word = [&](int j, int i) { return (long{t} << 40) + (long{j} << 20) + i; };
        for (int j = 0; j < 3; ++j) {
          limbs[j] = allocate_limb(kWords);
          for (int i = 0; i < kWords; ++i) limbs[j][i] = word(j, i);
        }
        for (int j = 0; j < 3; ++j) {
          for (int i = 0; i < kWords; ++i) failures[static_cast<std::size_t>(t)] += limbs[j][i] != word(j, i);
          release_limb(limbs[j], kWords);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[static_cast<std::size_t>(t)], 0) << "thread " << t;
}

}  // namespace
}  // namespace korvan::fhe
