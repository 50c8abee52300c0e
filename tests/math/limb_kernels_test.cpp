/*
 * Tests the scalar (_cpu) limb kernels against reference modular arithmetic, once for each sample
 * prime. A Prime holds constants computed with the test helpers, taking R as 2^62, and the fixture
 * draws lazy words in [0, 2q) with the range edges pinned. Each test checks every output word's
 * range and its residue. Montgomery results carry a factor R^-1, so they are compared after
 * times_r, or the constant is passed in Montgomery form so that R cancels. The layout tests at the
 * end use fixed small vectors.
 */
#include "fhe/math/limb_kernels.h"

#include <gtest/gtest.h>

#include "fhe/math/montgomery.h"
#include "test_primes.h"

namespace korvan::fhe {
namespace {

using testing::mul_mod_ref;
using testing::random_words;
using testing::reference_qinv;
using testing::sample_primes;
using testing::shift_mod;

// Words per vector. lazy() writes words 0 and 1, so any count given to it must be at least 2.
constexpr std::int64_t kCount = 4096;

// Everything a kernel test needs for one prime, computed without the library.
struct Prime {
  // r2 is 2^124 mod p, that is R^2, so a single Montgomery product with it takes a word into
  // Montgomery form.
  explicit Prime(std::uint64_t p)
      : q(p), sq(static_cast<std::int64_t>(p)), qinv(reference_qinv(p)), r_mod(shift_mod(1, 62, p)),
        r2(shift_mod(1, 124, p)) {}
  std::uint64_t q;
  std::int64_t sq;
  std::uint64_t qinv;
  std::uint64_t r_mod;  // R mod q
  std::uint64_t r2;     // R^2 mod q
  // Montgomery form of a plain constant.
  std::uint64_t mont(std::uint64_t c) const { return mul_mod_ref(c % q, r_mod, q); }
  // w * R mod q, so that congruences with a factor R^-1 can be checked exactly.
  std::uint64_t times_r(std::int64_t w) const { return shift_mod(static_cast<std::uint64_t>(w), 62, q); }
  // C++ % truncates toward zero, so a negative w leaves a negative remainder and needs q added.
  // For example, w = -1 with q = 17 gives -1, then 16.
  std::uint64_t mod(std::int64_t w) const {
    const std::int64_t r = w % sq;
    return static_cast<std::uint64_t>(r < 0 ? r + sq : r);
  }
};

class LimbKernels : public ::testing::TestWithParam<std::uint64_t> {
 protected:
  Prime p{GetParam()};
  // Seeded with the prime, so each instantiation draws the same words on every run.
  std::mt19937_64 rng{GetParam()};
  // Random words below 2q, with words 0 and 1 pinned to 0 and 2q - 1.
  std::vector<std::int64_t> lazy(std::size_t n = kCount) {
    auto w = random_words(rng, n, 2 * p.q);
    w[0] = 0;
    w[1] = 2 * p.sq - 1;  // the edges of the lazy range
    return w;
  }
};

TEST_P(LimbKernels, MontgomeryProductsMatchReference) {
  const auto x = lazy(), y = lazy();
  std::vector<std::int64_t> z(kCount);
  mont_mult_cpu(x.data(), y.data(), z.data(), p.q, p.qinv, kCount);
  for (std::int64_t i = 0; i < kCount; ++i) {
    // The product stays lazy, in [0, 2q), not fully reduced.
    ASSERT_GE(z[i], 0);
    ASSERT_LT(z[i], 2 * p.sq);
    // z * R == x * y (mod q)
    ASSERT_EQ(p.times_r(z[i]), mul_mod_ref(p.mod(x[i]), p.mod(y[i]), p.q)) << i;
  }
  // Entering with R^2 and leaving with REDC gives back the value, in [0, q].
  std::vector<std::int64_t> entered(kCount);
  // Entering with R^2 gives x * R^2 * R^-1 = x * R, which the next check verifies.
  mont_enter_cpu(x.data(), entered.data(), p.r2, p.q, p.qinv, kCount);
  for (std::int64_t i = 0; i < kCount; ++i) {
    ASSERT_EQ(p.mod(entered[i]), mul_mod_ref(p.mod(x[i]), p.r_mod, p.q));
    // REDC of x * R leaves x. The bound allows q itself, so a zero residue may come back as q.
    const std::int64_t back = mont_reduce(entered[i], p.q, p.qinv);
    ASSERT_GE(back, 0);
    ASSERT_LE(back, p.sq);
    ASSERT_EQ(p.mod(back), p.mod(x[i]));
  }
}

TEST_P(LimbKernels, AccumulatingKernelsMatchReference) {
  const auto x = lazy(), y = lazy(), acc = lazy();
  // c carries a factor R, so the kernel's R^-1 cancels and the expected sum is acc + x * cplain.
  const std::uint64_t cplain = 123456789 % p.q, c = p.mont(cplain);
  const std::int64_t bound = 2 * p.sq;

  std::vector<std::int64_t> a(acc), b(acc), m(acc);
  mont_enter_add_cpu(x.data(), a.data(), c, bound, p.q, p.qinv, kCount);
  // The reducing variant must return the same residue fully reduced, in [0, q).
  mont_enter_add_reduce_2q_to_q_cpu(x.data(), b.data(), c, bound, p.q, p.qinv, kCount);
  mont_mult_add_cpu(x.data(), y.data(), m.data(), bound, p.q, p.qinv, kCount);
  for (std::int64_t i = 0; i < kCount; ++i) {
    const std::uint64_t xc = mul_mod_ref(p.mod(x[i]), cplain, p.q);
    const std::uint64_t want = (p.mod(acc[i]) + xc) % p.q;
    ASSERT_TRUE(a[i] >= 0 && a[i] < bound);
    ASSERT_EQ(p.mod(a[i]), want);
    ASSERT_TRUE(b[i] >= 0 && b[i] < p.sq);
    ASSERT_EQ(static_cast<std::uint64_t>(b[i]), want);
    // m * R == acc * R + x * y
    ASSERT_TRUE(m[i] >= 0 && m[i] < bound);
    // mult_add has no Montgomery constant, so the accumulator is scaled too: m * R must equal acc
    // * R + x * y.
    ASSERT_EQ(p.times_r(m[i]),
              (p.times_r(acc[i]) + mul_mod_ref(p.mod(x[i]), p.mod(y[i]), p.q)) % p.q);
  }
}

TEST_P(LimbKernels, SubtractEnterAndExitMatchReference) {
  const auto x = lazy(), y = lazy();
  const std::uint64_t cplain = 987654321 % p.q, c = p.mont(cplain);
  const std::int64_t bound = 2 * p.sq;
  std::vector<std::int64_t> s(kCount), sr(kCount), e(kCount), er(kCount);
  mont_sub_enter_cpu(x.data(), y.data(), s.data(), c, bound, p.q, p.qinv, kCount);
  mont_sub_enter_reduce_2q_to_q_cpu(x.data(), y.data(), sr.data(), c, bound, p.q, p.qinv, kCount);
  mont_enter_exit_cpu(x.data(), e.data(), c, p.q, p.qinv, kCount);
  mont_enter_exit_reduce_2q_to_q_cpu(x.data(), er.data(), c, p.q, p.qinv, kCount);
  for (std::int64_t i = 0; i < kCount; ++i) {
    // Adding q before subtracting keeps the unsigned difference from wrapping.
    const std::uint64_t diff = (p.mod(x[i]) + p.q - p.mod(y[i])) % p.q;
    const std::uint64_t want = mul_mod_ref(diff, cplain, p.q);
    ASSERT_TRUE(s[i] >= 0 && s[i] < bound);
    ASSERT_EQ(p.mod(s[i]), want);
    ASSERT_EQ(sr[i], static_cast<std::int64_t>(want));
    // e * R == x * c (one factor R left by the exit)
    ASSERT_TRUE(e[i] >= 0 && e[i] <= p.sq);
    // The output may equal q. Its residue times R must match x * cplain.
    ASSERT_EQ(p.times_r(e[i]), mul_mod_ref(p.mod(x[i]), cplain, p.q));
    ASSERT_TRUE(er[i] >= 0 && er[i] < p.sq);
    // The reducing variant must keep e's residue, now below q.
    ASSERT_EQ(p.mod(er[i]), p.mod(e[i]));
  }
}

// (x - top) / p rounded to nearest, modulo q: x - top times p^-1 plus one
// where top > p/2, for a dropped prime larger than q and one smaller, and
// tops lazy below 2p as a text's limb may be.
TEST_P(LimbKernels, RescaleByDroppedPrimeMatchesReference) {
  const auto x = lazy();
  std::vector<std::int64_t> y(kCount);
  // One dropped prime above q, near 2^60, and one below it, near q / 3. A value divisible by q has
  // no inverse, so it is skipped.
  for (const std::uint64_t dropped : {(std::uint64_t{1} << 60) - 93, p.q / 3 + 7}) {
    if (dropped % p.q == 0) continue;
    const std::uint64_t half = dropped / 2;
    auto top = random_words(rng, kCount, 2 * dropped);
    // The rounding boundary: half gets no extra one, and half + 1 does.
    top[2] = static_cast<std::int64_t>(half);
    top[3] = static_cast<std::int64_t>(half) + 1;
    // p^-1 mod q by Fermat; the kernel takes it in Montgomery form.
    std::uint64_t inverse = 1, base = dropped % p.q;
    // Square-and-multiply with exponent q - 2, so base^(q-2) is the inverse because q is prime.
    for (std::uint64_t e = p.q - 2; e > 0; e >>= 1, base = mul_mod_ref(base, base, p.q))
      if (e & 1) inverse = mul_mod_ref(inverse, base, p.q);
    rescale_by_dropped_prime_cpu(x.data(), top.data(), y.data(), p.mont(inverse), dropped, half, p.q, p.qinv, kCount);
    for (std::int64_t i = 0; i < kCount; ++i) {
      const std::uint64_t difference = (p.mod(x[i]) + p.q - p.mod(top[i])) % p.q;
      const std::uint64_t want =
          (mul_mod_ref(difference, inverse, p.q) + (static_cast<std::uint64_t>(top[i]) > half ? 1 : 0)) % p.q;
      ASSERT_EQ(y[i], static_cast<std::int64_t>(want)) << "dropped " << dropped << ", word " << i;
    }
  }
}

// A level down's limb: x times a constant modulo q, rescaled by the dropped
// limb times its own constant modulo p, with the rounding of the step above;
// a count that leaves a part block.
TEST_P(LimbKernels, LevelDownByDroppedPrimeMatchesReference) {
  // Three words short of kCount, so the last block is partial.
  constexpr std::int64_t kWords = kCount - 3;
  const auto x = lazy();
  std::vector<std::int64_t> y(kCount);
  for (const std::uint64_t dropped : {(std::uint64_t{1} << 60) - 93, (p.q / 3 + 7) | 1}) {
    if (dropped % p.q == 0) continue;
    // d supplies the dropped prime's qinv and the Montgomery form of m_top, computed modulo
    // dropped.
    const Prime d(dropped);
    const std::uint64_t half = dropped / 2;
    auto top = random_words(rng, kCount, 2 * dropped);
    top[0] = 0;
    // The edges of the dropped limb's lazy range.
    top[1] = static_cast<std::int64_t>(2 * dropped - 1);
    const std::uint64_t m = rng() % p.q, m_top = rng() % dropped;
    const std::uint64_t inverse = testing::pow_mod_ref(dropped % p.q, p.q - 2, p.q);
    level_down_by_dropped_prime_cpu(x.data(), top.data(), y.data(), p.mont(m), d.mont(m_top), p.mont(inverse),
                                    dropped, d.qinv, half, p.q, p.qinv, kWords);
    for (std::int64_t i = 0; i < kWords; ++i) {
      const std::uint64_t kept = mul_mod_ref(p.mod(x[i]), m, p.q);
      // The dropped word is fully reduced modulo dropped before the rounding test against half.
      const std::uint64_t dropped_word = mul_mod_ref(d.mod(top[i]), m_top, dropped);
      // dropped_word can exceed q, so it is reduced modulo q before the subtraction.
      const std::uint64_t difference = (kept + p.q - dropped_word % p.q) % p.q;
      const std::uint64_t want = (mul_mod_ref(difference, inverse, p.q) + (dropped_word > half ? 1 : 0)) % p.q;
      ASSERT_EQ(y[i], static_cast<std::int64_t>(want)) << "dropped " << dropped << ", word " << i;
    }
  }
}

TEST_P(LimbKernels, EnterExitUndoesInverseTransformScaling) {
  // x*N*R mod q with c = N^-1*R gives x; a multiple of q written as q stays q.
  const std::uint64_t n = 1 << 12;
  // N^-1 mod q by Fermat, with N = 4096.
  const std::uint64_t ninv = testing::pow_mod_ref(n % p.q, p.q - 2, p.q);
  const std::uint64_t c = p.mont(ninv);
  const auto plain = random_words(rng, 64, p.q);
  std::vector<std::int64_t> in(plain.size() + 1), out(plain.size() + 1);
  for (std::size_t i = 0; i < plain.size(); ++i)
    in[i] = static_cast<std::int64_t>(mul_mod_ref(mul_mod_ref(plain[i], n % p.q, p.q), p.r_mod, p.q));
  // The last word is q, a multiple of q written unreduced, which must come back as q and not as 0.
  in.back() = p.sq;
  mont_enter_exit_cpu(in.data(), out.data(), c, p.q, p.qinv, static_cast<std::int64_t>(in.size()));
  for (std::size_t i = 0; i < plain.size(); ++i) ASSERT_EQ(out[i], plain[i]);
  EXPECT_EQ(out.back(), p.sq);
}

TEST_P(LimbKernels, LazyAdditionAndReductions) {
  const std::int64_t q = p.sq, bound = 2 * q;
  const auto x = lazy(), y = lazy();
  std::vector<std::int64_t> add(kCount), sub(kCount), addr(kCount), subr(kCount), red(kCount);
  mont_add_cpu(x.data(), y.data(), add.data(), bound, kCount);
  mont_sub_cpu(x.data(), y.data(), sub.data(), bound, kCount);
  mont_add_reduce_2q_to_q_cpu(x.data(), y.data(), addr.data(), bound, p.q, kCount);
  mont_sub_reduce_2q_to_q_cpu(x.data(), y.data(), subr.data(), bound, p.q, kCount);
  reduce_2q_to_q_cpu(x.data(), red.data(), p.q, kCount);
  for (std::int64_t i = 0; i < kCount; ++i) {
    const std::uint64_t s = (p.mod(x[i]) + p.mod(y[i])) % p.q, d = (p.mod(x[i]) + p.q - p.mod(y[i])) % p.q;
    ASSERT_TRUE(add[i] >= 0 && add[i] < bound && p.mod(add[i]) == s);
    ASSERT_TRUE(sub[i] >= 0 && sub[i] < bound && p.mod(sub[i]) == d);
    ASSERT_EQ(addr[i], static_cast<std::int64_t>(s));
    ASSERT_EQ(subr[i], static_cast<std::int64_t>(d));
    ASSERT_EQ(red[i], static_cast<std::int64_t>(p.mod(x[i])));
  }
  // One-word edges. 2q-1 + 2q-1 = 4q-2 drops by the bound to 2q-2, and 0 - (2q-1) rises by the
  // bound to 1.
  const std::int64_t top = bound - 1, zero = 0;
  std::int64_t out = -1;
  mont_add_cpu(&top, &top, &out, bound, 1);
  EXPECT_EQ(out, bound - 2);
  mont_sub_cpu(&zero, &top, &out, bound, 1);
  EXPECT_EQ(out, 1);
}

TEST_P(LimbKernels, SignConversions) {
  const std::int64_t q = p.sq, half = q / 2;
  struct Case {
    std::int64_t in, is_signed, rounder;
  };
  // For odd q, half = (q-1)/2. Words above half become word - q, so half + 1 becomes -half, and
  // the rounder is 1 exactly for those words.
  const Case cases[] = {
      {0, 0, 0}, {1, 1, 0}, {half, half, 0}, {half + 1, -half, 1}, {q - 1, -1, 1},
  };
  for (const Case& c : cases) {
    std::int64_t s = 0, r = 0, back = 0, neg = 0;
    make_signed_cpu(&c.in, &s, p.q, p.q / 2, 1);
    get_rounder_cpu(&c.in, &r, p.q / 2, 1);
    make_unsigned_reduce_2q_to_q_cpu(&s, &back, p.q, 1);
    negate_make_unsigned_cpu(&c.in, &neg, p.q, 1);
    EXPECT_EQ(s, c.is_signed) << c.in;
    EXPECT_EQ(r, c.rounder) << c.in;
    // make_unsigned must undo make_signed. negate gives q - in, so 0 negates to q.
    EXPECT_EQ(back, c.in) << c.in;
    EXPECT_EQ(neg, q - c.in) << c.in;
  }
  // The whole input range of make_unsigned: [-q, 2q).
  const std::int64_t edges[] = {-q, -1, q, 2 * q - 1};
  // -q maps to 0, -1 to q-1, q to 0 and 2q-1 to q-1.
  const std::int64_t want[] = {0, q - 1, 0, q - 1};
  for (int i = 0; i < 4; ++i) {
    std::int64_t out = -1;
    make_unsigned_reduce_2q_to_q_cpu(&edges[i], &out, p.q, 1);
    EXPECT_EQ(out, want[i]) << edges[i];
  }
}

TEST_P(LimbKernels, ConcatenateGivesSignedRemainderPlusQ) {
  const std::int64_t q = p.sq;
  // The value checked is V = (hi's low 13 bits) * 2^63 + lo - 2^75. For example, hi = 2^12 and lo
  // = 0 give 2^75 - 2^75 = 0.
  const std::uint64_t two63 = shift_mod(1, 63, p.q), two75 = shift_mod(1, 75, p.q);
  auto hi = random_words(rng, kCount, std::uint64_t{1} << 63);
  auto lo = random_words(rng, kCount, std::uint64_t{1} << 63);
  hi[0] = lo[0] = 0;                                 // V = -2^75
  hi[1] = std::int64_t{1} << 12, lo[1] = 0;          // V = 0
  hi[2] = (std::int64_t{1} << 13) | 5, lo[2] = 77;   // only the low 13 bits of hi count
  std::vector<std::int64_t> z(kCount);
  concatenate_make_unsigned_cpu(hi.data(), lo.data(), z.data(), p.q, kCount);
  // V = -2^75 gives z = q - (2^75 mod q).
  EXPECT_EQ(z[0], q - static_cast<std::int64_t>(two75));
  EXPECT_EQ(z[1], q);
  for (std::int64_t i = 0; i < kCount; ++i) {
    const std::uint64_t hm = static_cast<std::uint64_t>(hi[i]) & 0x1FFF;
    const std::uint64_t v_mod = (p.mod(lo[i]) + mul_mod_ref(hm, two63, p.q) + p.q - two75) % p.q;
    // z is q plus the signed remainder of V, so it lies strictly between 0 and 2q.
    ASSERT_TRUE(z[i] > 0 && z[i] < 2 * q) << i;
    ASSERT_EQ(p.mod(z[i]), v_mod) << i;
    // The remainder keeps the sign of V: V < 0 exactly when hi's 13 bits are below 2^12.
    if (hm < 4096) ASSERT_LE(z[i], q) << i;
    else ASSERT_GE(z[i], q) << i;
  }
}

TEST_P(LimbKernels, AliasedOutputIsSafe) {
  const auto x = lazy();
  std::vector<std::int64_t> separate(kCount), inplace(x);
  // The same vector serves as both inputs and the output, and must give the same words as a
  // separate output.
  mont_mult_cpu(x.data(), x.data(), separate.data(), p.q, p.qinv, kCount);
  mont_mult_cpu(inplace.data(), inplace.data(), inplace.data(), p.q, p.qinv, kCount);
  EXPECT_EQ(separate, inplace);
}

// One instantiation of every LimbKernels test for each sample prime.
INSTANTIATE_TEST_SUITE_P(Primes, LimbKernels, ::testing::ValuesIn(sample_primes()));

TEST(LimbKernelsLayout, AddScalarTouchesOnlyTheConstantTerm) {
  const std::int64_t q = 17;
  const std::vector<std::int64_t> x = {10, 3, 16, 0};
  std::vector<std::int64_t> y(4);
  add_scalar_cpu(x.data(), y.data(), 7, 4);
  // Only word 0, the constant term, gets the 7. Words 1 to 3 are copied unchanged.
  EXPECT_EQ(y, (std::vector<std::int64_t>{q, 3, 16, 0}));  // 10 + 7 reaches q, left unreduced
}

TEST(LimbKernelsLayout, CompressUndoesDecompress) {
  const std::vector<std::int64_t> x = {5, -1, 9, 2};
  for (std::int64_t factor : {1, 2, 4}) {
    // wide is filled with 42 first, so a gap the decompression fails to zero shows up. Factor 1 is
    // a plain copy.
    std::vector<std::int64_t> wide(x.size() * factor, 42), back(x.size(), 0);
    decompress_polynomial_cpu(x.data(), wide.data(), 4, factor);
    for (std::size_t i = 0; i < wide.size(); ++i)
      ASSERT_EQ(wide[i], i % factor == 0 ? x[i / factor] : 0) << factor << " " << i;
    compress_polynomial_cpu(wide.data(), back.data(), 4, factor);
    EXPECT_EQ(back, x);
  }
}

}  // namespace
}  // namespace korvan::fhe
