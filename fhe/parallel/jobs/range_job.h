#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "fhe/parallel/job.h"
#include "fhe/parallel/limb_split.h"
#include "fhe/parallel/task.h"

namespace korvan::fhe {

// A job over the indices 0 .. length - 1 of one vector: for each start
// s = 0, chunk, ... below length, Derived::range(s, count) builds the task of
// indices s .. s + count - 1.
template <class Derived, class In, class Out>
class RangeJob : public TypeConversionJob<In, Out> {
 public:
  RangeJob(std::vector<const In*> in, Out* out, int length)
      : TypeConversionJob<In, Out>(std::move(in), out), length(length) {}

  std::vector<std::unique_ptr<Task>> split(int chunk) const override {
    const auto& job = static_cast<const Derived&>(*this);
    return split_limbs(1, length, chunk, [&job](int, int s, int count) { return job.range(s, count); });
  }

  int length;
};

}  // namespace korvan::fhe
