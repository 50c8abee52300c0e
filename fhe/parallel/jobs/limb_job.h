#pragma once

#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include "fhe/math/polynomial_base.h"
#include "fhe/parallel/job.h"
#include "fhe/parallel/limb_split.h"
#include "fhe/parallel/task.h"

namespace korvan::fhe {

using ResiduePolynomial = PolynomialBaseInterface<long>;

// A job cut by the common limb split: for each loop limb i < limb_count and
// each slice start s = 0, chunk, ... below n, Derived::slice(i, s, count)
// builds the task. Per-limb arrays are read at element i into the task; an
// operand with an offset uses its limb i + offset, a tiled operand one fixed
// limb for every i. n is the words per limb (or row) the job covers.
template <class Derived, class In = ResiduePolynomial, class Out = ResiduePolynomial>
class LimbJob : public TypeConversionJob<In, Out> {
 public:
  LimbJob(std::vector<const In*> in, Out* out, int limb_count, int n)
      : TypeConversionJob<In, Out>(std::move(in), out), limb_count(limb_count), n(n) {}

  std::vector<std::unique_ptr<Task>> split(int chunk) const override {
    const auto& job = static_cast<const Derived&>(*this);
    return split_limbs(limb_count, n, chunk, [&job](int i, int s, int count) { return job.slice(i, s, count); });
  }

  int limb_count;
  int n;
};

// Word s of limb `limb` of p.
inline long* limb_slice(const ResiduePolynomial* p, int limb, int s) { return p->get_limb(limb) + s; }

template <class TaskT, class... Args>
std::unique_ptr<Task> make_limb_task(std::initializer_list<const long*> in, long* out, Args... args) {
  return std::make_unique<TaskT>(std::vector<const long*>(in), out, args...);
}

}  // namespace korvan::fhe
