#include "fhe/ckks/digit_cut.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <queue>
#include <utility>

namespace korvan::fhe {

namespace {

// In transforms: a digit's limb is an entry, a transform and two products;
// an own limb only the products; the special limb's ending two inverse
// transforms and exits.
constexpr double kDigitCost = 1.0;
constexpr double kOwnDigitCost = 0.2;
constexpr double kSpecialEnding = 2.0;

double range_cost(const DigitCutShape& shape, int limb, int first, int end) {
  double cost = 0;
  for (int d = first; d < end; ++d) {
    cost += shape.own_limbs[static_cast<std::size_t>(d)] == limb ? kOwnDigitCost : kDigitCost;
  }
  return cost;
}

}  // namespace

double cut_finish_time(const DigitCutShape& shape, int cut) {
  const int digits = static_cast<int>(shape.own_limbs.size());
  std::vector<double> tasks;
  if (shape.special_task) tasks.push_back(digits * kDigitCost + kSpecialEnding);
  for (const auto& [first, end] : {std::pair{0, cut}, std::pair{cut, digits}}) {
    for (int limb = 0; limb < shape.limbs; ++limb) tasks.push_back(range_cost(shape, limb, first, end));
  }
  std::sort(tasks.begin(), tasks.end(), std::greater<>());
  // Each task to the thread that comes free first.
  std::priority_queue<double, std::vector<double>, std::greater<>> free_at;
  for (int t = 0; t < std::max(shape.threads, 1); ++t) free_at.push(0);
  double finish = 0;
  for (const double task : tasks) {
    const double start = free_at.top();
    free_at.pop();
    free_at.push(start + task);
    finish = std::max(finish, start + task);
  }
  return finish;
}

int cut_digits(const DigitCutShape& shape) {
  const int digits = static_cast<int>(shape.own_limbs.size());
  int best = digits / 2;
  double best_time = cut_finish_time(shape, best);
  for (int cut = 1; cut < digits; ++cut) {
    const double time = cut_finish_time(shape, cut);
    // A shorter time by more than rounding, or an equal one nearer the middle.
    if (time < best_time - 1e-9 ||
        (time <= best_time + 1e-9 && std::abs(2 * cut - digits) < std::abs(2 * best - digits))) {
      best = cut;
      best_time = time;
    }
  }
  return best;
}

}  // namespace korvan::fhe
