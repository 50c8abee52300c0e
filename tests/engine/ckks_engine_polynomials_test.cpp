/*
 * Checks the CKKS engine's polynomial operations, sums and stacking against plain arithmetic:
 * power and Chebyshev bases, weighted sums with integer and real weights, polynomial evaluation,
 * sums along unit and slot axes, vertical stacking, and the messages of refused inputs. Each test
 * encrypts known values, runs one engine call, decrypts, and compares with helpers (powers,
 * chebyshev, combination, unit_sums, units_added) within kTolerance, also checking unit counts and
 * levels. Keys are built once per configuration, cached in function-local statics, and installed
 * by each fixture's SetUp. Raw pointers returned by the engine are wrapped in unique_ptr at once,
 * so every result is freed even when an assertion returns early.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "fhe/ckks/config_builders.h"
#include "fhe/data/fixed_rotation_key.h"
#include "fhe/data/relinearization_key.h"
#include "fhe/data/rotation_key.h"
#include "fhe/engine/ckks_engine.h"
#include "tests/engine/encrypted_values.h"

namespace korvan::fhe {
namespace {

using namespace testing;

// Every result here is a few products, rescales and key switches of values
// of magnitude at most a few units. At scale 2^40 each step adds about 1e-10
// of rounding and noise per slot; 1e-6 is far above that, and far below
// the effect of a wrong entry, weight, level or sign.
constexpr double kTolerance = 1e-6;

// The secret key and the keys made for it by one engine of the suite's
// configuration; engines of the same configuration share them.
struct Keys {
  // Shared ownership lets each fixture's SetUp assign this same key to its secret_key without
  // making a new one.
  std::shared_ptr<SecretKey> secret;
  std::unique_ptr<RelinearizationKey> relinearization;
  std::unique_ptr<RotationKey> rotation;
};

// Builds the keys on a temporary engine that is destroyed on return; the keys outlive it and serve
// later engines of the same configuration. An empty deltas list gives a rotation key with no fixed
// keys.
Keys make_keys(const CKKSConfig& config, const std::vector<int>& deltas) {
  CKKSEngine engine(config);
  Keys keys;
  // The secret spans the engine's top level, while every key derived from it below is made at the
  // default key level.
  keys.secret.reset(engine.create_secret_key(engine.get_max_level()));
  const int level = engine.get_default_key_level();
  keys.relinearization.reset(engine.create_relinearization_key(keys.secret.get(), level));
  std::vector<FixedRotationKey*> fixed;
  // One fixed rotation key per requested shift, each at the same key level.
  for (const int delta : deltas) fixed.push_back(engine.create_fixed_rotation_key(keys.secret.get(), delta, level));
  // The vector of fixed keys is moved in, and the rotation key is given the same level they were
  // made at.
  keys.rotation = std::make_unique<RotationKey>(std::move(fixed), level);
  return keys;
}

// The smallest ring with its extra top level (N = 2^13, 8 slots, max level
// 2, keys one level lower): bases up to x^4, and the sums, whose texts on
// that level step down first.
const Keys& small_keys() {
  // Built on the first call and reused by every later test of PolynomialTest and SumTest in all
  // modes; the shifts 1, 2 and 4 are the rotations these tests need.
  static const Keys keys = make_keys(small_config(EngineMode::kCpu), {1, 2, 4});
  return keys;
}

// 8 slots on the smallest ring with four levels (N = 2^14): bases up to T6
// and real weights on x^5.
CKKSConfig four_levels() { return config_for_slots_and_max_level(8, 4); }

// No shifts are passed, because DeepPolynomialTest only multiplies and never rotates.
const Keys& four_level_keys() {
  static const Keys keys = make_keys(four_levels(), {});
  return keys;
}

// Raises each entry to the k-th power; combination calls it with k = 0 for the constant term.
Values powers(const Values& x, int k) {
  Values out(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) out[i] = std::pow(x[i], k);
  return out;
}

// T_k by the three-term recurrence T_{k+1} = 2x T_k - T_{k-1}.
Values chebyshev(const Values& x, int k) {
  // previous starts as T0 = 1 and current as T1 = x, so the loop runs k - 1 times. For k = 2 it
  // runs once and gives 2x*x - 1.
  Values out(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    std::complex<double> previous = 1.0;
    std::complex<double> current = x[i];
    for (int j = 1; j < k; ++j) {
      const std::complex<double> next = 2.0 * x[i] * current - previous;
      previous = current;
      current = next;
    }
    // For k = 0 the loop never runs and current would still hold x, so T0 = 1 is picked here
    // instead.
    out[i] = k == 0 ? 1.0 : current;
  }
  return out;
}

// sum c_i * B_i(x), B_i the i-th power or Chebyshev polynomial.
template <class C>
Values combination(const Values& x, const std::vector<C>& coefficients, bool chebyshev_basis) {
  // out starts at zero and gains one term per coefficient, so coefficient i always weights basis
  // entry i, and entry 0 is the constant. For {1, -2, 0, 3} in the power basis this gives 1 - 2x +
  // 3x^3.
  Values out(x.size());
  for (std::size_t i = 0; i < coefficients.size(); ++i) {
    const Values term = chebyshev_basis ? chebyshev(x, static_cast<int>(i)) : powers(x, static_cast<int>(i));
    out = plus(out, scaled(term, static_cast<double>(coefficients[i])));
  }
  return out;
}

// The levels below x that entry k of a basis lies: ceil(log2 k).
int depth(int k) { return static_cast<int>(std::ceil(std::log2(k))); }

// Runs in every engine mode; the cached small_keys are installed in place of the base fixture's
// secret, so decryption works under the same secret that the cached relinearization key was made
// from.
class PolynomialTest : public EncryptedValuesTest {
 protected:
  void SetUp() override {
    EncryptedValuesTest::SetUp();
    // Must follow the base SetUp, which would otherwise leave its own secret in place.
    secret_key = small_keys().secret;
  }
  void TearDown() override {
    const Keys& keys = small_keys();
    // The cached keys outlive each test's engine, so after every test they are passed to
    // testing::leave_device.
    testing::leave_device({keys.secret.get(), keys.relinearization.get(), keys.rotation.get()});
  }

  // Non-owning; the static cache keeps the key alive for the whole run.
  RelinearizationKey* relinearization_key() const { return small_keys().relinearization.get(); }
};

TEST_P(PolynomialTest, PowerBasisHoldsThePowers) {
  // Two units, as the unit-count checks below expect.
  const Values x = values(1, 2);
  auto ct = encrypt(x, top);
  // x^2 and x^4 by squaring, x^3 = x^2 * x.
  const int m = 4;
  std::vector<Ciphertext*> made = engine->make_power_basis_with_ciphertext(ct.get(), m, relinearization_key());
  // Wrapped before the ASSERT below, so an early return still frees every entry.
  std::vector<std::unique_ptr<Ciphertext>> basis(made.begin(), made.end());
  // Entries are x^1 through x^m; no x^0 entry is returned, hence basis[k - 1].
  ASSERT_EQ(basis.size(), 4u);
  for (int k = 1; k <= m; ++k) {
    SCOPED_TRACE(k);
    Ciphertext* entry = basis[k - 1].get();
    // Even entry 1 must be a new text, not the input pointer.
    ASSERT_NE(entry, ct.get());
    EXPECT_EQ(entry->get_unit_count(), 2);
    // Each doubling of the power costs one level: x stays on top, x^2 is on top - 1, and x^3 and
    // x^4 are both on top - 2, since depth(3) = depth(4) = 2.
    EXPECT_EQ(entry->get_level(), top - depth(k));
    EXPECT_LT(max_error(decrypt(entry), powers(x, k)), kTolerance);
  }
  // Building the basis must leave the input text unchanged.
  EXPECT_LT(max_error(decrypt(ct.get()), x), kTolerance);
  expect_nothing_pending(*engine);

  // One unit, and a basis of one entry: a copy of x.
  const Values y = values(2);
  auto unit = encrypt_unit(y, top);
  std::vector<UnitCiphertext*> unit_made =
      engine->make_power_basis_with_unit_ciphertext(unit.get(), 2, relinearization_key());
  std::vector<std::unique_ptr<UnitCiphertext>> unit_basis(unit_made.begin(), unit_made.end());
  ASSERT_EQ(unit_basis.size(), 2u);
  for (int k = 1; k <= 2; ++k) EXPECT_LT(max_error(decrypt(unit_basis[k - 1].get()), powers(y, k)), kTolerance) << k;
  // Max power 1 needs no product, so the single entry is a fresh copy still on the top level.
  std::vector<Ciphertext*> single = engine->make_power_basis_with_ciphertext(ct.get(), 1, relinearization_key());
  ASSERT_EQ(single.size(), 1u);
  std::unique_ptr<Ciphertext> copy(single[0]);
  ASSERT_NE(copy.get(), ct.get());
  EXPECT_EQ(copy->get_level(), top);
  EXPECT_LT(max_error(decrypt(copy.get()), x), kTolerance);
}

TEST_P(PolynomialTest, ChebyshevBasisFollowsTheRecurrence) {
  // Real x in [-1, 1), where the Chebyshev polynomials stay bounded by 1.
  const Values x = real_parts(values(3));
  auto ct = encrypt(x, top);
  // T2 and T4 by doubling, T3 = 2 T2 T1 - T1.
  std::vector<Ciphertext*> made = engine->make_chebyshev_basis_with_ciphertext(ct.get(), 4, relinearization_key());
  std::vector<std::unique_ptr<Ciphertext>> basis(made.begin(), made.end());
  ASSERT_EQ(basis.size(), 4u);
  for (int k = 1; k <= 4; ++k) {
    SCOPED_TRACE(k);
    // Chebyshev entries land on the same levels as the powers: T1 top, T2 top - 1, T3 and T4 top -
    // 2.
    EXPECT_EQ(basis[k - 1]->get_level(), top - depth(k));
    EXPECT_LT(max_error(decrypt(basis[k - 1].get()), chebyshev(x, k)), kTolerance);
  }
  expect_nothing_pending(*engine);

  const Values y = real_parts(values(4));
  auto unit = encrypt_unit(y, top);
  std::vector<UnitCiphertext*> unit_made =
      engine->make_chebyshev_basis_with_unit_ciphertext(unit.get(), 3, relinearization_key());
  std::vector<std::unique_ptr<UnitCiphertext>> unit_basis(unit_made.begin(), unit_made.end());
  // A max power of 3 gives exactly three entries, T1 to T3.
  ASSERT_EQ(unit_basis.size(), 3u);
  for (int k = 1; k <= 3; ++k) EXPECT_LT(max_error(decrypt(unit_basis[k - 1].get()), chebyshev(y, k)), kTolerance);
}

// A basis of three texts at three levels: x, x^2 and x^3.
TEST_P(PolynomialTest, WeightedSumsMatchPlainMath) {
  const Values x = values(5, 2);
  auto ct = encrypt(x, top);
  // Here top is 2, so x^3 ends on level 0 and cannot absorb a real-weight rescale.
  std::vector<Ciphertext*> made = engine->make_power_basis_with_ciphertext(ct.get(), 3, relinearization_key());
  std::vector<std::unique_ptr<Ciphertext>> owned_basis(made.begin(), made.end());
  // Raw pointers for the engine's calls, while owned_basis keeps ownership.
  const std::vector<Ciphertext*> basis = made;
  const Values b1 = powers(x, 1), b2 = powers(x, 2), b3 = powers(x, 3);
  // Weight 0 is the constant, which is why each expected value adds a multiple of ones.
  const Values ones(x.size(), 1.0);

  struct IntegerRow {
    const char* name;
    std::vector<std::int64_t> weights;
    Values expected;
    int level;
  };
  // 2^32 does not fit in 32 bits, so this row fails if a weight is narrowed anywhere on the way.
  const std::int64_t big = std::int64_t{1} << 32;
  // An integer sum lands on the lowest level among the entries with nonzero weight: x alone keeps
  // top, x^2 gives top - 1, x^3 gives top - 2.
  const IntegerRow integer_rows[] = {
      // Entries past the last weight are ignored.
      {"[1, 2]", {1, 2}, plus(scaled(b1, 2.0), ones), top},
      {"[0, 0, 3]: entry 2 only, no constant", {0, 0, 3}, scaled(b2, 3.0), top - 1},
      {"[5, -2, 0, 7]", {5, -2, 0, 7}, plus(plus(scaled(b1, -2.0), scaled(b3, 7.0)), scaled(ones, 5.0)), top - 2},
      {"[0, 2^32]: a weight above 32 bits", {0, big}, scaled(b1, static_cast<double>(big)), top},
  };
  for (const IntegerRow& row : integer_rows) {
    SCOPED_TRACE(row.name);
    std::unique_ptr<Ciphertext> sum(engine->weighted_sum_ciphertexts_integer(basis, row.weights));
    EXPECT_EQ(sum->get_unit_count(), 2);
    EXPECT_EQ(sum->get_level(), row.level);
    // The noise grows with the weight; relative to the largest one.
    double largest = 1.0;
    // For the 2^32 row the bound becomes about 4.3e3; for [5, -2, 0, 7] it is 7e-6.
    for (const std::int64_t w : row.weights) largest = std::max(largest, std::abs(static_cast<double>(w)));
    EXPECT_LT(max_error(decrypt(sum.get()), row.expected), kTolerance * largest);
    expect_nothing_pending(*engine);
  }

  // Real weights rescale their products: one level below the lowest entry
  // used, and every entry (x^3 is on level 0) must have a level to spend.
  const std::vector<Ciphertext*> upper = {basis[0], basis[1]};
  struct DoubleRow {
    const char* name;
    std::vector<double> weights;
    Values expected;
    int level;
  };
  // The first row reads 0.5 - 1.25x + 2.5x^2; x^2 sits on top - 1 and the rescale takes it to top
  // - 2. The second row uses only x on top, so the sum lands on top - 1.
  const DoubleRow double_rows[] = {
      {"[0.5, -1.25, 2.5]", {0.5, -1.25, 2.5}, plus(plus(scaled(b1, -1.25), scaled(b2, 2.5)), scaled(ones, 0.5)),
       top - 2},
      {"[0, 0.75]", {0.0, 0.75}, scaled(b1, 0.75), top - 1},
  };
  for (const DoubleRow& row : double_rows) {
    SCOPED_TRACE(row.name);
    std::unique_ptr<Ciphertext> sum(engine->weighted_sum_ciphertexts_double(upper, row.weights));
    EXPECT_EQ(sum->get_unit_count(), 2);
    EXPECT_EQ(sum->get_level(), row.level);
    EXPECT_LT(max_error(decrypt(sum.get()), row.expected), kTolerance);
    expect_nothing_pending(*engine);
  }

  // The unit forms on the first units.
  const std::vector<UnitCiphertext*> units = {basis[0]->get_unit(0), basis[1]->get_unit(0), basis[2]->get_unit(0)};
  const Values first(x.begin(), x.begin() + slots);
  // Weights {-1, 0, 4} mean -1 + 0*x + 4x^2; the x^3 unit lies past the last weight and is
  // ignored.
  std::unique_ptr<UnitCiphertext> by_integers(engine->weighted_sum_unit_ciphertexts_integer(units, {-1, 0, 4}));
  EXPECT_LT(max_error(decrypt(by_integers.get()), plus(scaled(powers(first, 2), 4.0), Values(slots, -1.0))),
            kTolerance);
  std::unique_ptr<UnitCiphertext> by_doubles(
      engine->weighted_sum_unit_ciphertexts_double({units[0], units[1]}, {0.0, 1.5}));
  EXPECT_EQ(by_doubles->get_level(), top - 1);
  EXPECT_LT(max_error(decrypt(by_doubles.get()), scaled(first, 1.5)), kTolerance);
}

TEST_P(PolynomialTest, EvaluationsMatchPlainMath) {
  // One unit: the per-unit loop is the bases' and weighted sums'.
  const Values x = real_parts(values(6));
  auto ct = encrypt(x, top);
  struct Row {
    const char* name;
    // A std::function lets calls with different coefficient types share one checking loop; the
    // lambdas capture by reference and run only inside the loop, while ct and the vectors are
    // still alive.
    std::function<Ciphertext*()> run;
    Values expected;
  };
  const std::vector<std::int64_t> cubic = {1, -2, 0, 3};
  // Degree 4 with only the top coefficient set: the result must be x^4 alone, with no lower terms.
  const std::vector<std::int64_t> fourth_power = {0, 0, 0, 0, 1};
  const std::vector<double> reals = {0.5, 1.5, -0.25};
  RelinearizationKey* key = relinearization_key();
  // Every row spends both levels: integers on degree 3 or 4, reals on degree 2.
  const Row rows[] = {
      {"power, integer, degree 3",
       [&] { return engine->evaluate_polynomial_with_ciphertext_integer(ct.get(), cubic, key); },
       combination(x, cubic, false)},
      {"power, integer, x^4",
       [&] { return engine->evaluate_polynomial_with_ciphertext_integer(ct.get(), fourth_power, key); },
       combination(x, fourth_power, false)},
      {"power, double, degree 2",
       [&] { return engine->evaluate_polynomial_with_ciphertext_double(ct.get(), reals, key); },
       combination(x, reals, false)},
      {"chebyshev, integer, degree 3",
       [&] { return engine->evaluate_chebyshev_polynomial_with_ciphertext_integer(ct.get(), cubic, key); },
       combination(x, cubic, true)},
      {"chebyshev, double, degree 2",
       [&] { return engine->evaluate_chebyshev_polynomial_with_ciphertext_double(ct.get(), reals, key); },
       combination(x, reals, true)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::unique_ptr<Ciphertext> result(row.run());
    ASSERT_NE(result.get(), ct.get());
    EXPECT_EQ(result->get_unit_count(), 1);
    // With top at 2, every row ends on level 0, as the comment above the rows says.
    EXPECT_EQ(result->get_level(), 0);
    EXPECT_LT(max_error(decrypt(result.get()), row.expected), kTolerance);
    expect_nothing_pending(*engine);
  }
  EXPECT_LT(max_error(decrypt(ct.get()), x), kTolerance);

  const Values y = real_parts(values(7));
  auto unit = encrypt_unit(y, top);
  // -0.5 + 2y, degree 1 with real coefficients.
  const std::vector<double> line = {-0.5, 2.0};
  std::unique_ptr<UnitCiphertext> power(engine->evaluate_polynomial_with_unit_ciphertext_double(unit.get(), line, key));
  EXPECT_LT(max_error(decrypt(power.get()), combination(y, line, false)), kTolerance);
  std::unique_ptr<UnitCiphertext> chebyshev_result(
      engine->evaluate_chebyshev_polynomial_with_unit_ciphertext_integer(unit.get(), {3, 0, 2}, key));
  // The type is spelled out, because a braced list alone cannot deduce the template parameter C.
  EXPECT_LT(max_error(decrypt(chebyshev_result.get()), combination(y, std::vector<int>{3, 0, 2}, true)), kTolerance);
  std::unique_ptr<UnitCiphertext> cubed(
      engine->evaluate_polynomial_with_unit_ciphertext_integer(unit.get(), {0, 0, 0, 1}, key));
  EXPECT_LT(max_error(decrypt(cubed.get()), powers(y, 3)), kTolerance);
  std::unique_ptr<UnitCiphertext> chebyshev_real(
      engine->evaluate_chebyshev_polynomial_with_unit_ciphertext_double(unit.get(), {0.0, 0.0, -1.5}, key));
  EXPECT_LT(max_error(decrypt(chebyshev_real.get()), scaled(chebyshev(y, 2), -1.5)), kTolerance);
}

// Each row compares the message that message_of reports for one call, so both the operation's name
// and the reason must match exactly.
TEST_P(PolynomialTest, RefusalsNameTheOperation) {
  // ct is on top, low on level 1 and level_0 on level 0; they give the level cases below.
  auto ct = encrypt(values(8), top);
  auto low = encrypt(values(8), 1);
  auto level_0 = encrypt(values(8), 0);
  // An NTT-form copy, used to test the rejection of NTT-form input.
  std::unique_ptr<Ciphertext> ntt(engine->ntt_ciphertext(ct.get()));
  RelinearizationKey* key = relinearization_key();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::string unreachable = ": the target level cannot be reached with the current engine parameters.";
  const std::string too_deep = ": the level of the input ciphertext is less than the target level.";
  struct Row {
    const char* name;
    std::function<void()> run;
    std::string message;
  };
  // Max power 5 needs depth(5) = 3 levels, more than this engine's 2, and a max power of 0 or
  // below is reported the same way. Power 3 needs 2 levels, but low has only 1.
  const Row rows[] = {
      {"max power 0", [&] { engine->make_power_basis_with_ciphertext(ct.get(), 0, key); },
       "Make Power Basis With Ciphertext" + unreachable},
      {"max power -3", [&] { engine->make_chebyshev_basis_with_ciphertext(ct.get(), -3, key); },
       "Make Chebyshev Basis With Ciphertext" + unreachable},
      {"max power beyond the engine", [&] { engine->make_power_basis_with_ciphertext(ct.get(), 5, key); },
       "Make Power Basis With Ciphertext" + unreachable},
      {"max power beyond the text", [&] { engine->make_power_basis_with_ciphertext(low.get(), 3, key); },
       "Make Power Basis With Ciphertext" + too_deep},
      {"NTT form", [&] { engine->make_power_basis_with_ciphertext(ntt.get(), 2, key); },
       "Make Power Basis With Ciphertext: the input ciphertext should not be in NTT form."},
      {"weights too short", [&] { engine->weighted_sum_ciphertexts_integer({ct.get()}, {1}); },
       "Weighted Sum Ciphertexts: the input weight is too short."},
      {"constant weight only", [&] { engine->weighted_sum_ciphertexts_integer({ct.get(), ct.get()}, {5, 0, 0}); },
       "Weighted Sum Ciphertexts: the input weights have only a constant weight."},
      {"zero doubles", [&] { engine->weighted_sum_ciphertexts_double({ct.get()}, {1.0, -0.0}); },
       "Weighted Sum Ciphertexts: the input weights have only a constant weight."},
      {"basis too short", [&] { engine->weighted_sum_ciphertexts_integer({ct.get()}, {0, 1, 2}); },
       "Weighted Sum Ciphertexts: the size of basis is smaller than the degree of polynomial."},
      {"empty basis", [&] { engine->weighted_sum_ciphertexts_double({}, {0.0, 1.0}); },
       "Weighted Sum Ciphertexts: the size of basis is smaller than the degree of polynomial."},
      {"real weights on level 0", [&] { engine->weighted_sum_ciphertexts_double({level_0.get()}, {0.0, 1.0}); },
       "Weighted Sum Ciphertexts: the input ciphertext should have a positive level."},
      {"unit basis", [&] { engine->weighted_sum_unit_ciphertexts_integer({ct->get_unit(0)}, {0, 1, 1}); },
       "Weighted Sum Unit Ciphertexts: the size of basis is smaller than the degree of polynomial."},
      {"coefficients too short", [&] { engine->evaluate_polynomial_with_ciphertext_integer(ct.get(), {4}, key); },
       "Evaluate Polynomial With Ciphertext: the input coefficient is too short."},
      {"constant coefficient only",
       [&] { engine->evaluate_chebyshev_polynomial_with_ciphertext_double(ct.get(), {4.0, 0.0}, key); },
       "Evaluate Chebyshev Polynomial With Ciphertext: the input coefficients have only a constant coefficient."},
      // Degree 2 needs one level with integer coefficients, two with real ones.
      {"real coefficients need a level more",
       [&] { engine->evaluate_polynomial_with_ciphertext_double(low.get(), {0.0, 0.0, 1.0}, key); },
       "Evaluate Polynomial With Ciphertext" + too_deep},
      {"unit evaluation",
       [&] { engine->evaluate_polynomial_with_unit_ciphertext_integer(low->get_unit(0), {0, 0, 0, 1}, key); },
       "Evaluate Polynomial With Unit Ciphertext: the level of the input unit ciphertext is less than the target "
       "level."},
      {"empty stack", [&] { engine->stack_ciphertexts_vertically({}); },
       "Stack Ciphertexts Vertically: the input ciphertext vector is empty."},
      {"stack across levels", [&] { engine->stack_ciphertexts_vertically({ct.get(), low.get()}); },
       "Stack Ciphertexts Vertically: the level of the input ciphertexts does not match."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(message_of(row.run), row.message);
    expect_nothing_pending(*engine);
  }
  // Degree 2 with integer coefficients fits the same text.
  std::unique_ptr<Ciphertext> fits(engine->evaluate_polynomial_with_ciphertext_integer(low.get(), {0, 0, 1}, key));
  EXPECT_EQ(fits->get_level(), 0);

  // NaN counts as a weight, so it reaches the finiteness check.
  const std::string not_finite = ": the input contains a value that is not finite.";
  const Row non_finite[] = {
      {"NaN weight", [&] { engine->weighted_sum_ciphertexts_double({ct.get()}, {0.0, nan}); },
       "Weighted Sum Ciphertexts" + not_finite},
      {"infinite constant",
       [&] { engine->weighted_sum_unit_ciphertexts_double({ct->get_unit(0)}, {HUGE_VAL, 1.0}); },
       "Weighted Sum Unit Ciphertexts" + not_finite},
      {"NaN coefficient",
       [&] { engine->evaluate_chebyshev_polynomial_with_ciphertext_double(ct.get(), {nan, 1.0}, key); },
       "Evaluate Chebyshev Polynomial With Ciphertext" + not_finite},
  };
  for (const Row& row : non_finite) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(message_of(row.run), row.message);
    expect_nothing_pending(*engine);
  }
}

// Every test of this fixture runs once per mode returned by testing::every_mode, and each instance
// is named by mode_name.
INSTANTIATE_TEST_SUITE_P(Modes, PolynomialTest, testing::every_mode(),
                         mode_name);

// Four levels: the bases' later entries (T5 = 2 T4 T1 - T3, T6 = 2 T4 T2 - T2,
// and x^5 = x^4 x inside an evaluation) and real weights on them. The modes
// share every code path above, so this runs on the host only.
class DeepPolynomialTest : public EncryptedValuesTest {
 protected:
  // The base fixture is built on the four-level configuration instead of the default one.
  DeepPolynomialTest() : EncryptedValuesTest(four_levels()) {}

  void SetUp() override {
    EncryptedValuesTest::SetUp();
    // Uses the four-level cache, whose secret matches this configuration's relinearization key.
    secret_key = four_level_keys().secret;
  }

  RelinearizationKey* relinearization_key() const { return four_level_keys().relinearization.get(); }
};

TEST_P(DeepPolynomialTest, LaterEntriesAndRealWeights) {
  const Values x = real_parts(values(9));
  auto ct = encrypt(x, top);
  RelinearizationKey* key = relinearization_key();
  // Entries 5 and 6 need depth 3: with top at 4, both end on level 1.
  std::vector<Ciphertext*> made = engine->make_chebyshev_basis_with_ciphertext(ct.get(), 6, key);
  std::vector<std::unique_ptr<Ciphertext>> basis(made.begin(), made.end());
  ASSERT_EQ(basis.size(), 6u);
  for (int k = 5; k <= 6; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(basis[k - 1]->get_level(), top - 3);
    EXPECT_LT(max_error(decrypt(basis[k - 1].get()), chebyshev(x, k)), kTolerance);
  }
  // Degree 5 with real coefficients spends all four levels.
  const std::vector<double> reals = {0.5, 1.5, -0.25, 0.0, 0.125, 0.375};
  std::unique_ptr<Ciphertext> result(engine->evaluate_polynomial_with_ciphertext_double(ct.get(), reals, key));
  EXPECT_EQ(result->get_level(), 0);
  EXPECT_LT(max_error(decrypt(result.get()), combination(x, reals, false)), kTolerance);
  expect_nothing_pending(*engine);
}

// Host mode only, so the four-level keys are never used by another mode.
INSTANTIATE_TEST_SUITE_P(Host, DeepPolynomialTest, ::testing::Values(EngineMode::kCpu), mode_name);

// ---------------------------------------------------------------------------
// Sums and stacking, on the ring with the extra top level
// ---------------------------------------------------------------------------

Values unit_sums(const Values& v, int slots) {
  // Each block of slots entries is one unit. Every entry is replaced by its unit's total, so with
  // 8 slots, entries 0 to 7 all become v[0] + ... + v[7]. v.size() must be a multiple of slots.
  Values out(v.size());
  for (std::size_t block = 0; block < v.size(); block += static_cast<std::size_t>(slots)) {
    std::complex<double> total = 0.0;
    for (int k = 0; k < slots; ++k) total += v[block + static_cast<std::size_t>(k)];
    for (int k = 0; k < slots; ++k) out[block + static_cast<std::size_t>(k)] = total;
  }
  return out;
}

Values units_added(const Values& v, int slots) {
  // Adds the units slot by slot into one unit: with 8 slots and three units, out[0] = v[0] + v[8]
  // + v[16].
  Values out(static_cast<std::size_t>(slots));
  for (std::size_t i = 0; i < v.size(); ++i) out[i % static_cast<std::size_t>(slots)] += v[i];
  return out;
}

// Same cached keys and teardown as PolynomialTest; the tests here need the rotation key.
class SumTest : public EncryptedValuesTest {
 protected:
  void SetUp() override {
    EncryptedValuesTest::SetUp();
    secret_key = small_keys().secret;
  }
  void TearDown() override {
    const Keys& keys = small_keys();
    testing::leave_device({keys.secret.get(), keys.relinearization.get(), keys.rotation.get()});
  }

  // Non-owning; it holds the shifts 1, 2 and 4 made by small_keys.
  RotationKey* rotation_key() const { return small_keys().rotation.get(); }
};

TEST_P(SumTest, SumsAlongEachAxis) {
  // Three units, so the unit count drops from 3 to 1 on axis 0.
  const Values v = values(9, 3);
  auto ct = encrypt(v, top);
  // Axis 0 adds the units into one, with no rotation key needed.
  std::unique_ptr<Ciphertext> rows(engine->sum_ciphertext_along_axis_0(ct.get()));
  EXPECT_EQ(rows->get_unit_count(), 1);
  EXPECT_LT(max_error(decrypt(rows.get()), units_added(v, slots)), kTolerance);
  std::unique_ptr<Ciphertext> all(engine->sum_ciphertext_along_all_axes(ct.get(), rotation_key()));
  EXPECT_EQ(all->get_unit_count(), 1);
  // The units are added first, then the single unit is summed across its slots, so every slot
  // holds the total of all entries.
  EXPECT_LT(max_error(decrypt(all.get()), unit_sums(units_added(v, slots), slots)), kTolerance);
  // The top level steps down before its rotations; level 1 does not.
  auto low = encrypt(v, 1);
  for (Ciphertext* text : {ct.get(), low.get()}) {
    SCOPED_TRACE(text->get_level());
    std::unique_ptr<Ciphertext> columns(engine->sum_ciphertext_along_axis_1(text, rotation_key()));
    // Axis 1 keeps all three units, each filled with its own total.
    EXPECT_EQ(columns->get_unit_count(), 3);
    EXPECT_LT(max_error(decrypt(columns.get()), unit_sums(v, slots)), kTolerance);
    // Whether or not a step down happens first, the input text itself must stay unchanged.
    EXPECT_LT(max_error(decrypt(text), v), kTolerance);
  }
  expect_nothing_pending(*engine);
  // One unit comes back as a copy.
  const Values w = values(10);
  auto single = encrypt(w, top);
  // One unit has nothing to add, so the result is a distinct copy on the same level.
  std::unique_ptr<Ciphertext> copy(engine->sum_ciphertext_along_axis_0(single.get()));
  ASSERT_NE(copy.get(), single.get());
  EXPECT_EQ(copy->get_level(), top);
  EXPECT_LT(max_error(decrypt(copy.get()), w), kTolerance);
}

TEST_P(SumTest, StackKeepsListOrder) {
  const Values a = values(11, 2);
  const Values b = values(12, 3);
  // Both texts are on the same level, as stacking requires.
  auto ca = encrypt(a, 1);
  auto cb = encrypt(b, 1);
  std::unique_ptr<Ciphertext> stacked(engine->stack_ciphertexts_vertically({ca.get(), cb.get()}));
  // 2 units from a followed by 3 from b; the expected value concatenates them in that order.
  EXPECT_EQ(stacked->get_unit_count(), 5);
  Values expected = a;
  expected.insert(expected.end(), b.begin(), b.end());
  EXPECT_LT(max_error(decrypt(stacked.get()), expected), kTolerance);
  // The stacked units are new objects, not those of the inputs.
  for (int u = 0; u < 2; ++u) EXPECT_NE(stacked->get_unit(u), ca->get_unit(u));
  expect_nothing_pending(*engine);
}

TEST_P(SumTest, RefusalsNameTheOperation) {
  auto ct = encrypt(values(13), top);
  std::unique_ptr<Ciphertext> ntt(engine->ntt_ciphertext(ct.get()));
  // A rescaled text, for the axis-1 refusal.
  std::unique_ptr<Ciphertext> rescaled(engine->rescale_ciphertext(ct.get()));
  // A second engine with its own secret; a rotation key made there must be refused by this engine.
  CKKSEngine other(small_config(EngineMode::kCpu, 2));
  std::unique_ptr<SecretKey> other_secret(other.create_secret_key(other.get_max_level()));
  const int other_level = other.get_default_key_level();
  auto foreign = std::make_unique<RotationKey>(
      std::vector<FixedRotationKey*>{other.create_fixed_rotation_key(other_secret.get(), 1, other_level)}, other_level);
  struct Row {
    const char* name;
    std::function<void()> run;
    std::string message;
  };
  const Row rows[] = {
      {"axis 0, NTT form", [&] { engine->sum_ciphertext_along_axis_0(ntt.get()); },
       "Sum Ciphertext Along Axis 0: the input ciphertext should not be in NTT form."},
      {"axis 1, rescaled", [&] { engine->sum_ciphertext_along_axis_1(rescaled.get(), rotation_key()); },
       "Sum Ciphertext Along Axis 1: the input ciphertext should not be rescaled."},
      {"all axes, foreign key", [&] { engine->sum_ciphertext_along_all_axes(ct.get(), foreign.get()); },
       "Sum Ciphertext Along All Axes: the input rotation key is not compatible with this engine."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(message_of(row.run), row.message);
    expect_nothing_pending(*engine);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, SumTest, testing::every_mode(), mode_name);

// A single-slot engine sums along its slots by copying.
TEST(SingleSlotSumTest, AxisOneIsACopy) {
  // The assertion below confirms this configuration has one slot per unit.
  CKKSEngine engine(small_config(EngineMode::kCpu, 0));
  ASSERT_EQ(engine.get_slot_count(), 1);
  std::unique_ptr<SecretKey> secret(engine.create_secret_key(engine.get_max_level()));
  std::unique_ptr<RotationKey> key(engine.create_rotation_key(secret.get(), engine.get_default_key_level()));
  // Two values at one slot per unit give two units, as the unit-count check expects.
  const Values v = test_complex_values(2);
  std::unique_ptr<Ciphertext> ct(engine.encrypt_complex_double_vector_with_secret_key(v, secret.get(), 1));
  // Summing across a single slot leaves each value as it was, so the decrypted result must equal
  // v, in a new text.
  std::unique_ptr<Ciphertext> sum(engine.sum_ciphertext_along_axis_1(ct.get(), key.get()));
  ASSERT_NE(sum.get(), ct.get());
  EXPECT_EQ(sum->get_unit_count(), 2);
  EXPECT_LT(max_error(engine.decrypt_to_complex_double_vector(sum.get(), secret.get()), v), kTolerance);
}

}  // namespace
}  // namespace korvan::fhe
