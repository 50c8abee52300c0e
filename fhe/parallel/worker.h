#pragma once

#include <exception>
#include <memory>
#include <chrono>
#include <semaphore>
#include <thread>
#include <vector>

#include "fhe/parallel/task.h"

namespace korvan::fhe {

class Worker;

// The worker threads of the "parallel" back end, in id order.
using WorkerPool = std::vector<std::unique_ptr<Worker>>;

// One thread that sleeps until the calling thread hands it a batch of tasks,
// runs the batch in order, reports that it is done and sleeps again. The two
// semaphores are the only synchronisation: the calling thread writes `pending`
// before releasing `work_ready`, the worker takes it after acquiring it, and
// everything the worker did (task results, `failure`) happens before it
// releases `batch_done`, which the calling thread acquires before reading.
class Worker {
 public:
  explicit Worker(int id);
  // The thread must have been joined (stop_workers).
  ~Worker() = default;

  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Exchanges `batch` with `pending` and wakes the worker. Only while the
  // worker is idle.
  void submit(std::vector<std::unique_ptr<Task>>& batch);
  // Hands the worker its stop task. Allocates nothing, so a pool can always
  // be shut down.
  void stop() noexcept;
  // The thread body.
  void run();

  int get_id() const { return id; }
  bool is_busy() const { return busy; }
  // Batches handed to the worker so far (calling thread only).
  long get_batch_count() const { return batch_count; }
  std::thread::id get_thread_id() const { return thread.get_id(); }

 private:
  friend WorkerPool start_workers(int count);
  friend void stop_workers(WorkerPool& workers) noexcept;
  friend void dispatch_tasks(WorkerPool& workers, std::vector<std::unique_ptr<Task>>& batch);
  friend void wait_for_workers(WorkerPool& workers);
  friend void collect_finished_workers(WorkerPool& workers);
  friend bool collect_finished_worker(Worker& worker, std::chrono::steady_clock::time_point deadline);

  int id;
  bool busy = false;  // calling thread only
  long batch_count = 0;  // calling thread only
  std::counting_semaphore<> work_ready{0};
  std::counting_semaphore<> batch_done{0};
  std::vector<std::unique_ptr<Task>> pending;
  // The exception that ended the last batch early; the tasks after the one
  // that threw are not run.
  std::exception_ptr failure;
  // Built up front, so stop() needs no allocation.
  std::vector<std::unique_ptr<Task>> stop_batch;
  std::thread thread;
};

// Starts `count` workers with ids 0 .. count - 1; none for count <= 0. If a
// thread cannot be started, the ones already running are stopped and joined
// before the error propagates.
WorkerPool start_workers(int count);

// A stop task to every worker, then every thread joined in order; deletes the
// workers and any tasks still pending.
void stop_workers(WorkerPool& workers) noexcept;

// Forgets the workers of a pool whose threads ran in the parent of a forked
// child. Those threads do not exist in the child and the C library reuses
// what it kept of them, so the workers are neither stopped nor joined; nor
// deleted, as a thread handle that was not joined must not be destroyed. The
// few objects are left behind.
void abandon_workers(WorkerPool& workers) noexcept;

// Deals the batch to the workers by group id modulo the worker count, keeping
// batch order within each worker, and wakes only the workers that got tasks.
// The batch keeps empty slots. All allocation happens before any worker is
// woken. A worker still busy with an earlier batch (a late claim turn) is
// waited for before it is handed the new one.
void dispatch_tasks(WorkerPool& workers, std::vector<std::unique_ptr<Task>>& batch);

// Waits for every worker that was handed a batch. If tasks threw, rethrows
// the exception of the lowest such worker, but only after every busy worker
// has been waited for, so no task is running when it leaves.
void wait_for_workers(WorkerPool& workers);

// Without waiting: every busy worker that has finished its batch becomes
// idle. Only for batches whose tasks cannot throw (claim turns), whose end
// the calling thread learns otherwise.
void collect_finished_workers(WorkerPool& workers);

// The same for one busy worker, waiting for it until the deadline at most;
// whether it is idle now.
bool collect_finished_worker(Worker& worker, std::chrono::steady_clock::time_point deadline);

}  // namespace korvan::fhe
