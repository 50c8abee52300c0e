/*
 * Runs the submitted jobs. execute walks the StagePlanner's stages in order and cuts each stage
 * into tasks: a split per job, a set of tasks for each transform sub-range, or one clearing task
 * per secret limb for a release. It hands the tasks to the BatchPlanner and has the BatchRunner
 * run whatever batches become ready. A release deletes its objects only once nothing is left in
 * the planner, so while planned work waits, deferred_from holds the first release stage reached.
 * finish is the reset used after success, after a throw, by discard and by the destructor. In
 * checked builds each task is mapped to its job, so each out-of-order batch can be checked for
 * hazards before it runs.
 */
#include "fhe/parallel/job_scheduler.h"

#include <exception>
#include <memory>
#include <stdexcept>
#include <vector>

#include "fhe/math/checked.h"
#include "fhe/math/random_sampler.h"
#include "fhe/parallel/batch_hazards.h"
#include "fhe/parallel/jobs/rns_conversion_jobs.h"
#include "fhe/parallel/secret_clear_task.h"
#include "fhe/parallel/transform_stage_plan.h"
#include "fhe/parallel/transform_tasks.h"

namespace korvan::fhe {

namespace {

#ifdef KORVAN_CHECKED
// Compile-time switch, so that task_jobs is filled only in checked builds or when an observer is
// set.
constexpr bool kChecksBatches = true;
#else
constexpr bool kChecksBatches = false;
#endif

// A pool without workers could not run a single task.
int checked_thread_count(int thread_count) {
  // This runs inside the planner's initializer, which comes before runner in declaration order, so
  // a bad count throws before any worker is started.
  if (thread_count < 1) throw std::invalid_argument("The given thread count is too small.");
  return thread_count;
}

}  // namespace

// policy is declared before planner and runner, so the member copy is built first and they are
// given it rather than the argument. With log_n = 12 and log_m = 11, N = 4096 and M = 2048.
JobScheduler::JobScheduler(int thread_count, int log_n, int log_m, const DispatchPolicy& policy)
    : policy(policy),
      planner(checked_thread_count(thread_count), 1 << log_n, this->policy),
      runner(thread_count, this->policy),
      thread_count(thread_count),
      n(1 << log_n),
      log_n(log_n),
      m(1 << log_m),
      log_m(log_m) {}

// Starting from stage 0 means every pending release is performed and every pending job is dropped.
JobScheduler::~JobScheduler() { finish(0); }

void JobScheduler::submit(std::unique_ptr<Job> job, JobStageType kind) { stages.add(std::move(job), kind); }

void JobScheduler::submit_ntt(std::unique_ptr<Job> job) { stages.add(std::move(job), JobStageType::Ntt); }

void JobScheduler::submit_intt(std::unique_ptr<Job> job) { stages.add(std::move(job), JobStageType::Intt); }

void JobScheduler::submit_fft(std::unique_ptr<Job> job) { stages.add(std::move(job), JobStageType::Fft); }

void JobScheduler::submit_encoding(std::unique_ptr<Job> job) { stages.add(std::move(job), JobStageType::Encoding); }

void JobScheduler::check_sampler(const RandomSampler& sampler) const {
  // The comparison is against the constructor's thread_count; 4 workers need exactly 4 sampler
  // states.
  if (sampler.get_state_count() != thread_count) {
    throw std::logic_error("sampler state count differs from the worker count");
  }
}

void JobScheduler::run_tasks(std::vector<std::unique_ptr<Task>>& tasks, JobStageType kind,
                             const std::vector<const Job*>& task_jobs) {
#ifdef KORVAN_CHECKED
  // task_jobs is index-aligned with tasks here, because run_split_stage and run_transform_stage
  // always fill it when kChecksBatches is true.
  for (std::size_t t = 0; t < tasks.size(); ++t) job_of_task[tasks[t].get()] = task_jobs[t];
#endif
  // The observer sees the tasks before the planner takes them.
  if (observer != nullptr) observer->stage_tasks(kind, tasks, task_jobs);
  planner.add_stage(tasks, kind);
  // Batches are run as soon as they are ready, so earlier stages execute while later ones are
  // still being planned.
  run_ready();
}

void JobScheduler::run_ready() {
  for (PlannedBatch& batch : planner.take_ready()) {
#ifdef KORVAN_CHECKED
    // Only batches not marked in_order can place groups side by side, so they are the only ones
    // checked.
    if (!batch.in_order) expect_no_hazards(batch);
#endif
    runner.run(batch);
  }
  // Everything before the running stage has run.
  if (!planner.has_pending()) perform_deferred_releases();
}

// A task with no recorded job, such as a secret-clearing task, is given a null job in the list
// passed to the hazard finder.
void JobScheduler::expect_no_hazards(const PlannedBatch& batch) const {
  for (const PlannedLevel& level : batch.levels) {
    std::vector<const Job*> jobs;
    for (const std::unique_ptr<Task>& task : level.tasks) {
      const auto job = job_of_task.find(task.get());
      jobs.push_back(job == job_of_task.end() ? nullptr : job->second);
    }
    if (const std::optional<BatchHazard> hazard = find_batch_hazard(level.tasks, jobs)) {
      const std::string report = describe_batch_hazard(*hazard, operation);
      // Inside this branch !hazard is false, so the expectation always fails, carrying the report.
      KORVAN_EXPECT(!hazard, report.c_str());
    }
  }
}

void JobScheduler::perform_deferred_releases() {
  // Runs first so that polynomials whose limbs were all cleared are marked before their owners are
  // deleted.
  settle_cleared_secrets();
  if (!deferred_from) return;
  std::vector<JobStage>& all = stages.get_stages();
  // The range is half-open. With deferred_from = 3 and running_stage = 7, the releases of stages 3
  // to 6 are performed. After execute sets running_stage to the stage count, this covers every
  // remaining stage.
  for (std::size_t i = *deferred_from; i < running_stage; ++i) {
    for (StageEntry<ReleaseJobInterface>& entry : all[i].releases) entry.item->release();
  }
  deferred_from.reset();
}

void JobScheduler::run_split_stage(std::vector<StageEntry<Job>>& jobs, JobStageType kind) {
  // The CRT values of a decoding are costly and independent; alone in the
  // stage, nothing else can touch what their ranges write.
  const auto* crt = jobs.size() == 1 ? dynamic_cast<const RNSToDoubleJob*>(jobs[0].item.get()) : nullptr;
  std::vector<std::unique_ptr<Task>> tasks;
  std::vector<const Job*> task_jobs;
  for (StageEntry<Job>& entry : jobs) {
    std::vector<std::unique_ptr<Task>> split = crt != nullptr ? crt->split_apart(thread_count) : entry.item->split(n);
    // The first split is moved in whole instead of being appended task by task.
    if (tasks.empty()) {
      tasks = std::move(split);
    } else {
      for (std::unique_ptr<Task>& task : split) tasks.push_back(std::move(task));
    }
    // resize fills only the new slots, so each task maps to its own job. For example, job A with 3
    // tasks and job B with 2 give [A, A, A, B, B].
    if (kChecksBatches || observer != nullptr) task_jobs.resize(tasks.size(), entry.item.get());
  }
  run_tasks(tasks, kind, task_jobs);
}

void JobScheduler::run_transform_stage(JobStageType kind, std::vector<StageEntry<Job>>& jobs) {
  const bool fft = kind == JobStageType::Fft;
  // FFT stages run over M values, NTT and INTT stages over N.
  const int chunk = fft ? m : n;
  const std::vector<StageRange> plan = fft                         ? fft_stage_plan(m, log_m)
                                       : kind == JobStageType::Ntt ? ntt_stage_plan(n, log_n)
                                                                   : intt_stage_plan(n, log_n);
  // Each sub-range is planned as its own stage, so every job's tasks for one range come before any
  // job's tasks for the next range.
  for (const auto& [from, to] : plan) {
    std::vector<std::unique_ptr<Task>> tasks;
    std::vector<const Job*> task_jobs;
    for (StageEntry<Job>& entry : jobs) {
      for (std::unique_ptr<Task>& task : make_transform_tasks(kind, *entry.item, chunk, from, to)) {
        tasks.push_back(std::move(task));
      }
      if (kChecksBatches || observer != nullptr) task_jobs.resize(tasks.size(), entry.item.get());
    }
    run_tasks(tasks, kind, task_jobs);
  }
}

void JobScheduler::clear_secrets(const JobStage& stage) {
  std::vector<Polynomial*> secrets;
  for (const StageEntry<ReleaseJobInterface>& entry : stage.releases) entry.item->collect_secrets(secrets);
  // No secrets means no tasks and no entries in cleared_secrets.
  if (secrets.empty()) return;
  std::vector<std::unique_ptr<Task>> tasks;
  for (Polynomial* polynomial : secrets) {
    const int limbs = polynomial->get_limb_count();
    // make_unique for an array value-initialises it, so every done byte starts at 0. The array is
    // owned by cleared_secrets, which keeps the pointers valid while the tasks run.
    auto done = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(limbs));
    for (int l = 0; l < limbs; ++l) {
      tasks.push_back(std::make_unique<SecretClearTask>(polynomial->get_limb(l), polynomial->get_coefficient_count(),
                                                        &done[static_cast<std::size_t>(l)]));
    }
    cleared_secrets.push_back({polynomial, std::move(done)});
  }
  // The clearing tasks have no job, so every entry in task_jobs is null.
  run_tasks(tasks, JobStageType::Arithmetic, std::vector<const Job*>(tasks.size(), nullptr));
}

void JobScheduler::settle_cleared_secrets() noexcept {
  for (ClearedSecret& secret : cleared_secrets) {
    const int limbs = secret.polynomial->get_limb_count();
    bool all = true;
    // A polynomial is marked only if every limb's byte was set. One zero byte, left by a task that
    // did not run, leaves it unmarked.
    for (int l = 0; l < limbs; ++l) all = all && secret.done[static_cast<std::size_t>(l)] != 0;
    if (all) secret.polynomial->mark_cleared();
  }
  // Entries are dropped whether or not they were marked, which frees the done arrays.
  cleared_secrets.clear();
}

void JobScheduler::run_stage(JobStage& stage) {
  switch (stage.kind) {
    case JobStageType::Arithmetic:
    case JobStageType::Sampling:
      run_split_stage(stage.jobs, stage.kind);
      break;
    case JobStageType::Encoding:
      run_split_stage(stage.encoding_jobs, stage.kind);
      break;
    case JobStageType::Release:
      clear_secrets(stage);
      // Work of earlier stages may still wait in a planned batch: the objects
      // go once it has run, and planning goes on meanwhile (nothing queued
      // after a release touches its object).
      if (planner.has_pending()) {
        // Keeps the earliest release stage reached, so that a later release does not shrink the
        // deferred range.
        if (!deferred_from) deferred_from = static_cast<std::size_t>(stage.index);
        break;
      }
      // Every earlier stage has finished and no worker runs.
      perform_deferred_releases();
      for (StageEntry<ReleaseJobInterface>& entry : stage.releases) entry.item->release();
      break;
    case JobStageType::Ntt:
      run_transform_stage(stage.kind, stage.ntt_jobs);
      break;
    case JobStageType::Intt:
      run_transform_stage(stage.kind, stage.intt_jobs);
      break;
    case JobStageType::Fft:
      run_transform_stage(stage.kind, stage.fft_jobs);
      break;
  }
}

void JobScheduler::execute() {
  std::vector<JobStage>& all = stages.get_stages();
  // next is declared outside the try so that the catch block knows which stage threw.
  std::size_t next = 0;
  try {
    for (; next < all.size(); ++next) {
      // running_stage is set before each stage, so deferred releases stop short of the stage being
      // run.
      running_stage = next;
      run_stage(all[next]);
    }
    running_stage = all.size();
    // Flushes whatever the planner still holds, and run_ready then runs it and performs the last
    // deferred releases.
    planner.finish();
    run_ready();
  } catch (...) {
    // Every worker has been waited for. Jobs that ran must not run again and
    // the rest must not run later against freed objects, so nothing is kept;
    // releases held back for planned work are performed with the rest.
    planner.clear();
    // Starts at the earlier of the first deferred release stage and the stage that threw. With
    // deferred_from = 2 and next = 5, the releases of stages 2 onward are performed.
    finish(deferred_from ? std::min(*deferred_from, next) : next);
    throw;
  }
  // Every stage has run and released, so this call only resets the scheduler.
  finish(all.size());
}

// Starting at stage 0 performs every pending release in stage order.
void JobScheduler::discard() noexcept { finish(0); }

void JobScheduler::finish(std::size_t first) noexcept {
  // Settles before any release, for the same reason as in perform_deferred_releases.
  settle_cleared_secrets();
  std::vector<JobStage>& all = stages.get_stages();
  for (std::size_t i = first; i < all.size(); ++i) {
    for (StageEntry<ReleaseJobInterface>& entry : all[i].releases) entry.item->release();
  }
  deferred_from.reset();
  running_stage = 0;
  job_of_task.clear();
  // Drops every job still held, unrun.
  stages.clear();
}

}  // namespace korvan::fhe
