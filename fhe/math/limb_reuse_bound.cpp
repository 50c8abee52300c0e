/*
 * Counts a thread's live limb bytes through taken and given, and around each outermost
 * begin_operation/end_operation pair records that operation's peak temporaries in a ring of the
 * last kRemembered operations. bound adds the ring's largest entry to what the last operation left
 * live.
 */
#include "fhe/math/limb_reuse_bound.h"

#include <algorithm>
#include <iterator>

namespace korvan::fhe {

void LimbReuseBound::taken(std::size_t bytes) noexcept {
  live += bytes;
  highest = std::max(highest, live);
  operation_high = std::max(operation_high, live);
}

void LimbReuseBound::given(std::size_t bytes) noexcept { live -= std::min(bytes, live); }

void LimbReuseBound::begin_operation() noexcept {
  if (depth++ > 0) return;
  operations_seen = true;
  operation_base = live;
  operation_high = live;
}

void LimbReuseBound::end_operation() noexcept {
  if (depth == 0 || --depth > 0) return;
  // These are the operation's temporaries: a peak of 900 live bytes with 300 still live at the end
  // records 600.
  recent[next_recent] = operation_high - std::min(live, operation_high);
  next_recent = (next_recent + 1) % kRemembered;
  reuse = *std::max_element(std::begin(recent), std::end(recent));
  results = live - std::min(operation_base, live);
}

std::size_t LimbReuseBound::bound() const noexcept {
  if (!operations_seen) return highest - live;
  const std::size_t between = reuse + results;
  if (depth > 0) return std::max(between, operation_high - std::min(operation_base, operation_high));
  return between;
}

}  // namespace korvan::fhe
