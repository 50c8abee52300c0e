/*
 * Checks CKKSTables built from config_of(9, 14, 1), a chain in which each index carries its own
 * prime list and some lists hold even moduli. Each test walks every index and compares per-index
 * constants with values recomputed through ref_mul and the parameters object. Those constants are
 * twice moduli, Montgomery inverses, twiddles, special-product residues, mod-down inverses,
 * rescale constants and rescaled scales. Constants are expected in Montgomery form (times kRadix)
 * modulo odd moduli and in plain form modulo even ones, which is the rule expect_inverse encodes.
 * Several tests read constants through an advancing pointer, so the order in which the tables lay
 * them out is part of what is checked.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "fhe/ckks/ckks_tables.h"
#include "fhe/math/ntt.h"
#include "tests/ckks/residue_reference.h"

namespace korvan::fhe {
namespace {

using testing::kRadix;
using testing::ref_mul;

bool even(std::uint64_t m) { return m % 2 == 0; }

// x = y^-1 in the constants' form: x * y = R mod m for odd m, 1 for even m.
// A prime met twice in a list (the duplicate top prime) has no inverse.
void expect_inverse(std::int64_t x, std::uint64_t y, std::uint64_t m) {
  if (y % m == 0) return;
  // Modulo an even modulus the product must be 1; modulo an odd one it must be R mod m.
  const std::uint64_t one = even(m) ? 1 % m : kRadix % m;
  EXPECT_EQ(ref_mul(static_cast<std::uint64_t>(x), y % m, m), one) << "modulus " << m;
}

class PowerOfTwoTablesTest : public ::testing::Test {
 protected:
  // Built once for the suite. Teardown also clears the pointer so no test can read a freed object.
  static void SetUpTestSuite() { tables = new CKKSTables(testing::config_of(9, 14, 1)); }
  static void TearDownTestSuite() {
    delete tables;
    tables = nullptr;
  }
  static const CKKSParameters& parameters() { return tables->get_parameters(); }
  // The tests treat the index of level -1 as the highest chain index, so the per-index lists must
  // number last_index() + 1.
  static int last_index() { return parameters().level_to_index(-1); }

  static CKKSTables* tables;
};

CKKSTables* PowerOfTwoTablesTest::tables = nullptr;

TEST_F(PowerOfTwoTablesTest, EveryIndexHasItsOwnPrimeLists) {
  // With per-index lists, the flat moduli list stays empty.
  EXPECT_TRUE(tables->get_moduli_list().empty());
  const auto& lists = tables->get_index_moduli_lists();
  ASSERT_EQ(lists.size(), static_cast<std::size_t>(last_index() + 1));
  const int n = tables->get_coeff_count();
  for (int index = 0; index <= last_index(); ++index) {
    SCOPED_TRACE(index);
    const std::vector<std::uint64_t>& list = lists[static_cast<std::size_t>(index)];
    EXPECT_EQ(list, parameters().get_level_moduli(index));
    // The index's own list, whatever `device` says.
    EXPECT_EQ(tables->get_moduli(index, true, 1), list.data() + 1);
    for (std::size_t k = 0; k < list.size(); ++k) {
      EXPECT_EQ(tables->get_twice_moduli(index, false, static_cast<int>(k))[0], 2 * list[k]);
      // An even modulus has no inverse modulo the power-of-two radix, so its Montgomery inverse is
      // not checked.
      if (even(list[k])) continue;
      // A product of kRadix - 1 means qinv times m is -1 mod R, the negated inverse that
      // Montgomery reduction needs.
      EXPECT_EQ(ref_mul(tables->get_montgomery_inverses(index, false, static_cast<int>(k))[0], list[k], kRadix),
                kRadix - 1);
    }
  }
  // The twiddles of an odd entry equal a fresh record's.
  const std::uint64_t q = lists[1][0];
  const NTTParameters fresh(q, kRadix, 14, n, make_inverse_twiddle_order(n));
  const std::int64_t* twiddles = tables->get_forward_twiddles(1, false, 0);
  // Only N - 1 entries are compared, which matches the N - 1 twiddles stored per prime.
  for (int i = 0; i < n - 1; ++i) ASSERT_EQ(static_cast<std::uint64_t>(twiddles[i]), fresh.forward_twiddles[i]);
}

TEST_F(PowerOfTwoTablesTest, SpecialProductsAndInversesPerIndex) {
  // The special prime is taken as the last entry of index 0's list.
  const std::uint64_t special = parameters().get_level_moduli(0).back();  // one special prime
  for (int index = 0; index <= last_index(); ++index) {
    // Rescaled-type indices are skipped, so only the other moduli types are checked.
    if (parameters().get_moduli_type(index) == ModuliType::kRescaled) continue;
    SCOPED_TRACE(index);
    const std::vector<std::uint64_t>& list = tables->get_index_moduli_lists()[static_cast<std::size_t>(index)];
    const int n = parameters().get_prime_count(index, false);
    const ModuliType type = parameters().get_moduli_type(index);
    // Borrowed positions exist only for the two NTT types; every other type treats all positions
    // alike.
    const int borrowed =
        type == ModuliType::kNtt || type == ModuliType::kWideNtt ? parameters().get_borrowed_prime_count(index) : 0;
    const int c = parameters().get_power_of_two_exponent(parameters().intt_index(index));
    const std::int64_t* residues = tables->get_special_product_residues(index, false);
    for (int u = 0; u < n; ++u) {
      const std::uint64_t m = list[static_cast<std::size_t>(u)];
      std::uint64_t expected = 0;
      if (u < borrowed) {
        // A borrowed position expects the special prime reduced modulo 2^c by masking, then taken
        // into Montgomery form mod m. For example, c = 3 keeps special & 7.
        expected = ref_mul(special & ((std::uint64_t{1} << c) - 1), kRadix % m, m);
      } else {
        // Other positions hold the special prime mod m, in Montgomery form when m is odd and plain
        // when it is even.
        expected = ref_mul(special % m, even(m) ? 1 : kRadix % m, m);
      }
      EXPECT_EQ(static_cast<std::uint64_t>(residues[u]), expected) << "position " << u;
    }
    const std::vector<const std::int64_t*> down = tables->make_mod_down_list(index, false);
    // The config has one special prime, so exactly one mod-down row is expected, and each entry
    // inverts that prime modulo its position's modulus.
    ASSERT_EQ(down.size(), 1u);
    for (int k = 0; k < n; ++k) expect_inverse(down[0][k], special, list[static_cast<std::size_t>(k)]);
  }
}

TEST_F(PowerOfTwoTablesTest, RescaleConstantsInvertTheDivisorOfEachStep) {
  int steps = 0;
  for (int a = 0; a <= last_index(); ++a) {
    // An index without a next index has no rescale step. The step counter feeds the check after
    // the loop, so the test cannot pass without checking anything.
    if (!parameters().has_next_index(a)) continue;
    ++steps;
    SCOPED_TRACE(a);
    const int b = parameters().next_index(a);
    const int ea = parameters().get_power_of_two_exponent(a);
    const int eb = parameters().get_power_of_two_exponent(b);
    const std::vector<std::uint64_t>& p = tables->get_index_moduli_lists()[static_cast<std::size_t>(a)];
    const int n = parameters().get_prime_count(a, true);
    // When index a has a positive power-of-two exponent, the constant loops skip list position 0.
    const int s = ea > 0 ? 1 : 0;
    const std::int64_t* constants = tables->get_rescale_constants(a, b);
    if (eb > ea) {
      // A partial step that grows the factor multiplies by 2^(eb - ea).
      EXPECT_EQ(*constants++, 0);
      // Here f = 2^(eb - ea); for example, ea = 3 and eb = 5 give f = 4. After a leading zero, one
      // Montgomery-form constant follows for each position from s on.
      const std::uint64_t f = std::uint64_t{1} << (eb - ea);
      for (int k = s; k < n; ++k) {
        const std::uint64_t m = p[static_cast<std::size_t>(k)];
        EXPECT_EQ(static_cast<std::uint64_t>(*constants++), ref_mul(f % m, kRadix % m, m));
      }
    } else if (parameters().rescale_drops_prime(a)) {
      // A dropping step divides by p[s]. Its inverse comes first modulo 2^eb when eb > 0, then
      // modulo each remaining prime, in that order.
      const std::uint64_t f = p[static_cast<std::size_t>(s)];
      if (eb > 0) expect_inverse(*constants++, f, std::uint64_t{1} << eb);
      for (int k = s + 1; k < n; ++k) expect_inverse(*constants++, f, p[static_cast<std::size_t>(k)]);
    } else {
      // Otherwise the step shrinks the power of two by 2^(ea - eb), and inverses are expected from
      // position 1 onward.
      const std::uint64_t f = std::uint64_t{1} << (ea - eb);
      for (int k = 1; k < n; ++k) expect_inverse(*constants++, f, p[static_cast<std::size_t>(k)]);
    }
  }
  EXPECT_GT(steps, 0);

  // A wide index and its main index convert both ways; widening multiplies.
  for (int w = 0; w <= last_index(); ++w) {
    if (parameters().get_moduli_type(w) != ModuliType::kWide) continue;
    const int main = parameters().main_index(w);
    const int ea = parameters().get_power_of_two_exponent(main);
    const std::vector<std::uint64_t>& p = tables->get_index_moduli_lists()[static_cast<std::size_t>(main)];
    const std::int64_t* widen = tables->get_rescale_constants(main, w);
    EXPECT_EQ(widen[0], 0);
    // Widening multiplies by 2^(60 - ea), stored after a leading zero at offset 1 + k - s.
    const std::uint64_t factor = std::uint64_t{1} << (60 - ea);
    const int s = ea > 0 ? 1 : 0;
    for (int k = s; k < parameters().get_prime_count(main, true); ++k) {
      const std::uint64_t m = p[static_cast<std::size_t>(k)];
      EXPECT_EQ(static_cast<std::uint64_t>(widen[1 + k - s]), ref_mul(factor % m, kRadix % m, m));
    }
    // The narrowing direction is only required to exist, not checked value by value.
    EXPECT_NO_THROW(tables->get_rescale_constants(w, main));
  }
}

TEST_F(PowerOfTwoTablesTest, RescaledScaleFollowsTheStepsOfTheLevel) {
  const long double scale = 0x1p80L;
  for (int level = 0; level <= parameters().get_computed_max_level(); ++level) {
    const int main = parameters().level_to_index(level);
    long double expected = scale;
    // The expected scale is replayed step by step for the level's main index.
    for (int step : parameters().get_rescale_steps(main)) {
      if (parameters().rescale_drops_prime(step)) {
        const auto& list = tables->get_index_moduli_lists()[static_cast<std::size_t>(step)];
        // A dropping step divides by the dropped prime: list[0], or list[1] when list[0] is even.
        expected /= static_cast<long double>(even(list[0]) ? list[1] : list[0]);
      } else {
        // Other steps scale by 2 to the step's exponent change, which can be negative.
        expected = std::ldexp(expected, parameters().get_rescale_exponent_change(step));
      }
    }
    EXPECT_EQ(tables->get_rescaled_scale(main, scale), expected) << level;
  }
}

}  // namespace
}  // namespace korvan::fhe
