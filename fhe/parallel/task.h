#pragma once

#include <algorithm>
#include <complex>
#include <memory>
#include <utility>
#include <vector>

namespace korvan::fhe {

// One call of one CPU kernel on one slice, built by a job's split and run once
// by a worker. A task touches only what its own pointers reach and the
// constants it holds; it never reads its job.
class Task {
 public:
  virtual ~Task() = default;

  // Does the work; false asks the worker to stop (only the stop task does).
  virtual bool run() = 0;
  // Copies of the input pointers: the first element of each input slice.
  virtual std::vector<const void*> inputs() const = 0;
  // The first element of the output slice: the key tasks are grouped by.
  virtual const void* output() const = 0;
  // Whether the scheduler may run the task on the calling thread instead of
  // its worker: only for tasks whose effect does not depend on the thread.
  virtual bool runs_on_any_thread() const { return false; }
  // Whether inputs() and output() name everything the task reads and writes
  // (whole limbs, by their first words), so that it may join a batch that
  // holds the tasks of earlier stages: only with tasks that share none of
  // its memory, or on the worker of those that wrote its inputs.
  virtual bool is_tracked() const { return false; }
  // Everything the task writes (whole limbs, by their first words), for an
  // untracked task that names all its memory (names_its_memory).
  virtual std::vector<const void*> outputs() const { return {output()}; }
  // Whether an untracked task's inputs() and outputs() name everything it
  // reads and writes: its stage may then share a batch with the groups of
  // earlier stages that touch none of that memory, once those that do ran.
  virtual bool names_its_memory() const { return false; }
  // Whether a task that names its memory is best run by the group of the
  // collected batch that touches that memory, after it on the same thread
  // (where it is still in cache), when one group alone touches it.
  virtual bool runs_after_last_access() const { return false; }
  // Whether the task advances state that tasks of other jobs advance too (a
  // generator state): its batch is then dealt to workers by group, where
  // others are claimed by whichever thread comes first.
  virtual bool needs_its_worker() const { return false; }
  // About how many words of limb-wise kernel work the task stands for, in a
  // scheduler of N = n; a task of the common split covers one limb.
  virtual long long work(int n) const { return n; }

  // Set by the scheduler on the calling thread before dispatch; decides the
  // worker, and is never touched by workers.
  int get_group_id() const { return group_id; }
  void set_group_id(int id) { group_id = id; }

 private:
  int group_id = 0;
};

// Whether the scheduler may run every one of the tasks on any thread.
inline bool all_run_on_any_thread(const std::vector<std::unique_ptr<Task>>& tasks) {
  return std::all_of(tasks.begin(), tasks.end(), [](const auto& task) { return task->runs_on_any_thread(); });
}

// Base of the concrete tasks whose inputs are of element type In and whose
// output is of element type Out (long* where a task addresses a polynomial
// through its array of limb pointers).
template <class In, class Out>
class TypeConversionTask : public Task {
 public:
  TypeConversionTask(std::vector<const In*> in, Out* out) : in(std::move(in)), out(out) {}

  bool run() override { return true; }
  std::vector<const void*> inputs() const override { return std::vector<const void*>(in.begin(), in.end()); }
  const void* output() const override { return out; }

 protected:
  std::vector<const In*> in;  // read only
  Out* out;
};

template <class T>
class TypedTask : public TypeConversionTask<T, T> {
 public:
  using TypeConversionTask<T, T>::TypeConversionTask;
};

// The marker a worker receives when the pool shuts down: no inputs, a null
// output, and run() says stop.
template <class T>
class StopTask : public TypedTask<T> {
 public:
  StopTask() : TypedTask<T>({}, nullptr) {}
  bool run() override { return false; }
};

extern template class TypeConversionTask<long, long>;
extern template class TypeConversionTask<double, double>;
extern template class TypeConversionTask<std::complex<double>, std::complex<double>>;
extern template class TypeConversionTask<long, double>;
extern template class TypeConversionTask<double, long>;
extern template class TypeConversionTask<double, long*>;
extern template class TypeConversionTask<long*, double>;
extern template class TypeConversionTask<std::complex<double>, double>;
extern template class TypeConversionTask<double, std::complex<double>>;
extern template class StopTask<long>;

}  // namespace korvan::fhe
