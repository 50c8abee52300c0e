/*
 * Checks the engine's matrix-vector products against plain arithmetic. Each test encrypts seeded
 * random vectors, multiplies them by seeded real or complex n-by-n matrices (n = slot count)
 * through the engine's entry points, decrypts, and compares with a block-by-block product computed
 * in the clear. The MatrixTest fixture builds a fresh engine per parameter pair but takes its
 * secret and rotation keys from the keys_for cache, so CPU and parallel runs at one slot count
 * share the same keys. Further tests check the refusal messages, the step counts and diagonal
 * layout of a LinearTransformPlan, and that plans built from a RowMajorMatrix match those built
 * from its vector.
 */
#include <gtest/gtest.h>

#include <complex>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "fhe/data/linear_transform_plan.h"
#include "fhe/data/rotation_key.h"
#include "fhe/data/unit_plaintext.h"
#include "fhe/engine/ckks_engine.h"
#include "tests/data/container_bytes.h"
#include "tests/engine/encrypted_values.h"

namespace korvan::fhe {
namespace {

using namespace testing;

// A product is b - 1 hoisted key switches, n plaintext products and g
// chained giant rotations of values of magnitude at most n: at scale 2^40
// each step adds about 1e-10 per slot, so 1e-6 leaves a wide margin and still
// fails any misplaced diagonal entry (an error of the entries' size, ~0.1).
constexpr double kTolerance = 1e-6;

// The smallest ring (N = 2^13) with its extra top level, at a given log
// slot count; keys are made once per slot count and shared by both modes.
struct Keys {
  // The tests hold only raw pointers from get(), so each key lives as long as its entry in the
  // static cache in keys_for.
  std::shared_ptr<SecretKey> secret;
  std::unique_ptr<RotationKey> rotation;
};

// Returns the keys for a slot count, making them on the first call only: a miss builds a CPU
// engine, makes a secret key at the engine's max level and a rotation key at its default key
// level, and stores both. The returned reference stays valid after later inserts, because std::map
// never moves its nodes.
const Keys& keys_for(int log_slots) {
  static std::map<int, Keys> made;
  auto found = made.find(log_slots);
  if (found != made.end()) return found->second;
  // This engine exists only to make the keys; the keys outlive it in the map.
  CKKSEngine engine(small_config(EngineMode::kCpu, log_slots));
  Keys keys;
  keys.secret.reset(engine.create_secret_key(engine.get_max_level()));
  keys.rotation.reset(engine.create_rotation_key(keys.secret.get(), engine.get_default_key_level()));
  // emplace returns an iterator/bool pair; .first->second is the stored entry, not the moved-from
  // local.
  return made.emplace(log_slots, std::move(keys)).first->second;
}

// y[r] = sum over s of A[r * n + s] x[s], block by block.
template <class T>
Values product(const std::vector<T>& a, const Values& x, int n) {
  // y starts as x.size() zeros, so the += below accumulates each row's sum.
  Values y(x.size());
  // Every n-slot block is multiplied by the same matrix. For example, with n = 2 and a 4-entry x,
  // the blocks start at 0 and 2 and give two independent products, which matches a two-unit long
  // text.
  for (std::size_t block = 0; block < x.size(); block += static_cast<std::size_t>(n)) {
    for (int r = 0; r < n; ++r) {
      // The matrix is row-major: entry (r, s) sits at r * n + s. For example, with n = 8, row 7,
      // column 4 is a[60].
      for (int s = 0; s < n; ++s) y[block + r] += a[static_cast<std::size_t>(r * n + s)] * x[block + s];
    }
  }
  return y;
}

// The parameter is (engine mode, log2 of the slot count).
class MatrixTest : public ::testing::TestWithParam<std::tuple<EngineMode, int>> {
 protected:
  void SetUp() override {
    const auto [mode, log_slots] = GetParam();
    engine = std::make_unique<CKKSEngine>(small_config(mode, log_slots));
    // The cached secret key comes from a CPU engine but is used with whatever mode this test runs
    // in.
    secret_key = keys_for(log_slots).secret.get();
    // slots is the n of every matrix here: matrices take slots * slots entries, and vectors take
    // slots entries per unit.
    slots = engine->get_slot_count();
    top = engine->get_max_level();
  }

  // Looks the cache entry up again by the test's log slot count, so this is the rotation key that
  // matches secret_key.
  RotationKey* rotation_key() const { return keys_for(std::get<1>(GetParam())).rotation.get(); }

  // Gives slots * units complex values, so units = 2 fills a two-unit long ciphertext.
  Values values(unsigned seed, int units = 1) const {
    return test_complex_values(static_cast<std::size_t>(slots * units), seed);
  }
  // The matrix has slots * slots entries and is seeded, so the expected product can be recomputed
  // from the same seed.
  std::vector<double> real_matrix(unsigned seed) const {
    return test_values(static_cast<std::size_t>(slots) * slots, seed);
  }
  std::vector<std::complex<double>> complex_matrix(unsigned seed) const {
    return test_complex_values(static_cast<std::size_t>(slots) * slots, seed);
  }

  // The engine returns a raw pointer; the wrapper makes the test its owner.
  std::unique_ptr<Ciphertext> encrypt(const Values& v, int level) {
    return std::unique_ptr<Ciphertext>(engine->encrypt_complex_double_vector_with_secret_key(v, secret_key, level));
  }
  std::unique_ptr<UnitCiphertext> encrypt_unit(const Values& v, int level) {
    return std::unique_ptr<UnitCiphertext>(
        engine->encode_complex_double_vector_to_unit_ciphertext_with_secret_key(v, secret_key, level));
  }
  Values decrypt(Ciphertext* ct) { return engine->decrypt_to_complex_double_vector(ct, secret_key); }
  Values decrypt(UnitCiphertext* ct) {
    return engine->decrypt_unit_ciphertext_to_complex_double_vector(ct, secret_key);
  }

  // Rebuilt in each SetUp; the keys are not owned here.
  std::unique_ptr<CKKSEngine> engine;
  SecretKey* secret_key = nullptr;
  int slots = 0;
  int top = 0;
};

// The long forms on two units at the top level (which steps down before its
// key switches), the unit forms on one unit below it. The forms differ only
// in how the plan is made, so every form runs on one shape; the other shapes
// (which decide the plan's steps) run one long and one unit form.
TEST_P(MatrixTest, ProductsMatchPlainMath) {
  // All eight forms run only at 8 slots. At other slot counts, only the rows marked on_every_shape
  // run (one long form and one unit form).
  const bool every_form = slots == 8;
  // x fills two units for the long forms; u fills one unit for the unit forms.
  const Values x = values(1, 2);
  const Values u = values(4);
  const std::vector<double> a = real_matrix(2);
  const std::vector<std::complex<double>> c = complex_matrix(3);
  RotationKey* key = rotation_key();
  auto ct = encrypt(x, top);
  // The unit text is encrypted at level 1, below the long text's top level.
  auto unit = encrypt_unit(u, 1);
  struct Row {
    const char* name;
    bool on_every_shape;
    // run returns the common TextInterface base, so the long and unit results fit in one table.
    // expected is computed when the table is built, not when the row runs.
    std::function<TextInterface*()> run;
    Values expected;
  };
  const Row rows[] = {
      {"complex vector", true,
       [&] { return engine->multiply_complex_double_matrix_vector_and_ciphertext(c, ct.get(), key); },
       product(c, x, slots)},
      {"double matrix", false,
       [&] { return engine->multiply_double_matrix_and_ciphertext(a.data(), ct.get(), key); }, product(a, x, slots)},
      {"complex matrix", false,
       [&] { return engine->multiply_complex_double_matrix_and_ciphertext(c.data(), ct.get(), key); },
       product(c, x, slots)},
      {"double vector", false,
       [&] { return engine->multiply_double_matrix_vector_and_ciphertext(a, ct.get(), key); }, product(a, x, slots)},
      {"unit, double matrix", true,
       [&] { return engine->multiply_double_matrix_and_unit_ciphertext(a.data(), unit.get(), key); },
       product(a, u, slots)},
      {"unit, complex matrix", false,
       [&] { return engine->multiply_complex_double_matrix_and_unit_ciphertext(c.data(), unit.get(), key); },
       product(c, u, slots)},
      {"unit, double vector", false,
       [&] { return engine->multiply_double_matrix_vector_and_unit_ciphertext(a, unit.get(), key); },
       product(a, u, slots)},
      {"unit, complex vector", false,
       [&] { return engine->multiply_complex_double_matrix_vector_and_unit_ciphertext(c, unit.get(), key); },
       product(c, u, slots)},
  };
  for (const Row& row : rows) {
    if (!row.on_every_shape && !every_form) continue;
    SCOPED_TRACE(row.name);
    // Takes ownership of the product. ct and unit are left to their own owners.
    std::unique_ptr<TextInterface> result(row.run());
    // A product must be a new object, never the input handed back.
    ASSERT_NE(result.get(), ct.get());
    ASSERT_NE(result.get(), unit.get());
    Values got;
    // A Ciphertext result must keep the two units of x. Any other result is treated as a
    // UnitCiphertext.
    if (auto* long_text = dynamic_cast<Ciphertext*>(result.get())) {
      EXPECT_EQ(long_text->get_unit_count(), 2);
      got = decrypt(long_text);
    } else {
      got = decrypt(dynamic_cast<UnitCiphertext*>(result.get()));
    }
    EXPECT_LT(max_error(got, row.expected), kTolerance);
    expect_nothing_pending(*engine);
  }
  // After every form has run, ct still decrypts to x, so no product changed its input.
  EXPECT_LT(max_error(decrypt(ct.get()), x), kTolerance);
}

// A single 1 at row r, column s moves slot s to slot r.
TEST_P(MatrixTest, SingleEntryMovesOneSlot) {
  // A one-unit text at level 1 is enough for a single-entry move.
  const Values x = values(5);
  auto ct = encrypt(x, 1);
  // With 8 slots, r = 7 and s = 4, so a[60] = 1 and the product carries x[4] to slot 7 and leaves
  // every other slot at zero. With 1 slot, r = s = 0, which is the identity.
  const int r = slots - 1;
  const int s = slots / 2;
  std::vector<double> a(static_cast<std::size_t>(slots) * slots, 0.0);
  a[static_cast<std::size_t>(r * slots + s)] = 1.0;
  // Uses the vector-matrix entry point on a long text with one unit.
  std::unique_ptr<Ciphertext> moved(engine->multiply_double_matrix_vector_and_ciphertext(a, ct.get(), rotation_key()));
  Values expected(static_cast<std::size_t>(slots));
  expected[static_cast<std::size_t>(r)] = x[static_cast<std::size_t>(s)];
  EXPECT_LT(max_error(decrypt(moved.get()), expected), kTolerance);
}

TEST_P(MatrixTest, RefusalsNameTheOperation) {
  auto ct = encrypt(values(6), 1);
  // At level 0 there is no level left for the product, so this text triggers the positive-level
  // refusal.
  auto level_0 = encrypt(values(6), 0);
  std::vector<double> a = real_matrix(7);
  // One entry fewer than slots * slots, so it just misses the required length.
  const std::vector<double> short_matrix(a.begin(), a.end() - 1);
  const std::vector<std::complex<double>> short_complex(static_cast<std::size_t>(slots) * slots - 1);
  // One finite entry whose scaled value no modulus holds, in each sign.
  std::vector<double> huge = a;
  // 1e308 passes the finiteness check but cannot fit in the modulus once multiplied by the scale.
  // This keeps the too-large refusal apart from the not-finite one.
  huge.front() = 1e308;
  std::vector<std::complex<double>> huge_complex = complex_matrix(8);
  // The huge value is placed in the last entry and on the negative imaginary part, so a check that
  // looks only at the first entry or only at real parts would miss it.
  huge_complex.back() = {0.0, -1e308};
  RotationKey* key = rotation_key();
  struct Row {
    const char* name;
    std::function<void()> run;
    std::string message;
  };
  const Row rows[] = {
      {"level 0", [&] { engine->multiply_double_matrix_vector_and_ciphertext(a, level_0.get(), key); },
       "Multiply Double Matrix Vector And Ciphertext: the input ciphertext should have a positive level."},
      {"short vector", [&] { engine->multiply_double_matrix_vector_and_ciphertext(short_matrix, ct.get(), key); },
       "Multiply Double Matrix Vector And Ciphertext: the input matrix is too short."},
      {"short complex unit vector",
       [&] {
         // A unit-ciphertext entry point is given unit 0 of the level-1 long text.
         engine->multiply_complex_double_matrix_vector_and_unit_ciphertext(short_complex, ct->get_unit(0), key);
       },
       "Multiply Complex Double Matrix Vector And Unit Ciphertext: the input matrix is too short."},
      {"huge vector", [&] { engine->multiply_double_matrix_vector_and_ciphertext(huge, ct.get(), key); },
       "Multiply Double Matrix Vector And Ciphertext: the input contains a value that is too large for the modulus."},
      {"huge buffer", [&] { engine->multiply_double_matrix_and_unit_ciphertext(huge.data(), ct->get_unit(0), key); },
       "Multiply Double Matrix And Unit Ciphertext: the input contains a value that is too large for the modulus."},
      {"huge complex vector",
       [&] { engine->multiply_complex_double_matrix_vector_and_unit_ciphertext(huge_complex, ct->get_unit(0), key); },
       "Multiply Complex Double Matrix Vector And Unit Ciphertext: the input contains a value that is too large for "
       "the modulus."},
      {"huge complex buffer",
       [&] { engine->multiply_complex_double_matrix_and_ciphertext(huge_complex.data(), ct.get(), key); },
       "Multiply Complex Double Matrix And Ciphertext: the input contains a value that is too large for the "
       "modulus."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each refusal message starts with the operation's spaced-out name, and no row may leave
    // engine work pending.
    EXPECT_EQ(message_of(row.run), row.message);
    expect_nothing_pending(*engine);
  }
  // a is changed only after the table has run, because the rows capture a by reference and must
  // see it finite. The infinity goes in the last entry to exercise the not-finite message.
  a.back() = std::numeric_limits<double>::infinity();
  EXPECT_EQ(message_of(
                [&] { engine->multiply_double_matrix_and_unit_ciphertext(a.data(), ct->get_unit(0), key); }),
            "Multiply Double Matrix And Unit Ciphertext: the input contains a value that is not finite.");
  // Making a plan directly throws std::invalid_argument, and its message has no operation prefix.
  EXPECT_EQ(message_of<std::invalid_argument>([&] { engine->make_double_matrix_vector_plan(short_matrix, 1); }),
            "The given matrix is too short.");
  expect_nothing_pending(*engine);
}

// Log slot counts 0, 1, 3 and 4 on the CPU cover every plan shape in the plan table below; the
// parallel mode runs only at log 3.
INSTANTIATE_TEST_SUITE_P(
    SlotCounts, MatrixTest,
    // Every plan shape on the host; the thread pool on one of them.
    ::testing::Values(std::tuple{EngineMode::kCpu, 0}, std::tuple{EngineMode::kCpu, 1}, std::tuple{EngineMode::kCpu, 3},
                      std::tuple{EngineMode::kCpu, 4}, std::tuple{EngineMode::kParallel, 3}),
    [](const ::testing::TestParamInfo<std::tuple<EngineMode, int>>& info) {
      // The test name shows the slot count, not its log: (kCpu, 3) becomes "cpu_8_slots".
      return std::string(std::get<0>(info.param) == EngineMode::kCpu ? "cpu" : "parallel") + "_" +
             std::to_string(1 << std::get<1>(info.param)) + "_slots";
    });

// The plan's steps and the layout of its diagonals: D(i, j) holds, at slot
// k, A[((k + c_i) mod n) * n + ((k - j) mod n)].
TEST(MatrixPlanTest, StepsAndDiagonals) {
  // The expected giant and baby step counts multiply to the slot count in each row: 1*1 = 1, 2*1 =
  // 2, 4*2 = 8 and 4*4 = 16.
  struct Row {
    int log_slots;
    int giant_count;
    int baby_count;
    std::vector<int> giant_deltas;
  };
  const Row rows[] = {
      {0, 1, 1, {0}},
      {1, 2, 1, {1, 0}},
      {3, 4, 2, {4, 6, 0, 2}},
      {4, 4, 4, {8, 12, 0, 4}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.log_slots);
    CKKSEngine engine(small_config(EngineMode::kCpu, row.log_slots));
    const int n = engine.get_slot_count();
    const std::vector<std::complex<double>> a = test_complex_values(static_cast<std::size_t>(n) * n, 9);
    // The plan is made at level 1, so both the plan and every diagonal must report level 1.
    std::unique_ptr<LinearTransformPlan> plan(engine.make_complex_double_matrix_plan(a.data(), 1));
    EXPECT_EQ(plan->get_level(), 1);
    EXPECT_EQ(plan->get_giant_step_count(), row.giant_count);
    EXPECT_EQ(plan->get_baby_step_count(), row.baby_count);
    EXPECT_EQ(plan->get_giant_deltas(), row.giant_deltas);
    std::vector<int> babies;
    // The baby deltas are expected to be 0, 1, ..., baby_count - 1.
    for (int j = 0; j < row.baby_count; ++j) babies.push_back(j);
    EXPECT_EQ(plan->get_baby_deltas(), babies);
    // None of these shapes is expected to produce giant groups.
    EXPECT_TRUE(plan->get_giant_groups().empty());
    for (int i = 0; i < row.giant_count; ++i) {
      for (int j = 0; j < row.baby_count; ++j) {
        UnitPlaintext* diagonal = plan->get_diagonal(i, j);
        ASSERT_NE(diagonal, nullptr);
        EXPECT_EQ(diagonal->get_level(), 1);
        Values expected(static_cast<std::size_t>(n));
        // c is the giant delta of step i, which is the row offset in the layout formula.
        const int c = row.giant_deltas[static_cast<std::size_t>(i)];
        for (int k = 0; k < n; ++k) {
          const int row_index = (k + c) % n;
          // Adding n before the second % keeps the column non-negative, since C++ % keeps the sign
          // of k - j. For example, with n = 8, i = 0 (c = 4), j = 1 and k = 0, the row is 4 and
          // the column is 7, so the slot holds a[39].
          const int column = ((k - j) % n + n) % n;
          expected[static_cast<std::size_t>(k)] = a[static_cast<std::size_t>(row_index * n + column)];
        }
        // Encoding and decoding alone: about 1e-11.
        EXPECT_LT(max_error(engine.decode_unit_plaintext_to_complex_vector(diagonal), expected), 1e-8);
      }
    }
  }
}

// A plan made from a matrix object is the plan of the vector it holds: the
// same steps, the same diagonal words, and the same product, word for word.
TEST(MatrixPlanTest, PlansFromAMatrixObjectAreThePlansOfItsVector) {
  // Uses 8 slots so that the cached keys for log 3 fit this engine.
  CKKSEngine engine(small_config(EngineMode::kCpu, 3));
  const int n = engine.get_slot_count();
  const Keys& keys = keys_for(3);
  const int level = engine.get_default_key_level();
  // One input is encrypted once and fed to both plans, so identical plans must give identical
  // output words.
  std::unique_ptr<UnitCiphertext> x(engine.encode_complex_double_vector_to_unit_ciphertext_with_secret_key(
      test_complex_values(static_cast<std::size_t>(n), 4), keys.secret.get(), level));
  // Takes ownership of both plans. It compares deltas, then every diagonal's words exactly, then
  // the words of both plans' products on x.
  const auto same_plan = [&](LinearTransformPlan* from_vector, LinearTransformPlan* from_matrix) {
    std::unique_ptr<LinearTransformPlan> a(from_vector), b(from_matrix);
    EXPECT_EQ(a->get_giant_deltas(), b->get_giant_deltas());
    EXPECT_EQ(a->get_baby_deltas(), b->get_baby_deltas());
    // Loops over a's counts only; b's shape is covered by the delta comparisons above.
    for (int i = 0; i < a->get_giant_step_count(); ++i) {
      for (int j = 0; j < a->get_baby_step_count(); ++j) {
        EXPECT_EQ(words_of(*a->get_diagonal(i, j)), words_of(*b->get_diagonal(i, j))) << i << ", " << j;
      }
    }
    std::unique_ptr<UnitCiphertext> ya(engine.apply_linear_transform_plan(x.get(), a.get(), keys.rotation.get()));
    std::unique_ptr<UnitCiphertext> yb(engine.apply_linear_transform_plan(x.get(), b.get(), keys.rotation.get()));
    EXPECT_EQ(words_of(*ya), words_of(*yb));
  };
  const std::vector<double> real = test_values(static_cast<std::size_t>(n) * n, 5);
  // Real matrix first; the same check then runs on a complex matrix.
  same_plan(engine.make_double_matrix_vector_plan(real, level),
            engine.make_double_matrix_vector_plan_from_matrix(RowMajorMatrix<double>(real), level));
  const std::vector<std::complex<double>> complex = test_complex_values(static_cast<std::size_t>(n) * n, 6);
  same_plan(engine.make_complex_double_matrix_vector_plan(complex, level),
            engine.make_complex_double_matrix_vector_plan_from_matrix(RowMajorMatrix<std::complex<double>>(complex),
                                                                      level));
}

}  // namespace
}  // namespace korvan::fhe
