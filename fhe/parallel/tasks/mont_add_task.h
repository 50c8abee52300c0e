#pragma once

#include <cstdint>

#include "fhe/parallel/task.h"

namespace korvan::fhe {

// out = x + y over one slice, [0, bound) -> [0, bound).
class MontAddTask : public TypedTask<long> {
 public:
  MontAddTask(const long* x, const long* y, long* out, std::int64_t bound, int count);
  bool run() override;

 private:
  std::int64_t bound;
  int count;
};

}  // namespace korvan::fhe
