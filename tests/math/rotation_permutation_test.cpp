/*
 * Checks the two automorphism tables: make_rotation_index_table gives a source index and a sign
 * per coefficient, and make_ntt_rotation_permutation gives a position permutation in NTT form.
 * tables builds both. rotate applies the coefficient form through rotate_polynomial_cpu, and
 * permute applies the NTT form as the gather y[j] = x[ntt[j]]. The tests compare the two against
 * each other over small primes by direct evaluation, against slot values at complex roots, and
 * against the library's ntt_cpu. Deltas that are 0 mod 2n act as the identity and deltas that are
 * 2n - 1 mod 2n conjugate.
 */
#include "fhe/math/rotation_permutation.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <random>
#include <vector>

#include "fhe/math/montgomery.h"
#include "fhe/math/ntt.h"
#include "slot_reference.h"
#include "test_primes.h"

namespace korvan::fhe {
namespace {

using testing::LongComplex;
using testing::mul_mod_ref;
using testing::odd_root;
using testing::pow_mod_ref;
using testing::slot_exponent;
using Ints = std::vector<std::int32_t>;
using Words = std::vector<std::int64_t>;

struct Tables {
  Ints index, sign, ntt;
};

Tables tables(std::int32_t n, std::int32_t delta) {
  // Every table starts filled with -7, so an entry the builders leave unset shows up as a
  // mismatch.
  Tables t{Ints(n, -7), Ints(n, -7), Ints(n, -7)};
  make_rotation_index_table(t.index.data(), t.sign.data(), n, delta);
  make_ntt_rotation_permutation(t.ntt.data(), n, delta);
  return t;
}

// Reverses the low log2(n) bits of j, so n must be a power of two. With n = 8, j = 1 gives 4 and j
// = 3 gives 6.
std::int32_t reverse(std::int32_t j, std::int32_t n) {
  std::int32_t r = 0;
  for (std::int32_t b = 1; b < n; b *= 2, j >>= 1) r = 2 * r + (j & 1);
  return r;
}

Words rotate(const Words& a, const Tables& t) {
  Words y(a.size());
  rotate_polynomial_cpu(a.data(), y.data(), t.index.data(), t.sign.data(), static_cast<std::int64_t>(a.size()));
  return y;
}

template <typename T>
std::vector<T> permute(const std::vector<T>& x, const Tables& t) {
  std::vector<T> y(x.size());
  // ntt[j] is the source position read for output position j.
  for (std::size_t j = 0; j < x.size(); ++j) y[j] = x[static_cast<std::size_t>(t.ntt[j])];
  return y;
}

// NTT form over a small prime p = 1 mod 2n: position j holds a(psi^(2 br(j) + 1)) mod p.
std::vector<std::uint64_t> ntt_form(const Words& a, std::uint64_t p, std::uint64_t psi) {
  const auto n = static_cast<std::int32_t>(a.size());
  std::vector<std::uint64_t> v(a.size());
  for (std::int32_t j = 0; j < n; ++j) {
    const std::uint64_t point = pow_mod_ref(psi, 2 * static_cast<std::uint64_t>(reverse(j, n)) + 1, p);
    std::uint64_t acc = 0;
    for (std::int32_t k = n - 1; k >= 0; --k) {
      // Coefficients are lifted into [0, p) because % on a negative int64 gives a negative result.
      // The inner loop is Horner's rule from the highest coefficient down.
      const std::int64_t c = a[k] % static_cast<std::int64_t>(p);
      acc = (mul_mod_ref(acc, point, p) + static_cast<std::uint64_t>(c < 0 ? c + static_cast<std::int64_t>(p) : c)) % p;
    }
    v[static_cast<std::size_t>(j)] = acc;
  }
  return v;
}

// A primitive 2n-th root of unity mod p by search.
std::uint64_t find_psi(std::uint64_t p, std::uint64_t n) {
  for (std::uint64_t g = 2;; ++g) {
    // psi = g^((p-1)/2n) satisfies psi^(2n) = 1. psi^n = p - 1 then rules out every smaller
    // power-of-two order, so the order is exactly 2n. For p = 17 and n = 4: g = 2 gives 4 with 4^4
    // = 1 and is rejected; g = 3 gives 9 with 9^4 = 16, so psi = 9.
    const std::uint64_t psi = pow_mod_ref(g, (p - 1) / (2 * n), p);
    if (pow_mod_ref(psi, n, p) == p - 1) return psi;
  }
}

TEST(RotationPermutation, IdentityAndConjugationDeltas) {
  constexpr std::int32_t n = 16;
  struct Case {
    std::int32_t delta;
    bool conjugation;  // else the identity
  };
  // With n = 16, 2n, -2n and INT_MIN are multiples of 32. -1, 31, 63, -33 and INT_MAX are all 31
  // mod 32.
  const std::vector<Case> cases = {
      {0, false},        {2 * n, false},    {-2 * n, false},    {INT_MIN, false}, {-1, true},
      {2 * n - 1, true}, {4 * n - 1, true}, {-2 * n - 1, true}, {INT_MAX, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.delta);
    const Tables t = tables(n, c.delta);
    for (std::int32_t i = 0; i < n; ++i) {
      if (c.conjugation) {  // X -> X^(2n-1) = -X^(n-1): X^i -> -X^(n-i) for i > 0
        EXPECT_EQ(t.index[i], i == 0 ? 0 : n - i);
        EXPECT_EQ(t.sign[i], i == 0 ? 1 : -1);
        // In NTT form, conjugation reverses the positions.
        EXPECT_EQ(t.ntt[i], n - 1 - i);
      } else {
        EXPECT_EQ(t.index[i], i);
        EXPECT_EQ(t.sign[i], 1);
        EXPECT_EQ(t.ntt[i], i);
      }
    }
  }
}

// The two forms are the same automorphism: the NTT form of the rotated
// coefficients equals the permuted NTT form, exactly, over a small prime.
TEST(RotationPermutation, CoefficientAndNttTablesAgreeForEveryDelta) {
  struct Size {
    std::int32_t n;
    std::uint64_t p;  // = 1 mod 2n
  };
  // Each p is 1 mod 2n: 17 = 2*8 + 1, 97 = 3*32 + 1 and 257 = 2*128 + 1, so find_psi can find a
  // root.
  for (const Size s : {Size{4, 17}, Size{16, 97}, Size{128, 257}}) {
    SCOPED_TRACE(s.n);
    const std::uint64_t psi = find_psi(s.p, static_cast<std::uint64_t>(s.n));
    std::mt19937_64 rng(s.n);
    std::uniform_int_distribution<std::int64_t> coefficient(0, static_cast<std::int64_t>(s.p) - 1);
    Words a(static_cast<std::size_t>(s.n));
    for (auto& c : a) c = coefficient(rng);
    const auto a_ntt = ntt_form(a, s.p, psi);

    // The int32 extremes plus every delta in [-4n - 2, 4n + 2], which wraps around 2n several
    // times in both directions.
    Ints deltas = {INT_MIN, INT_MIN + 1, INT_MAX - 1, INT_MAX};
    for (std::int32_t d = -4 * s.n - 2; d <= 4 * s.n + 2; ++d) deltas.push_back(d);
    for (const std::int32_t delta : deltas) {
      const Tables t = tables(s.n, delta);
      ASSERT_EQ(ntt_form(rotate(a, t), s.p, psi), permute(a_ntt, t)) << "delta " << delta;
    }
  }
}

// Slot j of the result is slot j - delta of the input (mod the slot count);
// conjugation deltas conjugate every slot. Checked by direct evaluation at
// zeta^(5^j), zeta = e^(i*pi/n), for both table forms.
TEST(RotationPermutation, RotatesDecodedSlotsCyclically) {
  constexpr std::int32_t n = 64, S = n / 2;
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<std::int64_t> coefficient(-1000, 1000);
  Words a(n);
  for (auto& c : a) c = coefficient(rng);

  // Values at the n odd roots, in NTT order.
  std::vector<LongComplex> a_ntt(n);
  // Evaluates at the odd roots, in bit-reversed (NTT) order, so position j holds the value at
  // odd_root(2 br(j) + 1).
  for (std::int32_t j = 0; j < n; ++j) a_ntt[j] = testing::evaluate_at(a.data(), n, odd_root(2 * reverse(j, n) + 1, n));
  auto slots_of_ntt = [&](const std::vector<LongComplex>& v) {
    std::vector<LongComplex> slots(S);
    for (std::int32_t j = 0; j < S; ++j)
      slots[j] = v[static_cast<std::size_t>(reverse(static_cast<std::int32_t>((slot_exponent(j, n) - 1) / 2), n))];
    return slots;
  };
  const std::vector<LongComplex> before = slots_of_ntt(a_ntt);

  // |slot| <= 64 * 1000; long double evaluation is exact to ~1e-14 here.
  constexpr long double kTolerance = 1e-9L;
  for (const std::int32_t delta : {1, 2, 7, S - 1, S, S + 5, 3 * n + 2, -3, -S - 1, -1, 2 * n - 1}) {
    SCOPED_TRACE(delta);
    // The double modulo keeps negative deltas in [0, 2n). For example, -1 gives (-1 % 128 + 128) %
    // 128 = 127, a conjugation.
    const bool conjugation = ((delta % (2 * n)) + 2 * n) % (2 * n) == 2 * n - 1;
    const Tables t = tables(n, delta);
    const Words y = rotate(a, t);
    const std::vector<LongComplex> after_ntt = slots_of_ntt(permute(a_ntt, t));
    for (std::int32_t j = 0; j < S; ++j) {
      // For example, delta = -3 at j = 0 reads source slot 3, and delta = S leaves every slot
      // where it was.
      const std::int32_t source = ((j - delta) % S + S) % S;
      const LongComplex expected = conjugation ? std::conj(before[j]) : before[source];
      const LongComplex got = testing::slot_value(y, j);
      EXPECT_LT(std::abs(got - expected), kTolerance) << "coefficient form, slot " << j;
      EXPECT_LT(std::abs(after_ntt[j] - expected), kTolerance) << "NTT form, slot " << j;
    }
  }
}

// The NTT-form table against the library's own transform, with a 50-bit prime.
TEST(RotationPermutation, PermutesTheLibraryNtt) {
  constexpr std::int32_t log_n = 10, n = 1 << log_n;
  constexpr std::uint64_t q = 1125899915231233ULL;  // = 1 mod 2^18
  const NTTParameters params(q, kMontgomeryRadix, log_n, n, make_inverse_twiddle_order(n));
  auto transform = [&](Words w) {
    // Inputs are lifted into [0, q) before the in-place transform. The outputs are reduced mod q
    // so that both sides compare as plain residues.
    for (auto& c : w) c = c < 0 ? c + static_cast<std::int64_t>(q) : c;
    ntt_cpu(w.data(), reinterpret_cast<std::uint64_t*>(w.data()), params.forward_twiddles.data(),
            static_cast<std::int64_t>(params.twice_modulus), q, params.montgomery_inverse, n, log_n);
    for (auto& c : w) c %= static_cast<std::int64_t>(q);
    return w;
  };
  std::mt19937_64 rng(11);
  const Words a = testing::random_words(rng, n, q);
  const Words a_ntt = transform(a);
  for (const std::int32_t delta : {1, 5, 300, -1, -7, 2 * n - 1}) {
    const Tables t = tables(n, delta);
    EXPECT_EQ(transform(rotate(a, t)), permute(a_ntt, t)) << "delta " << delta;
  }
}

}  // namespace
}  // namespace korvan::fhe
