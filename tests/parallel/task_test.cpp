/*
 * Checks the run results of the basic task types and that inputs() hands back an independent
 * vector.
 */
#include "fhe/parallel/task.h"

#include <gtest/gtest.h>

namespace korvan::fhe {
namespace {

TEST(TaskTest, BaseTasksGoOnAndStopTaskStops) {
  long x[2] = {};
  long y = 0;
  TypedTask<long> typed({&x[0], &x[1]}, &y);
  TypeConversionTask<double, long*> converting({nullptr}, nullptr);
  StopTask<long> stop;
  // TypedTask and TypeConversionTask return true even with null pointers, while StopTask returns
  // false.
  EXPECT_TRUE(typed.run());
  EXPECT_TRUE(converting.run());
  EXPECT_FALSE(stop.run());
  EXPECT_TRUE(stop.inputs().empty());
  EXPECT_EQ(stop.output(), nullptr);
  // A task that was given no group reports group id 0.
  EXPECT_EQ(typed.get_group_id(), 0);
}

TEST(TaskTest, InputsAreACopy) {
  long x[2] = {};
  long y = 0;
  TypedTask<long> task({&x[0], &x[1]}, &y);
  std::vector<const void*> inputs = task.inputs();
  ASSERT_EQ(inputs, (std::vector<const void*>{&x[0], &x[1]}));
  // Changing the returned vector must leave the task's own input list untouched.
  inputs[0] = &y;
  inputs.clear();
  EXPECT_EQ(task.inputs(), (std::vector<const void*>{&x[0], &x[1]}));
  EXPECT_EQ(task.output(), &y);
}

}  // namespace
}  // namespace korvan::fhe
