#include "fhe/math/limb_reuse_bound.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace korvan::fhe {
namespace {

// Steps in units of one limb: 't' take, 'g' give, '(' begin an operation,
// ')' end one; then the bound expected after the steps.
struct Case {
  const char* name;
  std::string steps;
  std::size_t bound;
};

// `count` operations that take and keep nothing.
std::string empty_operations(int count) {
  std::string steps;
  for (int i = 0; i < count; ++i) steps += "()";
  return steps;
}

const Case kCases[] = {
    // A thread without operations keeps its footprint at its own peak.
    {"worker_keeps_its_peak", "tttggg", 3},
    {"worker_with_limbs_in_use", "tttggtg", 2},
    {"foreign_limbs_count_no_lower_than_zero", "ttgggg", 2},
    // Two temporaries and one result, which the next operation may reuse
    // once it is freed.
    {"temporaries_and_result_of_one_operation", "(tttgg)", 3},
    {"the_result_freed_before_the_next", "(tttgg)g", 3},
    // The next operation leaves nothing live: the older result is not kept.
    {"an_older_result_is_not_kept", "(tttgg)()g", 2},
    // A key made without temporaries and freed after another operation:
    // only the reuse stays.
    {"a_big_result_is_not_reuse", "(ttgg)(tttttttt)(tg)gggggggg", 2},
    // Inside an operation, its own limbs so far.
    {"inside_an_operation", "(tttg", 3},
    {"nested_operations_count_once", "((tt)tgg)", 3},
    // As many operations without temporaries as the window forget the reuse
    // of an older one.
    {"old_reuse_is_forgotten", "(ttgg)" + empty_operations(LimbReuseBound::kRemembered), 0},
    {"reuse_within_the_window", "(ttgg)" + empty_operations(LimbReuseBound::kRemembered - 1), 2},
    // An end without a beginning changes nothing.
    {"stray_end", ")tg", 1},
};

TEST(LimbReuseBoundTest, Cases) {
  constexpr std::size_t kLimb = 64;
  for (const Case& c : kCases) {
    LimbReuseBound bound;
    for (const char step : c.steps) {
      switch (step) {
        case 't':
          bound.taken(kLimb);
          break;
        case 'g':
          bound.given(kLimb);
          break;
        case '(':
          bound.begin_operation();
          break;
        default:
          bound.end_operation();
      }
    }
    EXPECT_EQ(bound.bound(), c.bound * kLimb) << c.name;
  }
}

}  // namespace
}  // namespace korvan::fhe
