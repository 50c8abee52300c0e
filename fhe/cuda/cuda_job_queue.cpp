#include "fhe/cuda/cuda_job_queue.h"

#include <set>

#include "fhe/cuda/cuda_device_context.h"

namespace korvan::fhe {

namespace {

// Deletes the jobs in queue order, first performing the release of every
// release job among them; a release already performed does nothing.
void drop(std::vector<CudaJobQueue::Entry>& entries) noexcept {
  for (auto& entry : entries) {
    if (auto* release = dynamic_cast<ReleaseJobInterface*>(entry.first.get())) release->release();
    entry.first.reset();
  }
  entries.clear();
}

}  // namespace

CudaJobQueue::CudaJobQueue(CudaDeviceContext* current, int threads_per_block, int grid_size_multiplier, int log_n,
                           int log_fft_length)
    : current(current),
      threads_per_block(threads_per_block),
      grid_size_multiplier(grid_size_multiplier),
      N(1 << log_n),
      log_n(log_n),
      fft_length(1 << log_fft_length),
      log_fft_length(log_fft_length) {}

CudaJobQueue::~CudaJobQueue() { drop(jobs); }

void CudaJobQueue::enqueue(std::unique_ptr<Job> job) { jobs.emplace_back(std::move(job), current); }

void CudaJobQueue::flush() {
  if (jobs.empty()) return;
  // Taken out before anything runs: whatever happens below, no job is left
  // queued to be launched again.
  std::vector<Entry> pending = std::move(jobs);
  jobs.clear();

  std::set<CudaDeviceContext*> used;
  try {
    for (auto& [job, context] : pending) {
      job->launch(threads_per_block, grid_size_multiplier, context);
      used.insert(context);
    }
  } catch (...) {
    drop(pending);
    throw;
  }
  // Every release job has deleted its object by now.
  for (auto& entry : pending) entry.first.reset();
  pending.clear();

  for (CudaDeviceContext* context : used) context->synchronize();
}

void CudaJobQueue::discard() noexcept { drop(jobs); }

}  // namespace korvan::fhe
