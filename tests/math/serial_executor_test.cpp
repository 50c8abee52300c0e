/*
 * Checks SerialExecutor, which runs the limb kernels over count limbs with optional per-operand
 * limb offsets, by comparing each operation word for word with the matching *_cpu kernel called by
 * hand in a loop. Chain supplies flat per-prime constant and twiddle tables from four primes of
 * different sizes, and Operands supplies three five-limb polynomials with every word below the
 * smallest prime, built from a seed so that two copies match. Further tests cover NTT round trips
 * through offsets, rounding and casts between doubles and limbs, max_absolute, RNS conversions,
 * FFT, the skewer and the diagonal extraction layout, each also checking the words it must leave
 * alone.
 */
#include "fhe/math/serial_executor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <numbers>
#include <random>
#include <type_traits>
#include <vector>

#include "fhe/math/decode_parameters.h"
#include "fhe/math/diagonal_extraction.h"
#include "fhe/math/encoding_fft.h"
#include "fhe/math/limb_kernels.h"
#include "fhe/math/montgomery.h"
#include "fhe/math/ntt.h"
#include "fhe/math/ntt_primes.h"
#include "fhe/math/polynomial.h"
#include "fhe/math/polynomial_view.h"
#include "fhe/math/rotation_permutation.h"
#include "test_primes.h"

namespace korvan::fhe {
namespace {

using Poly = SerialExecutor::Poly;
using Limbs = std::vector<std::vector<long>>;

// Small sizes keep every case cheap: N = 16 words per limb and M = 8 values per double row.
constexpr int kLogN = 4;
constexpr int kN = 1 << kLogN;
constexpr int kLogM = 3;
constexpr int kM = 1 << kLogM;
// Operands have more limbs than the window of 3, so wrong offsets show.
constexpr int kLimbs = 5;
constexpr int kCount = 3;

// The per-prime tables of a short chain, laid out flat as the engine's tables
// are. Sizes differ (60, 40, 50, 54 bits) so that a limb worked with another
// limb's constants comes out different.
struct Chain {
  // Only the first prime of each list is taken, so limb i of the chain uses the i-th list's prime.
  Chain() {
    for (const auto& list : {ntt_primes_60(kN, 1), ntt_primes_40(kN, 1), ntt_primes_50(kN, 1), ntt_primes_54(kN, 1)}) {
      // NTTParameters is built in place from the prime, the Montgomery radix, log N, N and the
      // inverse twiddle order.
      params.emplace_back(list[0], kMontgomeryRadix, kLogN, kN, make_inverse_twiddle_order(kN));
      const NTTParameters& p = params.back();
      q.push_back(p.modulus);
      qinv.push_back(p.montgomery_inverse);
      twice.push_back(p.twice_modulus);
      half.push_back(p.half_modulus);
      square.push_back(p.montgomery_square);
      inverse_degree.push_back(p.inverse_degree_factor);
      // Twiddle lists are appended back to back, so prime i's list starts where prime i - 1's ends
      // in both forward and inverse.
      forward.insert(forward.end(), p.forward_twiddles.begin(), p.forward_twiddles.end());
      inverse.insert(inverse.end(), p.inverse_twiddles.begin(), p.inverse_twiddles.end());
    }
  }
  // Operands stay below this bound, so each word is below every prime in the chain.
  std::uint64_t smallest() const { return *std::min_element(q.begin(), q.end()); }

  std::vector<NTTParameters> params;
  std::vector<std::uint64_t> q, qinv, twice, half, square, inverse_degree, forward, inverse;
};

const Chain& chain() {
  // A function-local static: the tables are built on first use and shared by every later call.
  static const Chain c;
  return c;
}

// Copies the N words of each limb so whole polynomials can be compared with ==.
Limbs limbs_of(const Poly& p) {
  Limbs out;
  for (int i = 0; i < p.get_limb_count(); ++i) out.emplace_back(p.get_limb(i), p.get_limb(i) + kN);
  return out;
}

// values needs at least one row of N words for each limb of p.
void fill(Poly& p, const Limbs& values) {
  for (int i = 0; i < p.get_limb_count(); ++i) std::copy(values[i].begin(), values[i].end(), p.get_limb(i));
}

// count rows of N words, each word below the given bound.
Limbs random_limbs(std::mt19937_64& rng, int count, std::uint64_t below) {
  Limbs out;
  for (int i = 0; i < count; ++i) out.push_back(testing::random_words(rng, kN, below));
  return out;
}

// Two inputs and an output (also an accumulator) of kLimbs limbs, every word
// below the smallest prime, so any kernel accepts it with any limb's constants.
struct Operands {
  // Operands built from the same seed hold the same words, which lets one copy run the executor
  // and another the reference.
  explicit Operands(unsigned seed) {
    std::mt19937_64 rng(seed);
    for (Polynomial* p : {&x, &y, &z}) fill(*p, random_limbs(rng, kLimbs, chain().smallest()));
  }
  Polynomial x{kLimbs, 0, 0, kN}, y{kLimbs, 0, 0, kN}, z{kLimbs, 0, 0, kN};
};

class SerialExecutorTest : public ::testing::Test {
 protected:
  // N, log N, M and log M in that order, as KeepsItsSizes reads them back.
  SerialExecutor executor{kN, kLogN, kM, kLogM};
  const Chain& c = chain();
};

TEST_F(SerialExecutorTest, KeepsItsSizes) {
  EXPECT_EQ(executor.get_n(), kN);
  EXPECT_EQ(executor.get_log_n(), kLogN);
  EXPECT_EQ(executor.get_m(), kM);
  EXPECT_EQ(executor.get_log_m(), kLogM);
}

// Every limb operation against its kernel called by hand on the limbs the
// operation names, entry i of each constant array for loop index i. Both runs
// start from the same operands and must leave every word of x, y and z alike,
// so limbs outside the window must stay untouched too.
TEST_F(SerialExecutorTest, LimbOperationsCallTheirKernelOncePerLimbWithItsOffsets) {
  using Run = std::function<void(const SerialExecutor&, Operands&)>;
  using Reference = std::function<void(Operands&)>;
  struct Case {
    const char* name;
    Run run;
    Reference reference;
  };
  // Short names for the chain's per-prime arrays; every reference uses entry i for loop index i.
  const std::uint64_t *q = c.q.data(), *qinv = c.qinv.data(), *twice = c.twice.data(), *half = c.half.data(),
                      *k = c.square.data();
  // The kernels take the addition bound 2q_i as a signed 64-bit value.
  auto bound = [&](int i) { return static_cast<std::int64_t>(c.twice[i]); };
  // One scalar per limb, including a negative one.
  const std::vector<std::int64_t> scalars = {7, -3, 1 << 20};
  std::vector<std::int32_t> index(kN), sign(kN), permutation(kN);
  // Rotation tables for a rotation by 3, and the matching NTT-domain permutation.
  make_rotation_index_table(index.data(), sign.data(), kN, 3);
  make_ntt_rotation_permutation(permutation.data(), kN, 3);
  std::mt19937_64 rng(99);
  // kCount rows of N words for copy_to_polynomial, row i going to limb i.
  const std::vector<std::int64_t> rows = testing::random_words(rng, kCount * kN, c.smallest());
  constexpr int kHalfN = kN / 2;  // for the operations that take a word count

  const std::vector<Case> cases = {
      {"mont_enter", [&](auto& e, auto& o) { e.mont_enter(&o.x, &o.z, k, q, qinv, kCount, kHalfN, 1, 2); },
       [&](auto& o) {
         // mont_enter's last three arguments are a word count and the x and z offsets: limb 1 + i
         // of x into limb 2 + i of z, over the first half of each limb only.
         for (int i = 0; i < kCount; ++i)
           mont_enter_cpu(o.x.get_limb(1 + i), o.z.get_limb(2 + i), k[i], q[i], qinv[i], kHalfN);
       }},
      {"make_signed", [&](auto& e, auto& o) { e.make_signed(&o.x, &o.z, q, half, kCount, kHalfN); },
       [&](auto& o) {
         // Half-limb word count and no offsets: limb i to limb i.
         for (int i = 0; i < kCount; ++i) make_signed_cpu(o.x.get_limb(i), o.z.get_limb(i), q[i], half[i], kHalfN);
       }},
      {"mont_add", [&](auto& e, auto& o) { e.mont_add(&o.x, &o.y, &o.z, twice, kCount); },
       [&](auto& o) {
         for (int i = 0; i < kCount; ++i) mont_add_cpu(o.x.get_limb(i), o.y.get_limb(i), o.z.get_limb(i), bound(i), kN);
       }},
      {"mont_mult", [&](auto& e, auto& o) { e.mont_mult(&o.x, &o.y, &o.z, q, qinv, kCount, 2, 1); },
       [&](auto& o) {
         // mont_mult's two offsets move x to limb 2 + i and y to limb 1 + i, while z stays at limb
         // i.
         for (int i = 0; i < kCount; ++i)
           mont_mult_cpu(o.x.get_limb(2 + i), o.y.get_limb(1 + i), o.z.get_limb(i), q[i], qinv[i], kN);
       }},
      {"reduce_2q_to_q", [&](auto& e, auto& o) { e.reduce_2q_to_q(&o.x, &o.z, q, kCount); },
       [&](auto& o) {
         for (int i = 0; i < kCount; ++i) reduce_2q_to_q_cpu(o.x.get_limb(i), o.z.get_limb(i), q[i], kN);
       }},
      {"add_tiled", [&](auto& e, auto& o) { e.add_tiled(&o.x, &o.y, &o.z, twice, kCount); },
       [&](auto& o) {
         // add_tiled adds y's limb 0 to every limb of x.
         for (int i = 0; i < kCount; ++i) mont_add_cpu(o.x.get_limb(i), o.y.get_limb(0), o.z.get_limb(i), bound(i), kN);
       }},
      {"sub_tiled", [&](auto& e, auto& o) { e.sub_tiled(&o.x, &o.y, &o.z, twice, kCount, 1, 2); },
       [&](auto& o) {
         // The offsets move x and z, while y stays fixed at limb 0.
         for (int i = 0; i < kCount; ++i)
           mont_sub_cpu(o.x.get_limb(1 + i), o.y.get_limb(0), o.z.get_limb(2 + i), bound(i), kN);
       }},
      {"get_rounder", [&](auto& e, auto& o) { e.get_rounder(&o.x, &o.z, half[2], 3); },
       [&](auto& o) { get_rounder_cpu(o.x.get_limb(3), o.z.get_limb(0), half[2], kN); }},
      {"mont_enter_tiled", [&](auto& e, auto& o) { e.mont_enter_tiled(&o.x, &o.z, k, q, qinv, kCount, 4, 1); },
       [&](auto& o) {
         // One input limb, x's limb 4, is entered with each prime's constants into z's limbs 1 to
         // 3.
         for (int i = 0; i < kCount; ++i) mont_enter_cpu(o.x.get_limb(4), o.z.get_limb(1 + i), k[i], q[i], qinv[i], kN);
       }},
      {"mont_enter_tiled_add",
       [&](auto& e, auto& o) { e.mont_enter_tiled_add(&o.x, &o.z, k, twice, q, qinv, kCount, 4, 1); },
       [&](auto& o) {
         // Same fan-out, adding into z with each limb's own bound.
         for (int i = 0; i < kCount; ++i)
           mont_enter_add_cpu(o.x.get_limb(4), o.z.get_limb(1 + i), k[i], bound(i), q[i], qinv[i], kN);
       }},
      {"mont_enter_tiled_add_reduce_2q_to_q",
       [&](auto& e, auto& o) { e.mont_enter_tiled_add_reduce_2q_to_q(&o.x, &o.z, k, twice, q, qinv, kCount, 4, 1); },
       [&](auto& o) {
         for (int i = 0; i < kCount; ++i)
           mont_enter_add_reduce_2q_to_q_cpu(o.x.get_limb(4), o.z.get_limb(1 + i), k[i], bound(i), q[i], qinv[i], kN);
       }},
      {"mont_mult_add", [&](auto& e, auto& o) { e.mont_mult_add(&o.x, &o.y, &o.z, twice, q, qinv, kCount, 2, 1); },
       [&](auto& o) {
         // Accumulating form of mont_mult, with the same offset placement.
         for (int i = 0; i < kCount; ++i)
           mont_mult_add_cpu(o.x.get_limb(2 + i), o.y.get_limb(1 + i), o.z.get_limb(i), bound(i), q[i], qinv[i], kN);
       }},
      {"mont_sub_enter_reduce_2q_to_q",
       [&](auto& e, auto& o) { e.mont_sub_enter_reduce_2q_to_q(&o.x, &o.y, &o.z, k, twice, q, qinv, kCount, 2, 1, 2); },
       [&](auto& o) {
         // Three offsets: x at 2 + i, y at 1 + i, z at 2 + i.
         for (int i = 0; i < kCount; ++i)
           mont_sub_enter_reduce_2q_to_q_cpu(o.x.get_limb(2 + i), o.y.get_limb(1 + i), o.z.get_limb(2 + i), k[i],
                                             bound(i), q[i], qinv[i], kN);
       }},
      {"mont_sub_tiled_enter",
       [&](auto& e, auto& o) { e.mont_sub_tiled_enter(&o.x, &o.y, &o.z, k, twice, q, qinv, kCount, 1, 4, 2); },
       [&](auto& o) {
         // Here y is the fixed limb, 4, while x and z move by 1 and 2.
         for (int i = 0; i < kCount; ++i)
           mont_sub_enter_cpu(o.x.get_limb(1 + i), o.y.get_limb(4), o.z.get_limb(2 + i), k[i], bound(i), q[i], qinv[i],
                              kN);
       }},
      {"mont_enter_exit",
       [&](auto& e, auto& o) { e.mont_enter_exit(&o.x, &o.z, c.inverse_degree.data(), q, qinv, kCount); },
       [&](auto& o) {
         // Each limb uses its own prime's inverse-degree constant.
         for (int i = 0; i < kCount; ++i)
           mont_enter_exit_cpu(o.x.get_limb(i), o.z.get_limb(i), c.inverse_degree[i], q[i], qinv[i], kN);
       }},
      {"mont_enter_exit_reduce_2q_to_q",
       [&](auto& e, auto& o) {
         e.mont_enter_exit_reduce_2q_to_q(&o.x, &o.z, c.inverse_degree.data(), q, qinv, kCount);
       },
       [&](auto& o) {
         for (int i = 0; i < kCount; ++i)
           mont_enter_exit_reduce_2q_to_q_cpu(o.x.get_limb(i), o.z.get_limb(i), c.inverse_degree[i], q[i], qinv[i], kN);
       }},
      {"mont_add_reduce_2q_to_q",
       [&](auto& e, auto& o) { e.mont_add_reduce_2q_to_q(&o.x, &o.y, &o.z, twice, q, kCount, 2, 1, 2); },
       [&](auto& o) {
         // Three offsets as in mont_sub_enter_reduce_2q_to_q, without Montgomery constants.
         for (int i = 0; i < kCount; ++i)
           mont_add_reduce_2q_to_q_cpu(o.x.get_limb(2 + i), o.y.get_limb(1 + i), o.z.get_limb(2 + i), bound(i), q[i],
                                       kN);
       }},
      {"mont_sub_reduce_2q_to_q",
       [&](auto& e, auto& o) { e.mont_sub_reduce_2q_to_q(&o.x, &o.y, &o.z, twice, q, kCount); },
       [&](auto& o) {
         for (int i = 0; i < kCount; ++i)
           mont_sub_reduce_2q_to_q_cpu(o.x.get_limb(i), o.y.get_limb(i), o.z.get_limb(i), bound(i), q[i], kN);
       }},
      {"make_unsigned_reduce_2q_to_q",
       [&](auto& e, auto& o) { e.make_unsigned_reduce_2q_to_q(&o.x, &o.z, q, kCount, kHalfN); },
       [&](auto& o) {
         // Half-limb word count, limbs aligned.
         for (int i = 0; i < kCount; ++i)
           make_unsigned_reduce_2q_to_q_cpu(o.x.get_limb(i), o.z.get_limb(i), q[i], kHalfN);
       }},
      {"tile_unsigned_reduce_2q_to_q",
       [&](auto& e, auto& o) { e.tile_unsigned_reduce_2q_to_q(&o.x, &o.z, q, kCount, kHalfN, 4, 2); },
       [&](auto& o) {
         // x's limb 4 is tiled over z's limbs 2 to 4, each reduced by its own prime.
         for (int i = 0; i < kCount; ++i)
           make_unsigned_reduce_2q_to_q_cpu(o.x.get_limb(4), o.z.get_limb(2 + i), q[i], kHalfN);
       }},
      {"negate_make_unsigned", [&](auto& e, auto& o) { e.negate_make_unsigned(&o.x, &o.z, q, kCount); },
       [&](auto& o) {
         for (int i = 0; i < kCount; ++i) negate_make_unsigned_cpu(o.x.get_limb(i), o.z.get_limb(i), q[i], kN);
       }},
      {"concatenate_tile_unsigned", [&](auto& e, auto& o) { e.concatenate_tile_unsigned(&o.x, &o.y, &o.z, q, kCount); },
       [&](auto& o) {
         // x and y contribute only their limb 0; each z limb gets them reduced by its own prime.
         for (int i = 0; i < kCount; ++i)
           concatenate_make_unsigned_cpu(o.x.get_limb(0), o.y.get_limb(0), o.z.get_limb(i), q[i], kN);
       }},
      {"add_scalar", [&](auto& e, auto& o) { e.add_scalar(&o.x, &o.z, scalars.data(), kCount); },
       [&](auto& o) {
         // scalars[i] goes to limb i.
         for (int i = 0; i < kCount; ++i) add_scalar_cpu(o.x.get_limb(i), o.z.get_limb(i), scalars[i], kN);
       }},
      // Each prime's own twiddle list: the flat table must be cut at i*(N - 1).
      {"ntt", [&](auto& e, auto& o) { e.ntt(&o.x, &o.z, c.forward.data(), twice, q, qinv, kCount, 1, 2); },
       [&](auto& o) {
         // The reference passes the prime's own twiddle vector and writes through an unsigned view
         // of z's limb.
         for (int i = 0; i < kCount; ++i)
           ntt_cpu(o.x.get_limb(1 + i), reinterpret_cast<std::uint64_t*>(o.z.get_limb(2 + i)),
                   c.params[i].forward_twiddles.data(), bound(i), q[i], qinv[i], kN, kLogN);
       }},
      {"intt", [&](auto& e, auto& o) { e.intt(&o.x, &o.z, c.inverse.data(), twice, q, qinv, kCount, 1, 2); },
       [&](auto& o) {
         // The inverse kernel takes twice[i] unsigned where the forward one took bound(i).
         for (int i = 0; i < kCount; ++i)
           intt_cpu(o.x.get_limb(1 + i), reinterpret_cast<std::uint64_t*>(o.z.get_limb(2 + i)),
                    c.params[i].inverse_twiddles.data(), twice[i], q[i], qinv[i], kN, kLogN);
       }},
      {"rotate_polynomial",
       [&](auto& e, auto& o) { e.rotate_polynomial(&o.x, &o.z, index.data(), sign.data(), kCount); },
       [&](auto& o) {
         // The same index and sign tables serve every limb.
         for (int i = 0; i < kCount; ++i)
           rotate_polynomial_cpu(o.x.get_limb(i), o.z.get_limb(i), index.data(), sign.data(), kN);
       }},
      {"permute_polynomial", [&](auto& e, auto& o) { e.permute_polynomial(&o.x, &o.z, permutation.data(), kCount); },
       [&](auto& o) {
         for (int i = 0; i < kCount; ++i)
           permute_polynomial_cpu(o.x.get_limb(i), o.z.get_limb(i), permutation.data(), kN);
       }},
      {"zero_fill", [&](auto& e, auto& o) { e.zero_fill(&o.z, kCount, kHalfN, 1); },
       [&](auto& o) {
         // zero_fill's arguments are limb count, word count and offset, so only the first half of
         // limbs 1 to 3 is cleared.
         for (int i = 0; i < kCount; ++i) std::fill_n(o.z.get_limb(1 + i), kHalfN, 0L);
       }},
      {"copy", [&](auto& e, auto& o) { e.copy(&o.x, &o.z, kCount, 1, 2); },
       [&](auto& o) {
         // Whole limbs copied with the source at 1 + i and the target at 2 + i.
         for (int i = 0; i < kCount; ++i) std::copy_n(o.x.get_limb(1 + i), kN, o.z.get_limb(2 + i));
       }},
      {"copy_to_polynomial", [&](auto& e, auto& o) { e.copy_to_polynomial(rows.data(), &o.z, kCount); },
       [&](auto& o) {
         for (int i = 0; i < kCount; ++i) std::copy_n(rows.data() + i * kN, kN, o.z.get_limb(i));
       }},
      {"decompress_polynomial", [&](auto& e, auto& o) { e.decompress_polynomial(&o.x, &o.z, kCount); },
       [&](auto& o) {
         // decompress and compress receive M and N / M from the executor's own sizes.
         for (int i = 0; i < kCount; ++i) decompress_polynomial_cpu(o.x.get_limb(i), o.z.get_limb(i), kM, kN / kM);
       }},
      {"compress_polynomial", [&](auto& e, auto& o) { e.compress_polynomial(&o.x, &o.z, kCount); },
       [&](auto& o) {
         for (int i = 0; i < kCount; ++i) compress_polynomial_cpu(o.x.get_limb(i), o.z.get_limb(i), kM, kN / kM);
       }},
      // Views reach the executor through the same interface.
      {"mont_mult through views",
       [&](auto& e, auto& o) {
         // The view of x starts at its limb 2 and that of z at limb 1, so executor offsets 0 and 1
         // reach x limb 2 + i, y limb 1 + i and z limb 1 + i.
         const PolynomialView x(o.x, 2);
         PolynomialView z(o.z, 1);
         e.mont_mult(&x, &o.y, &z, q, qinv, kCount, 0, 1);
       },
       [&](auto& o) {
         for (int i = 0; i < kCount; ++i)
           mont_mult_cpu(o.x.get_limb(2 + i), o.y.get_limb(1 + i), o.z.get_limb(1 + i), q[i], qinv[i], kN);
       }},
  };

  // Each case starts both runs from fresh operands of the same seed, so earlier cases cannot leak
  // into later ones.
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    Operands got(7), want(7);
    const Limbs before = limbs_of(got.z);
    cs.run(executor, got);
    cs.reference(want);
    // x and y are compared too, so a case that writes into its inputs fails.
    EXPECT_EQ(limbs_of(got.x), limbs_of(want.x));
    EXPECT_EQ(limbs_of(got.y), limbs_of(want.y));
    EXPECT_EQ(limbs_of(got.z), limbs_of(want.z));
    EXPECT_NE(limbs_of(got.z), before);  // the case did write something
  }
}

TEST_F(SerialExecutorTest, CountZeroTouchesNothing) {
  Operands got(3);
  const Limbs before = limbs_of(got.z);
  // A limb count of 0 must return before touching any limb.
  executor.mont_mult(&got.x, &got.y, &got.z, c.q.data(), c.qinv.data(), 0, 0, 0);
  executor.ntt(&got.x, &got.z, c.forward.data(), c.twice.data(), c.q.data(), c.qinv.data(), 0, 0, 0);
  executor.copy(&got.x, &got.z, 0, 0, 0);
  EXPECT_EQ(limbs_of(got.z), before);
}

// ntt (in_off 1, out_off 2), intt in place, then a product with N^-1 * R and
// a reduction give back limbs 1, 2, 3 of x in limbs 2, 3, 4: each limb went
// through the twiddle block and constants of its own prime.
TEST_F(SerialExecutorTest, TransformsRoundTripThroughTheirOffsets) {
  Operands o(11);
  // Forward transform out of place, then the inverse in place on z's limbs 2 to 4.
  executor.ntt(&o.x, &o.z, c.forward.data(), c.twice.data(), c.q.data(), c.qinv.data(), kCount, 1, 2);
  executor.intt(&o.z, &o.z, c.inverse.data(), c.twice.data(), c.q.data(), c.qinv.data(), kCount, 2, 2);
  // Whole limbs (word count N) from z's limb 2 + i into y's limb i, times each prime's
  // inverse-degree constant.
  executor.mont_enter(&o.z, &o.y, c.inverse_degree.data(), c.q.data(), c.qinv.data(), kCount, kN, 2, 0);
  // Brings the results from [0, 2q) into [0, q) so they can equal x's words.
  executor.reduce_2q_to_q(&o.y, &o.y, c.q.data(), kCount);
  for (int i = 0; i < kCount; ++i)
    EXPECT_EQ(std::vector<long>(o.y.get_limb(i), o.y.get_limb(i) + kN),
              std::vector<long>(o.x.get_limb(1 + i), o.x.get_limb(1 + i) + kN))
        << "limb " << i;
}

// Limb 0 of y goes into every limb, each sum reduced by its own 2q_i: with
// the 40-bit prime at limb 1, a 60-bit bound there would leave sums >= 2q_1.
TEST_F(SerialExecutorTest, AddTiledAddsLimbZeroWithEachLimbsBound) {
  std::mt19937_64 rng(5);
  Polynomial x(kCount, 0, 0, kN), y(1, 0, 0, kN), z(kCount, 0, 0, kN);
  // Words below 2q_min are below 2q_i for every limb, so the inputs suit whichever prime's bound a
  // limb is reduced by.
  fill(x, random_limbs(rng, kCount, 2 * c.smallest()));
  fill(y, random_limbs(rng, 1, 2 * c.smallest()));
  executor.add_tiled(&x, &y, &z, c.twice.data(), kCount);
  int reduced = 0;
  for (int i = 0; i < kCount; ++i)
    for (int j = 0; j < kN; ++j) {
      // Both inputs are below 2q_min, so their sum fits easily in a signed 64-bit word before the
      // cast.
      const auto sum = static_cast<std::uint64_t>(x.get_limb(i)[j] + y.get_limb(0)[j]);
      // reduced counts the words that needed the subtraction; the final check requires at least
      // one.
      reduced += sum >= c.twice[i];
      EXPECT_EQ(static_cast<std::uint64_t>(z.get_limb(i)[j]), sum >= c.twice[i] ? sum - c.twice[i] : sum)
          << "limb " << i << " word " << j;
    }
  EXPECT_GT(reduced, 0);
}

TEST_F(SerialExecutorTest, ZeroFillOfNoWordsLeavesLimbsUntouched) {
  Operands o(13);
  const Limbs before = limbs_of(o.z);
  // A word count of 0 with a nonzero limb count must leave z as it was.
  executor.zero_fill(&o.z, kCount, 0, 1);
  EXPECT_EQ(limbs_of(o.z), before);
}

TEST_F(SerialExecutorTest, RoundTakesRowIOfTheDoublesIntoLimbIHalvesAwayFromZero) {
  DoublePolynomial d(2 * kM);
  const std::vector<double> values = {2.5,  -2.5, 0.5,   -0.5,   1.49999, -1.5, 1e15 + 0.5, -7.0,
                                      3.25, 0.0,  -0.25, 4.5e12, -3.5,    99.9, -99.9,      1.0};
  // Halves round away from zero, 2.5 to 3, -2.5 to -3, -3.5 to -4, 1e15 + 0.5 to 1000000000000001;
  // others go to the nearest integer, 1.49999 to 1, -0.25 to 0, 99.9 to 100.
  const std::vector<long> rounded = {3,  -3,  1,    -1, 1, -2, 1000000000000001, -7, 3, 0, 0, 4500000000000,
                                     -4, 100, -100, 1};
  std::copy(values.begin(), values.end(), d.get_data());
  Polynomial p(3, 0, 0, kN);
  for (int i = 0; i < 3; ++i) std::fill_n(p.get_limb(i), kN, 42L);
  // Two rows into limbs 0 and 1; limb 2 and words M to N - 1 keep 42.
  executor.round(&d, &p, 2);
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < kM; ++j) EXPECT_EQ(p.get_limb(i)[j], rounded[i * kM + j]) << "limb " << i << " word " << j;
    for (int j = kM; j < kN; ++j) EXPECT_EQ(p.get_limb(i)[j], 42) << "words past M stay";
  }
  EXPECT_EQ(std::vector<long>(p.get_limb(2), p.get_limb(2) + kN), std::vector<long>(kN, 42));
}

TEST_F(SerialExecutorTest, CastWritesLimbIToRowI) {
  Operands o(17);
  o.x.get_limb(1)[3] = -(1L << 53) - 1;  // not representable: nearest double
  DoublePolynomial d(3 * kM);
  std::fill_n(d.get_data(), 3 * kM, -1.0);
  // Limbs 0 and 1 into rows 0 and 1; row 2 keeps -1.
  executor.cast_int64_to_double(&o.x, &d, 2);
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < kM; ++j)
      EXPECT_EQ(d.get_data()[i * kM + j], static_cast<double>(o.x.get_limb(i)[j])) << "row " << i << " word " << j;
  // Word 3 of limb 1 sits at index M + 3; -2^53 - 1 lies midway between the doubles -2^53 and
  // -2^53 - 2 and rounds to the even one, -2^53.
  EXPECT_EQ(d.get_data()[kM + 3], -9007199254740992.0);
  for (int j = 2 * kM; j < 3 * kM; ++j) EXPECT_EQ(d.get_data()[j], -1.0);
}

// A row whose values were allocated elsewhere, here none at all.
struct NoValues : DoublePolynomial {
  // A DoublePolynomial of M values whose data pointer is null.
  NoValues() : DoublePolynomial(nullptr, kM) {}
};

TEST_F(SerialExecutorTest, MaxAbsoluteOverTheFirstMValues) {
  struct Case {
    const char* name;
    std::vector<double> values;  // M values, then one past M
    double expected;
  };
  const std::vector<Case> cases = {
      {"mixed signs", {-3, 2, 3, 0, 0, 0, 0, 0, 100}, 3},
      {"negative largest", {1, -2, 0.5, -7.25, 7, 0, 0, 0, -100}, 7.25},
      {"all zero", {0, -0.0, 0, 0, 0, 0, 0, 0, 5}, 0},
      {"last of M", {0, 0, 0, 0, 0, 0, 0, -9, 100}, 9},
  };
  for (const Case& cs : cases) {
    DoublePolynomial d(kM + 1);
    std::copy(cs.values.begin(), cs.values.end(), d.get_data());
    double result = -1;
    // Only the first M values count, so the 100 and -100 past them never win.
    executor.max_absolute(&d, &result);
    EXPECT_EQ(result, cs.expected) << cs.name;
  }

  // With M = 1 only the first value, -4, is read; the 8 after it is ignored.
  const SerialExecutor single(kN, kLogN, 1, 0);
  DoublePolynomial one(2);
  one.get_data()[0] = -4;
  one.get_data()[1] = 8;
  double result = -1;
  single.max_absolute(&one, &result);
  EXPECT_EQ(result, 4);

  NoValues empty;
  // With no values the result is 0.
  executor.max_absolute(&empty, &result);
  EXPECT_EQ(result, 0);
}

TEST_F(SerialExecutorTest, DoubleToRnsFillsLimbsFromFirst) {
  const std::vector<double> values = {0.0, 1.0, -1.0, 2.4, -2.4, 12345678.0, -9.0e15, 1.0e18};
  std::vector<std::int64_t> signed_values;
  // Expected integers add 0.5 and truncate toward zero, so 2.4 gives 2, -2.4 gives -1 and -1.0
  // gives 0.
  for (double v : values) signed_values.push_back(static_cast<std::int64_t>(v + 0.5));
  // 70 limbs take the kernel more than one batch of limb pointers.
  for (int count : {kCount, 70}) {
    SCOPED_TRACE(count);
    std::vector<std::uint64_t> q;
    // Primes repeat every four limbs, so 70 limbs reuse the chain.
    for (int i = 0; i < count; ++i) q.push_back(c.q[i % c.q.size()]);
    Polynomial p(count + 2, 0, 0, kN);
    for (int i = 0; i < count + 2; ++i) std::fill_n(p.get_limb(i), kN, -5L);
    // Offset 1: values go to limbs 1 to count, leaving limb 0, limb count + 1 and words from M
    // onward at -5.
    executor.double_to_rns(values.data(), &p, q.data(), count, 1);
    for (int i = 0; i < count + 2; ++i)
      for (int j = 0; j < kN; ++j) {
        if (i == 0 || i == count + 1 || j >= kM) {
          EXPECT_EQ(p.get_limb(i)[j], -5) << "outside, limb " << i << " word " << j;
          continue;
        }
        const auto qi = static_cast<std::int64_t>(q[i - 1]);
        // C++'s % keeps the dividend's sign, so adding qi and taking % again maps negatives into
        // [0, qi).
        const std::int64_t expected = (signed_values[j] % qi + qi) % qi;
        EXPECT_EQ(p.get_limb(i)[j], expected) << "limb " << i << " word " << j;
      }
  }
}

TEST_F(SerialExecutorTest, RnsToDoubleGivesTheCentredValues) {
  const std::vector<std::int64_t> primes(c.q.begin(), c.q.begin() + kCount);
  // Decode constants for the first three primes only.
  const DecodeParameters decode(primes.data(), c.qinv.data(), kMontgomeryRadix, kCount);
  // Q is about 2^150; these values are exact in a double.
  const std::vector<double> values = {0, 1, -1, 1e15, -123456789, 1e40, -4.5e44, 7};
  Polynomial p(kCount, 0, 0, kN);
  for (int i = 0; i < kCount; ++i) {
    const auto qi = static_cast<std::int64_t>(c.q[i]);
    for (int j = 0; j < kM; ++j) {
      // The residue of |v|, then q - r for negative values unless r is 0, gives the unsigned
      // residue of v.
      const std::uint64_t r = BigInteger::mod_word(BigInteger::from_double(std::fabs(values[j])), c.q[i]);
      p.get_limb(i)[j] = values[j] < 0 && r != 0 ? qi - static_cast<std::int64_t>(r) : static_cast<std::int64_t>(r);
    }
  }
  std::vector<double> out(kM + 1, 77.0);
  // Decoding takes the product Q, half of it, the CRT basis and the Montgomery constant, and
  // writes the first M entries of out.
  executor.rns_to_double(&p, out.data(), c.q.data(), decode.product, decode.half_product, decode.crt_basis.data(),
                         decode.montgomery_constant, kCount);
  for (int j = 0; j < kM; ++j) EXPECT_EQ(out[j], values[j]) << "word " << j;
  // The entry past M keeps 77.
  EXPECT_EQ(out[kM], 77.0);
}

// Input in bit-reversed order, output y[k] = sum_m x_m w^(m k): checked
// against the sum itself. Tolerance 1e-12: M = 8 terms of size <= 4, a few
// roundings each.
TEST_F(SerialExecutorTest, FftAndIfftAreTheDftWithTheGivenRoots) {
  std::vector<std::complex<double>> forward_roots(kM), inverse_roots(kM);
  for (int j = 0; j < kM; ++j) {
    // Forward roots are w^j = e^(-2 pi i j / M); the inverse roots are their conjugates.
    forward_roots[j] = std::polar(1.0, -2 * std::numbers::pi * j / kM);
    inverse_roots[j] = std::conj(forward_roots[j]);
  }
  std::vector<std::complex<double>> natural(kM), reversed(kM);
  for (int j = 0; j < kM; ++j) natural[j] = {1.0 + j, 2.0 - 0.5 * j};
  // Position bit_reverse(j) gets natural[j]; with log M = 3, j = 1 goes to 4.
  for (int j = 0; j < kM; ++j) reversed[bit_reverse(j, kLogM)] = natural[j];
  for (bool inverse : {false, true}) {
    const auto& roots = inverse ? inverse_roots : forward_roots;
    std::vector<std::complex<double>> y(kM);
    if (inverse)
      executor.ifft(reversed.data(), y.data(), roots.data(), kM);
    else
      executor.fft(reversed.data(), y.data(), roots.data(), kM);
    for (int k = 0; k < kM; ++k) {
      std::complex<double> sum = 0;
      // roots[(m k) mod M] is w^(m k) since w^M = 1.
      for (int mm = 0; mm < kM; ++mm) sum += natural[mm] * roots[(mm * k) % kM];
      EXPECT_NEAR(std::abs(y[k] - sum), 0.0, 1e-12) << (inverse ? "ifft" : "fft") << " k " << k;
    }
  }
}

// out[j] = in[j] * e^(2 i j step) as (re, im) pairs for j < count. Tolerance
// 1e-14: one product with a sine and cosine rounded to the last bit.
TEST_F(SerialExecutorTest, ApplySkewerTurnsCountRealsIntoComplexPairs) {
  DoublePolynomial in(2 * kM), out(2 * kM);
  for (int j = 0; j < 2 * kM; ++j) in.get_data()[j] = 0.75 * j - 3;
  std::fill_n(out.get_data(), 2 * kM, 5.0);
  const double step = std::numbers::pi / (2 * kM);
  // Count M - 2 = 6 and step pi / 16, so j = 3 turns by 2 * 3 * pi / 16 = 3 pi / 8.
  executor.apply_skewer(&in, &out, kM - 2, step);
  for (int j = 0; j < kM - 2; ++j) {
    const std::complex<double> expected = in.get_data()[j] * std::polar(1.0, 2 * j * step);
    EXPECT_NEAR(out.get_data()[2 * j], expected.real(), 1e-14) << j;
    EXPECT_NEAR(out.get_data()[2 * j + 1], expected.imag(), 1e-14) << j;
  }
  // Words from 2 * (M - 2) onward keep 5.
  for (int j = 2 * (kM - 2); j < 2 * kM; ++j) EXPECT_EQ(out.get_data()[j], 5.0);
}

// out[r*n + k] = a[((k + (i - h)*t) mod n)*n + ((k - u) mod n)], r = i*t + u,
// h = floor(b/2), written out with its own modulo.
template <class T>
void expect_diagonal_layout(const SerialExecutor& executor, int b, int t) {
  const int n = b * t;
  std::vector<T> a(n * n), out(n * n);
  // Entries run 1 to n^2, each distinct, so a wrong source index shows.
  for (int j = 0; j < n * n; ++j) a[j] = static_cast<T>(j + 1);
  if constexpr (std::is_same_v<T, double>)
    executor.extract_double_diagonals(a.data(), out.data(), b, t);
  else
    executor.extract_complex_double_diagonals(a.data(), out.data(), b, t);
  // Always in [0, n) even for negative v, unlike %.
  auto mod = [n](int v) { return ((v % n) + n) % n; };
  for (int i = 0; i < b; ++i)
    for (int u = 0; u < t; ++u)
      for (int k = 0; k < n; ++k)
        EXPECT_EQ(out[(i * t + u) * n + k], a[mod(k + (i - b / 2) * t) * n + mod(k - u)])
            << "b " << b << " t " << t << " block " << i << " row " << u << " k " << k;
}

TEST_F(SerialExecutorTest, DiagonalExtractionFollowsTheLayout) {
  // b = 2, t = 2, n = 4: row 0 is diagonal -2, entry k = a[(k - 2) mod 4][k];
  // row 3 (i = 1, u = 1) is diagonal 1, entry k = a[k][(k - 1) mod 4].
  std::vector<double> a(16), out(16, -1);
  for (int j = 0; j < 16; ++j) a[j] = j;
  executor.extract_double_diagonals(a.data(), out.data(), 2, 2);
  EXPECT_EQ(std::vector<double>(out.begin(), out.begin() + 4), (std::vector<double>{8, 13, 2, 7}));
  EXPECT_EQ(std::vector<double>(out.begin() + 12, out.end()), (std::vector<double>{3, 4, 9, 14}));

  // Sizes include odd b = 3, a single block b = 1 and a single row t = 1.
  for (const auto& [b, t] : std::vector<std::pair<int, int>>{{2, 2}, {4, 2}, {3, 2}, {1, 4}, {4, 1}}) {
    expect_diagonal_layout<double>(executor, b, t);
    expect_diagonal_layout<std::complex<double>>(executor, b, t);
  }
}

TEST_F(SerialExecutorTest, ComplexDiagonalsMoveWholeValues) {
  std::vector<std::complex<double>> a(16), out(16);
  for (int j = 0; j < 16; ++j) a[j] = {static_cast<double>(j), -0.5 * j};
  executor.extract_complex_double_diagonals(a.data(), out.data(), 2, 2);
  for (int k = 0; k < 4; ++k) {
    // Row 0 reads row (k - 2) mod 4 = (k + 2) mod 4; row 3 reads column (k - 1) mod 4 = (k + 3)
    // mod 4.
    EXPECT_EQ(out[k], a[((k + 2) % 4) * 4 + k]) << k;
    EXPECT_EQ(out[12 + k], a[k * 4 + (k + 3) % 4]) << k;
  }
}

// n = 2^16 has n^2 = 2^32 entries: indices near the end need 64 bits.
TEST(DiagonalSourceIndex, IsSixtyFourBitAtTheLargestMatrix) {
  // diagonal_source_index takes k, the block's shift, the row u and n, and gives ((k + shift) mod
  // n) n + (k - u) mod n.
  const std::int64_t n = 1 << 16;
  const std::int64_t b = 1 << 8, t = 1 << 8;
  // Block h (no giant step), row 0, last k: the matrix's last element.
  EXPECT_EQ(diagonal_source_index(n - 1, 0, 0, n), (std::int64_t{1} << 32) - 1);
  // Last block, last row, last k.
  const std::int64_t shift = (b - 1 - b / 2) * t;
  // The last block, i = b - 1, shifts by (255 - 128) * 256 = 32512; row u = t - 1 at k = n - 1
  // reads column n - t.
  EXPECT_EQ(diagonal_source_index(n - 1, shift, t - 1, n), ((n - 1 + shift) % n) * n + (n - t));
  // Negative offsets wrap: k = 0 of block 0, row 1.
  EXPECT_EQ(diagonal_source_index(0, -(b / 2) * t, 1, n), (n - (b / 2) * t) * n + (n - 1));
}

}  // namespace
}  // namespace korvan::fhe
