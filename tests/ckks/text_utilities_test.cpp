/*
 * Checks two string helpers against fixed examples. append_ordinal adds a position word to a
 * label, given a count and a zero-based index, and to_lower_copy returns a lowercased copy. The
 * tests also fix append_ordinal's failure mode: a std::invalid_argument with an exact message when
 * the count is under 1.
 */
#include "fhe/ckks/text_utilities.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace korvan::fhe {
namespace {

TEST(TextUtilitiesTest, AppendOrdinal) {
  struct Case {
    int count, index;
    std::string expected;
  };
  const std::string label = "Add: the";
  // With count 1 the label comes back unchanged whatever the index, even 7 or -1. Indices 0 to 2
  // give words. From index 3 on, the suffix is the index plus one followed by "th", so index 20
  // gives "21th".
  const std::vector<Case> cases = {
      {1, 0, "Add: the"},            {1, 7, "Add: the"},            {1, -1, "Add: the"},
      {2, 0, "Add: the first"},      {3, 1, "Add: the second"},     {3, 2, "Add: the third"},
      {5, 3, "Add: the 4th"},        {30, 10, "Add: the 11th"},     {30, 20, "Add: the 21th"},
      {30, 21, "Add: the 22th"},     {30, 22, "Add: the 23th"},     {200, 100, "Add: the 101th"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(append_ordinal(label, c.count, c.index), c.expected) << c.count << " " << c.index;
  }
}

TEST(TextUtilitiesTest, AppendOrdinalRejectsCountBelowOne) {
  // Both zero and a negative count must throw; reaching ADD_FAILURE means the call returned
  // normally.
  for (const int count : {0, -1}) {
    try {
      append_ordinal("x", count, 0);
      ADD_FAILURE() << "count " << count << " accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "Count must be greater than or equal to 1.");
    }
  }
}

TEST(TextUtilitiesTest, ToLowerCopy) {
  EXPECT_EQ(to_lower_copy("GoLD"), "gold");
  EXPECT_EQ(to_lower_copy("CKKS 2-x_Y"), "ckks 2-x_y");
  EXPECT_EQ(to_lower_copy(""), "");
  // Bytes outside ASCII pass through unchanged (and must not be read as negative ints).
  const std::string high = "\xC3\x89T\xFF";
  EXPECT_EQ(to_lower_copy(high), "\xC3\x89t\xFF");
}

}  // namespace
}  // namespace korvan::fhe
