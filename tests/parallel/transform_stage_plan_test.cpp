/*
 * Checks the stage plans that ntt_stage_plan, intt_stage_plan and fft_stage_plan return for a
 * chunk size and log length against exact StageRange lists, one table row each.
 */
#include "fhe/parallel/transform_stage_plan.h"

#include <gtest/gtest.h>

namespace korvan::fhe {
namespace {

TEST(TransformStagePlanTest, Table) {
  using Plan = std::vector<StageRange>;
  struct Case {
    const char* name;
    Plan (*plan)(int, int);
    int chunk;
    int log_length;
    Plan expected;
  };
  const Case cases[] = {
      {"ntt chunk N", ntt_stage_plan, 16, 4, {{0, 4}}},
      {"ntt chunk N/4", ntt_stage_plan, 4, 4, {{0, 1}, {1, 2}, {2, 4}}},
      {"ntt chunk 2", ntt_stage_plan, 2, 3, {{0, 1}, {1, 2}, {2, 3}}},
      {"ntt log N 0", ntt_stage_plan, 1, 0, {}},
      {"ntt chunk N, N = 2^16", ntt_stage_plan, 65536, 16, {{0, 16}}},
      {"intt chunk N", intt_stage_plan, 16, 4, {{3, -1}}},
      {"intt chunk N/4", intt_stage_plan, 4, 4, {{3, 1}, {1, 0}, {0, -1}}},
      {"intt chunk 2", intt_stage_plan, 2, 3, {{2, 1}, {1, 0}, {0, -1}}},
      {"fft chunk M", fft_stage_plan, 32, 5, {{4, -1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // SCOPED_TRACE tags any mismatch with the row name, and plans compare element by element, so
    // both order and bounds matter. A log length of 0 gives an empty plan.
    EXPECT_EQ(c.plan(c.chunk, c.log_length), c.expected);
  }
}

}  // namespace
}  // namespace korvan::fhe
