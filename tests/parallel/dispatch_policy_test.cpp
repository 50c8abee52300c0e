#include "fhe/parallel/dispatch_policy.h"

#include <gtest/gtest.h>

#include <vector>

namespace korvan::fhe {
namespace {

// Words of each group of one level; claimed heaviest first.
int claimed_count(const DispatchPolicy& policy, const std::vector<long long>& groups, int threads) {
  const std::vector<int> order = DispatchPolicy::heaviest_first(groups);
  return policy.worker_count({&groups, 1}, {&order, 1}, false, false, threads);
}

// The count that makes the largest share plus a wake-up per extra worker
// smallest, the fewest on a tie.
TEST(DispatchPolicyTest, WorkerCountWeighsWakeUpsAgainstTheLargestShare) {
  const long long w = DispatchPolicy{}.wake_words;
  struct Case {
    const char* name;
    std::vector<long long> groups;
    int threads;
    int expected;
  };
  const Case cases[] = {
      {"no groups", {}, 4, 1},
      {"one group however large", {100 * w}, 4, 1},
      {"small groups", {w / 8, w / 8, w / 8, w / 8}, 4, 1},
      {"a second worker only breaks even", {w / 2, w / 2, w / 2, w / 2}, 4, 1},
      {"two workers spare more than a wake-up", {w, w, w, w}, 4, 2},
      {"large even groups take every worker", {4 * w, 4 * w, 4 * w, 4 * w}, 4, 4},
      {"no more workers than groups", {8 * w, 8 * w}, 4, 2},
      {"no more workers than threads", {8 * w, 8 * w, 8 * w, 8 * w}, 2, 2},
      {"lopsided: one share holds nearly all", {16 * w, w / 4, w / 4}, 4, 1},
  };
  const DispatchPolicy policy;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(claimed_count(policy, c.groups, c.threads), c.expected);
  }
}

// Sampled draws are dealt by state: only counts that divide the thread
// count keep each state on one worker, and cold workers cost a start.
TEST(DispatchPolicyTest, DealtBatchesTakeDivisorsAndPayForColdWorkers) {
  const DispatchPolicy policy;
  const long long w = policy.wake_words;
  const std::vector<long long> six(6, 8 * w);
  EXPECT_EQ(policy.worker_count({&six, 1}, {}, true, false, 6), 6);
  // Three of four threads would spread the draws best, but 3 does not divide 4.
  const std::vector<long long> three(3, 8 * w);
  EXPECT_NE(policy.worker_count({&three, 1}, {}, true, false, 4), 3);
  // One limb's draws at N = 2^13: worth a second thread only when it is warm.
  const std::vector<long long> draws(4, w);
  EXPECT_EQ(policy.worker_count({&draws, 1}, {}, true, false, 4), 2);
  EXPECT_EQ(policy.worker_count({&draws, 1}, {}, true, true, 4), 1);
}

// Levels run one after another: their largest shares add up.
TEST(DispatchPolicyTest, LevelsAddTheirLargestShares) {
  const DispatchPolicy policy;
  const long long w = policy.wake_words;
  const std::vector<std::vector<long long>> levels = {{4 * w, 4 * w}, {w / 4}};
  std::vector<std::vector<int>> orders;
  for (const auto& level : levels) orders.push_back(DispatchPolicy::heaviest_first(level));
  EXPECT_EQ(policy.worker_count(levels, orders, false, false, 4), 2);
}

TEST(DispatchPolicyTest, DealingGivesEachGroupTheLeastLoadedWorker) {
  const std::vector<long long> groups = {5, 1, 3, 3, 2};
  const std::vector<int> order = DispatchPolicy::heaviest_first(groups);
  EXPECT_EQ(order, (std::vector<int>{0, 2, 3, 4, 1}));
  // 5 to worker 0; the 3s to 1 and 2; the 2 to 1 (3 against 5 and 3, the
  // lowest on a tie); the 1 to 2.
  EXPECT_EQ(DispatchPolicy::deal(groups, order, 3), (std::vector<int>{0, 2, 1, 2, 1}));
}

}  // namespace
}  // namespace korvan::fhe
