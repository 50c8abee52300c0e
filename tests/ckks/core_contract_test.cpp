/*
 * Death tests for the engine core's contract checks. A limb window that runs past an operand, a
 * window field its wrapper does not read, and a key below the text's level must each abort with
 * their own sentence. The fixture builds one CPU core and two polynomials at the index of the
 * default key level. Each test lists cases as a label, a closure over the fixture and the expected
 * message, then runs every closure under EXPECT_DEATH inside a scoped trace.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "fhe/ckks/ckks_engine_core.h"
#include "fhe/data/key_switching_key.h"
#include "fhe/data/secret_key.h"
#include "fhe/math/polynomial.h"
#include "tests/ckks/core_test_support.h"

namespace korvan::fhe {
namespace {

using namespace korvan::fhe::testing;

// The core's preconditions are checked in the checked builds only; there a
// broken one must end in the sentence naming it, not in a fault somewhere in
// a kernel.
class CoreContractDeathTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef KORVAN_CHECKED
    // GTEST_SKIP returns from SetUp, so in unchecked builds nothing below is built and the test
    // bodies do not run.
    GTEST_SKIP() << "contract checks are compiled into the checked builds only";
#endif
    // The threadsafe style re-runs the test binary up to the death statement instead of forking
    // the live process, so each child builds its own core.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    core = make_core(6, 13, EngineMode::kCpu);
    level = core->get_parameters().get_default_key_level();
    index = core->level_to_index(level);
    a.reset(core->new_level_polynomial(index));
    b.reset(core->new_level_polynomial(index));
    // Limb count of both operands at this index; the window cases below reach one limb past it.
    limbs = a->get_limb_count();
  }

  std::unique_ptr<CKKSEngineCore> core;
  int level = 0;
  int index = 0;
  int limbs = 0;
  std::unique_ptr<Polynomial> a;
  std::unique_ptr<Polynomial> b;
};

TEST_F(CoreContractDeathTest, WindowsPastAnOperandEndInTheirSentence) {
  struct Case {
    const char* name;
    std::function<void()> call;
    const char* message;
  };
  const char* past_limbs = "the limb window runs past the limbs of an operand";
  // With L = limbs: x_first 1 plus L limbs reads through limb L, one past the end; ntt over L + 1
  // limbs does the same; a tiled read starting at x_first = L begins past the last limb; shift 2
  // with L limbs asks for more primes than the index and the special primes hold; an empty window
  // leaves copy without a limb count.
  const Case cases[] = {
      {"copy from limb 1 over every limb", [&] { core->copy(a.get(), b.get(), {.limb_count = limbs, .x_first = 1}); },
       past_limbs},
      {"ntt over one limb too many", [&] { core->ntt(a.get(), b.get(), {.index = index, .limb_count = limbs + 1}); },
       past_limbs},
      {"tiled read past the last limb",
       [&] { core->mont_enter_tiled(a.get(), b.get(), {.index = index, .limb_count = 1, .x_first = limbs}); },
       past_limbs},
      {"more primes than the index and the special primes",
       [&] { core->mont_enter_tiled(a.get(), b.get(), {.index = index, .shift = 2, .limb_count = limbs}); },
       "the limb window runs past the primes of its index and the special primes"},
      {"copy without a limb count", [&] { core->copy(a.get(), b.get(), {}); }, "copy needs an explicit limb count"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DEATH(c.call(), c.message);
  }
}

// Each wrapper reads only some fields of its window; one that sets another
// field names the wrapper, one call per family of wrappers.
TEST_F(CoreContractDeathTest, WindowsThatSetAFieldTheWrapperIgnoresEndInTheirSentence) {
  struct Case {
    const char* wrapper;
    const char* field;
    std::function<void()> call;
  };
  // The Montgomery squares of the index serve only as the constants argument that
  // mont_enter_tiled_add takes.
  const LimbConstants k(core->get_tables().get_montgomery_squares(index, false));
  const Case cases[] = {
      {"intt", "shift", [&] { core->intt(a.get(), b.get(), {.index = index, .shift = 1, .limb_count = 1}); }},
      {"ntt", "y_first", [&] { core->ntt(a.get(), b.get(), {.index = index, .y_first = 1}); }},
      {"mont_add", "x_first", [&] { core->mont_add(a.get(), a.get(), b.get(), {.index = index, .x_first = 1}); }},
      {"mont_mult", "out_first", [&] { core->mont_mult(a.get(), a.get(), b.get(), {.index = index, .out_first = 1}); }},
      {"mont_enter_exit", "word_count",
       [&] { core->mont_enter_exit(a.get(), b.get(), {.index = index, .word_count = 8}); }},
      {"mont_enter_tiled_add", "y_first",
       [&] { core->mont_enter_tiled_add(a.get(), b.get(), k, {.index = index, .limb_count = 1, .y_first = 1}); }},
      {"get_rounder", "limb_count", [&] { core->get_rounder(a.get(), b.get(), {.index = index, .limb_count = 1}); }},
      {"make_unsigned_reduce_2q_to_q", "shift",
       [&] { core->make_unsigned_reduce_2q_to_q(a.get(), b.get(), {.index = index, .shift = 1, .limb_count = 1}); }},
      {"zero_fill", "index", [&] { core->zero_fill(b.get(), {.index = index, .limb_count = 1}); }},
      {"copy", "word_count", [&] { core->copy(a.get(), b.get(), {.limb_count = 1, .word_count = 8}); }},
      {"double_to_rns", "x_first", [&] { core->double_to_rns(nullptr, b.get(), {.index = index, .x_first = 1}); }},
      {"rescale_by_dropped_prime", "out_first",
       [&] {
         core->rescale_by_dropped_prime(a.get(), b.get(), index, {.index = index, .limb_count = 1, .out_first = 1});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wrapper);
    // EXPECT_DEATH matches this text as a regex against the child's output; the wrapper and field
    // names hold no regex metacharacters, so they match literally.
    EXPECT_DEATH(c.call(), std::string(c.wrapper) + ": the limb window sets " + c.field + ", which " + c.wrapper +
                               " does not read");
  }
}

TEST_F(CoreContractDeathTest, KeyBelowTheTextsLevelEndsInASentence) {
  // Key material one level below the default key level, so the key holds fewer primes than the
  // operands built at index.
  std::unique_ptr<SecretKey> sk(core->create_secret_key(level - 1));
  std::unique_ptr<KeySwitchingKey> key(core->create_key_switching_key(sk.get(), sk.get(), level - 1));
  // Completes any staged work of key creation before the calls under test read the key.
  core->flush();
  EXPECT_DEATH(core->create_key_switcher(a.get(), key.get(), index),
               "the key lies below the text's level: it must hold at least the text's primes");
  // Only the start of the sentence is given here; the regex need only match part of the output.
  EXPECT_DEATH(core->key_switch_coefficient_form(a.get(), key.get(), index), "the key lies below the text's level");
}

}  // namespace
}  // namespace korvan::fhe
