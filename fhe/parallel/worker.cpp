#include "fhe/parallel/worker.h"

#include <cassert>
#include <utility>

namespace korvan::fhe {

Worker::Worker(int id) : id(id) { stop_batch.push_back(std::make_unique<StopTask<long>>()); }

void Worker::submit(std::vector<std::unique_ptr<Task>>& batch) {
  ++batch_count;
  pending.swap(batch);
  work_ready.release();
}

void Worker::stop() noexcept {
  // `pending` is empty here in normal operation; whatever it held is deleted
  // with stop_batch by the caller's side of the exchange.
  pending.swap(stop_batch);
  work_ready.release();
}

void Worker::run() {
  std::vector<std::unique_ptr<Task>> batch;
  for (;;) {
    work_ready.acquire();
    // `batch` is empty with the storage of the previous turn, which `pending`
    // takes over.
    batch.swap(pending);
    bool go_on = true;
    try {
      for (const std::unique_ptr<Task>& task : batch) {
        if (!task->run()) {
          go_on = false;
          break;
        }
      }
    } catch (...) {
      // Carried to the calling thread by wait_for_workers; the worker itself
      // goes on serving.
      failure = std::current_exception();
    }
    batch_done.release();
    // Off the calling thread's critical path; task destructors free only the
    // tasks' own storage.
    batch.clear();
    if (!go_on) return;
  }
}

WorkerPool start_workers(int count) {
  WorkerPool workers;
  if (count <= 0) return workers;
  try {
    workers.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
      auto worker = std::make_unique<Worker>(i);
      worker->thread = std::thread(&Worker::run, worker.get());
      workers.push_back(std::move(worker));  // cannot throw: reserved
    }
  } catch (...) {
    stop_workers(workers);
    throw;
  }
  return workers;
}

void stop_workers(WorkerPool& workers) noexcept {
  // A late claim turn ends before the stop task is handed over.
  for (const std::unique_ptr<Worker>& worker : workers) {
    if (worker->busy) worker->batch_done.acquire();
    worker->busy = false;
  }
  for (const std::unique_ptr<Worker>& worker : workers) worker->stop();
  for (const std::unique_ptr<Worker>& worker : workers) {
    if (worker->thread.joinable()) worker->thread.join();
  }
  workers.clear();
}

void abandon_workers(WorkerPool& workers) noexcept {
  for (std::unique_ptr<Worker>& worker : workers) static_cast<void>(worker.release());
  workers.clear();
}

void dispatch_tasks(WorkerPool& workers, std::vector<std::unique_ptr<Task>>& batch) {
  const int count = static_cast<int>(workers.size());
  assert(count > 0 || batch.empty());
  if (count == 0) return;
  std::vector<std::vector<std::unique_ptr<Task>>> buckets(static_cast<std::size_t>(count));
  for (std::unique_ptr<Task>& task : batch) {
    if (!task) continue;
    int k = task->get_group_id() % count;
    if (k < 0) k += count;
    buckets[static_cast<std::size_t>(k)].push_back(std::move(task));
  }
  // From here on nothing allocates or throws.
  for (int i = 0; i < count; ++i) {
    std::vector<std::unique_ptr<Task>>& bucket = buckets[static_cast<std::size_t>(i)];
    if (bucket.empty()) continue;
    Worker& worker = *workers[static_cast<std::size_t>(i)];
    if (worker.busy) worker.batch_done.acquire();
    worker.submit(bucket);
    worker.busy = true;
  }
}

void wait_for_workers(WorkerPool& workers) {
  std::exception_ptr first;
  for (const std::unique_ptr<Worker>& worker : workers) {
    if (!worker->busy) continue;
    worker->batch_done.acquire();
    worker->busy = false;
    if (worker->failure && !first) first = worker->failure;
    worker->failure = nullptr;
  }
  if (first) std::rethrow_exception(first);
}

void collect_finished_workers(WorkerPool& workers) {
  for (const std::unique_ptr<Worker>& worker : workers) {
    if (worker->busy && worker->batch_done.try_acquire()) worker->busy = false;
  }
}

bool collect_finished_worker(Worker& worker, std::chrono::steady_clock::time_point deadline) {
  if (worker.busy && worker.batch_done.try_acquire_until(deadline)) worker.busy = false;
  return !worker.busy;
}

}  // namespace korvan::fhe
