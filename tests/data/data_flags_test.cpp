/*
 * Checks the DataFlags bit word. Each predicate reads one bit of the sixteen-bit value, and the
 * bitwise operators combine, complement and mask that word directly.
 */
#include "fhe/data/data_flags.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace korvan::fhe {
namespace {

TEST(DataFlagsTest, EachTestReadsItsOwnBit) {
  struct Case {
    std::uint16_t word;
    bool complex, ntt, rescaled, sparse, multiparty, extended;
  };
  // Each row gives a raw word and what all six predicates must return for it. 63 sets the six low
  // bits at once, and 6|32 mixes three of them.
  const Case cases[] = {
      {0, false, false, false, false, false, false},      {1, true, false, false, false, false, false},
      {2, false, true, false, false, false, false},       {4, false, false, true, false, false, false},
      {8, false, false, false, true, false, false},       {16, false, false, false, false, true, false},
      {32, false, false, false, false, false, true},      {63, true, true, true, true, true, true},
      {0xffc0, false, false, false, false, false, false},  // bits above 32 mean nothing
      {6 | 32, false, true, true, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    const auto flags = static_cast<DataFlags>(c.word);
    EXPECT_EQ(is_complex(flags), c.complex);
    EXPECT_EQ(is_ntt_form(flags), c.ntt);
    EXPECT_EQ(is_rescaled(flags), c.rescaled);
    EXPECT_EQ(is_sparse(flags), c.sparse);
    EXPECT_EQ(is_multiparty(flags), c.multiparty);
    EXPECT_EQ(is_extended_basis(flags), c.extended);
  }
}

TEST(DataFlagsTest, OperatorsWorkOnTheSixteenBitWord) {
  // Complex is 1 and Rescaled is 4, so their union is 5. Adding NttForm (2) gives 7, and masking
  // with the complement of 4 then leaves 3.
  DataFlags flags = DataFlags::Complex | DataFlags::Rescaled;
  EXPECT_EQ(static_cast<std::uint16_t>(flags), 5);
  flags |= DataFlags::NttForm;
  EXPECT_EQ(static_cast<std::uint16_t>(flags), 7);
  flags &= ~DataFlags::Rescaled;  // how an operation clears one bit
  EXPECT_EQ(static_cast<std::uint16_t>(flags), 3);
  // The complement spans all sixteen bits, not just the named flags: 0xffff minus 4 is 0xfffb.
  EXPECT_EQ(static_cast<std::uint16_t>(~DataFlags::Rescaled), 0xfffb);
  EXPECT_EQ(flags & DataFlags::Multiparty, DataFlags{});
  static_assert(sizeof(DataFlags) == 2);
}

}  // namespace
}  // namespace korvan::fhe
