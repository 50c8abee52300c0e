#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "fhe/math/polynomial_base.h"
#include "fhe/parallel/job.h"

namespace korvan::fhe {

// Limb i of out = MontMul(limb i + x_offset of x, limb i + y_offset of y),
// with the constants of entry i; [0, 2q) -> [0, 2q). One MontMultTask per
// slice.
class MontMultJob : public TypeConversionJob<PolynomialBaseInterface<long>, PolynomialBaseInterface<long>> {
 public:
  MontMultJob(const PolynomialBaseInterface<long>* x, const PolynomialBaseInterface<long>* y,
              PolynomialBaseInterface<long>* out, const std::uint64_t* moduli,
              const std::uint64_t* montgomery_constants, int limbs, int n, int x_offset, int y_offset);

  std::vector<std::unique_ptr<Task>> split(int chunk) const override;

  const std::uint64_t* moduli;
  const std::uint64_t* montgomery_constants;
  int limbs;
  int n;
  int x_offset;
  int y_offset;
};

}  // namespace korvan::fhe
