#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <memory>
#include <vector>

#include "fhe/parallel/task.h"

namespace korvan::fhe {

// The common cut of a limb-wise job over `limbs` limbs of `n` coefficients:
// for each limb i in order, and within it each slice start s = 0, chunk,
// 2*chunk, ... below n, appends make(i, s, min(chunk, n - s)). With chunk = n
// that is one task per limb. No limbs or no coefficients give no tasks.
template <class MakeTask>
std::vector<std::unique_ptr<Task>> split_limbs(int limbs, int n, int chunk, MakeTask make) {
  std::vector<std::unique_ptr<Task>> tasks;
  if (limbs <= 0 || n <= 0) return tasks;
  assert(chunk >= 1);
  const std::size_t slices = static_cast<std::size_t>((n - 1) / chunk) + 1;
  tasks.reserve(static_cast<std::size_t>(limbs) * slices);
  for (int i = 0; i < limbs; ++i) {
    for (int s = 0; s < n;) {
      const int count = std::min(chunk, n - s);
      tasks.push_back(make(i, s, count));
      s += count;  // never past n, however large the chunk
    }
  }
  return tasks;
}

}  // namespace korvan::fhe
