/*
 * Checks how instruction sets are named and how one of them is chosen once. Each set's name
 * converts back to that set, and close misspellings are refused with a fixed message. The active
 * set is the forced one, or else the widest the processor runs, and any later forcing is refused.
 */
#include "fhe/math/instruction_set.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "tests/support/message_of.h"

namespace korvan::fhe {
namespace {

// Listed narrowest first. The second test takes the last set that runs as the widest, and builds
// its list by prepending.
constexpr InstructionSet kSets[] = {InstructionSet::scalar, InstructionSet::avx2, InstructionSet::avx512,
                                    InstructionSet::avx512ifma};

TEST(InstructionSetTest, NamesRoundTripAndOthersAreRefused) {
  for (const InstructionSet set : kSets) EXPECT_EQ(instruction_set_named(instruction_set_name(set)), set);
  // Matching is exact: an empty name, a capitalised name, an unknown name and a trailing space are
  // all refused.
  for (const char* other : {"", "AVX2", "sse4", "avx512 "}) {
    EXPECT_EQ(testing::message_of<std::invalid_argument>([&] { instruction_set_named(other); }),
              "Unknown instruction set \"" + std::string(other) + "\": expected scalar, avx2, avx512 or avx512ifma.");
  }
}

// The choice: the forced set (KORVAN_INSTRUCTION_SET of the test run), else
// the widest the processor runs; fixed once made.
TEST(InstructionSetTest, TheChoiceIsMadeOnceAndOnlyAmongTheSetsThatRun) {
  std::string runs;  // widest first
  InstructionSet widest = InstructionSet::scalar;
  for (const InstructionSet set : kSets) {
    if (!processor_runs(set)) continue;
    // Each running set is prepended, so the list reads widest first. For example, scalar then avx2
    // gives "avx2, scalar".
    runs = instruction_set_name(set) + std::string(runs.empty() ? "" : ", ") + runs;
    widest = set;
  }
  EXPECT_TRUE(processor_runs(InstructionSet::scalar));
  const char* forced = std::getenv("KORVAN_INSTRUCTION_SET");
  const InstructionSet active = active_instruction_set();
  EXPECT_EQ(active, forced != nullptr ? instruction_set_named(forced) : widest);
  for (const InstructionSet set : kSets) {
    if (processor_runs(set)) {
      // A set that runs is refused with logic_error once a choice stands, even when it is the
      // active set. A set that does not run is refused with invalid_argument, listing what does
      // run.
      EXPECT_EQ(testing::message_of<std::logic_error>([&] { force_instruction_set(set); }),
                std::string("The instruction set is chosen already: ") + instruction_set_name(active) + ".");
    } else {
      EXPECT_EQ(testing::message_of<std::invalid_argument>([&] { force_instruction_set(set); }),
                std::string("The instruction set ") + instruction_set_name(set) +
                    " is not available here; this processor and build run " + runs + ".");
    }
  }
  // None of the refused forcings may change the choice already made.
  EXPECT_EQ(active_instruction_set(), active);
}

}  // namespace
}  // namespace korvan::fhe
