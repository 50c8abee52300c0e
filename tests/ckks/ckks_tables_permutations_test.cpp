/*
 * Checks the permutation tables that CKKSTables builds against formulas recomputed here: the sign
 * and index tables of a coefficient automorphism, the position permutation of an NTT-form limb,
 * and the bit-reversal permutation. One tables object with log_coeff_count 13 (N = 8192) is built
 * once and shared by all three tests. The static helpers derive the Galois element and reversed
 * bits without the library, so each expected entry comes from first principles rather than from
 * another table.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "fhe/ckks/ckks_tables.h"
#include "tests/ckks/residue_reference.h"

namespace korvan::fhe {
namespace {

using testing::ref_pow;

class PermutationFactoriesTest : public ::testing::Test {
 protected:
  // Built once for the whole suite and freed in TearDownTestSuite, so every test reads the same N
  // = 2^13 instance. Only log_coeff_count departs from the default config.
  static void SetUpTestSuite() {
    CKKSConfig config;
    config.log_coeff_count = 13;
    tables = new CKKSTables(config);
  }
  static void TearDownTestSuite() { delete tables; }

  // The Galois element of a rotation by delta: 5^-delta mod 2N (5 has order
  // N/2); conjugation is 2N - 1.
  static std::uint64_t galois_element(int delta) {
    const auto n = static_cast<std::uint64_t>(tables->get_coeff_count());
    // Delta -1 means conjugation and is handled before the exponent formula, which would otherwise
    // treat it as an ordinary rotation.
    if (delta == -1) return 2 * n - 1;
    const std::uint64_t half = n / 2;
    // With N = 8192, half is 4096. Delta 1 gives exponent 4095, the inverse of 5, and delta 0
    // gives 0 through the outer % half, so the element is 1. Because half is a power of two that
    // divides 2^64, casting a negative delta to unsigned still leaves the right residue.
    const std::uint64_t exponent = (half - static_cast<std::uint64_t>(delta) % half) % half;
    return ref_pow(5, exponent, 2 * n);
  }

  static std::uint32_t reverse_bits(std::uint32_t x, int bits) {
    std::uint32_t r = 0;
    // Bits are read from the low end of x and shifted into r from the top, so only the low `bits`
    // bits count; for example, x = 1 with bits = 3 gives 4.
    for (int b = 0; b < bits; ++b) r = (r << 1) | ((x >> b) & 1);
    return r;
  }

  static CKKSTables* tables;
};

CKKSTables* PermutationFactoriesTest::tables = nullptr;

// a(X^g) has a_i * X^(g i): X^N = -1 folds the exponent into [0, N) with a sign.
TEST_F(PermutationFactoriesTest, IndexTablesAreTheCoefficientAutomorphism) {
  const int n = tables->get_coeff_count();
  for (int delta : {-1, 1, 3, 100}) {
    SCOPED_TRACE(delta);
    const auto [sign, index] = tables->make_rotation_index_tables(delta);
    ASSERT_EQ(sign->size(), n);
    ASSERT_EQ(index->size(), n);
    const std::uint64_t g = galois_element(delta);
    for (int i = 0; i < n; ++i) {
      // g < 2N = 16384 and i < 8192, so the product cannot overflow 64 bits before the reduction
      // mod 2N.
      const std::uint64_t e = g * static_cast<std::uint64_t>(i) % (2 * static_cast<std::uint64_t>(n));
      // An exponent in [N, 2N) folds to e - N with sign -1. For conjugation, g = 2N - 1 and i = 1
      // give e = 2N - 1, which lands at N - 1 with sign -1.
      const bool folded = e >= static_cast<std::uint64_t>(n);
      ASSERT_EQ(index->get_indices()[static_cast<std::size_t>(i)], static_cast<int>(folded ? e - n : e)) << i;
      ASSERT_EQ(sign->get_indices()[static_cast<std::size_t>(i)], folded ? -1 : 1) << i;
    }
  }
}

// Position j of an NTT-form limb holds the value at psi^(2 br(j) + 1), and
// a(X^g) there is a at psi^(g (2 br(j) + 1)).
TEST_F(PermutationFactoriesTest, RotationPermutationMovesNttPositions) {
  const int n = tables->get_coeff_count();
  const int log_n = tables->get_log_coeff_count();
  std::vector<int> position_of_exponent(2 * static_cast<std::size_t>(n), -1);
  // This is the inverse map from the odd exponent 2 br(j) + 1 to its position j. br is a bijection
  // on [0, N), so each odd exponent gets exactly one position and the even slots stay -1.
  for (int j = 0; j < n; ++j) position_of_exponent[2 * reverse_bits(static_cast<std::uint32_t>(j), log_n) + 1] = j;
  // Delta 0 checks the identity and -1 checks conjugation, alongside two ordinary rotations.
  for (int delta : {0, 1, 5, -1}) {
    SCOPED_TRACE(delta);
    const auto permutation = tables->make_rotation_permutation(delta);
    ASSERT_EQ(permutation->size(), n);
    const std::uint64_t g = galois_element(delta);
    for (int j = 0; j < n; ++j) {
      const std::uint64_t e = 2 * reverse_bits(static_cast<std::uint32_t>(j), log_n) + 1;
      // Entry j must be the position whose exponent is g e mod 2N. Every g made here is a power of
      // 5 or 2N - 1, both odd, so g e is odd and never reaches a -1 slot.
      ASSERT_EQ(permutation->get_indices()[static_cast<std::size_t>(j)],
                position_of_exponent[g * e % (2 * static_cast<std::uint64_t>(n))])
          << j;
    }
  }
  // Rotation by 0 is the identity.
  const auto identity = tables->make_rotation_permutation(0);
  for (int j = 0; j < n; ++j) EXPECT_EQ(identity->get_indices()[static_cast<std::size_t>(j)], j);
}

TEST_F(PermutationFactoriesTest, BitReversalFillsTheFirstCountEntries) {
  const int n = tables->get_coeff_count();
  const auto eight = tables->make_bit_reversal_permutation(8);
  ASSERT_EQ(eight->size(), n);
  const std::vector<int> head(eight->get_indices().begin(), eight->get_indices().begin() + 8);
  // Count 8 reverses indices over 3 bits, so 1 maps to 4 and 3 maps to 6.
  EXPECT_EQ(head, (std::vector<int>{0, 4, 2, 6, 1, 5, 3, 7}));
  // The table always has N entries, and those past the requested count stay zero.
  for (int i = 8; i < n; ++i) EXPECT_EQ(eight->get_indices()[static_cast<std::size_t>(i)], 0);

  // Count N reverses over the full log N bits.
  const auto full = tables->make_bit_reversal_permutation(n);
  for (int i = 0; i < n; ++i)
    EXPECT_EQ(full->get_indices()[static_cast<std::size_t>(i)],
              static_cast<int>(reverse_bits(static_cast<std::uint32_t>(i), tables->get_log_coeff_count())));

  // A count above the coefficient count is refused with invalid_argument rather than producing a
  // larger table.
  EXPECT_THROW(tables->make_bit_reversal_permutation(n + 1), std::invalid_argument);
}

}  // namespace
}  // namespace korvan::fhe
