#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "fhe/math/polynomial_base.h"
#include "fhe/parallel/job.h"

namespace korvan::fhe {

// Limb i of out = limb i of x + limb i of y, reduced below bounds[i];
// [0, bound) -> [0, bound). One MontAddTask per slice.
class MontAddJob : public TypeConversionJob<PolynomialBaseInterface<long>, PolynomialBaseInterface<long>> {
 public:
  MontAddJob(const PolynomialBaseInterface<long>* x, const PolynomialBaseInterface<long>* y,
             PolynomialBaseInterface<long>* out, const std::uint64_t* bounds, int limbs, int n);

  std::vector<std::unique_ptr<Task>> split(int chunk) const override;

  const std::uint64_t* bounds;
  int limbs;
  int n;
};

}  // namespace korvan::fhe
