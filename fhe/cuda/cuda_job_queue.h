#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "fhe/parallel/job.h"
#include "fhe/parallel/release_job.h"

namespace korvan::fhe {

class CudaDeviceContext;

// The "gpu" back end: jobs kept in call order, each with the context that was
// current when it was built. Nothing touches the device before flush(), which
// launches every job on its context's stream in that order, deletes them and
// waits once per stream used. Stream order stands in for dependency tracking.
// Only the engine's calling thread uses the queue.
class CudaJobQueue {
 public:
  using Entry = std::pair<std::unique_ptr<Job>, CudaDeviceContext*>;

  // N = 2^log_n; fft_length = 2^log_fft_length (twice the slot count).
  CudaJobQueue(CudaDeviceContext* current, int threads_per_block, int grid_size_multiplier, int log_n,
               int log_fft_length);
  // Launches nothing and waits for nothing. Pending releases are still
  // performed: the objects were handed over, and no launched work reads them.
  ~CudaJobQueue();

  CudaJobQueue(const CudaJobQueue&) = delete;
  CudaJobQueue& operator=(const CudaJobQueue&) = delete;

  // Appends the job with the current context and takes it over; if the append
  // throws, the job is deleted.
  void enqueue(std::unique_ptr<Job> job);

  // Deletes the object when flush() reaches it, after every earlier job was
  // launched (device memory is then freed behind that work on its stream). If
  // queueing throws, the object is left alone.
  template <class T>
  void release(T* object) {
    enqueue(std::make_unique<ReleaseJob<T>>(object));
  }

  // Launches every job in queue order, deletes them all, then synchronises
  // each context used once, in increasing pointer order. If a launch throws,
  // the jobs after it are not launched; the releases not yet run are performed,
  // every job is deleted and the queue emptied before the exception propagates,
  // so no job can ever run twice. Does nothing on an empty queue.
  void flush();

  // For an operation that failed before its flush: drops every queued job
  // unlaunched, performing the pending releases in queue order.
  void discard() noexcept;

  CudaDeviceContext* get_current() const { return current; }
  // Jobs already queued keep the context they were built with.
  void set_current(CudaDeviceContext* context) { current = context; }
  int get_threads_per_block() const { return threads_per_block; }
  int get_grid_size_multiplier() const { return grid_size_multiplier; }
  int get_n() const { return N; }
  int get_log_n() const { return log_n; }
  int get_fft_length() const { return fft_length; }
  int get_log_fft_length() const { return log_fft_length; }
  const std::vector<Entry>& get_jobs() const { return jobs; }

 private:
  CudaDeviceContext* current;
  int threads_per_block;
  int grid_size_multiplier;
  int N;
  int log_n;
  int fft_length;
  int log_fft_length;
  std::vector<Entry> jobs;
};

}  // namespace korvan::fhe
