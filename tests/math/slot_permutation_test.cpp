#include "fhe/math/slot_permutation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "slot_reference.h"

namespace korvan::fhe {
namespace {

using testing::slot_exponent;
using Words = std::vector<std::uint64_t>;

// Position of the odd residue e (mod 2M) in the FFT vector.
std::uint64_t position_of(std::int64_t e, std::int64_t M) {
  e %= 2 * M;
  if (e < 0) e += 2 * M;
  return static_cast<std::uint64_t>((e - 1) / 2);
}

Words slot_order(std::int32_t M) {
  const Words galois = make_galois_index_permutation(M);
  const Words shift = make_slot_shift_permutation(M);
  return conjugating_permutation(galois.data(), shift.data(), M);
}

TEST(SlotPermutation, SmallTablesMatchTheirListedValues) {
  EXPECT_EQ(make_slot_shift_permutation(8), (Words{3, 0, 1, 2, 5, 6, 7, 4}));
  EXPECT_EQ(make_galois_index_permutation(8), (Words{6, 3, 0, 5, 2, 7, 4, 1}));  // 5^-1 mod 16 = 13
  EXPECT_EQ(make_slot_shift_permutation(2), (Words{0, 1}));
  EXPECT_EQ(make_slot_shift_permutation(1), (Words{0}));
  EXPECT_EQ(make_galois_index_permutation(1), (Words{0}));
  EXPECT_TRUE(make_slot_shift_permutation(0).empty());
  EXPECT_TRUE(make_galois_index_permutation(-4).empty());

  // The encoder's positions for M = 16: residues 1, 5, 25, 29, 17, 21, 9, 13 mod 32.
  const Words D = slot_order(16);
  const Words E = inverse_permutation(D.data(), 16);
  EXPECT_EQ(Words(E.begin(), E.begin() + 8), (Words{0, 2, 12, 14, 8, 10, 4, 6}));
}

TEST(SlotPermutation, CyclesAreListedFromTheSuccessorOfTheirSmallestIndex) {
  struct Case {
    Words p;
    Words cycles;
  };
  const std::vector<Case> cases = {
      {{0}, {0}},
      {{2, 0, 1, 3, 5, 4}, {2, 1, 0, 3, 5, 4}},
      {{1, 2, 3, 0}, {1, 2, 3, 0}},
      {{3, 0, 1, 2, 5, 6, 7, 4}, {3, 2, 1, 0, 5, 6, 7, 4}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(permutation_cycles(c.p.data(), static_cast<std::int32_t>(c.p.size())), c.cycles);

  // Only the listing order counts, even where the cycle shapes differ.
  const Words p = {2, 0, 1, 3, 5, 4}, q = {1, 2, 0, 3, 4, 5};
  EXPECT_EQ(conjugating_permutation(p.data(), q.data(), 6), (Words{0, 2, 1, 3, 5, 4}));
  EXPECT_EQ(inverse_permutation(p.data(), 6), (Words{1, 2, 0, 3, 5, 4}));
}

// Every table against the formula that defines it, for all sizes the engine uses.
TEST(SlotPermutation, TablesFollowTheirDefiningFormulasForEverySize) {
  for (std::int32_t M = 2; M <= (1 << 17); M *= 2) {
    SCOPED_TRACE(M);
    const std::int64_t S = M / 2, two_m = 2 * static_cast<std::int64_t>(M);
    const Words galois = make_galois_index_permutation(M);
    const Words shift = make_slot_shift_permutation(M);
    for (std::int64_t i = 0; i < M; ++i) {
      // Position r[i] holds (2i + 1) * 5^-1: multiplying back by 5 gives 2i + 1.
      ASSERT_EQ((2 * static_cast<std::int64_t>(galois[i]) + 1) * 5 % two_m, 2 * i + 1) << i;
      const std::int64_t next = i == 0 ? S - 1 : i < S ? i - 1 : i == M - 1 ? S : i + 1;
      ASSERT_EQ(shift[i], static_cast<std::uint64_t>(next)) << i;
    }

    const Words D = slot_order(M);
    const Words E = inverse_permutation(D.data(), M);
    for (std::int64_t j = 0; j < S; ++j) {
      // Slot j sits at the position of 5^j; the position of 3 * 5^-k goes to S + (k mod S).
      const std::int64_t five_j = slot_exponent(j, M);
      ASSERT_EQ(E[j], position_of(five_j, M)) << j;
      ASSERT_EQ(D[position_of(five_j, M)], static_cast<std::uint64_t>(j)) << j;
      const std::int64_t five_inv = slot_exponent(S - 1 - j, M);  // 5^-(j+1), the order of 5 being S
      ASSERT_EQ(D[position_of(3 * five_inv, M)], static_cast<std::uint64_t>(S + (j + 1) % S)) << j;
    }
    // D carries the Galois cycles onto the slot-shift cycles.
    for (std::int64_t x = 0; x < M; ++x) {
      ASSERT_EQ(D[galois[x]], shift[D[x]]) << x;
      ASSERT_EQ(E[D[x]], static_cast<std::uint64_t>(x)) << x;
    }
  }
}

TEST(SlotPermutation, BitReverseIndices) {
  struct Case {
    std::int32_t L;
    std::vector<std::int32_t> expected;
  };
  const std::vector<Case> cases = {
      {1, {0}},
      {2, {0, 1}},
      {8, {0, 4, 2, 6, 1, 5, 3, 7}},
      {16, {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15}},
  };
  for (const Case& c : cases) {
    std::vector<std::int32_t> out(static_cast<std::size_t>(c.L), -1);
    bit_reverse_indices(out.data(), c.L);
    EXPECT_EQ(out, c.expected) << c.L;
  }
  // A large size against bit-by-bit reversal.
  const std::int32_t L = 1 << 16;
  std::vector<std::int32_t> out(L);
  bit_reverse_indices(out.data(), L);
  for (std::int32_t i = 0; i < L; ++i) {
    std::int32_t r = 0;
    for (int b = 0; b < 16; ++b) r |= ((i >> b) & 1) << (15 - b);
    ASSERT_EQ(out[i], r) << i;
  }
}

}  // namespace
}  // namespace korvan::fhe
