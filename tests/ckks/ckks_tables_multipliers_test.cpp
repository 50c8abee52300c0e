/*
 * Compares the multiplier factories of CKKSTables with reference residue arithmetic on each prime
 * of the chosen index. Integer and double-scalar multipliers are checked in Montgomery form, while
 * addends are checked as plain residues, with the sign applied through signed_residue.
 * Out-of-range scalars must raise invalid_argument. The level-down factories are checked against
 * the rounded scale ratios between two levels. Two tables, one built from the default
 * configuration and one from a multiparty configuration, are constructed once for the whole suite
 * and shared by every test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "fhe/ckks/ckks_tables.h"
#include "tests/ckks/residue_reference.h"

namespace korvan::fhe {
namespace {

using testing::kRadix;
using testing::ref_floor_mod;
using testing::ref_mont;

// The residue of a signed value whose magnitude has residue r: q - r below 0.
std::uint64_t signed_residue(std::uint64_t r, std::uint64_t q, bool negative) { return negative ? q - r : r; }

class MultiplierFactoriesTest : public ::testing::Test {
 protected:
  // The tables are built once per suite, shared by every test and deleted only in
  // TearDownTestSuite.
  static void SetUpTestSuite() {
    plain = new CKKSTables(CKKSConfig{});
    multiparty = new CKKSTables(testing::config_of(8, 15, 2));
  }
  static void TearDownTestSuite() {
    delete plain;
    delete multiparty;
  }
  static std::vector<const CKKSTables*> all() { return {plain, multiparty}; }
  // This returns the host moduli of an index from offset 0.
  static const std::uint64_t* primes(const CKKSTables& t, int index) { return t.get_moduli(index, false, 0); }

  static CKKSTables* plain;
  static CKKSTables* multiparty;
};

CKKSTables* MultiplierFactoriesTest::plain = nullptr;
CKKSTables* MultiplierFactoriesTest::multiparty = nullptr;

TEST_F(MultiplierFactoriesTest, IntegerMultiplierIsTheMontgomeryFormOfTheValue) {
  // The values include 0 and the largest uint64, so the value % q reduction is exercised above q
  // as well.
  const std::uint64_t values[] = {1, 0, 12345, std::numeric_limits<std::uint64_t>::max()};
  for (const CKKSTables* t : all()) {
    for (int index : {0, 3}) {
      for (std::uint64_t value : values) {
        const auto m = t->make_integer_multiplier(value, index);
        const int count = t->get_parameters().get_prime_count(index, false);
        ASSERT_EQ(m->size(), count);
        const std::uint64_t* q = primes(*t, index);
        for (int i = 0; i < count; ++i)
          EXPECT_EQ(static_cast<std::uint64_t>(m->get_values()[i]), ref_mont(value % q[i], q[i])) << value;
      }
    }
  }
  // The Montgomery form of 1 is R mod q.
  const auto one = plain->make_integer_multiplier(1, 2);
  // A Montgomery residue times R⁻¹ gives the value, so 1 maps to R mod q.
  EXPECT_EQ(static_cast<std::uint64_t>(one->get_values()[0]), kRadix % primes(*plain, 2)[0]);
  EXPECT_EQ(one->get_context(), nullptr);
  // A freshly made multiplier has no context and no device data.
  EXPECT_EQ(one->get_data(true), nullptr);
}

TEST_F(MultiplierFactoriesTest, DoubleScalarMultiplierScalesBySquareRootOfTheFactorBelow) {
  const double xs[] = {3.25, -3.25, 0.0, -0.4, 1e6, -7e12, 1e200};
  for (const CKKSTables* t : all()) {
    const CKKSParameters& p = t->get_parameters();
    for (int level : {1, p.get_computed_max_level()}) {
      const int index = p.level_to_index(level);
      const int count = p.get_prime_count(index, false);
      const std::uint64_t* q = primes(*t, index);
      // The scale uses the factor of the level below, so v = x * delta * sqrt(f) + 0.5 is floored
      // on each prime, converted to Montgomery form and negated modulo q when v < 0.
      const double f = t->get_level_scales()[static_cast<std::size_t>(level - 1)];
      for (double x : xs) {
        SCOPED_TRACE(x);
        const auto m = t->make_double_scalar_multiplier(level, x);
        ASSERT_EQ(m->size(), count);
        const double v = x * t->get_default_scale() * std::sqrt(f) + 0.5;
        for (int i = 0; i < count; ++i) {
          const std::uint64_t r = ref_mont(ref_floor_mod(v, q[i]), q[i]);
          EXPECT_EQ(static_cast<std::uint64_t>(m->get_values()[i]), signed_residue(r, q[i], v < 0));
        }
      }
    }
  }
  // Zero: floor(0.5) = 0 on every prime.
  const auto zero = plain->make_double_scalar_multiplier(3, 0.0);
  for (long value : zero->get_values()) EXPECT_EQ(value, 0);
}

TEST_F(MultiplierFactoriesTest, DoubleScalarAddendIsThePlainScaledConstant) {
  const double xs[] = {3.25, -3.25, 0.0, -1e-13, 1e200};
  for (const CKKSTables* t : all()) {
    const CKKSParameters& p = t->get_parameters();
    // Every level from 0 to the top is covered, including the extra top level when the parameters
    // have one.
    for (int level = 0; level <= p.get_computed_max_level(); ++level) {
      const int index = p.level_to_index(level);
      const int count = p.get_prime_count(index, false);
      const std::uint64_t* q = primes(*t, index);
      const double delta = t->get_default_scale();
      // The extra top level has the scale delta * q_0.
      const double factor = index == 0 && p.has_one_more_level() ? static_cast<double>(q[0]) / delta
                                                                 : t->get_level_scales()[static_cast<std::size_t>(level)];
      for (double x : xs) {
        SCOPED_TRACE(x);
        const auto m = t->make_double_scalar_addend(level, x);
        ASSERT_EQ(m->size(), count);
        // Unlike the multipliers, addend residues are compared without the Montgomery conversion.
        const double v = (x * delta * factor + 0.5) * delta;
        for (int i = 0; i < count; ++i)
          EXPECT_EQ(static_cast<std::uint64_t>(m->get_values()[i]),
                    signed_residue(ref_floor_mod(v, q[i]), q[i], v < 0));
      }
    }
  }
}

TEST_F(MultiplierFactoriesTest, NonFiniteOrOverflowingScalarsAreRefused) {
  // The value 1e200 is accepted by the earlier tests, but 1e300 and the largest double must be
  // refused along with NaN and both infinities.
  const double bad[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                        -std::numeric_limits<double>::infinity(), 1e300, -1e300,
                        std::numeric_limits<double>::max()};
  for (double x : bad) {
    SCOPED_TRACE(x);
    for (int which = 0; which < 2; ++which) {
      try {
        // Each pass calls only one factory, so both factories must throw the same message for
        // every bad value.
        if (which == 0) plain->make_double_scalar_multiplier(2, x);
        if (which == 1) plain->make_double_scalar_addend(2, x);
        ADD_FAILURE() << "expected std::invalid_argument";
      } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "The given double scalar is not finite or too large.");
      }
    }
  }
}

// round(a) * R mod q over the primes of `index` (top_prime_count - index of them).
void expect_level_down(const CKKSTables& t, const Multiplier& m, int index, double a) {
  const std::uint64_t* q = t.get_moduli(index, false, 0);
  // The multiplier covers top_prime_count - index primes, that is, only the primes still present
  // at that index.
  const int count = t.get_top_prime_count() - index;
  ASSERT_EQ(m.size(), count);
  // The ratio is rounded to the nearest integer before it is reduced on each prime and taken to
  // Montgomery form.
  const double c = std::round(a);
  for (int i = 0; i < count; ++i)
    EXPECT_EQ(static_cast<std::uint64_t>(m.get_values()[i]), ref_mont(ref_floor_mod(c, q[i]), q[i])) << i;
}

TEST_F(MultiplierFactoriesTest, LevelDownMultipliersCoverTheLevelPrimesOnly) {
  for (const CKKSTables* t : all()) {
    const CKKSParameters& p = t->get_parameters();
    const std::vector<double>& f = t->get_level_scales();
    const double delta = t->get_default_scale();
    const int top_level = p.get_computed_max_level();
    // The pairs cover the top level down to level 0 and to the level just below it, plus the low
    // pairs 2 to 1 and 3 to 0.
    for (const auto& [level, target] : {std::pair{top_level, 0}, std::pair{top_level, top_level - 1},
                                        std::pair{2, 1}, std::pair{3, 0}}) {
      SCOPED_TRACE(std::to_string(level) + " -> " + std::to_string(target));
      const int target_index = p.level_to_index(target);
      const auto rescaled = t->make_rescaled_level_down_multiplier(level, target);
      // The rescaled multiplier covers the target's primes, with a = f[target] / sqrt(f[level -
      // 1]) * delta.
      expect_level_down(*t, *rescaled, target_index,
                        f[static_cast<std::size_t>(target)] / std::sqrt(f[static_cast<std::size_t>(level - 1)]) *
                            delta);

      const int index = p.level_to_index(level);
      const std::uint64_t* q = t->get_moduli(index, false, 0);
      // The plain multiplier covers the source level's primes, with a = f[target] / f[level] times
      // q[0] (or delta at the extra top level), times q[1] as well when multiparty is supported.
      double a = f[static_cast<std::size_t>(target)] / f[static_cast<std::size_t>(level)];
      a *= index == 0 && p.has_one_more_level() ? delta : static_cast<double>(q[0]);
      if (p.supports_multiparty()) a *= static_cast<double>(q[1]);
      expect_level_down(*t, *t->make_level_down_multiplier(level, target), index, a);
    }
  }
}

}  // namespace
}  // namespace korvan::fhe
