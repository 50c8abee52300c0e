#include "fhe/ckks/digit_cut.h"

#include <gtest/gtest.h>

namespace korvan::fhe {
namespace {

// The default ring's product: 8 limbs cut in two, 8 digits each owning its
// limb, the special limb's task aside, 4 threads.
DigitCutShape product_shape(int threads) {
  DigitCutShape shape{.limbs = 8, .special_task = true, .threads = threads};
  for (int d = 0; d < 8; ++d) shape.own_limbs.push_back(d);
  return shape;
}

// Times worked out by hand (transforms; an own limb 0.2, the special task's
// ending 2): cut in the middle, the special task (10) and six tasks of 3.2 or
// 4 end at 18.4; a cut after two digits gives eight long tasks of 5.2 or 6 and
// eight short ones of 1.2 or 2 that fill the gaps, all ending by 17.2.
TEST(DigitCutTest, AShortRangeFillsTheThreadsTime) {
  const DigitCutShape shape = product_shape(4);
  EXPECT_NEAR(cut_finish_time(shape, 4), 18.4, 1e-9);
  EXPECT_EQ(cut_digits(shape), 2);
  EXPECT_NEAR(cut_finish_time(shape, 2), 17.2, 1e-9);
}

TEST(DigitCutTest, CutsStayInsideAndTiesKeepTheMiddle) {
  struct Case {
    DigitCutShape shape;
    int want;
  };
  DigitCutShape two{.limbs = 2, .own_limbs = {-1, -1}, .threads = 4};
  DigitCutShape rotation{.limbs = 4, .own_limbs = {-1, -1, -1, -1, -1, -1}, .threads = 1};
  const Case cases[] = {
      {two, 1},                // the only cut
      {rotation, 3},           // one thread: every cut ends together
      {product_shape(1), 4},
  };
  for (const Case& c : cases) {
    const int cut = cut_digits(c.shape);
    EXPECT_EQ(cut, c.want);
    EXPECT_GE(cut, 1);
    EXPECT_LT(cut, static_cast<int>(c.shape.own_limbs.size()));
  }
}

}  // namespace
}  // namespace korvan::fhe
