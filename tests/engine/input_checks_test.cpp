/*
 * Checks InputChecks, which validates texts, keys and plain inputs against one engine
 * configuration. On a fault it throws std::runtime_error or std::invalid_argument with a message
 * that starts with the caller's label. Four checkers, one per scheme preset, are built once and
 * shared by every test, and MockText values and mock keys carry just the words a check reads. Most
 * tests list Case rows that run_cases executes one by one, comparing the outcome and the exact
 * message. So both the wording and which of several faults is reported first are fixed here.
 */
#include "fhe/engine/input_checks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "fhe/data/decomposed_unit_ciphertext.h"
#include "tests/engine/mock_data.h"

namespace korvan::fhe {
namespace {

using namespace korvan::fhe::testing;

// Every expected message starts with this label and a colon, as in "Op: the input ...".
const std::string L = "Op";

// The defaults give N = 2^14 and 2^10 slots, which kN and kSlots repeat; changing one without the
// other breaks the length cases.
CKKSConfig config_with(SchemePreset preset, int log_coeff_count = 14, int log_slot_count = 10) {
  CKKSConfig config;
  config.scheme_preset = preset;
  config.log_coeff_count = log_coeff_count;
  config.log_slot_count = log_slot_count;
  return config;
}

// Preset 6 has the extra top level; code 13 is the same without it.
const InputChecks& plain() {
  // A function-local static is built on first use and then shared by all tests in the binary;
  // being const, no test can change it for another.
  static const InputChecks checks(config_with(SchemePreset::kPlain));
  return checks;
}
const InputChecks& without_top_level() {
  static const InputChecks checks(config_with(SchemePreset{13}));
  return checks;
}
const InputChecks& bootstrapping() {
  // The bootstrap checker is built with a larger ring of 2^16 coefficients.
  static const InputChecks checks(config_with(SchemePreset::kBootstrap, 16));
  return checks;
}
const InputChecks& multiparty() {
  static const InputChecks checks(config_with(SchemePreset::kMultiparty));
  return checks;
}

// Reading the levels from the plain checker keeps the level cases right if the preset's level
// count changes.
int max_level() { return plain().get_parameters().get_max_level(); }
int key_level() { return plain().get_parameters().get_default_key_level(); }
constexpr int kSlots = 1 << 10;
constexpr int kN = 1 << 14;

// Defaults are two polynomials at level 3, index 2, with no flags; every other word stays as
// MockText sets it.
MockText text(int polynomials = 2, int level = 3, int index = 2, DataFlags flags = DataFlags{0}) {
  MockText t;
  t.polynomials = polynomials;
  t.level = static_cast<std::uint8_t>(level);
  t.index = static_cast<std::uint16_t>(index);
  t.flags = flags;
  return t;
}

// units and type are what the length, size and pair checks read; type also becomes the noun in
// messages, "ciphertext" by default here.
MockText long_text(long units, const std::string& type = "ciphertext") {
  MockText t;
  t.units = units;
  t.type = type;
  return t;
}

// Only the identity differs from a default MockText, so any compatibility check on it fails.
MockText foreign_text() {
  MockText t;
  t.identity = foreign();
  return t;
}

// The factor multiplies the default scale; level and flags stay separate arguments so the scale
// cases can vary each alone.
MockText scaled(long double factor, int level = 3, DataFlags flags = DataFlags{0}) {
  MockText t = text(2, level, 2, flags);
  t.scale *= factor;
  return t;
}

// The pointers borrow from owned, which must outlive the returned vector.
template <class T>
std::vector<T*> raw(const std::vector<std::unique_ptr<T>>& owned) {
  std::vector<T*> pointers;
  for (const auto& p : owned) pointers.push_back(p.get());
  return pointers;
}

template <class T, class Make>
std::vector<std::unique_ptr<T>> make_n(int n, Make make) {
  std::vector<std::unique_ptr<T>> made;
  for (int i = 0; i < n; ++i) made.emplace_back(make(i));
  return made;
}

enum class Outcome { Passes, RuntimeError, InvalidArgument };

struct Case {
  const char* name;
  std::function<void()> run;
  Outcome outcome;
  std::string message;
};

Case passes(const char* name, std::function<void()> run) { return {name, std::move(run), Outcome::Passes, ""}; }
Case fails(const char* name, std::function<void()> run, std::string message) {
  return {name, std::move(run), Outcome::RuntimeError, std::move(message)};
}

// SCOPED_TRACE adds the case name to every failure reported in this iteration, so a failing row
// can be found in the table.
void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.run();
      EXPECT_EQ(c.outcome, Outcome::Passes) << "passed, expected: " << c.message;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(c.outcome, Outcome::InvalidArgument) << e.what();
      EXPECT_EQ(std::string(e.what()), c.message);
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(c.outcome, Outcome::RuntimeError) << e.what();
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST(InputChecksTest, CompatibilityComparesEachOfTheFourParameters) {
  EXPECT_TRUE(plain().is_compatible_with_engine(text()));
  // Each pass builds an identity that differs in one of the four parameters. Every one must be
  // refused on its own, so a checker comparing only some of them fails this loop.
  for (int field = 0; field < 4; ++field) {
    MockText t;
    t.identity = foreign(field);
    EXPECT_FALSE(plain().is_compatible_with_engine(t)) << "field " << field;
  }
  // Level, form and state are no part of it.
  EXPECT_TRUE(plain().is_compatible_with_engine(text(5, 0, 9, DataFlags::Multiparty | DataFlags::NttForm)));
}

TEST(InputChecksTest, EngineAndKeyMessages) {
  // One foreign identity serves every key that must be refused.
  const Identity other = foreign();
  // Every key kind is refused with "the input <kind> is not compatible with this engine.", and
  // composite keys are checked through their parts. A rotation key with no fixed keys passes. A
  // small bootstrap key's two switching keys must each sit at their own level, so swapped, doubled
  // or one-level-low keys fail. The level checks refuse a key below the given level, accept one
  // exactly at it, and test compatibility before level.
  run_cases({
      fails("bootstrap unsupported", [] { plain().check_bootstrap_supported(L); },
            "Op: this engine does not support the bootstrap operation."),
      passes("bootstrap supported", [] { bootstrapping().check_bootstrap_supported(L); }),
      fails("multiparty unsupported", [] { plain().check_multiparty_supported(L); },
            "Op: this engine does not support multiparty operations."),
      passes("multiparty supported", [] { multiparty().check_multiparty_supported(L); }),

      fails("secret key", [&] { plain().check_secret_key_compatible(L, *std::unique_ptr<SecretKey>(mock_data<SecretKey>(3, 2, other))); },
            "Op: the input secret key is not compatible with this engine."),
      passes("secret key of the engine", [] { plain().check_secret_key_compatible(L, *std::unique_ptr<SecretKey>(mock_data<SecretKey>(3, 2))); }),
      fails("public key", [&] { plain().check_public_key_compatible(L, *std::unique_ptr<PublicKey>(mock_data<PublicKey>(3, 2, other))); },
            "Op: the input public key is not compatible with this engine."),
      fails("public key a", [&] { plain().check_public_key_a_compatible(L, *std::unique_ptr<PublicKeyA>(mock_data<PublicKeyA>(3, 2, other))); },
            "Op: the input public key a is not compatible with this engine."),
      fails("fixed rotation key", [&] { plain().check_fixed_rotation_key_compatible(L, *std::unique_ptr<FixedRotationKey>(mock_fixed_rotation_key(1, 3, 2, other))); },
            "Op: the input fixed rotation key is not compatible with this engine."),
      fails("conjugation key", [&] { plain().check_conjugation_key_compatible(L, *std::unique_ptr<ConjugationKey>(mock_conjugation_key(3, 2, other))); },
            "Op: the input conjugation key is not compatible with this engine."),
      fails("relinearization key", [&] { plain().check_relinearization_key_compatible(L, *std::unique_ptr<RelinearizationKey>(mock_relinearization_key(3, 2, other))); },
            "Op: the input relinearization key is not compatible with this engine."),
      fails("rotation key, second fixed key foreign", [] { plain().check_rotation_key_compatible(L, *std::unique_ptr<RotationKey>(mock_rotation_key(3, 3, 2, 1))); },
            "Op: the input rotation key is not compatible with this engine."),
      passes("rotation key without keys", [] { plain().check_rotation_key_compatible(L, *std::unique_ptr<RotationKey>(mock_rotation_key(0, 3, 2))); }),
      fails("small bootstrap key, second key foreign", [&] { plain().check_small_bootstrap_key_compatible(L, *std::unique_ptr<SmallBootstrapKey>(mock_small_bootstrap_key({}, other))); },
            "Op: the input small bootstrap key is not compatible with this engine."),
      // Its two keys are told apart by their levels alone.
      passes("small bootstrap key of the engine", [] { plain().check_small_bootstrap_key_compatible(L, *std::unique_ptr<SmallBootstrapKey>(mock_small_bootstrap_key())); }),
      fails("small bootstrap key, keys swapped", [] { plain().check_small_bootstrap_key_compatible(L, SmallBootstrapKey(mock_switching_key(6, 1), mock_switching_key(0, 7))); },
            "Op: the input small bootstrap key is not compatible with this engine."),
      fails("small bootstrap key, first key twice", [] { plain().check_small_bootstrap_key_compatible(L, SmallBootstrapKey(mock_switching_key(0, 7), mock_switching_key(0, 7))); },
            "Op: the input small bootstrap key is not compatible with this engine."),
      fails("small bootstrap key, second key one level low", [] { plain().check_small_bootstrap_key_compatible(L, SmallBootstrapKey(mock_switching_key(0, 7), mock_switching_key(5, 2))); },
            "Op: the input small bootstrap key is not compatible with this engine."),
      fails("lossy bootstrap key, small keys swapped", [] { plain().check_lossy_bootstrap_key_compatible(L, *std::unique_ptr<LossyBootstrapKey>(mock_bootstrap_key<LossyBootstrapKey>({}, new SmallBootstrapKey(mock_switching_key(6, 1), mock_switching_key(0, 7))))); },
            "Op: the input lossy bootstrap key is not compatible with this engine."),
      passes("bootstrap key of the engine", [] { plain().check_bootstrap_key_compatible(L, *std::unique_ptr<BootstrapKey>(mock_bootstrap_key<BootstrapKey>())); }),
      fails("bootstrap key, foreign diagonal", [&] { plain().check_bootstrap_key_compatible(L, *std::unique_ptr<BootstrapKey>(mock_bootstrap_key<BootstrapKey>(other))); },
            "Op: the input bootstrap key is not compatible with this engine."),
      fails("lossy bootstrap key, foreign diagonal", [&] { plain().check_lossy_bootstrap_key_compatible(L, *std::unique_ptr<LossyBootstrapKey>(mock_bootstrap_key<LossyBootstrapKey>(other))); },
            "Op: the input lossy bootstrap key is not compatible with this engine."),

      fails("conjugation key too low", [] { plain().check_conjugation_key_level(L, *std::unique_ptr<ConjugationKey>(mock_conjugation_key(2, 5)), 3); },
            "Op: the level of the input conjugation key is too low."),
      passes("conjugation key at the minimum", [] { plain().check_conjugation_key_level(L, *std::unique_ptr<ConjugationKey>(mock_conjugation_key(3, 4)), 3); }),
      fails("foreign conjugation key: compatibility first", [&] { plain().check_conjugation_key_level(L, *std::unique_ptr<ConjugationKey>(mock_conjugation_key(2, 5, other)), 3); },
            "Op: the input conjugation key is not compatible with this engine."),
      fails("relinearization key too low", [] { plain().check_relinearization_key_level(L, *std::unique_ptr<RelinearizationKey>(mock_relinearization_key(2, 5)), 3); },
            "Op: the level of the input relinearization key is too low."),
      fails("rotation key too low", [] { plain().check_rotation_key_level(L, *std::unique_ptr<RotationKey>(mock_rotation_key(2, 2, 5)), 3); },
            "Op: the level of the input rotation key is too low."),
  });
}

TEST(InputChecksTest, LevelMessages) {
  // A target outside [0, max level] gives this message. A key target must also stay at or below
  // the default key level, so the max level itself is refused for keys.
  const std::string unreachable = "Op: the target level cannot be reached with the current engine parameters.";
  // When keys are given, the target must not exceed any key's level; the engine range is still
  // tested first, as the second keys case shows.
  const std::string not_with_keys = "Op: the target level cannot be reached with the provided keys.";
  // In these builders the level comes before the index. level_down accepts targets from 0 up to
  // the current level, inclusive. The depth cases show a default long text at level 3: target 4 is
  // refused, 3 passes, and -1 gets the engine-range message rather than the depth one.
  run_cases({
      fails("target -1", [] { plain().check_target_level(L, -1); }, unreachable),
      fails("target above the max level", [] { plain().check_target_level(L, max_level() + 1); }, unreachable),
      passes("target 0", [] { plain().check_target_level(L, 0); }),
      passes("target at the max level", [] { plain().check_target_level(L, max_level()); }),
      // Preset 6 keeps keys one level below the top.
      fails("key target at the max level", [] { plain().check_key_target_level(L, max_level()); }, unreachable),
      passes("key target at the default key level", [] { plain().check_key_target_level(L, key_level()); }),
      fails("level down above", [] { plain().check_level_down_target(L, 3, 2); }, "Op: the target level cannot be reached."),
      fails("level down below 0", [] { plain().check_level_down_target(L, -1, 2); }, "Op: the target level cannot be reached."),
      passes("level down to the same level", [] { plain().check_level_down_target(L, 2, 2); }),
      fails("keys: second key too low", [] {
              // The secret key at level 4 would allow target 3, but the public key at level 2 does
              // not.
              std::unique_ptr<SecretKey> sk(mock_data<SecretKey>(4, 1));
              std::unique_ptr<PublicKey> pk(mock_data<PublicKey>(2, 3));
              plain().check_target_level_with_keys(L, {sk.get(), pk.get()}, 3);
            }, not_with_keys),
      fails("keys: engine range first", [] {
              std::unique_ptr<SecretKey> sk(mock_data<SecretKey>(2, 3));
              plain().check_target_level_with_keys(L, {sk.get()}, max_level() + 1);
            }, unreachable),
      fails("public key bs", [] {
              // Key 0 is at level 4 and key 1 at level 2, index 3, so only the second fails target
              // 3.
              auto keys = make_n<PublicKeyB>(2, [](int i) { return mock_data<PublicKeyB>(4 - 2 * i, 1 + 2 * i); });
              plain().check_target_level_with_public_key_bs(L, raw(keys), 3);
            }, not_with_keys),
      fails("relinearization keys", [] {
              // A single relinearization key at level 2 is enough to fail target 3.
              auto keys = make_n<RelinearizationKey>(1, [](int) { return mock_relinearization_key(2, 3); });
              plain().check_target_level_with_relinearization_keys(L, raw(keys), 3);
            }, not_with_keys),
      fails("conjugation keys", [] {
              auto keys = make_n<ConjugationKey>(1, [](int) { return mock_conjugation_key(2, 3); });
              plain().check_target_level_with_conjugation_keys(L, raw(keys), 3);
            }, not_with_keys),
      fails("fixed rotation keys", [] {
              auto keys = make_n<FixedRotationKey>(1, [](int) { return mock_fixed_rotation_key(1, 2, 3); });
              plain().check_target_level_with_fixed_rotation_keys(L, raw(keys), 3);
            }, not_with_keys),
      passes("rotation keys at the level", [] {
              // Both rotation keys sit at level 3, and a key level equal to the target is
              // accepted.
              auto keys = make_n<RotationKey>(2, [](int) { return mock_rotation_key(2, 3, 2); });
              plain().check_target_level_with_rotation_keys(L, raw(keys), 3);
            }),
      fails("rotation keys", [] {
              // The second key drops to level 2 at index 3.
              auto keys = make_n<RotationKey>(2, [](int i) { return mock_rotation_key(2, 3 - i, 2 + i); });
              plain().check_target_level_with_rotation_keys(L, raw(keys), 3);
            }, not_with_keys),
      fails("depth", [] { plain().check_depth_for_target_level(L, long_text(2), 4); },
            "Op: the level of the input ciphertext is less than the target level."),
      passes("depth at the level", [] { plain().check_depth_for_target_level(L, long_text(2), 3); }),
      fails("depth: negative target", [] { plain().check_depth_for_target_level(L, long_text(2), -1); }, unreachable),
  });
}

TEST(InputChecksTest, LengthAndValueMessages) {
  const std::string too_long = "Op: the given input is too long to be processed.";
  const std::string too_short = "Op: the given input is too short to be processed.";
  // Not finite means NaN or either infinity, in any element or in either part of a complex value.
  const std::string not_finite = "Op: the input contains a value that is not finite.";
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The pointer forms of check_finite read only the first count values, so a NaN past the count is
  // not seen. Stage counts follow the table below: for 2^10 slots and size 0, 4 passes and 5
  // fails. The size word must be medium or large.
  const double inf = std::numeric_limits<double>::infinity();
  // 0.5 is finite, so these vectors can only fail on length.
  const auto doubles = [](int n) { return std::vector<double>(static_cast<std::size_t>(n), 0.5); };
  const auto complexes = [](int n) { return std::vector<std::complex<double>>(static_cast<std::size_t>(n)); };
  // Secret key coefficients may number up to N = 2^14, and plain vectors up to S = 2^10. For a
  // ciphertext of u units the length must lie in [S(u - 1) + 1, S u], which for u = 3 is 2049 to
  // 3072. A unit ciphertext has only the upper bound S. Plaintexts have none, and a buffer for a
  // unit ciphertext is not bounded at all. For one unit, -1 is below the lower bound 1, hence too
  // short.
  run_cases({
      fails("secret key coefficients", [] { plain().check_secret_key_coefficients_length(L, std::vector<std::int64_t>(kN + 1)); }, too_long),
      passes("N coefficients", [] { plain().check_secret_key_coefficients_length(L, std::vector<std::int64_t>(kN)); }),
      fails("double vector", [&] { plain().check_double_vector_length(L, doubles(kSlots + 1)); }, too_long),
      passes("slot count doubles", [&] { plain().check_double_vector_length(L, doubles(kSlots)); }),
      fails("complex vector", [&] { plain().check_complex_double_vector_length(L, complexes(kSlots + 1)); }, too_long),
      // A ciphertext of u units takes S(u - 1) + 1 to S u values.
      fails("3 units, 2S values", [&] { plain().check_double_vector_length_for_text(L, long_text(3), doubles(2 * kSlots)); }, too_short),
      passes("3 units, 2S + 1 values", [&] { plain().check_double_vector_length_for_text(L, long_text(3), doubles(2 * kSlots + 1)); }),
      passes("3 units, 3S values", [&] { plain().check_complex_double_vector_length_for_text(L, long_text(3), complexes(3 * kSlots)); }),
      fails("3 units, 3S + 1 values", [&] { plain().check_complex_double_vector_length_for_text(L, long_text(3), complexes(3 * kSlots + 1)); }, too_long),
      fails("unit ciphertext, S + 1 values", [&] { plain().check_double_vector_length_for_text(L, text(), doubles(kSlots + 1)); }, too_long),
      passes("unit ciphertext, no value", [&] { plain().check_double_vector_length_for_text(L, text(), doubles(0)); }),
      passes("plaintexts are not bounded", [&] { plain().check_double_vector_length_for_text(L, long_text(1, "plaintext"), doubles(3 * kSlots)); }),
      fails("buffer, 3 units, 2S", [] { plain().check_buffer_length(L, long_text(3), 2 * kSlots); }, too_short),
      fails("buffer, 3 units, 3S + 1", [] { plain().check_buffer_length(L, long_text(3), 3 * kSlots + 1); }, too_long),
      fails("buffer, negative, 1 unit", [] { plain().check_buffer_length(L, long_text(1), -1); }, too_short),
      passes("buffer, unit ciphertext", [] { plain().check_buffer_length(L, text(), 5 * kSlots); }),
      fails("negative length", [] { plain().check_buffer_length_not_negative(L, -1); }, "Op: the given input length is negative."),
      passes("empty buffer", [] { plain().check_buffer_length_not_negative(L, 0); }),

      fails("NaN scalar", [&] { plain().check_finite(L, nan); }, not_finite),
      fails("-infinity scalar", [&] { plain().check_finite(L, -inf); }, not_finite),
      passes("largest scalar", [] { plain().check_finite(L, std::numeric_limits<double>::max()); }),
      fails("infinity last in a vector", [&] { plain().check_finite(L, std::vector<double>{1.0, 2.0, inf}); }, not_finite),
      fails("NaN imaginary part", [&] { plain().check_finite(L, std::vector<std::complex<double>>{{1.0, 0.0}, {0.0, nan}}); }, not_finite),
      fails("NaN in a buffer", [&] { const double values[] = {0.0, nan}; plain().check_finite(L, values, 2); }, not_finite),
      passes("the values before the count only", [&] { const double values[] = {0.0, nan}; plain().check_finite(L, values, 1); }),
      fails("infinity in a complex buffer", [&] { const std::complex<double> values[] = {{inf, 0.0}}; plain().check_finite(L, values, 1); }, not_finite),

      fails("stage count", [] { plain().check_stage_count(L, 5, 0); }, "Op: invalid stage count."),
      passes("stage count of the range", [] { plain().check_stage_count(L, 4, 0); }),
      fails("size word", [] { plain().parse_bootstrap_key_size(L, "small"); }, "Op: invalid size."),
  });
  // The size word is matched without regard to letter case: medium gives 0 and large gives 1.
  EXPECT_EQ(plain().parse_bootstrap_key_size(L, "MeDiUm"), 0);
  EXPECT_EQ(plain().parse_bootstrap_key_size(L, "LARGE"), 1);
}

// The ranges of stage counts by log slot count and size; outside the rows 3 to 5.
TEST(InputChecksTest, StageCountTable) {
  // The medium bounds are for size code 0, the large ones for size code 1.
  struct Row {
    int log_slots;
    int medium_min, medium_max;
    int large_min, large_max;  // 1, 0: none is valid
  };
  // Rows for log slots 1 and 2 allow no large count, since min 1 exceeds max 0. Log slots 0 and -1
  // fall back to 3 to 5, like 16. For 2^10 slots medium allows 2 to 4 and large 2 to 3.
  const std::vector<Row> rows = {
      {1, 1, 1, 1, 0},  {2, 1, 1, 1, 0},  {3, 1, 1, 1, 1},  {4, 1, 2, 1, 1},  {5, 1, 2, 1, 1},
      {6, 2, 2, 2, 2},  {7, 2, 3, 2, 2},  {8, 2, 3, 2, 2},  {9, 2, 3, 2, 3},  {10, 2, 4, 2, 3},
      {11, 3, 4, 3, 3}, {12, 3, 4, 3, 4}, {13, 3, 5, 3, 4}, {14, 3, 5, 3, 4}, {15, 3, 5, 3, 5},
      {16, 3, 5, 3, 5}, {0, 3, 5, 3, 5},  {-1, 3, 5, 3, 5},
  };
  for (const Row& row : rows) {
    // Sweeping -1 to 7 crosses every bound in the table on both sides.
    for (int stages = -1; stages <= 7; ++stages) {
      SCOPED_TRACE("log slots " + std::to_string(row.log_slots) + ", stages " + std::to_string(stages));
      EXPECT_EQ(is_valid_stage_count(row.log_slots, stages, 0), row.medium_min <= stages && stages <= row.medium_max);
      EXPECT_EQ(is_valid_stage_count(row.log_slots, stages, 1), row.large_min <= stages && stages <= row.large_max);
      // Size code 2 keeps the range 3 to 5 whatever the log slot count.
      EXPECT_EQ(is_valid_stage_count(row.log_slots, stages, 2), 3 <= stages && stages <= 5);
    }
  }
}

TEST(InputChecksTest, VectorMessages) {
  const Identity other = foreign();
  // Empty vectors are refused by name. A failing element is named by ordinal: first, second and
  // third in words, 4th and 12th in digits, and no ordinal at all when the vector holds one
  // element. Decrypted shares are checked unit by unit and rotation keys as whole keys. The delta
  // of fixed rotation keys is compared only when SameDelta is requested, and each key's
  // compatibility comes first.
  run_cases({
      fails("no decrypted share", [] { plain().check_decrypted_share_vector(L, {}); }, "Op: the input decrypted share vector is empty."),
      fails("no unit decrypted share", [] { plain().check_unit_decrypted_share_vector(L, {}); }, "Op: the input decrypted share vector is empty."),
      fails("no public key b", [] { plain().check_public_key_b_vector(L, {}); }, "Op: the input public key b vector is empty."),
      fails("no conjugation key", [] { plain().check_conjugation_key_vector(L, {}); }, "Op: the input conjugation key vector is empty."),
      fails("no relinearization key", [] { plain().check_relinearization_key_vector(L, {}); }, "Op: the input relinearization key vector is empty."),
      fails("no rotation key", [] { plain().check_rotation_key_vector(L, {}); }, "Op: the input rotation key vector is empty."),
      fails("no fixed rotation key", [] { plain().check_fixed_rotation_key_vector(L, {}, {TextCheck::SameDelta}); }, "Op: the input fixed rotation key vector is empty."),

      fails("twelfth of twelve", [&] {
              // i == 11 is the twelfth of twelve keys, hence "12th".
              auto keys = make_n<RelinearizationKey>(12, [&](int i) { return mock_relinearization_key(3, 2, i == 11 ? other : Identity{}); });
              plain().check_relinearization_key_vector(L, raw(keys));
            }, "Op: the 12th input relinearization key is not compatible with this engine."),
      fails("one key: no ordinal", [&] {
              // A one-element vector is reported like a lone key, without an ordinal.
              auto keys = make_n<PublicKeyB>(1, [&](int) { return mock_data<PublicKeyB>(3, 2, other); });
              plain().check_public_key_b_vector(L, raw(keys));
            }, "Op: the input public key b is not compatible with this engine."),
      fails("second of two shares", [&] {
              auto units = make_n<UnitDecryptedShare>(2, [&](int i) { return mock_data<UnitDecryptedShare>(3, 2, i == 1 ? other : Identity{}); });
              plain().check_unit_decrypted_share_vector(L, raw(units));
            }, "Op: the second input decrypted share is not compatible with this engine."),
      fails("long shares", [&] {
              // Each long share wraps one unit share; the foreign unit inside the first long share
              // is reported as the first decrypted share.
              auto shares = make_n<DecryptedShare>(3, [&](int i) { return new DecryptedShare({mock_data<UnitDecryptedShare>(3, 2, i == 0 ? other : Identity{})}); });
              plain().check_decrypted_share_vector(L, raw(shares));
            }, "Op: the first input decrypted share is not compatible with this engine."),
      fails("third conjugation key", [&] {
              auto keys = make_n<ConjugationKey>(3, [&](int i) { return mock_conjugation_key(3, 2, i == 2 ? other : Identity{}); });
              plain().check_conjugation_key_vector(L, raw(keys));
            }, "Op: the third input conjugation key is not compatible with this engine."),
      fails("rotation key as a whole", [] {
              // Only the second key gets a different fourth argument, and the message names that
              // rotation key as a whole.
              auto keys = make_n<RotationKey>(2, [](int i) { return mock_rotation_key(3, 3, 2, i == 1 ? 2 : -1); });
              plain().check_rotation_key_vector(L, raw(keys));
            }, "Op: the second input rotation key is not compatible with this engine."),
      fails("deltas differ", [] {
              // The two keys have deltas 1 and 2.
              auto keys = make_n<FixedRotationKey>(2, [](int i) { return mock_fixed_rotation_key(i + 1, 3, 2); });
              plain().check_fixed_rotation_key_vector(L, raw(keys), {TextCheck::SameDelta});
            }, "Op: the delta of the input fixed rotation keys does not match."),
      passes("deltas may differ without the code", [] {
              // The same keys pass once SameDelta is left out of the codes.
              auto keys = make_n<FixedRotationKey>(2, [](int i) { return mock_fixed_rotation_key(i + 1, 3, 2); });
              plain().check_fixed_rotation_key_vector(L, raw(keys), {});
            }),
      fails("compatibility before the delta", [&] {
              // The 4th key is both foreign and of another delta than the rest; its compatibility
              // message wins over the delta mismatch.
              auto keys = make_n<FixedRotationKey>(4, [&](int i) { return mock_fixed_rotation_key(i == 3 ? 1 : 2, 3, 2, i == 3 ? other : Identity{}); });
              plain().check_fixed_rotation_key_vector(L, raw(keys), {TextCheck::SameDelta});
            }, "Op: the 4th input fixed rotation key is not compatible with this engine."),
  });
}

// Each code on one input: its reason after the prefix without an ordinal.
TEST(InputChecksTest, SingleTextCodes) {
  // Each row pairs a text that fails the code with one that passes it.
  struct Row {
    TextCheck code;
    MockText failing;
    MockText passing;
    std::string reason;
  };
  // With its type set to "ciphertext", four's message reads "the input ciphertext", while texts
  // from text() keep the noun "unit ciphertext".
  MockText four = text(4);
  four.type = "ciphertext";
  // In the plain preset the failing NotAtMaxLevel text sits at the max level and index 0, and the
  // passing one a level lower at index 1. TwoOrThreePolynomials and
  // SamePolynomialCountOfTwoOrThree share a reason but refuse 4 and 1 polynomials here.
  const std::vector<Row> rows = {
      {TextCheck::TwoPolynomials, text(3), text(2), "should have 2 polynomials."},
      {TextCheck::ThreePolynomials, text(2), text(3), "should have 3 polynomials."},
      {TextCheck::NttForm, text(), text(2, 3, 2, DataFlags::NttForm), "should be in NTT form."},
      {TextCheck::NotNttForm, text(2, 3, 2, DataFlags::NttForm), text(), "should not be in NTT form."},
      {TextCheck::NotRescaled, text(2, 3, 2, DataFlags::Rescaled), text(), "should not be rescaled."},
      {TextCheck::SamePolynomialCountOfTwoOrThree, text(1), text(3), "should have either 2 or 3 polynomials."},
      {TextCheck::LevelZero, text(2, 1), text(2, 0), "should be level 0."},
      {TextCheck::Multiparty, text(), text(2, 3, 2, DataFlags::Multiparty), "should be in multiparty state."},
      {TextCheck::NotAtMaxLevel, text(2, max_level(), 0), text(2, max_level() - 1, 1), "should not be at max level."},
      {TextCheck::TwoOrThreePolynomials, four, text(3), "should have either 2 or 3 polynomials."},
      {TextCheck::PositiveLevel, text(2, 0), text(2, 1), "should have a positive level."},
      {TextCheck::NotRescaledAtLevelZero, text(2, 0, 8, DataFlags::Rescaled), text(2, 0), "should not be rescaled at level 0."},
      {TextCheck::NotMultiparty, text(2, 3, 2, DataFlags::Multiparty), text(), "should not be in multiparty state."},
  };
  // A failing row must throw std::runtime_error, and its message carries no ordinal because only
  // one text is checked.
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.code));
    try {
      plain().validate_text(L, row.failing, {row.code});
      ADD_FAILURE() << "passed";
    } catch (const std::runtime_error& e) {
      // The noun comes from the failing text's own type word.
      EXPECT_EQ(std::string(e.what()), "Op: the input " + row.failing.type + " " + row.reason);
    }
    EXPECT_NO_THROW(plain().validate_text(L, row.passing, {row.code}));
  }
  // Without the extra top level index 0 is an ordinary level.
  MockText top = text(2, 3, 0);
  // Setting preset 13 on the text makes it compatible with the checker built for that preset, so
  // the level code is what gets tested.
  top.identity.preset = 13;
  EXPECT_NO_THROW(without_top_level().validate_text(L, top, {TextCheck::NotAtMaxLevel}));
  // Pair codes and codes 0, 10 and 21 have nothing to compare one text with.
  EXPECT_NO_THROW(plain().validate_text(L, four, {TextCheck::None, TextCheck::SameDelta, TextCheck::SamePolynomialCount,
                                                  TextCheck::SameNttState, TextCheck::SameLevel, TextCheck::SameScale}));
}

TEST(InputChecksTest, TextMessagesAndOrder) {
  // The texts are taken by value so that their addresses stay valid for the call.
  const auto two = [](MockText a, MockText b, std::initializer_list<TextCheck> codes) {
    plain().validate_unit_texts(L, {&a, &b}, codes);
  };
  // Compatibility is tested before any code, and codes in the order listed, so a level-0 text in
  // NTT form is reported for its level. With several inputs each is checked fully in turn, so a
  // code failing on the second input wins over a foreign third. Pair mismatches use the plural
  // noun without ordinal. SamePolynomialCountOfTwoOrThree tests each text's range before comparing
  // counts.
  run_cases({
      fails("incompatible", [] { plain().validate_text(L, foreign_text(), {}); }, "Op: the input unit ciphertext is not compatible with this engine."),
      fails("compatibility before the codes", [] {
              // A foreign text with four polynomials fails compatibility before the polynomial
              // code is reached.
              MockText t = foreign_text();
              t.polynomials = 4;
              plain().validate_text(L, t, {TextCheck::TwoOrThreePolynomials});
            }, "Op: the input unit ciphertext is not compatible with this engine."),
      fails("codes in order", [] { plain().validate_text(L, text(2, 0, 2, DataFlags::NttForm), {TextCheck::PositiveLevel, TextCheck::NotNttForm}); },
            "Op: the input unit ciphertext should have a positive level."),
      fails("second of two", [&] { two(text(), text(3), {TextCheck::TwoPolynomials}); }, "Op: the second input unit ciphertext should have 2 polynomials."),
      fails("NTT state", [&] { two(text(), text(2, 3, 2, DataFlags::NttForm), {TextCheck::SameNttState}); },
            "Op: the NTT state of the input unit ciphertexts does not match."),
      fails("polynomial count", [&] { two(text(3), text(2), {TextCheck::SamePolynomialCountOfTwoOrThree}); },
            "Op: the polynomial count of the input unit ciphertexts does not match."),
      fails("range before count", [&] { two(text(3), text(4), {TextCheck::SamePolynomialCountOfTwoOrThree}); },
            "Op: the second input unit ciphertext should have either 2 or 3 polynomials."),
      fails("multiparty state", [&] { two(text(), text(2, 3, 2, DataFlags::Multiparty), {TextCheck::SameMultipartyState}); },
            "Op: the multiparty state of the input unit ciphertexts does not match."),
      fails("unit count", [&] { two(long_text(2), long_text(3), {TextCheck::SameUnitCount}); },
            "Op: the size of the input ciphertexts does not match."),
      fails("level", [&] { two(text(2, 3), text(2, 2), {TextCheck::SameLevel}); }, "Op: the level of the input unit ciphertexts does not match."),
      fails("rescaled state", [&] { two(text(), text(2, 3, 2, DataFlags::Rescaled), {TextCheck::SameRescaledState}); },
            "Op: the rescaled state of the input unit ciphertexts does not match."),
      passes("code 21 is the vector routines'", [&] { two(text(2), text(3), {TextCheck::SamePolynomialCount}); }),
      fails("first failing input decides", [] {
              // b fails the code and c is foreign; the second input is the one reported.
              MockText a = text(), b = text(3), c = foreign_text();
              plain().validate_unit_texts(L, {&a, &b, &c}, {TextCheck::TwoPolynomials});
            }, "Op: the second input unit ciphertext should have 2 polynomials."),
      fails("fifth of five", [] {
              // The fifth input gets the ordinal "5th".
              MockText a = text(), b = text(), c = text(), d = text(), e = foreign_text();
              plain().validate_unit_texts(L, {&a, &b, &c, &d, &e}, {});
            }, "Op: the 5th input unit ciphertext is not compatible with this engine."),
  });
}

TEST(InputChecksTest, ScaleRule) {
  const auto check = [](const MockText& a, const MockText& b) { plain().validate_unit_texts(L, {&a, &b}, {TextCheck::SameScale}); };
  const std::string mismatch = "Op: the ckks scale of the input unit ciphertexts does not match.";
  const long double nan = std::numeric_limits<long double>::quiet_NaN();
  // Scales are compared only when the two texts share level and rescaled state. Then, with the
  // second input's scale as the base, a relative gap of 9e-5 passes and 2e-4 fails. A NaN scale
  // makes the ratio NaN, and the check lets it through.
  run_cases({
      passes("1.00009", [&] { check(scaled(1), scaled(1.00009L)); }),
      fails("1.0002", [&] { check(scaled(1), scaled(1.0002L)); }, mismatch),
      // Relative to the scale of the tested (second) input: 1.00005e-4 of it,
      // but only 0.99995e-4 of 1.000100005.
      fails("tested scale is the reference", [&] { check(scaled(1.000100005L), scaled(1)); }, mismatch),
      passes("tested scale is the larger", [&] { check(scaled(1), scaled(1.000100005L)); }),
      passes("different levels", [&] { check(scaled(1, 3), scaled(2, 2)); }),
      passes("different rescaled states", [&] { check(scaled(1), scaled(2, 3, DataFlags::Rescaled)); }),
      fails("both rescaled", [&] { check(scaled(1, 3, DataFlags::Rescaled), scaled(2, 3, DataFlags::Rescaled)); }, mismatch),
      passes("ratio not a number", [&] { check(scaled(1), scaled(nan)); }),
  });
}

TEST(InputChecksTest, VectorAndPairRoutines) {
  // Vector routines name mismatches in the plural without ordinal, while per-text codes still name
  // their text with one, and an empty vector passes every code. Pair routines name both types, as
  // in "ciphertext and plaintext". They apply only the pair codes and skip compatibility, so a
  // foreign four-polynomial text at level 0 passes.
  run_cases({
      fails("long vector: level of the second", [] {
              // Only the second ciphertext's unit is at level 2, against 3 for the others.
              auto texts = make_n<Ciphertext>(3, [](int i) { return new Ciphertext({mock_text<UnitCiphertext>(i == 1 ? 2 : 3, 2)}); });
              plain().validate_long_text_vector(L, raw(texts), {TextCheck::SameLevel});
            }, "Op: the level of the input ciphertexts does not match."),
      fails("long vector: code 21", [] {
              auto texts = make_n<Ciphertext>(2, [](int) { return new Ciphertext({mock_text<UnitCiphertext>(3, 2)}); });
              // The replacement unit holds a single polynomial, so its polynomial count differs
              // from the mock units.
              texts[1] = std::make_unique<Ciphertext>(std::vector<UnitCiphertext*>{new UnitCiphertext(
                  std::vector<Polynomial*>{nullptr}, DataFlags{0}, 6, 10, 14, 1, 2, 3, 0, kMockCoefficientCount, 1.0L)});
              // SamePolynomialCount passes in validate_unit_texts but is applied by this vector
              // routine.
              plain().validate_long_text_vector(L, raw(texts), {TextCheck::SamePolynomialCount});
            }, "Op: the polynomial count of the input ciphertexts does not match."),
      passes("vectors ignore codes 18 and 20", [] {
              // Level-0 units both rescaled and multiparty fail codes 18 and 20 in validate_text,
              // yet this vector routine does not apply them.
              auto units = make_n<UnitCiphertext>(2, [](int) { return mock_text<UnitCiphertext>(0, 9, {}, DataFlags::Rescaled | DataFlags::Multiparty); });
              plain().validate_unit_text_vector(L, raw(units), {TextCheck::NotRescaledAtLevelZero, TextCheck::NotMultiparty});
            }),
      fails("unit vector: third", [] {
              // Only the third unit sits at level 0.
              auto units = make_n<UnitCiphertext>(3, [](int i) { return mock_text<UnitCiphertext>(i == 2 ? 0 : 3, 2); });
              plain().validate_unit_text_vector(L, raw(units), {TextCheck::PositiveLevel});
            }, "Op: the third input unit ciphertext should have a positive level."),
      passes("empty vector", [] { plain().validate_long_text_vector(L, {}, {TextCheck::SameLevel}); }),

      fails("pair scale", [] {
              MockText ct = long_text(1), pt = long_text(1, "plaintext");
              // A doubled scale is far past the relative tolerance.
              pt.scale *= 2;
              plain().validate_text_pair(L, ct, pt, {TextCheck::SameScale});
            }, "Op: the ckks scale of the input ciphertext and plaintext does not match."),
      fails("pair size", [] { plain().validate_text_pair(L, long_text(2), long_text(1, "plaintext"), {TextCheck::SameUnitCount}); },
            "Op: the size of the input ciphertext and plaintext does not match."),
      fails("pair NTT state", [] { plain().validate_text_pair(L, text(), text(1, 3, 2, DataFlags::NttForm), {TextCheck::SameNttState}); },
            "Op: the NTT state of the input unit ciphertext and unit ciphertext does not match."),
      fails("pair level", [] { plain().validate_text_pair(L, text(2, 3), text(1, 2), {TextCheck::SameLevel}); },
            "Op: the level of the input unit ciphertext and unit ciphertext does not match."),
      fails("pair rescaled state", [] { plain().validate_text_pair(L, text(), text(1, 3, 2, DataFlags::Rescaled), {TextCheck::SameRescaledState}); },
            "Op: the rescaled state of the input unit ciphertext and unit ciphertext does not match."),
      passes("pair ignores other codes", [] { plain().validate_text_pair(L, foreign_text(), text(4, 0), {TextCheck::TwoPolynomials, TextCheck::PositiveLevel}); }),

      fails("decomposition at another level", [] {
              std::unique_ptr<DecomposedUnitCiphertext> decomposed(mock_data<DecomposedUnitCiphertext>(2, 3));
              // The decomposition at level 2 differs from the text at level 3; with SameLevel
              // requested it is reported as a size mismatch.
              plain().check_decomposed_ciphertext_size(L, text(2, 3), *decomposed, {TextCheck::SameLevel});
            }, "Op: the size of the input unit ciphertext and decomposed ciphertext does not match."),
      passes("decomposition without the code", [] {
              std::unique_ptr<DecomposedUnitCiphertext> decomposed(mock_data<DecomposedUnitCiphertext>(2, 3));
              // Without SameLevel the level difference goes unchecked.
              plain().check_decomposed_ciphertext_size(L, text(2, 3), *decomposed, {});
            }),
  });
}

TEST(InputChecksTest, TextsAgainstKeys) {
  const std::string multiparty_mismatch = "Op: the multiparty state of the inputs does not match.";
  // A text may not sit above the key's level. The allowance flag of the relinearization check lets
  // a text sit one level above the key, but not two. Preset 6 also accepts a text at the top level
  // with a key one below it, which the preset without that extra level refuses. Multiparty states
  // are compared after the level, and with several fixed rotation keys each key is checked fully
  // before the next.
  run_cases({
      fails("secret key", [] { plain().check_level_against_secret_key(L, long_text(1), *std::unique_ptr<SecretKey>(mock_data<SecretKey>(3, 3))); },
            "Op: the level of the input ciphertext is greater than that of the input secret key."),
      passes("secret key at the text's index", [] { plain().check_level_against_secret_key(L, text(), *std::unique_ptr<SecretKey>(mock_data<SecretKey>(3, 2))); }),
      passes("text below the key", [] { plain().check_level_against_secret_key(L, text(2, 1, 4), *std::unique_ptr<SecretKey>(mock_data<SecretKey>(3, 2))); }),
      // The extra top level is a switching key's allowance only.
      fails("secret key one below the top", [] { plain().check_level_against_secret_key(L, text(2, 7, 0), *std::unique_ptr<SecretKey>(mock_data<SecretKey>(6, 1))); },
            "Op: the level of the input unit ciphertext is greater than that of the input secret key."),
      fails("public key", [] { plain().check_level_against_public_key(L, text(2, 4, 1), *std::unique_ptr<PublicKey>(mock_data<PublicKey>(3, 2))); },
            "Op: the level of the input unit ciphertext is greater than that of the input public key."),
      fails("relinearization key", [] { plain().check_level_against_relinearization_key(L, text(3, 4, 1), *std::unique_ptr<RelinearizationKey>(mock_relinearization_key(3, 2)), false); },
            "Op: the level of the input unit ciphertext is greater than that of the input relinearization key."),
      passes("one above with the allowance", [] { plain().check_level_against_relinearization_key(L, text(3, 4, 1), *std::unique_ptr<RelinearizationKey>(mock_relinearization_key(3, 2)), true); }),
      fails("two above with the allowance", [] { plain().check_level_against_relinearization_key(L, text(3, 5, 0), *std::unique_ptr<RelinearizationKey>(mock_relinearization_key(3, 2)), true); },
            "Op: the level of the input unit ciphertext is greater than that of the input relinearization key."),
      passes("top level with a key one below", [] { plain().check_level_against_relinearization_key(L, text(3, 7, 0), *std::unique_ptr<RelinearizationKey>(mock_relinearization_key(6, 1)), false); }),
      fails("no top level without the preset", [] { without_top_level().check_level_against_relinearization_key(L, text(3, 7, 0), *std::unique_ptr<RelinearizationKey>(mock_relinearization_key(6, 1)), false); },
            "Op: the level of the input unit ciphertext is greater than that of the input relinearization key."),
      fails("multiparty after the level", [&] { plain().check_level_against_relinearization_key(L, text(3, 3, 2, DataFlags::Multiparty), *std::unique_ptr<RelinearizationKey>(mock_relinearization_key(3, 2)), false); },
            multiparty_mismatch),
      fails("fixed rotation key", [] { plain().check_level_against_fixed_rotation_key(L, text(2, 4, 1), *std::unique_ptr<FixedRotationKey>(mock_fixed_rotation_key(1, 3, 2))); },
            "Op: the level of the input unit ciphertext is greater than that of the input fixed rotation key."),
      fails("fixed rotation key multiparty", [&] { plain().check_level_against_fixed_rotation_key(L, text(), *std::unique_ptr<FixedRotationKey>(mock_fixed_rotation_key(1, 3, 2, {}, DataFlags::Multiparty))); },
            multiparty_mismatch),
      fails("conjugation key", [] { plain().check_level_against_conjugation_key(L, text(2, 4, 1), *std::unique_ptr<ConjugationKey>(mock_conjugation_key(3, 2))); },
            "Op: the level of the input unit ciphertext is greater than that of the input conjugation key."),
      fails("conjugation key multiparty", [&] { plain().check_level_against_conjugation_key(L, text(2, 3, 2, DataFlags::Multiparty), *std::unique_ptr<ConjugationKey>(mock_conjugation_key(3, 2))); },
            multiparty_mismatch),
      fails("rotation key", [] { plain().check_level_against_rotation_key(L, text(2, 4, 1), *std::unique_ptr<RotationKey>(mock_rotation_key(3, 3, 2))); },
            "Op: the level of the input unit ciphertext is greater than that of the input rotation key."),
      fails("rotation key multiparty", [&] { plain().check_level_against_rotation_key(L, text(), *std::unique_ptr<RotationKey>(mock_rotation_key(2, 3, 2, -1, DataFlags::Multiparty))); },
            multiparty_mismatch),
      fails("no fixed rotation keys", [] { plain().check_level_against_fixed_rotation_keys(L, text(), {}); },
            "Op: the input fixed rotation key vector is empty."),
      fails("second fixed rotation key", [] {
              // Key 0 is at level 3 and key 1 at level 2, index 3, so the second fails.
              auto keys = make_n<FixedRotationKey>(2, [](int i) { return mock_fixed_rotation_key(1, 3 - i, 2 + i); });
              plain().check_level_against_fixed_rotation_keys(L, text(), raw(keys));
            }, "Op: the level of the input unit ciphertext is greater than that of the second input fixed rotation key."),
      fails("the only fixed rotation key", [] {
              // A lone key at level 2 is reported without ordinal.
              auto keys = make_n<FixedRotationKey>(1, [](int) { return mock_fixed_rotation_key(1, 2, 3); });
              plain().check_level_against_fixed_rotation_keys(L, text(), raw(keys));
            }, "Op: the level of the input unit ciphertext is greater than that of the input fixed rotation key."),
      fails("first key's multiparty state before the second key's level", [&] {
              // Both keys are multiparty and the text is not; the first key's state mismatch is
              // found before the second key's low level.
              auto keys = make_n<FixedRotationKey>(2, [](int i) { return mock_fixed_rotation_key(1, 3 - i, 2 + i, {}, DataFlags::Multiparty); });
              plain().check_level_against_fixed_rotation_keys(L, text(), raw(keys));
            }, multiparty_mismatch),
  });
}

// Shares of a multiparty decryption must come from the ciphertext they are
// combined with; nothing in the core would notice otherwise.
TEST(InputChecksTest, DecryptedSharesMatchTheCiphertext) {
  const CKKSParameters& parameters = plain().get_parameters();
  const int level = 3;
  // The mock builders take both a level and its index, so the index comes from the parameters to
  // keep the pair consistent.
  const int index = parameters.level_to_index(level);
  // Every unit of the built ciphertext has the same level, index and flags.
  const auto ciphertext = [&](int units, DataFlags flags) {
    std::vector<UnitCiphertext*> made;
    for (int i = 0; i < units; ++i) made.push_back(mock_text<UnitCiphertext>(level, index, {}, flags));
    return std::make_unique<Ciphertext>(made);
  };
  const auto share = [](int units, int share_level, int share_index) {
    std::vector<UnitDecryptedShare*> made;
    for (int i = 0; i < units; ++i) made.push_back(mock_data<UnitDecryptedShare>(share_level, share_index));
    return new DecryptedShare(made);
  };
  // This is the index one level down, used for shares of a rescaled ciphertext and for shares at a
  // wrong level.
  const int below = parameters.level_to_index(level - 1);
  // A long share may hold more units than the ciphertext but not fewer. Each share must match the
  // ciphertext's level and index, and a rescaled ciphertext expects shares one level lower. At the
  // same level another index is still refused, and ordinals name the failing share.
  run_cases({
      passes("shares of the ciphertext", [&] {
              auto shares = make_n<DecryptedShare>(2, [&](int) { return share(2, level, index); });
              plain().check_decrypted_shares_match(L, *ciphertext(2, DataFlags{0}), raw(shares));
            }),
      passes("longer shares", [&] {
              // Three share units against two ciphertext units are accepted.
              auto shares = make_n<DecryptedShare>(1, [&](int) { return share(3, level, index); });
              plain().check_decrypted_shares_match(L, *ciphertext(2, DataFlags{0}), raw(shares));
            }),
      fails("too few units", [&] {
              // One share unit against two ciphertext units is too few.
              auto shares = make_n<DecryptedShare>(1, [&](int) { return share(1, level, index); });
              plain().check_decrypted_shares_match(L, *ciphertext(2, DataFlags{0}), raw(shares));
            }, "Op: the input decrypted share has fewer units than the input ciphertext."),
      fails("second share at another level", [&] {
              // Only the second share is one level down.
              auto shares = make_n<DecryptedShare>(2, [&](int i) { return share(2, i == 1 ? level - 1 : level, i == 1 ? below : index); });
              plain().check_decrypted_shares_match(L, *ciphertext(2, DataFlags{0}), raw(shares));
            }, "Op: the level of the second input decrypted share does not match that of the input ciphertext."),
      fails("same level, other primes", [&] {
              // index + 1 keeps the level but is refused all the same.
              auto shares = make_n<DecryptedShare>(1, [&](int) { return share(2, level, index + 1); });
              plain().check_decrypted_shares_match(L, *ciphertext(2, DataFlags{0}), raw(shares));
            }, "Op: the level of the input decrypted share does not match that of the input ciphertext."),
      // Decryption first brings a rescaled ciphertext down one level.
      passes("rescaled ciphertext, shares one level down", [&] {
              auto shares = make_n<DecryptedShare>(1, [&](int) { return share(2, level - 1, below); });
              plain().check_decrypted_shares_match(L, *ciphertext(2, DataFlags::Rescaled), raw(shares));
            }),
      fails("rescaled ciphertext, shares at its level", [&] {
              // Shares at the rescaled ciphertext's own level are refused, since one level lower
              // is expected.
              auto shares = make_n<DecryptedShare>(1, [&](int) { return share(2, level, index); });
              plain().check_decrypted_shares_match(L, *ciphertext(2, DataFlags::Rescaled), raw(shares));
            }, "Op: the level of the input decrypted share does not match that of the input ciphertext."),
      fails("unit share", [&] {
              std::unique_ptr<UnitCiphertext> unit(mock_text<UnitCiphertext>(level, index));
              // The third unit share has the lower index at an unchanged level, and the unit
              // routine names it with an ordinal.
              auto shares = make_n<UnitDecryptedShare>(3, [&](int i) { return mock_data<UnitDecryptedShare>(level, i == 2 ? below : index); });
              plain().check_unit_decrypted_shares_match(L, *unit, raw(shares));
            }, "Op: the level of the third input decrypted share does not match that of the input ciphertext."),
  });
}

}  // namespace
}  // namespace korvan::fhe
