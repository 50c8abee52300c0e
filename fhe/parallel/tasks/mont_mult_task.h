#pragma once

#include <cstdint>

#include "fhe/parallel/task.h"

namespace korvan::fhe {

// out = MontMul(x, y) over one slice, [0, 2q) -> [0, 2q).
class MontMultTask : public TypedTask<long> {
 public:
  MontMultTask(const long* x, const long* y, long* out, std::uint64_t q, std::uint64_t k, int count);
  bool run() override;

 private:
  std::uint64_t q;
  std::uint64_t k;  // Montgomery constant of q
  int count;
};

}  // namespace korvan::fhe
