#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <complex>
#include <cstddef>
#include <memory>
#include <vector>

#include "fhe/data/relinearization_key.h"
#include "fhe/data/secret_key.h"
#include "fhe/data/unit_ciphertext.h"
#include "fhe/engine/ckks_engine.h"
#include "tests/engine/small_engine.h"
#include "tests/support/child_process.h"

namespace korvan::fhe {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// Operations on the smallest ring take well under a second; a child that has
// not finished in a minute waits for workers that do not exist in it.
constexpr auto kChildLimit = 60s;

std::vector<long> words_of(const UnitCiphertext& text) {
  std::vector<long> words;
  for (int p = 0; p < text.get_polynomial_count(); ++p) {
    for (int l = 0; l < text.get_limb_count(); ++l) {
      const long* limb = limb_words(text, p, l);
      words.insert(words.end(), limb, limb + text.get_coefficient_count());
    }
  }
  return words;
}

// An engine made, keyed and used before the fork, then used (or only
// destroyed) in the child: the child's results are compared with the
// parent's after the fork.
TEST(ForkTest, ChildUsesTheParentsEngine) {
  if (kForkUnsupported) GTEST_SKIP() << "ThreadSanitizer cannot follow a child that starts threads";
  struct Case {
    const char* name;
    EngineMode mode;
    bool use;
    // 2: the child uses the engine (a pool of its own in "parallel" mode),
    // then forks again, and the grandchild runs the operations.
    int forks;
  };
  const Case cases[] = {
      {"cpu", EngineMode::kCpu, true, 1},
      {"parallel", EngineMode::kParallel, true, 1},
      {"parallel, in a grandchild", EngineMode::kParallel, true, 2},
      {"parallel, destroyed unused", EngineMode::kParallel, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto engine = std::make_unique<CKKSEngine>(small_config(c.mode));
    const int top = engine->get_max_level();
    const auto slots = static_cast<std::size_t>(engine->get_slot_count());
    std::unique_ptr<SecretKey> secret_key(engine->create_secret_key(top));
    std::unique_ptr<RelinearizationKey> relinearization_key(
        engine->create_relinearization_key(secret_key.get(), engine->get_default_key_level()));
    const auto encrypt = [&](const std::vector<std::complex<double>>& values) {
      return std::unique_ptr<UnitCiphertext>(
          engine->encode_complex_double_vector_to_unit_ciphertext_with_secret_key(values, secret_key.get(), top));
    };
    const auto a = encrypt(test_complex_values(slots, 1));
    const auto b = encrypt(test_complex_values(slots, 2));
    const auto multiply = [&] {
      return std::unique_ptr<UnitCiphertext>(
          engine->multiply_unit_ciphertexts_then_relinearize(a.get(), b.get(), relinearization_key.get()));
    };
    const std::vector<long> product = words_of(*multiply());
    const std::vector<std::complex<double>> fresh = test_complex_values(slots, 3);
    const std::size_t fresh_words = words_of(*a).size();

    SharedArray<long> child_product(product.size());
    SharedArray<long> child_fresh(fresh_words);
    SharedArray<std::complex<double>> child_decrypted(slots);
    const auto operations = [&] {
      if (c.use) {
        const std::vector<long> p = words_of(*multiply());
        std::copy(p.begin(), p.end(), child_product.data());
        // Drawn on the workers in "parallel" mode.
        const auto f = encrypt(fresh);
        const std::vector<long> w = words_of(*f);
        std::copy(w.begin(), w.end(), child_fresh.data());
        const auto d = engine->decrypt_unit_ciphertext_to_complex_double_vector(f.get(), secret_key.get());
        std::copy(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(slots), child_decrypted.data());
      }
      engine.reset();
      return 0;
    };
    const auto in_grandchild = [&] {
      encrypt(fresh);  // the child's own pool
      return run_in_child(operations, kChildLimit).empty() ? 0 : 1;
    };
    const std::string outcome =
        c.forks == 1 ? run_in_child(operations, kChildLimit) : run_in_child(in_grandchild, 2 * kChildLimit);
    ASSERT_EQ(outcome, "");
    // The parent's engine goes on as before.
    const std::vector<long> parent_fresh = words_of(*encrypt(fresh));
    if (!c.use) continue;
    EXPECT_TRUE(std::equal(product.begin(), product.end(), child_product.data())) << "product differs";
    // Values within 1, so the slot tolerance of any correct encryption.
    std::vector<std::complex<double>> decrypted(child_decrypted.data(), child_decrypted.data() + slots);
    EXPECT_LT(max_error(decrypted, fresh), kSlotTolerance);
    // The same value under fresh randomness: another ciphertext.
    EXPECT_FALSE(std::equal(parent_fresh.begin(), parent_fresh.end(), child_fresh.data()))
        << "child drew the parent's randomness";
  }
}

}  // namespace
}  // namespace korvan::fhe
