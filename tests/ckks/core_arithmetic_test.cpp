// Unit-text arithmetic of the engine core, checked word by word against
// 128-bit residue arithmetic, in "cpu" and "parallel" mode (which must give
// the same words).

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "fhe/ckks/ckks_engine_core.h"
#include "fhe/ckks/multiplier.h"
#include "fhe/cuda/cuda_job_queue.h"
#include "fhe/parallel/jobs/montgomery_jobs.h"
#include "fhe/parallel/jobs/sum_jobs.h"
#include "fhe/data/key_switching_key.h"
#include "fhe/data/relinearization_key.h"
#include "fhe/data/secret_key.h"
#include "fhe/data/unit_ciphertext.h"
#include "fhe/data/unit_plaintext.h"
#include "fhe/math/polynomial.h"
#include "tests/ckks/core_test_support.h"
#include "tests/ckks/encrypted_slots.h"
#include "tests/support/cuda_standin_fixture.h"

namespace korvan::fhe {
namespace {

using testing::decrypt;
using testing::encode;
using testing::encrypt;
using testing::limb_of;
using testing::max_error;
using testing::random_slots;
using testing::Slots;
using testing::make_core;
using testing::moduli_of;
using testing::words_of;
using u128 = unsigned __int128;
using i128 = __int128;

// The Montgomery radix R = 2^62 that the expected products assume. radix_inverse reduces it modulo
// q before inverting, so R itself never has to be below q.
constexpr std::uint64_t kRadix = std::uint64_t{1} << 62;

// C++ % truncates toward zero, so a negative v gives a remainder in (-q, 0], and one addition of q
// brings it into [0, q). For example, v = -3 and q = 7 give -3 % 7 = -3, then -3 + 7 = 4.
std::uint64_t reduce(i128 v, std::uint64_t q) {
  i128 r = v % static_cast<i128>(q);
  if (r < 0) r += q;
  return static_cast<std::uint64_t>(r);
}

// Each operand is reduced before the 128-bit product, so lazy words up to 2q are accepted and the
// product of two values below q cannot overflow 128 bits.
std::uint64_t mul(std::uint64_t a, std::uint64_t b, std::uint64_t q) {
  return static_cast<std::uint64_t>(static_cast<u128>(a % q) * (b % q) % q);
}

// Square-and-multiply from the low exponent bit: each round squares a, and multiplies it into r
// when the current bit is set. For e = 5 (binary 101), r = a * a^4. With e = 0 the result is 1.
std::uint64_t power(std::uint64_t a, std::uint64_t e, std::uint64_t q) {
  std::uint64_t r = 1;
  for (; e != 0; e >>= 1, a = mul(a, a, q))
    if (e & 1) r = mul(r, a, q);
  return r;
}

// R^-1 mod q: a Montgomery product of a and b is a * b * R^-1.
std::uint64_t radix_inverse(std::uint64_t q) { return power(kRadix % q, q - 2, q); }

// Both modes share every input; "parallel" results are compared with the
// "cpu" words.
class CoreArithmeticTest : public ::testing::Test {
 protected:
  // Both cores are built once for the whole suite with the same make_core sizes; the parallel one
  // takes two extra arguments. release() hands ownership to the static pointers, and
  // TearDownTestSuite deletes them.
  static void SetUpTestSuite() {
    cpu = make_core(6, 13, EngineMode::kCpu).release();
    parallel = make_core(6, 13, EngineMode::kParallel, 1, 3).release();
  }
  // Runs after the last test of the suite, so every test can use both cores.
  static void TearDownTestSuite() {
    delete cpu;
    delete parallel;
  }

  // Level 1 of the small ring: three primes, one special prime.
  static constexpr int kIndex = 1;

  // Random residues below q, or below 2q for `lazy` (products in NTT form).
  std::unique_ptr<UnitCiphertext> random_ciphertext(DataFlags flags, int count, long double scale, bool lazy,
                                                    int index = kIndex) {
    // Texts are always allocated on the cpu core, even when they are later handed to the parallel
    // core. Flags, index, count and scale are stored as given, and fill then overwrites every
    // word.
    std::unique_ptr<UnitCiphertext> ct(cpu->new_unit_ciphertext(flags, index, count, scale));
    fill(*ct, index, lazy);
    return ct;
  }
  std::unique_ptr<UnitPlaintext> random_plaintext(DataFlags flags, long double scale, bool lazy,
                                                  int index = kIndex) {
    std::unique_ptr<UnitPlaintext> pt(cpu->new_unit_plaintext(flags, index, 1, scale));
    fill(*pt, index, lazy);
    return pt;
  }
  // For each polynomial and limb, draws words uniformly from [0, q_i - 1], or from [0, 2 q_i - 1]
  // when lazy. The moduli are fetched for the extended basis when the text carries ExtendedBasis,
  // so that moduli index i lines up with limb i, the special prime's limb included.
  void fill(Data& text, int index, bool lazy) {
    // One modulus per limb of the text at this index and basis.
    const std::vector<std::uint64_t> q = moduli_of(*cpu, index, is_extended_basis(text.get_flags()));
    for (int p = 0; p < text.get_polynomial_count(); ++p) {
      Polynomial* poly = text.get_polynomial(p);
      for (int i = 0; i < poly->get_limb_count(); ++i) {
        std::uniform_int_distribution<std::uint64_t> word(0, (lazy ? 2 : 1) * q[i] - 1);
        for (int j = 0; j < poly->get_coefficient_count(); ++j) poly->get_limb(i)[j] = static_cast<long>(word(rng));
      }
    }
  }

  // Runs the operation on both cores and checks that their words agree.
  template <class Text, class Operation>
  std::unique_ptr<Text> run_both(Operation&& operation) {
    // Each core is flushed right after its operation and before its words are read. The cpu result
    // is computed first, so both operations see the same unmodified inputs.
    std::unique_ptr<Text> on_cpu(operation(*cpu));
    cpu->flush();
    std::unique_ptr<Text> on_pool(operation(*parallel));
    parallel->flush();
    EXPECT_EQ(on_cpu->get_polynomial_count(), on_pool->get_polynomial_count());
    for (int p = 0; p < on_cpu->get_polynomial_count(); ++p)
      EXPECT_EQ(words_of(*on_cpu->get_polynomial(p)), words_of(*on_pool->get_polynomial(p))) << "polynomial " << p;
    // Only the cpu copy is returned; the parallel result is freed with on_pool, once its words
    // have matched.
    return on_cpu;
  }

  // Every word of polynomial p is expected(p, limb, coefficient) modulo the
  // limb's prime and lies below bound_factor * q.
  void expect_words(const Data& text, const std::function<std::uint64_t(int, int, int)>& expected,
                    std::uint64_t bound_factor = 1) {
    // bound_factor 2 admits the lazy range [0, 2q). A long with its top bit set reads as negative
    // and always counts as wrong. The expected value is itself reduced mod q, so callers may
    // return unreduced sums. Wrong words are counted per limb, so a failure reports once per limb
    // rather than once per coefficient.
    const std::vector<std::uint64_t> q =
        moduli_of(*cpu, text.get_backend_index(), is_extended_basis(text.get_flags()));
    // ASSERT leaves the helper at once if the text's limb count disagrees with the moduli for its
    // index and basis, before any out-of-range indexing.
    ASSERT_EQ(static_cast<int>(q.size()), text.get_limb_count());
    for (int p = 0; p < text.get_polynomial_count(); ++p) {
      for (int i = 0; i < text.get_limb_count(); ++i) {
        const long* limb = text.get_polynomial(p)->get_limb(i);
        int wrong = 0;
        for (int j = 0; j < text.get_coefficient_count(); ++j) {
          const auto word = static_cast<std::uint64_t>(limb[j]);
          if (limb[j] < 0 || word >= bound_factor * q[i] || word % q[i] != expected(p, i, j) % q[i]) ++wrong;
        }
        EXPECT_EQ(wrong, 0) << "polynomial " << p << " limb " << i;
      }
    }
  }

  // The raw stored word, read as unsigned, with no reduction.
  static std::uint64_t word(const Data& text, int p, int i, int j) {
    return static_cast<std::uint64_t>(text.get_polynomial(p)->get_limb(i)[j]);
  }
  // The modulus of limb i for the text's own index and basis, looked up again on every call.
  std::uint64_t prime(const Data& text, int i) const {
    return moduli_of(*cpu, text.get_backend_index(), is_extended_basis(text.get_flags()))[i];
  }

  // Static inline members, so every test of this fixture and of CoreArithmeticSlotsTest uses the
  // same two cores.
  static inline CKKSEngineCore* cpu = nullptr;
  static inline CKKSEngineCore* parallel = nullptr;
  // Fixed seed: each fixture instance restarts the generator, so every test draws the same inputs
  // on every run.
  std::mt19937_64 rng{20240611};
};

// Two shorthands: NTT form alone, and NTT form on the extended basis. At kIndex the extended form
// has four limbs, as the extended-basis test asserts.
constexpr DataFlags kNtt = DataFlags::NttForm;
constexpr DataFlags kNttExtended = DataFlags::NttForm | DataFlags::ExtendedBasis;

// Sums and differences of two ciphertexts, each with the flags, index, count
// and scale its operation takes from its operands.
TEST_F(CoreArithmeticTest, SumsAndDifferencesOfCiphertexts) {
  // One table row per operation: the operand polynomial counts, the call, and how to build the
  // expected words.
  struct Case {
    std::string name;
    int count1, count2;
    std::function<UnitCiphertext*(CKKSEngineCore&, const UnitCiphertext*, const UnitCiphertext*)> op;
    int sign;          // +1 sum, -1 difference of the first two polynomials
    bool third_negated;  // polynomial 2 is -b2 rather than a copy of a2
  };
  // The "extra" variants take operands of unequal count. Only "subtract extra second" gives the
  // longer second operand a third polynomial, which must appear negated.
  const std::vector<Case> cases = {
      {"add", 2, 2, [](auto& c, auto* a, auto* b) { return c.add_unit_ciphertexts(a, b); }, +1, false},
      {"add three", 3, 3, [](auto& c, auto* a, auto* b) { return c.add_unit_ciphertexts(a, b); }, +1, false},
      {"add extra first", 3, 2,
       [](auto& c, auto* a, auto* b) { return c.add_unit_ciphertexts_extra_first(a, b); }, +1, false},
      {"subtract", 2, 2, [](auto& c, auto* a, auto* b) { return c.subtract_unit_ciphertexts(a, b); }, -1, false},
      {"subtract extra first", 3, 2,
       [](auto& c, auto* a, auto* b) { return c.subtract_unit_ciphertexts_extra_first(a, b); }, -1, false},
      {"subtract extra second", 2, 3,
       [](auto& c, auto* a, auto* b) { return c.subtract_unit_ciphertexts_extra_second(a, b); }, -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Products in NTT form lie below 2q (a copied third polynomial stays so);
    // the multiparty bit of one operand carries over.
    auto a = random_ciphertext(kNtt, c.count1, 1e10L, true);
    // Only b carries Multiparty, so the expected flags show that the bit is taken from either
    // operand. When the counts are equal, a's scale 1e10 is expected.
    auto b = random_ciphertext(kNtt | DataFlags::Multiparty, c.count2, 3e10L, true);
    const std::vector<long> a_words = words_of(*a->get_polynomial(0));
    // The lambda captures the current Case by reference and runs it once on each core.
    auto result = run_both<UnitCiphertext>([&](CKKSEngineCore& core) { return c.op(core, a.get(), b.get()); });

    EXPECT_EQ(result->get_flags(), kNtt | DataFlags::Multiparty);
    EXPECT_EQ(result->get_backend_index(), kIndex);
    // The result has as many polynomials as the longer operand.
    EXPECT_EQ(result->get_polynomial_count(), std::max(c.count1, c.count2));
    // The three-polynomial operand gives the scale.
    EXPECT_EQ(result->get_scale(), c.count2 > c.count1 ? 3e10L : 1e10L);
    // Polynomials beyond the shorter operand are copied from a, or negated from b. The rest are a
    // +/- b mod q. For example, q = 7, a = 9 (lazy), b = 12 and sign -1 give 9 - 12 = -3, so 4. A
    // copied lazy word may stay at or above q, hence bound 2.
    expect_words(*result, [&](int p, int i, int j) -> std::uint64_t {
      const std::uint64_t q = prime(*a, i);
      if (p == 2 && c.third_negated) return reduce(-static_cast<i128>(word(*b, 2, i, j)), q);
      if (p >= std::min(c.count1, c.count2)) return word(*a, p, i, j);
      return reduce(static_cast<i128>(word(*a, p, i, j)) + c.sign * static_cast<i128>(word(*b, p, i, j)), q);
    }, 2);
    // Only a's first polynomial is snapshotted; it checks that the allocating form leaves its
    // first operand alone.
    EXPECT_EQ(words_of(*a->get_polynomial(0)), a_words) << "input changed";
  }
}

TEST_F(CoreArithmeticTest, InPlaceFormsChangeOnlyTheFirstOperandsWords) {
  // One pass for addition, one for subtraction, each with fresh random operands.
  for (const int sign : {+1, -1}) {
    auto a = random_ciphertext(kNtt | DataFlags::Rescaled, 2, 5e9L, true);
    auto b = random_ciphertext(kNtt | DataFlags::Multiparty, 2, 7e9L, true);
    // Scratch texts of two polynomials. Their random words are overwritten by a's words just
    // below: before keeps the original operand, and on_pool is the parallel core's own copy to
    // mutate.
    auto before = random_ciphertext(kNtt, 2, 1, false);
    auto on_pool = random_ciphertext(kNtt, 2, 1, false);
    for (int p = 0; p < 2; ++p) {
      // The copies are taken before the in-place call mutates a; limb_count 3 covers every limb at
      // kIndex.
      cpu->copy(a->get_polynomial(p), before->get_polynomial(p), {.limb_count = 3});
      cpu->copy(a->get_polynomial(p), on_pool->get_polynomial(p), {.limb_count = 3});
    }
    if (sign > 0) {
      // The cpu core mutates a while the parallel core mutates its identical copy, so the two
      // results can be compared word for word.
      cpu->add_unit_ciphertexts_in_place(a.get(), b.get());
      parallel->add_unit_ciphertexts_in_place(on_pool.get(), b.get());
    } else {
      cpu->subtract_unit_ciphertexts_in_place(a.get(), b.get());
      parallel->subtract_unit_ciphertexts_in_place(on_pool.get(), b.get());
    }
    // The parallel core is flushed before its words are read.
    parallel->flush();
    // The in-place forms keep the first operand's flags (Rescaled, no Multiparty) and its scale,
    // unlike the allocating forms, which take Multiparty from b.
    EXPECT_EQ(a->get_flags(), kNtt | DataFlags::Rescaled);
    EXPECT_EQ(a->get_scale(), 5e9L);
    // Default bound 1: although both operands are lazy, the in-place result must be fully reduced
    // below q.
    expect_words(*a, [&](int p, int i, int j) {
      return reduce(static_cast<i128>(word(*before, p, i, j)) + sign * static_cast<i128>(word(*b, p, i, j)),
                    prime(*a, i));
    });
    for (int p = 0; p < 2; ++p) EXPECT_EQ(words_of(*a->get_polynomial(p)), words_of(*on_pool->get_polynomial(p)));
  }
}

// Negation writes q - (a mod q): inputs from a product (below 2q) are reduced
// into the result, never in place.
TEST_F(CoreArithmeticTest, NegationLeavesItsInputAndTwiceGivesTheResiduesBack) {
  // Coefficient-form inputs are drawn below q, and only NTT-form inputs below 2q.
  for (const DataFlags form : {kNtt, DataFlags{}}) {
    auto a = random_ciphertext(form, 2, 1e12L, is_ntt_form(form));
    const std::vector<long> a0 = words_of(*a->get_polynomial(0));
    const std::vector<long> a1 = words_of(*a->get_polynomial(1));
    // Both cores negate the same input; the checks that follow show it is left unchanged.
    auto negated = run_both<UnitCiphertext>([&](CKKSEngineCore& core) { return core.negate_unit_ciphertext(a.get()); });
    EXPECT_EQ(words_of(*a->get_polynomial(0)), a0);
    EXPECT_EQ(words_of(*a->get_polynomial(1)), a1);
    EXPECT_EQ(negated->get_flags(), form);
    EXPECT_EQ(negated->get_scale(), 1e12L);
    // q - 0 = q is the one word that may reach q.
    expect_words(
        *negated, [&](int p, int i, int j) { return reduce(-static_cast<i128>(word(*a, p, i, j)), prime(*a, i)); },
        2);
    // Tighter than the bound of 2 above: every negated word is at most q, because a lazy input is
    // reduced before subtraction.
    for (int p = 0; p < 2; ++p)
      for (int i = 0; i < 3; ++i)
        for (long w : limb_of(*negated->get_polynomial(p), i)) ASSERT_LE(static_cast<std::uint64_t>(w), prime(*a, i));

    // Negating again on the cpu must give a's residues back, this time below q.
    std::unique_ptr<UnitCiphertext> twice(cpu->negate_unit_ciphertext(negated.get()));
    expect_words(*twice, [&](int p, int i, int j) { return word(*a, p, i, j) % prime(*a, i); });
  }
}

TEST_F(CoreArithmeticTest, PlaintextSumsAndDifferencesInTheCiphertextsForm) {
  struct Case {
    std::string name;
    std::function<UnitCiphertext*(CKKSEngineCore&, const UnitCiphertext*, const UnitPlaintext*)> op;
    // The signs give ct + pt as (1, 1, 1), ct - pt as (1, -1, 1) and pt - ct as (-1, 1, -1).
    int sign_c0, sign_m, sign_rest;  // result_0 = sign_c0*a0 + sign_m*m, result_i = sign_rest*a_i
  };
  const std::vector<Case> cases = {
      {"ct + pt", [](auto& c, auto* ct, auto* pt) { return c.add_unit_plaintext(ct, pt); }, 1, 1, 1},
      {"ct - pt", [](auto& c, auto* ct, auto* pt) { return c.subtract_unit_plaintext(ct, pt); }, 1, -1, 1},
      {"pt - ct", [](auto& c, auto* ct, auto* pt) { return c.subtract_from_unit_plaintext(pt, ct); }, -1, 1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The ciphertext is lazy and the plaintext is reduced. The plaintext's Complex flag does not
    // reach the result, whose flags and scale are the ciphertext's.
    auto ct = random_ciphertext(kNtt | DataFlags::Rescaled, 2, 4e11L, true);
    auto pt = random_plaintext(kNtt | DataFlags::Complex, 2e11L, false);
    const std::vector<long> c1 = words_of(*ct->get_polynomial(1));
    auto result = run_both<UnitCiphertext>([&](CKKSEngineCore& core) { return c.op(core, ct.get(), pt.get()); });
    EXPECT_EQ(result->get_flags(), kNtt | DataFlags::Rescaled);
    EXPECT_EQ(result->get_scale(), 4e11L);
    expect_words(
        *result,
        [&](int p, int i, int j) {
          const auto a = static_cast<i128>(word(*ct, p, i, j));
          // Polynomials after the first carry no plaintext: they are copied for ct +/- pt and
          // negated for pt - ct.
          if (p > 0) return reduce(c.sign_rest * a, prime(*ct, i));
          return reduce(c.sign_c0 * a + c.sign_m * static_cast<i128>(word(*pt, 0, i, j)), prime(*ct, i));
        },
        2);
    EXPECT_EQ(words_of(*ct->get_polynomial(1)), c1) << "input changed";
  }

  // Coefficient-form in-place plaintext addition and subtraction, on the cpu core only, with
  // reduced inputs.
  auto ct = random_ciphertext(DataFlags{}, 2, 1, false);
  auto pt = random_plaintext(DataFlags{}, 1, false);
  auto before = random_ciphertext(DataFlags{}, 2, 1, false);
  // Only polynomial 0 is saved, because the plaintext touches nothing else. Polynomial 1 is
  // compared with itself, which checks only that its words stay below q and non-negative.
  cpu->copy(ct->get_polynomial(0), before->get_polynomial(0), {.limb_count = 3});
  cpu->add_unit_plaintext_in_place(ct.get(), pt.get());
  expect_words(*ct, [&](int p, int i, int j) {
    // before0 + pt0 may reach 2q; expect_words reduces it mod q but requires the stored word to be
    // below q.
    return p == 1 ? word(*ct, 1, i, j) : word(*before, 0, i, j) + word(*pt, 0, i, j);
  });
  // Subtracting the same plaintext must restore the saved residues of polynomial 0.
  cpu->subtract_unit_plaintext_in_place(ct.get(), pt.get());
  expect_words(*ct, [&](int p, int i, int j) { return p == 1 ? word(*ct, 1, i, j) : word(*before, 0, i, j); });
}

// Products in NTT form are Montgomery products: a * b * R^-1, below 2q.
TEST_F(CoreArithmeticTest, ProductsAreMontgomeryProductsWithTheirFlagsAndScales) {
  // a and b are lazy NTT-form operands; m is a reduced plaintext carrying Multiparty.
  auto a = random_ciphertext(kNtt | DataFlags::Rescaled, 2, 3e12L, true);
  auto b = random_ciphertext(kNtt | DataFlags::Rescaled | DataFlags::Complex, 2, 5e12L, true);
  auto m = random_plaintext(kNtt | DataFlags::Multiparty, 7e12L, false);
  // Reference Montgomery product x * y * R^-1 mod q. For example, with q = 7: R mod 7 = 4, and
  // radix_inverse(7) = 4^5 mod 7 = 2. Then x = 3 and y = 5 give 15 mod 7 = 1, and 1 * 2 = 2.
  const auto product = [&](std::uint64_t x, std::uint64_t y, int i) {
    const std::uint64_t q = prime(*a, i);
    return mul(mul(x, y, q), radix_inverse(q), q);
  };

  auto by_plaintext =
      run_both<UnitCiphertext>([&](CKKSEngineCore& core) { return core.multiply_by_unit_plaintext(a.get(), m.get()); });
  // The plaintext's Multiparty bit is carried over and the ciphertext's Rescaled bit is dropped.
  EXPECT_EQ(by_plaintext->get_flags(), kNtt | DataFlags::Multiparty);
  EXPECT_EQ(by_plaintext->get_polynomial_count(), 2);
  // The scales multiply exactly, in long double.
  EXPECT_EQ(by_plaintext->get_scale(), 3e12L * 7e12L);
  expect_words(*by_plaintext, [&](int p, int i, int j) { return product(word(*a, p, i, j), word(*m, 0, i, j), i); },
               2);

  auto ab =
      run_both<UnitCiphertext>([&](CKKSEngineCore& core) { return core.multiply_unit_ciphertexts(a.get(), b.get()); });
  // b's Complex bit survives while Rescaled is dropped. The level stays 1, and the product has
  // three polynomials.
  EXPECT_EQ(ab->get_flags(), kNtt | DataFlags::Complex);
  EXPECT_EQ(ab->get_backend_index(), kIndex);
  EXPECT_EQ(ab->get_level(), 1);
  EXPECT_EQ(ab->get_polynomial_count(), 3);
  EXPECT_EQ(ab->get_scale(), 3e12L * 5e12L);
  // Expands (x0 + x1 s)(y0 + y1 s) as x0 y0, x0 y1 + x1 y0, x1 y1. The middle sum of two products
  // may exceed q; expect_words reduces it before comparing.
  expect_words(
      *ab,
      [&](int p, int i, int j) {
        const auto x = [&](int k) { return word(*a, k, i, j); };
        const auto y = [&](int k) { return word(*b, k, i, j); };
        if (p == 0) return product(x(0), y(0), i);
        if (p == 2) return product(x(1), y(1), i);
        return product(x(0), y(1), i) + product(x(1), y(0), i);
      },
      2);

  // Same layout as the product, with both operands a. The middle term is 2 x0 x1.
  auto square = run_both<UnitCiphertext>([&](CKKSEngineCore& core) { return core.square_unit_ciphertext(a.get()); });
  // a carries Rescaled and no Complex, so plain NTT form is expected.
  EXPECT_EQ(square->get_flags(), kNtt);
  EXPECT_EQ(square->get_polynomial_count(), 3);
  EXPECT_EQ(square->get_scale(), 3e12L * 3e12L);
  expect_words(
      *square,
      [&](int p, int i, int j) {
        const auto x = [&](int k) { return word(*a, k, i, j); };
        if (p == 0) return product(x(0), x(0), i);
        if (p == 2) return product(x(1), x(1), i);
        return 2 * product(x(0), x(1), i);
      },
      2);
}

// Each prime gets c's own residue: a negative c must not pass through an
// unsigned word first.
TEST_F(CoreArithmeticTest, IntegerScalarsIncludingNegativeOnes) {
  // The values cover zero, +/-1, a value above 2^50, -2^62, and both int64 extremes. The minimum
  // has no 64-bit negation.
  const std::vector<std::int64_t> scalars = {0,       1,           -1,
                                             7,       -123456789,  std::int64_t{1} << 50,
                                             -(std::int64_t{1} << 62), std::numeric_limits<std::int64_t>::max(),
                                             std::numeric_limits<std::int64_t>::min()};
  // A reduced coefficient-form operand, so the scalar product must give words below q.
  auto a = random_ciphertext(DataFlags::Complex, 2, 9e9L, false);
  for (const std::int64_t c : scalars) {
    SCOPED_TRACE(c);
    auto result =
        run_both<UnitCiphertext>([&](CKKSEngineCore& core) { return core.multiply_by_integer_scalar(a.get(), c); });
    EXPECT_EQ(result->get_flags(), DataFlags::Complex);
    EXPECT_EQ(result->get_backend_index(), kIndex);
    EXPECT_EQ(result->get_scale(), 9e9L);
    expect_words(*result, [&](int p, int i, int j) {
      const std::uint64_t q = prime(*a, i);
      // reduce(c, q) takes c through i128, so a negative c maps to q - (|c| mod q). For example, c
      // = -1 and q = 7 give 6, which mul then applies to the word.
      return mul(word(*a, p, i, j), reduce(c, q), q);
    });
  }
}

// On the extended basis every limb of a result is computed, the special
// primes' limbs included.
TEST_F(CoreArithmeticTest, ExtendedBasisResultsCoverTheSpecialPrimes) {
  // Three-polynomial operands on the extended basis: three level primes plus the special prime.
  auto a = random_ciphertext(kNttExtended, 3, 1e9L, true);
  auto b = random_ciphertext(kNttExtended, 3, 1e9L, true);
  // A two-polynomial operand for "subtract extra second", where b's third polynomial has no
  // partner.
  auto two = random_ciphertext(kNttExtended, 2, 1e9L, true);
  auto m = random_plaintext(kNttExtended, 1e9L, false);
  ASSERT_EQ(a->get_limb_count(), 4);
  // Reference sum or difference of a and b, reduced mod the limb's prime, special limb included.
  const auto sum = [&](int p, int i, int j, int sign) {
    return reduce(static_cast<i128>(word(*a, p, i, j)) + sign * static_cast<i128>(word(*b, p, i, j)), prime(*a, i));
  };
  struct Case {
    std::string name;
    std::function<UnitCiphertext*(CKKSEngineCore&)> op;
    std::function<std::uint64_t(int, int, int)> expected;
  };
  const std::vector<Case> cases = {
      {"add", [&](auto& c) { return c.add_unit_ciphertexts(a.get(), b.get()); },
       [&](int p, int i, int j) { return sum(p, i, j, 1); }},
      {"subtract", [&](auto& c) { return c.subtract_unit_ciphertexts(a.get(), b.get()); },
       [&](int p, int i, int j) { return sum(p, i, j, -1); }},
      {"subtract extra second", [&](auto& c) { return c.subtract_unit_ciphertexts_extra_second(two.get(), b.get()); },
       [&](int p, int i, int j) {
         // two has no polynomial 2, so its contribution there is 0, giving -b2 mod q.
         return reduce((p < 2 ? static_cast<i128>(word(*two, p, i, j)) : 0) - static_cast<i128>(word(*b, p, i, j)),
                       prime(*a, i));
       }},
      {"negate", [&](auto& c) { return c.negate_unit_ciphertext(a.get()); },
       [&](int p, int i, int j) { return reduce(-static_cast<i128>(word(*a, p, i, j)), prime(*a, i)); }},
      {"pt - ct", [&](auto& c) { return c.subtract_from_unit_plaintext(m.get(), a.get()); },
       [&](int p, int i, int j) {
         // The plaintext contributes only to polynomial 0; the other polynomials are just negated.
         return reduce((p == 0 ? static_cast<i128>(word(*m, 0, i, j)) : 0) - static_cast<i128>(word(*a, p, i, j)),
                       prime(*a, i));
       }},
      {"times -5", [&](auto& c) { return c.multiply_by_integer_scalar(a.get(), -5); },
       [&](int p, int i, int j) { return reduce(-5 * static_cast<i128>(word(*a, p, i, j)), prime(*a, i)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // c.op already has the CKKSEngineCore& signature that run_both expects.
    auto result = run_both<UnitCiphertext>(c.op);
    EXPECT_EQ(result->get_limb_count(), 4);
    // Bound 2, because copied lazy words may reach 2q.
    expect_words(*result, c.expected, 2);
  }
}


// The double-scalar operations on the extended basis: the special primes get
// constants converted like the level primes', so every limb of the result
// holds the same integer, and the level primes' limbs are those of the same
// operation on the normal basis.
TEST_F(CoreArithmeticTest, ExtendedBasisDoubleScalarsAgreeOnEveryPrime) {
  // Four moduli: the level primes, then the special prime last.
  const std::vector<std::uint64_t> q = moduli_of(*cpu, kIndex, true);
  // Both texts are coefficient-form with two polynomials and hold the same integers, one on each
  // basis.
  std::unique_ptr<UnitCiphertext> extended(cpu->new_unit_ciphertext(DataFlags::ExtendedBasis, kIndex, 2, 1e24L));
  std::unique_ptr<UnitCiphertext> normal(cpu->new_unit_ciphertext(DataFlags{}, kIndex, 2, 1e24L));
  // Small integers, so that products and sums stay far below every prime.
  std::uniform_int_distribution<std::int64_t> small(-(1 << 20), 1 << 20);
  for (int p = 0; p < 2; ++p)
    for (int j = 0; j < cpu->get_coeff_count(); ++j) {
      const std::int64_t v = small(rng);
      for (int i = 0; i < 4; ++i) {
        // Each limb receives the residue of the same v. The normal text gets only the three level
        // limbs.
        extended->get_polynomial(p)->get_limb(i)[j] = static_cast<long>(reduce(v, q[i]));
        if (i < 3) normal->get_polynomial(p)->get_limb(i)[j] = static_cast<long>(reduce(v, q[i]));
      }
    }
  struct Case {
    std::string name;
    std::function<UnitCiphertext*(CKKSEngineCore&, const UnitCiphertext*)> op;
  };
  const std::vector<Case> cases = {
      {"times -0.3", [](auto& c, auto* ct) { return c.multiply_by_double_scalar(ct, -0.3); }},
      {"plus 0.7", [](auto& c, auto* ct) { return c.add_double_scalar(ct, 0.7); }},
      {"plus -0.7", [](auto& c, auto* ct) { return c.add_double_scalar(ct, -0.7); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The extended text runs on both cores; the normal reference runs on the cpu core only.
    auto on_extended = run_both<UnitCiphertext>([&](CKKSEngineCore& core) { return c.op(core, extended.get()); });
    std::unique_ptr<UnitCiphertext> on_normal(c.op(*cpu, normal.get()));
    const int limbs = on_extended->get_limb_count();
    // The extended result has exactly one limb more than the normal one: the special prime.
    ASSERT_EQ(limbs, on_normal->get_limb_count() + 1);
    // Moduli at the result's own index, which can differ from kIndex after the operation's
    // rescale.
    const std::vector<std::uint64_t> r = moduli_of(*cpu, on_extended->get_backend_index(), true);
    for (int p = 0; p < 2; ++p) {
      // Every limb but the last must match the normal-basis result word for word.
      for (int i = 0; i + 1 < limbs; ++i)
        EXPECT_EQ(limb_of(*on_extended->get_polynomial(p), i), limb_of(*on_normal->get_polynomial(p), i));
      // The centred value held by the last two level primes (about 100 bits,
      // room for the scaled constant term of ~2^80), read modulo every prime.
      const int a = limbs - 3, b = limbs - 2;
      int wrong = 0;
      for (int j = 0; j < cpu->get_coeff_count(); ++j) {
        const auto x = [&](int i) { return static_cast<std::uint64_t>(on_extended->get_polynomial(p)->get_limb(i)[j]); };
        // Garner step: t = (x_b - x_a) * r_a^-1 mod r_b, with the inverse computed by Fermat. For
        // example, r_a = 5, r_b = 7, x_a = 3, x_b = 2 give t = 6 * 3 mod 7 = 4, and value = 3 + 5
        // * 4 = 23.
        const std::uint64_t t = mul(reduce(static_cast<i128>(x(b)) - x(a), r[b]), power(r[a] % r[b], r[b] - 2, r[b]), r[b]);
        auto value = static_cast<i128>(x(a) + static_cast<u128>(r[a]) * t);
        const auto product = static_cast<i128>(static_cast<u128>(r[a]) * r[b]);
        // Centring: 23 > 35 / 2, so the value becomes 23 - 35 = -12. Indeed -12 mod 5 = 3 and -12
        // mod 7 = 2.
        if (value > product / 2) value -= product;
        // Every limb, the special one included, must hold the residue of this one signed integer.
        for (int i = 0; i < limbs; ++i)
          if (x(i) != reduce(value, r[i])) ++wrong;
      }
      EXPECT_EQ(wrong, 0) << "polynomial " << p;
    }
  }
}

// Decrypted results against the same computation on the slot values. Every
// operation runs in both modes on the same inputs and keys, which must give
// the same words. Tolerances: a fresh encryption at scale ~2^80 (or a
// rescaled one at ~2^39) carries noise of a few thousand units, and each
// rescale rounds by 1/2; with N = 8192 slots the decoded error stays below
// 1e-6, so 1e-5 (products: 1e-4) leaves room without hiding a wrong result.
class CoreArithmeticSlotsTest : public CoreArithmeticTest {
 protected:
  // The keys are created once on the cpu core and used by both cores. The flush completes the key
  // work before any test reads the keys.
  static void SetUpTestSuite() {
    CoreArithmeticTest::SetUpTestSuite();
    sk = cpu->create_secret_key(2);
    relinearization_key = cpu->create_relinearization_key(sk, 2);
    cpu->flush();
  }
  // The keys are deleted before the cores they were made on.
  static void TearDownTestSuite() {
    delete relinearization_key;
    delete sk;
    CoreArithmeticTest::TearDownTestSuite();
  }

  // Random slot values, one per slot of the cpu core; real selects real-valued slots.
  Slots slots(bool real = false) { return random_slots(cpu->get_slot_count(), real, rng); }
  // Encrypted under the shared secret key, at level 1 unless a level is given.
  std::unique_ptr<UnitCiphertext> encrypted(const Slots& values, int level = 1) {
    return encrypt(*cpu, values, level, sk);
  }
  // Rescaled and in NTT form at level 2, as a product's operands are.
  std::unique_ptr<UnitCiphertext> product_operand(const Slots& values) {
    // Encrypted at level 2, rescaled, then moved to NTT form. The intermediate texts are freed on
    // return, and the flush makes the returned words final.
    auto fresh = encrypted(values, 2);
    std::unique_ptr<UnitCiphertext> rescaled(cpu->rescale_unit_ciphertext(fresh.get()));
    std::unique_ptr<UnitCiphertext> ntt(cpu->ntt_unit_ciphertext(rescaled.get()));
    cpu->flush();
    return ntt;
  }
  // Always decrypts with the shared secret key.
  Slots decrypted(const UnitCiphertext* ct) { return decrypt(*cpu, ct, sk); }

  static inline SecretKey* sk = nullptr;
  static inline RelinearizationKey* relinearization_key = nullptr;
};

// Applies f slot by slot. The output takes x's size, and y is indexed over the same range.
Slots combine(const Slots& x, const Slots& y, const std::function<std::complex<double>(std::complex<double>,
                                                                                       std::complex<double>)>& f) {
  Slots out(x.size());
  for (std::size_t k = 0; k < x.size(); ++k) out[k] = f(x[k], y[k]);
  return out;
}

TEST_F(CoreArithmeticSlotsTest, SumsDifferencesAndNegationDecryptToTheSlotResults) {
  // x has complex slots and y real ones.
  const Slots x = slots(), y = slots(true);
  auto cx = encrypted(x), cy = encrypted(y);
  // py is encoded at level 1 and stays in coefficient form. cx_ntt is an NTT-form copy of cx for
  // the mixed-form cases.
  auto py = encode(*cpu, y, 1);
  std::unique_ptr<UnitCiphertext> cx_ntt(cpu->ntt_unit_ciphertext(cx.get()));
  cpu->flush();
  // Snapshot of py's words, used to check that the mixed-form operations convert a copy and not
  // the caller's plaintext.
  const std::vector<long> py_words = words_of(*py->get_polynomial(0));
  using C = std::complex<double>;
  struct Case {
    std::string name;
    std::function<UnitCiphertext*(CKKSEngineCore&)> op;
    std::function<C(C, C)> expected;
  };
  const std::vector<Case> cases = {
      {"ct + ct", [&](auto& c) { return c.add_unit_ciphertexts(cx.get(), cy.get()); }, [](C a, C b) { return a + b; }},
      {"ct - ct", [&](auto& c) { return c.subtract_unit_ciphertexts(cx.get(), cy.get()); },
       [](C a, C b) { return a - b; }},
      {"-ct", [&](auto& c) { return c.negate_unit_ciphertext(cx.get()); }, [](C a, C) { return -a; }},
      {"ct + pt", [&](auto& c) { return c.add_unit_plaintext(cx.get(), py.get()); }, [](C a, C b) { return a + b; }},
      {"ct - pt", [&](auto& c) { return c.subtract_unit_plaintext(cx.get(), py.get()); },
       [](C a, C b) { return a - b; }},
      {"pt - ct", [&](auto& c) { return c.subtract_from_unit_plaintext(py.get(), cx.get()); },
       [](C a, C b) { return b - a; }},
      // A coefficient-form plaintext with an NTT-form ciphertext: a converted copy.
      {"ntt ct + pt", [&](auto& c) { return c.add_unit_plaintext(cx_ntt.get(), py.get()); },
       [](C a, C b) { return a + b; }},
      {"pt - ntt ct", [&](auto& c) { return c.subtract_from_unit_plaintext(py.get(), cx_ntt.get()); },
       [](C a, C b) { return b - a; }},
      {"-ntt ct", [&](auto& c) { return c.negate_unit_ciphertext(cx_ntt.get()); }, [](C a, C) { return -a; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case runs on both cores and must give identical words before it is decrypted.
    auto result = run_both<UnitCiphertext>(c.op);
    EXPECT_LT(max_error(decrypted(result.get()), combine(x, y, c.expected)), 1e-5);
  }
  EXPECT_EQ(words_of(*py->get_polynomial(0)), py_words) << "the caller's plaintext changed form";
  EXPECT_FALSE(is_ntt_form(py->get_flags()));
}

TEST_F(CoreArithmeticSlotsTest, ProductsRelinearisedAndRescaled) {
  // x has complex slots and y real ones.
  const Slots x = slots(), y = slots(true);
  auto ax = product_operand(x), ay = product_operand(y);
  // Guards the precondition for the level and flag expectations below.
  ASSERT_TRUE(is_rescaled(ax->get_flags()));
  ASSERT_EQ(ax->get_level(), 2);

  using C = std::complex<double>;
  struct Case {
    std::string name;
    std::function<UnitCiphertext*(CKKSEngineCore&)> op;
    std::function<C(C, C)> expected;
  };
  const std::vector<Case> cases = {
      {"x * y", [&](auto& c) { return c.multiply_unit_ciphertexts(ax.get(), ay.get()); },
       [](C a, C b) { return a * b; }},
      {"x^2", [&](auto& c) { return c.square_unit_ciphertext(ax.get()); }, [](C a, C) { return a * a; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto product = run_both<UnitCiphertext>(c.op);
    // Two rescaled texts of level 2 give a text of level 1 that is not rescaled.
    EXPECT_EQ(product->get_level(), 1);
    EXPECT_FALSE(is_rescaled(product->get_flags()));
    const Slots expected = combine(x, y, c.expected);
    // The three-polynomial product already decrypts to the expected slots before relinearisation.
    EXPECT_LT(max_error(decrypted(product.get()), expected), 1e-4) << "unrelinearised";

    // Both cores relinearise with the shared key. The result is back to two polynomials, in
    // coefficient form with only the Complex flag, at the product's index and scale.
    auto relinearized = run_both<UnitCiphertext>(
        [&](CKKSEngineCore& core) { return core.relinearize_unit_ciphertext(product.get(), relinearization_key); });
    EXPECT_EQ(relinearized->get_polynomial_count(), 2);
    EXPECT_EQ(relinearized->get_flags(), DataFlags::Complex);
    EXPECT_EQ(relinearized->get_backend_index(), product->get_backend_index());
    EXPECT_EQ(relinearized->get_scale(), product->get_scale());
    // Rescaling after relinearisation must keep the decrypted slots within the product tolerance.
    std::unique_ptr<UnitCiphertext> rescaled(cpu->rescale_unit_ciphertext(relinearized.get()));
    cpu->flush();
    EXPECT_LT(max_error(decrypted(rescaled.get()), expected), 1e-4);
  }

  // Plaintext product: the scales multiply.
  std::unique_ptr<UnitPlaintext> m(cpu->rescale_unit_plaintext(encode(*cpu, y, 2).get()));
  // NTT form, matching ax for the plaintext product.
  std::unique_ptr<UnitPlaintext> m_ntt(cpu->ntt_unit_plaintext(m.get()));
  cpu->flush();
  auto by_plaintext = run_both<UnitCiphertext>(
      [&](CKKSEngineCore& core) { return core.multiply_by_unit_plaintext(ax.get(), m_ntt.get()); });
  EXPECT_EQ(by_plaintext->get_scale(), ax->get_scale() * m_ntt->get_scale());
  EXPECT_LT(max_error(decrypted(by_plaintext.get()), combine(x, y, [](C a, C b) { return a * b; })), 1e-4);
}

// The one-pass product with a real number against its steps: times the
// constant, below q, rescaled.
TEST_F(CoreArithmeticSlotsTest, DoubleScalarProductGivesTheWordsOfItsSteps) {
  // The check runs at both levels, so the one-pass product is compared at each index.
  for (const int level : {2, 1}) {
    SCOPED_TRACE(level);
    auto cx = encrypted(slots(true), level);
    const int index = cx->get_backend_index();
    // 0.4375 is an exact binary fraction (7/16), so the constant needs no rounding.
    const double a = -0.4375;
    auto product =
        run_both<UnitCiphertext>([&](CKKSEngineCore& core) { return core.multiply_by_double_scalar(cx.get(), a); });
    // The constants the core's tables give for this level and value. The step-by-step reference
    // below multiplies by them.
    std::unique_ptr<Multiplier> multiplier = cpu->get_tables().make_double_scalar_multiplier(level, a);
    for (int p = 0; p < 2; ++p) {
      std::unique_ptr<Polynomial> t(cpu->new_level_polynomial(index));
      std::unique_ptr<Polynomial> want(cpu->new_level_polynomial(product->get_backend_index()));
      // Reference path: Montgomery entry with the constants, reduction from below 2q to below q,
      // then a rescale into a fresh level polynomial. After the flush, the words must equal the
      // one-pass result's.
      cpu->mont_enter(cx->get_polynomial(p), t.get(), multiplier->get_data(false),
                      {.index = index, .limb_count = cx->get_limb_count()});
      cpu->reduce_2q_to_q(t.get(), t.get(), {.index = index, .limb_count = cx->get_limb_count()});
      cpu->rescale_polynomial(t.get(), want.get(), index, false);
      cpu->flush();
      EXPECT_EQ(words_of(*product->get_polynomial(p)), words_of(*want)) << "polynomial " << p;
    }
  }
}

TEST_F(CoreArithmeticSlotsTest, ScalarsMultiplyAndAddEverySlot) {
  const Slots x = slots(true);
  auto cx = encrypted(x);
  // The level-1 primes; primes[0] is taken as the prime dropped by the product's rescale.
  const std::vector<std::uint64_t> primes = moduli_of(*cpu, 1, false);
  std::uniform_real_distribution<double> scalar(-1.0, 1.0);
  using C = std::complex<double>;
  // One random scalar, a fixed negative one, and zero.
  for (const double a : {scalar(rng), -0.75, 0.0}) {
    SCOPED_TRACE(a);
    auto product = run_both<UnitCiphertext>([&](CKKSEngineCore& core) { return core.multiply_by_double_scalar(cx.get(), a); });
    // One rescale step: level 0, scale (S / q)^2 with q the dropped prime.
    EXPECT_EQ(product->get_level(), 0);
    EXPECT_EQ(product->get_backend_index(), cpu->level_to_index(0));
    EXPECT_EQ(product->get_flags(), cx->get_flags());
    // The scale is compared exactly, so the core must derive it by the same long double steps.
    const long double f = cx->get_scale() / static_cast<long double>(primes[0]);
    EXPECT_EQ(product->get_scale(), f * f);
    EXPECT_LT(max_error(decrypted(product.get()), combine(x, x, [a](C u, C) { return a * u; })), 1e-5);

    auto sum = run_both<UnitCiphertext>([&](CKKSEngineCore& core) { return core.add_double_scalar(cx.get(), a); });
    // Adding a constant leaves the scale unchanged.
    EXPECT_EQ(sum->get_scale(), cx->get_scale());
    EXPECT_LT(max_error(decrypted(sum.get()), combine(x, x, [a](C u, C) { return u + a; })), 1e-5);
  }

  // A fresh ciphertext, because the in-place addition overwrites its operand; cpu core only.
  auto in_place = encrypted(x);
  cpu->add_double_scalar_in_place(in_place.get(), 0.5);
  EXPECT_LT(max_error(decrypted(in_place.get()), combine(x, x, [](C u, C) { return u + 0.5; })), 1e-5);

  // Integer scalar products, both signs, checked only through the decrypted slots.
  for (const std::int64_t c : {3, -3, -1}) {
    SCOPED_TRACE(c);
    auto product = run_both<UnitCiphertext>([&](CKKSEngineCore& core) { return core.multiply_by_integer_scalar(cx.get(), c); });
    EXPECT_LT(max_error(decrypted(product.get()), combine(x, x, [c](C u, C) { return static_cast<double>(c) * u; })),
              1e-5);
  }
}

TEST_F(CoreArithmeticSlotsTest, KeySwitchingMovesACiphertextToTheOtherSecret) {
  // A second secret key, and a key that switches from the shared key to it.
  std::unique_ptr<SecretKey> other(cpu->create_secret_key(2));
  std::unique_ptr<KeySwitchingKey> key(cpu->create_key_switching_key(sk, other.get(), 2));
  cpu->flush();
  const Slots x = slots();
  auto cx = encrypted(x);
  auto switched =
      run_both<UnitCiphertext>([&](CKKSEngineCore& core) { return core.key_switch_unit_ciphertext(cx.get(), key.get()); });
  EXPECT_EQ(switched->get_flags(), cx->get_flags());
  EXPECT_EQ(switched->get_scale(), cx->get_scale());
  // Under the new secret, the switched text decrypts to the original slots.
  EXPECT_LT(max_error(decrypt(*cpu, switched.get(), other.get()), x), 1e-5);
  // Under the old secret it must no longer decrypt to x.
  EXPECT_GT(max_error(decrypted(switched.get()), x), 1.0) << "still readable under the old secret";
}

// A multiparty level is two primes: the rescale after the product drops both.
TEST(CoreMultipartyArithmeticTest, DoubleScalarProductLandsOnTheLevelBelow) {
  // A separate cpu-only core with its own secret key and generator, owned by unique_ptrs.
  auto core = make_core(8, 14, EngineMode::kCpu);
  std::unique_ptr<SecretKey> sk(core->create_secret_key(1));
  std::mt19937_64 rng(13);
  const Slots x = random_slots(core->get_slot_count(), true, rng);
  auto ct = encrypt(*core, x, 1, sk.get());
  std::unique_ptr<UnitCiphertext> product(core->multiply_by_double_scalar(ct.get(), -0.625));
  core->flush();
  EXPECT_EQ(product->get_level(), 0);
  // Two limbs are dropped in one rescale.
  EXPECT_EQ(product->get_limb_count(), ct->get_limb_count() - 2);
  const std::vector<std::uint64_t> q = moduli_of(*core, ct->get_backend_index(), false);
  // Both dropped primes divide the scale once: f = S / q0 / q1, and the product's scale is f
  // squared.
  const long double f = ct->get_scale() / q[0] / q[1];
  EXPECT_EQ(product->get_scale(), f * f);
  Slots expected(x.size());
  for (std::size_t k = 0; k < x.size(); ++k) expected[k] = -0.625 * x[k];
  EXPECT_LT(max_error(decrypt(*core, product.get(), sk.get()), expected), 1e-5);
}

// "gpu" mode on the CUDA stand-in (its kernels do not run): the constants of
// the scalar operations are uploaded and the queued jobs read the device
// copies; everything uploaded is freed by the flush that runs its release.
using CoreArithmeticGpuTest = testing::CudaStandinTest;

TEST_F(CoreArithmeticGpuTest, ScalarConstantsAreReadFromTheDevice) {
  CKKSEngineCore core(testing::core_config(6, 13, EngineMode::kGpu, 1, 32));
  std::unique_ptr<UnitCiphertext> ct(core.new_unit_ciphertext(DataFlags{}, 1, 2, 1e24L));
  struct Case {
    std::string name;
    std::function<UnitCiphertext*()> op;
  };
  const std::vector<Case> cases = {
      {"times 0.5", [&] { return core.multiply_by_double_scalar(ct.get(), 0.5); }},
      {"times -7", [&] { return core.multiply_by_integer_scalar(ct.get(), -7); }},
      {"plus 0.5", [&] { return core.add_double_scalar(ct.get(), 0.5); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<UnitCiphertext> result(c.op());
    int constants = 0;
    // Every queued MontEnterJob or AddScalarJob must point at device memory for its constants.
    for (const auto& entry : core.get_cuda_job_queue()->get_jobs()) {
      if (const auto* job = dynamic_cast<const MontEnterJob*>(entry.first.get())) {
        EXPECT_TRUE(testing::is_device_pointer(job->multipliers));
        ++constants;
      }
      if (const auto* job = dynamic_cast<const AddScalarJob*>(entry.first.get())) {
        EXPECT_TRUE(testing::is_device_pointer(job->scalars));
        ++constants;
      }
    }
    // Each case must queue at least one such job.
    EXPECT_GT(constants, 0);
    // Flushing before the next case runs the queued work, the release of the uploads included, so
    // the next scan sees that case's jobs.
    core.flush();
  }
}

}  // namespace
}  // namespace korvan::fhe
