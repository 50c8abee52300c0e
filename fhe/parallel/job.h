#pragma once

#include <complex>
#include <memory>
#include <utility>
#include <vector>

#include "fhe/parallel/task.h"

namespace korvan::fhe {

class CudaDeviceContext;

// The identity the scheduler orders jobs by: a polynomial (or view, or device
// form) is known by its data pointer, a raw array by its own address.
template <class T>
const void* identity_of(const T* operand) {
  if constexpr (requires(const T* p) { p->get_data(); }) {
    return operand == nullptr ? nullptr : static_cast<const void*>(operand->get_data());
  } else {
    return operand;
  }
}

// One deferred polynomial primitive, with everything its kernel needs captured
// when it is built. A job never owns its operands or the tables it points to;
// the back end that queued it owns the job.
class Job {
 public:
  virtual ~Job() = default;

  // The CPU form: tasks of at most `chunk` (>= 1) coefficients each, in the
  // order they must be listed. Does not change the job.
  virtual std::vector<std::unique_ptr<Task>> split(int chunk) const = 0;
  // The CUDA form: launches the job's kernel on the context's stream. The
  // launches of the job classes live in fhe/cuda/launches, beside the
  // launchers they call; device addresses are read there, at launch time.
  virtual void launch(int threads_per_block, int grid_size_multiplier, CudaDeviceContext* context) = 0;
  // Identities read, in operand order, and the identity written.
  virtual std::vector<const void*> inputs() const = 0;
  virtual const void* output() const = 0;
};

// Base of every primitive job: its operands in the order the primitive takes
// them and its result. Concrete jobs append their own fields.
template <class In, class Out>
class TypeConversionJob : public Job {
 public:
  TypeConversionJob(std::vector<const In*> in, Out* out) : in(std::move(in)), out(out) {}

  // No CPU form unless a subclass gives one.
  std::vector<std::unique_ptr<Task>> split(int) const override { return {}; }
  // No CUDA form unless a subclass gives one.
  void launch(int, int, CudaDeviceContext*) override {}
  std::vector<const void*> inputs() const override {
    std::vector<const void*> ids;
    ids.reserve(in.size());
    for (const In* operand : in) ids.push_back(identity_of(operand));
    return ids;
  }
  const void* output() const override { return identity_of(out); }

  std::vector<const In*> in;  // read only; an in-place job also lists its output
  Out* out;
};

}  // namespace korvan::fhe
