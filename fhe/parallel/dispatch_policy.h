#pragma once

#include <chrono>
#include <span>
#include <vector>

#include "fhe/parallel/job_stage.h"

namespace korvan::fhe {

// How the "parallel" back end spreads planned work over threads: the cost
// model and the constants tuned to this machine, in one place. Nothing here
// decides what may run together (the planners do); a policy only chooses how
// many threads run a batch and which small work stays on the calling thread,
// so any policy gives the same words. Tests fix it, benchmarks sweep it.
struct DispatchPolicy {
  // What waking one more worker and waiting for it costs, in words of
  // limb-wise kernel work (some 20 to 60 us here, a word about half a
  // nanosecond). Tasks count as N words each (a whole transform (log N) / 2
  // times that, which is what its butterflies cost next to a limb-wise pass).
  long long wake_words = 1LL << 16;
  // What a batch adds once when its workers have been idle for longer than
  // warm_window: they wake hundreds of microseconds late.
  long long cold_start_words = 4 * (1LL << 16);
  std::chrono::microseconds warm_window{1000};
  // A sampled word costs a generator this many limb-wise words.
  int sampled_word_weight = 8;
  // How long a batch of over cold_start_words per thread waits for a worker
  // still ending a late turn of the batch before.
  std::chrono::microseconds late_turn_wait{150};
  // How long a thread of a batch waiting for others polls before it blocks,
  // when the batch's threads have a core each: most such waits end within
  // it, and a thread woken from a block starts some 60 to 160 us late here.
  // The workers still block between batches.
  std::chrono::microseconds spin_before_blocking{300};

  // The weight of a task's words in a stage of this kind.
  int stage_weight(JobStageType kind) const { return kind == JobStageType::Sampling ? sampled_word_weight : 1; }

  // Whether a stage of these weighed words, with nothing else waiting, runs in
  // order on the calling thread without being grouped: c workers would leave
  // at least words / c to the slowest and cost c - 1 wake-ups, never less than
  // one thread at two wake-ups' worth (worker_count, c = 2 the closest).
  bool runs_stage_on_calling_thread(long long words) const { return words <= 2 * wake_words; }
  // Whether a group read by several others is small enough to run ahead on
  // the calling thread, and whether the words run so in one batch still are.
  bool group_runs_ahead(long long words) const { return words <= wake_words; }
  bool ahead_words_allowed(long long words) const { return words <= 4 * wake_words; }
  // Whether a limb-wise pass of these words runs at once on the calling
  // thread rather than as a job: a worker pays off only for several
  // wake-ups' worth, unless the workers ran a moment ago and wake at once.
  bool limb_pass_runs_inline(long long words, bool workers_warm) const {
    return words <= 2 * wake_words || (words <= 8 * wake_words && !workers_warm);
  }
  // Whether a long batch waits late_turn_wait for a worker still ending a
  // late turn rather than running without it.
  bool waits_for_late_turns(long long words, int count) const {
    return words >= static_cast<long long>(count) * cold_start_words;
  }

  // The worker count, 1 to thread_count, that minimises the largest share's
  // words plus wake_words per worker woken (and cold_start_words once for
  // dealt shares of cold workers), for groups of the given words in levels,
  // each level's groups dealt as deal() does in its order; the fewest on a
  // tie. Levels add their largest shares. Dealt batches (tasks that need their
  // worker) take only counts that divide thread_count, their groups dealt in
  // turn.
  int worker_count(std::span<const std::vector<long long>> level_work, std::span<const std::vector<int>> level_order,
                   bool dealt, bool workers_cold, int thread_count) const;

  // The groups, heaviest first (the first listed on a tie).
  static std::vector<int> heaviest_first(const std::vector<long long>& group_work);
  // The worker of each group: groups in the given order, each to the least
  // loaded of `count` workers (what claiming comes to when every thread runs
  // at one speed).
  static std::vector<int> deal(const std::vector<long long>& group_work, const std::vector<int>& order, int count);
};

}  // namespace korvan::fhe
