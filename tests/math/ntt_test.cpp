/*
 * Checks the scalar NTT against its mathematical definition. It covers the Montgomery constants
 * and twiddle tables of NTTParameters, and the forward transform as evaluation at odd powers of
 * psi in bit-reversed order. It also checks the inverse as undoing the forward up to a factor of
 * N, and pointwise products as negacyclic products. Small and constant cases and the per-stage
 * kernels, as pieces of the whole transform, are covered too. forward and inverse run ntt_cpu and
 * intt_cpu in place on a copy, and the reference values come from mul_mod_ref, pow_mod_ref and
 * reference_psi.
 */
#include "fhe/math/ntt.h"

#include <gtest/gtest.h>

#include "fhe/math/limb_kernels.h"
#include "fhe/math/montgomery.h"
#include "fhe/math/ntt_primes.h"
#include "test_primes.h"

namespace korvan::fhe {
namespace {

using testing::mul_mod_ref;
using testing::pow_mod_ref;
using testing::random_words;

NTTParameters make_params(std::uint64_t q, std::int32_t log_n) {
  const std::int32_t n = 1 << log_n;
  return NTTParameters(q, kMontgomeryRadix, log_n, n, make_inverse_twiddle_order(n));
}

// psi from its definition: g^((q-1)/2N) for the smallest quadratic non-residue g.
std::uint64_t reference_psi(std::uint64_t q, std::uint64_t n) {
  // Euler's criterion: g is a non-residue when g^((q-1)/2) = q-1. For q = 17, 2^8 = 1 mod 17 but
  // 3^8 = 16, so g = 3. With n = 8, (q-1)/16 = 1 gives psi = 3, the value the forward test
  // expects.
  std::uint64_t g = 2;
  while (pow_mod_ref(g, (q - 1) / 2, q) != q - 1) ++g;
  return pow_mod_ref(g, (q - 1) / (2 * n), q);
}

std::uint64_t evaluate(const std::vector<std::int64_t>& a, std::uint64_t point, std::uint64_t q) {
  std::uint64_t acc = 0;  // Horner
  // Horner from the highest coefficient down; the loop counts i from size-1 to 0, and each word is
  // reduced mod q first so that lazy words below 2q also work.
  for (std::size_t i = a.size(); i-- > 0;) acc = (mul_mod_ref(acc, point, q) + static_cast<std::uint64_t>(a[i]) % q) % q;
  return acc;
}

// a is taken by value, so the caller's vector is left as it was and the transform runs in place on
// the copy.
std::vector<std::int64_t> forward(const NTTParameters& p, std::vector<std::int64_t> a) {
  ntt_cpu(a.data(), reinterpret_cast<std::uint64_t*>(a.data()), p.forward_twiddles.data(),
          static_cast<std::int64_t>(p.twice_modulus), p.modulus, p.montgomery_inverse, p.n, p.log_n);
  return a;
}

std::vector<std::int64_t> inverse(const NTTParameters& p, std::vector<std::int64_t> a) {
  intt_cpu(a.data(), reinterpret_cast<std::uint64_t*>(a.data()), p.inverse_twiddles.data(), p.twice_modulus,
           p.modulus, p.montgomery_inverse, p.n, p.log_n);
  return a;
}

TEST(NTTParameters, ConstantsAreTheMontgomeryConstantsOfTheirPrime) {
  const std::uint64_t q = 1152921504606584833ULL;
  const NTTParameters p = make_params(q, 4);
  EXPECT_EQ(p.modulus, q);
  EXPECT_EQ(p.twice_modulus, 2 * q);
  EXPECT_EQ(p.half_modulus, q / 2);
  EXPECT_EQ(p.montgomery_radix, kMontgomeryRadix);
  EXPECT_EQ(p.montgomery_inverse, testing::reference_qinv(q));
  EXPECT_EQ(p.montgomery_square, testing::shift_mod(1, 124, q));
  EXPECT_EQ(mul_mod_ref(p.inverse_degree_factor, 16, q), testing::shift_mod(1, 62, q));
  // Both tables hold N - 1 = 15 words for log_n = 4.
  EXPECT_EQ(p.forward_twiddles.size(), 15u);
  EXPECT_EQ(p.inverse_twiddles.size(), 15u);
  // For N = 8, index groups 4-7, then 2-3, then 1. bit_reverse(1, 3) flips 001 to 100, 6 = 110
  // becomes 011, and 0b1011 keeps its low 011, which becomes 110.
  EXPECT_EQ(make_inverse_twiddle_order(8), (std::vector<std::int32_t>{4, 5, 6, 7, 2, 3, 1}));
  EXPECT_EQ(bit_reverse(1, 3), 4);
  EXPECT_EQ(bit_reverse(6, 3), 3);
  EXPECT_EQ(bit_reverse(0b1011, 3), 0b110);  // bits above `bits` are ignored
}

// Twiddle words are exactly mont_enter of the canonical power: the device
// tables and stored NTT-form data depend on these very words.
TEST(NTTParameters, TwiddlesAreMontgomeryFormsOfCanonicalPowers) {
  const std::uint64_t q = 1125899915231233ULL;
  const std::int32_t log_n = 9;
  const NTTParameters p = make_params(q, log_n);
  const std::uint64_t psi = reference_psi(q, p.n);
  const std::uint64_t psi_inv = pow_mod_ref(psi, q - 2, q);
  const auto order = make_inverse_twiddle_order(p.n);
  for (std::int32_t i = 1; i < p.n; ++i) {
    // Forward word i-1 is psi^br(i) taken into Montgomery form by multiplying with
    // montgomery_square.
    const auto power = static_cast<std::int64_t>(pow_mod_ref(psi, bit_reverse(i, log_n), q));
    ASSERT_EQ(p.forward_twiddles[i - 1],
              static_cast<std::uint64_t>(mont_mul(power, static_cast<std::int64_t>(p.montgomery_square), q,
                                                  p.montgomery_inverse)));
  }
  for (std::size_t k = 0; k < order.size(); ++k) {
    // The inverse word k uses psi^-1, obtained as psi^(q-2), raised to br(order[k]).
    const auto power = static_cast<std::int64_t>(pow_mod_ref(psi_inv, bit_reverse(order[k], log_n), q));
    ASSERT_EQ(p.inverse_twiddles[k],
              static_cast<std::uint64_t>(mont_mul(power, static_cast<std::int64_t>(p.montgomery_square), q,
                                                  p.montgomery_inverse)));
  }
}

// Word j of the forward transform is a(psi^(2 br(j) + 1)).
TEST(NTT, ForwardEvaluatesAtOddPowersOfPsiInBitReversedOrder) {
  struct Case {
    std::uint64_t q;
    std::int32_t log_n;
  };
  // A tiny prime with N = 8, plus a 60-bit and a 40-bit prime with N = 1024.
  for (const Case c : {Case{17, 3}, Case{1152921504606584833ULL, 10}, Case{1099510054913ULL, 10}}) {
    const NTTParameters p = make_params(c.q, c.log_n);
    const std::uint64_t psi = reference_psi(c.q, p.n);
    if (c.q == 17) {
      EXPECT_EQ(psi, 3u);
    }
    std::mt19937_64 rng(c.q);
    const auto a = random_words(rng, p.n, c.q);
    const auto y = forward(p, a);
    for (std::int32_t j = 0; j < p.n; ++j) {
      ASSERT_LT(static_cast<std::uint64_t>(y[j]), 2 * c.q);
      // For log_n = 3 and j = 1, br(1) = 4, so the point is psi^9.
      const std::uint64_t point = pow_mod_ref(psi, 2 * static_cast<std::uint64_t>(bit_reverse(j, c.log_n)) + 1, c.q);
      ASSERT_EQ(static_cast<std::uint64_t>(y[j]) % c.q, evaluate(a, point, c.q)) << "q=" << c.q << " j=" << j;
    }
    // The inverse returns N times the input mod q; no 1/N scaling happens inside intt_cpu.
    const auto back = inverse(p, y);
    for (std::int32_t i = 0; i < p.n; ++i)
      ASSERT_EQ(static_cast<std::uint64_t>(back[i]) % c.q, mul_mod_ref(a[i], p.n, c.q));
  }
}

TEST(NTT, InverseUndoesForwardUpToNForEveryStoredPrime) {
  const std::int32_t log_n = 16, n = 1 << log_n;
  // All 64 primes of the 60-bit list at N = 2^16.
  const auto primes = ntt_primes_60(n, 64);
  ASSERT_EQ(primes.size(), 64u);
  std::mt19937_64 rng(7);
  for (std::uint64_t q : primes) {
    const NTTParameters p = make_params(q, log_n);
    const auto a = random_words(rng, n, 2 * q);  // lazy inputs
    const auto y = forward(p, a);
    const auto back = inverse(p, y);
    for (std::int32_t i = 0; i < n; ++i) {
      ASSERT_LT(static_cast<std::uint64_t>(y[i]), 2 * q);
      ASSERT_LT(static_cast<std::uint64_t>(back[i]), 2 * q);
      // The lazy inputs are reduced mod q before the factor N is applied.
      ASSERT_EQ(static_cast<std::uint64_t>(back[i]) % q, mul_mod_ref(static_cast<std::uint64_t>(a[i]) % q, n, q));
    }
  }
}

TEST(NTT, PointwiseProductIsTheNegacyclicProduct) {
  const std::uint64_t q = 1152921504606584833ULL;
  const NTTParameters p = make_params(q, 10);
  const std::int32_t n = p.n;
  std::mt19937_64 rng(11);
  const auto a = random_words(rng, n, q), b = random_words(rng, n, q);

  // Naive product modulo X^N + 1.
  std::vector<std::uint64_t> want(n, 0);
  for (std::int32_t i = 0; i < n; ++i)
    for (std::int32_t j = 0; j < n; ++j) {
      const std::uint64_t t = mul_mod_ref(a[i], b[j], q);
      const std::int32_t k = (i + j) % n;
      // Products whose index reaches n wrap with a sign flip, since X^N = -1: i + j = n + 2
      // subtracts from want[2].
      want[k] = (i + j < n) ? (want[k] + t) % q : (want[k] + q - t) % q;
    }

  // Takes a copy into Montgomery form before the transform.
  auto enter = [&](std::vector<std::int64_t> v) {
    mont_enter_cpu(v.data(), v.data(), p.montgomery_square, q, p.montgomery_inverse, n);
    return v;
  };
  const auto fa = forward(p, enter(a)), fb = forward(p, enter(b));
  std::vector<std::int64_t> prod(n);
  mont_mult_cpu(fa.data(), fb.data(), prod.data(), q, p.montgomery_inverse, n);
  auto c = inverse(p, prod);
  // The result is compared word for word with want, so this step must leave canonical words in [0,
  // q).
  mont_enter_exit_reduce_2q_to_q_cpu(c.data(), c.data(), p.inverse_degree_factor, q, p.montgomery_inverse, n);
  for (std::int32_t i = 0; i < n; ++i) ASSERT_EQ(static_cast<std::uint64_t>(c[i]), want[i]) << i;
}

TEST(NTT, SmallAndConstantCases) {
  const std::uint64_t q = 1099510054913ULL;
  // A constant polynomial is the constant at every root.
  const NTTParameters p = make_params(q, 6);
  std::vector<std::int64_t> constant(p.n, 0);
  constant[0] = 424242;
  // Only a0 is non-zero, so each evaluation point returns a0.
  for (std::int64_t w : forward(p, constant)) ASSERT_EQ(static_cast<std::uint64_t>(w) % q, 424242u);

  // N = 2: one twiddle, psi*R; (a0, a1) -> (a0 + psi a1, a0 - psi a1).
  const NTTParameters two = make_params(q, 1);
  ASSERT_EQ(two.forward_twiddles.size(), 1u);
  const std::uint64_t psi = reference_psi(q, 2);
  // The one twiddle must be psi times shift_mod(1, 62, q), reduced mod q.
  EXPECT_EQ(two.forward_twiddles[0] % q, mul_mod_ref(psi, testing::shift_mod(1, 62, q), q));
  const auto y = forward(two, {5, 7});
  EXPECT_EQ(static_cast<std::uint64_t>(y[0]) % q, (5 + mul_mod_ref(psi, 7, q)) % q);
  EXPECT_EQ(static_cast<std::uint64_t>(y[1]) % q, (5 + q - mul_mod_ref(psi, 7, q)) % q);

  // N = 1 only copies from x to y.
  const NTTParameters one(q, kMontgomeryRadix, 0, 1, {});
  const std::int64_t x = 99;
  std::uint64_t out = 0;
  ntt_cpu(&x, &out, one.forward_twiddles.data(), 2 * q, q, one.montgomery_inverse, 1, 0);
  EXPECT_EQ(out, 99u);
}

// Each stage computed piecewise, by whole groups or by slices of a group,
// gives the words of the whole-limb transforms.
TEST(NTT, StageKernelsReproduceTheWholeTransform) {
  const std::uint64_t q = 1152921504606830593ULL;
  const std::int32_t log_n = 8;
  const NTTParameters p = make_params(q, log_n);
  const std::int32_t n = p.n;
  const auto bound = static_cast<std::int64_t>(2 * q);
  const std::uint64_t qinv = p.montgomery_inverse;
  std::mt19937_64 rng(3);
  const auto a = random_words(rng, n, 2 * q);

  std::vector<std::int64_t> by_groups(a), by_slices(a);
  for (std::int32_t s = 0; s < log_n; ++s) {
    // At stage s, h = n >> (s+1) and there are 2^s groups. The stage's twiddles start at index
    // groups - 1: one at 0, then two at 1, four at 3, up to 128 at 127.
    const std::int32_t h = n >> (s + 1), groups = 1 << s;
    const std::uint64_t* block = p.forward_twiddles.data() + (groups - 1);
    unit_ntt_stage_cpu(by_groups.data(), by_groups.data(), block, bound, q, qinv, h, groups);
    for (std::int32_t g = 0; g < groups; ++g)
      for (std::int32_t first = 0; first < h; first += 3) {  // uneven slices
        const std::int32_t last = std::min(h, first + 3);
        std::int64_t* at = by_slices.data() + 2 * h * g + first;
        split_ntt_stage_cpu(at, at, block + g, bound, q, qinv, h, first, last);
      }
  }
  const auto whole = forward(p, a);
  EXPECT_EQ(by_groups, whole);
  EXPECT_EQ(by_slices, whole);

  std::vector<std::int64_t> inv_groups(whole), inv_slices(whole);
  const std::uint64_t* run = p.inverse_twiddles.data();
  // Inverse stages run with h rising from 1. run moves through inverse_twiddles by each stage's
  // group count: 128 + 64 + ... + 1 = 255 = n - 1 words.
  for (std::int32_t h = 1; h < n; h *= 2) {
    const std::int32_t groups = n / (2 * h);
    unit_intt_stage_cpu(inv_groups.data(), inv_groups.data(), run, bound, q, qinv, h, groups);
    for (std::int32_t g = 0; g < groups; ++g)
      for (std::int32_t first = 0; first < h; first += 3) {
        const std::int32_t last = std::min(h, first + 3);
        std::int64_t* at = inv_slices.data() + 2 * h * g + first;
        split_intt_stage_cpu(at, at, run + g, bound, q, qinv, h, first, last);
      }
    run += groups;
  }
  const auto whole_inverse = inverse(p, whole);
  EXPECT_EQ(inv_groups, whole_inverse);
  EXPECT_EQ(inv_slices, whole_inverse);
}

}  // namespace
}  // namespace korvan::fhe
