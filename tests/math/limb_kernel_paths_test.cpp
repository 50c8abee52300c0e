#include "fhe/math/limb_kernel_paths.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "fhe/math/ntt_primes.h"
#include "test_primes.h"

namespace korvan::fhe {
namespace {

// The vector paths are checked word for word against the scalar path, which
// limb_kernels_test.cpp checks against 128-bit reference arithmetic.

std::vector<InstructionSet> vector_paths() {
  std::vector<InstructionSet> paths;
  for (InstructionSet p : {InstructionSet::avx2, InstructionSet::avx512, InstructionSet::avx512ifma})
    if (limb_kernels(p) != nullptr) paths.push_back(p);
  return paths;
}

// With the largest primes below 2^42 and 2^51, where the 52-bit products
// change form and end.
std::vector<std::uint64_t> primes() {
  std::vector<std::uint64_t> all = testing::sample_primes();
  for (std::uint64_t q : {ntt_primes_40(1 << 14, 1).front(), ntt_primes_54(1 << 14, 1).front(),
                          ntt_primes_60(1 << 14, 1).front(), std::uint64_t{4398046511093},
                          std::uint64_t{2251799813685119}})
    all.push_back(q);
  return all;
}

// Lazy words in [0, 2q) with the range edges; with `stray` also words the
// kernels' contracts exclude (negative, at and above 2^61, and above 2^52 for
// the 52-bit products), which must take the scalar product in their lanes
// and leave the other lanes alone.
std::vector<std::int64_t> words(std::mt19937_64& rng, std::size_t n, std::uint64_t q, bool stray) {
  auto w = testing::random_words(rng, n, 2 * q);
  const auto sq = static_cast<std::int64_t>(q);
  const std::int64_t edges[] = {0, 1, sq - 1, sq, 2 * sq - 1};
  for (std::size_t i = 0; i < std::size(edges) && 3 * i < n; ++i) w[n - 1 - 3 * i] = edges[i];
  if (stray) {
    const std::int64_t outside[] = {-1, -sq, std::int64_t{1} << 61, std::numeric_limits<std::int64_t>::max() / 3,
                                    (std::int64_t{1} << 52) + 1};
    for (std::size_t i = 0; i < std::size(outside) && 7 * i + 2 < n; ++i) w[7 * i + 2] = outside[i];
  }
  return w;
}

TEST(LimbKernelPaths, ScalarIsAlwaysThere) { EXPECT_NE(limb_kernels(InstructionSet::scalar), nullptr); }

// Every kernel, lengths that leave partial vectors (and none at all), in
// place and to a separate output, lazy inputs and stray ones.
TEST(LimbKernelPaths, KernelsGiveTheScalarWords) {
  const auto paths = vector_paths();
  if (paths.empty()) GTEST_SKIP() << "no vector limb kernels on this CPU";
  const LimbKernels& scalar = *limb_kernels(InstructionSet::scalar);
  std::mt19937_64 rng(22);
  for (std::uint64_t q : primes()) {
    const std::uint64_t qinv = testing::reference_qinv(q);
    const auto bound = static_cast<std::int64_t>(2 * q);
    for (std::int64_t n : {0, 5, 64, 203}) {
      for (bool stray : {false, true}) {
        const auto size = static_cast<std::size_t>(n);
        const auto x = words(rng, size, q, stray), y = words(rng, size, q, stray), z = words(rng, size, q, false);
        // A constant drawn on its own: a one-word draw of words() is its zero edge.
        const auto c = static_cast<std::uint64_t>(testing::random_words(rng, 1, 2 * q)[0]);
        for (InstructionSet path : paths) {
          SCOPED_TRACE(std::string(instruction_set_name(path)) + " q = " + std::to_string(q) +
                       " n = " + std::to_string(n) + (stray ? " stray" : ""));
          const LimbKernels& k = *limb_kernels(path);
          std::vector<std::int64_t> want(size), got(size), in_place;

          scalar.mont_mult(x.data(), y.data(), want.data(), q, qinv, n);
          k.mont_mult(x.data(), y.data(), got.data(), q, qinv, n);
          ASSERT_EQ(got, want);
          in_place = x;
          k.mont_mult(in_place.data(), y.data(), in_place.data(), q, qinv, n);
          ASSERT_EQ(in_place, want);

          want = z;
          got = z;
          scalar.mont_mult_add(x.data(), y.data(), want.data(), bound, q, qinv, n);
          k.mont_mult_add(x.data(), y.data(), got.data(), bound, q, qinv, n);
          ASSERT_EQ(got, want);

          scalar.mont_enter(x.data(), want.data(), c, q, qinv, n);
          k.mont_enter(x.data(), got.data(), c, q, qinv, n);
          ASSERT_EQ(got, want);

          scalar.mont_enter_exit(x.data(), want.data(), c, q, qinv, n);
          in_place = x;
          k.mont_enter_exit(in_place.data(), in_place.data(), c, q, qinv, n);
          ASSERT_EQ(in_place, want);

          scalar.mont_enter_exit_reduce_2q_to_q(x.data(), want.data(), c, q, qinv, n);
          k.mont_enter_exit_reduce_2q_to_q(x.data(), got.data(), c, q, qinv, n);
          ASSERT_EQ(got, want);

          scalar.reduce_2q_to_q(x.data(), want.data(), q, n);
          k.reduce_2q_to_q(x.data(), got.data(), q, n);
          ASSERT_EQ(got, want);

          scalar.mont_sub_enter(x.data(), y.data(), want.data(), c, bound, q, qinv, n);
          k.mont_sub_enter(x.data(), y.data(), got.data(), c, bound, q, qinv, n);
          ASSERT_EQ(got, want);

          // A tile below a larger prime, as in a mod-down: differences down to -2^60.
          const auto wide = testing::random_words(rng, size, std::uint64_t{1} << 60);
          scalar.mont_sub_enter(x.data(), wide.data(), want.data(), c, bound, q, qinv, n);
          k.mont_sub_enter(x.data(), wide.data(), got.data(), c, bound, q, qinv, n);
          ASSERT_EQ(got, want);
          scalar.mont_sub_enter_reduce_2q_to_q(x.data(), wide.data(), want.data(), c, bound, q, qinv, n);
          k.mont_sub_enter_reduce_2q_to_q(x.data(), wide.data(), got.data(), c, bound, q, qinv, n);
          ASSERT_EQ(got, want);

          scalar.mont_sub_enter_reduce_2q_to_q(x.data(), y.data(), want.data(), c, bound, q, qinv, n);
          in_place = y;
          k.mont_sub_enter_reduce_2q_to_q(x.data(), in_place.data(), in_place.data(), c, bound, q, qinv, n);
          ASSERT_EQ(in_place, want);

          want = z;
          got = z;
          scalar.mont_enter_add(x.data(), want.data(), c, bound, q, qinv, n);
          k.mont_enter_add(x.data(), got.data(), c, bound, q, qinv, n);
          ASSERT_EQ(got, want);

          want = z;
          got = z;
          scalar.mont_enter_add_reduce_2q_to_q(x.data(), want.data(), c, bound, q, qinv, n);
          k.mont_enter_add_reduce_2q_to_q(x.data(), got.data(), c, bound, q, qinv, n);
          ASSERT_EQ(got, want);

          scalar.mont_add(x.data(), y.data(), want.data(), bound, n);
          k.mont_add(x.data(), y.data(), got.data(), bound, n);
          ASSERT_EQ(got, want);

          scalar.mont_sub(x.data(), y.data(), want.data(), bound, n);
          k.mont_sub(x.data(), y.data(), got.data(), bound, n);
          ASSERT_EQ(got, want);

          scalar.mont_add_reduce_2q_to_q(x.data(), y.data(), want.data(), bound, q, n);
          in_place = y;
          k.mont_add_reduce_2q_to_q(x.data(), in_place.data(), in_place.data(), bound, q, n);
          ASSERT_EQ(in_place, want);

          scalar.mont_sub_reduce_2q_to_q(x.data(), y.data(), want.data(), bound, q, n);
          in_place = y;
          k.mont_sub_reduce_2q_to_q(x.data(), in_place.data(), in_place.data(), bound, q, n);
          ASSERT_EQ(in_place, want);

          // Signed words: the lazy range, [-q, 0) and (for stray inputs) far outside.
          std::vector<std::int64_t> s(x);
          for (std::size_t i = 0; i < size; i += 2) s[i] -= static_cast<std::int64_t>(q);
          scalar.make_unsigned_reduce_2q_to_q(s.data(), want.data(), q, n);
          k.make_unsigned_reduce_2q_to_q(s.data(), got.data(), q, n);
          ASSERT_EQ(got, want);

          // The residues of a larger prime (a rescale's dropped limb), a word
          // past the vector product's range and a far negative one.
          std::vector<std::int64_t> far(wide);
          if (size > 1) {
            far[1] = std::int64_t{1} << 62;
            far[size - 1] = -(std::int64_t{1} << 61);
          }
          scalar.make_unsigned_reduce_2q_to_q(far.data(), want.data(), q, n);
          k.make_unsigned_reduce_2q_to_q(far.data(), got.data(), q, n);
          ASSERT_EQ(got, want);

          // A rescale, the dropped prime larger than q (60 bits), about twice
          // it and smaller; its limb lazy below twice that prime, with the
          // rounding edges and, for stray inputs, words past the lazy range.
          for (const std::uint64_t dropped : {ntt_primes_60(1 << 14, 1).front(), 2 * q - 1, q / 2 + 1}) {
            const std::uint64_t half = dropped / 2;
            auto top = testing::random_words(rng, size, 2 * dropped);
            const auto p = static_cast<std::int64_t>(dropped);
            const std::int64_t edges[] = {0, static_cast<std::int64_t>(half), static_cast<std::int64_t>(half) + 1,
                                          p - 1, p, 2 * p - 1};
            for (std::size_t i = 0; i < std::size(edges) && 5 * i < size; ++i) top[5 * i] = edges[i];
            if (stray && size > 9) {
              top[3] = 2 * p;
              top[9] = std::int64_t{1} << 61;
            }
            SCOPED_TRACE("dropped " + std::to_string(dropped));
            scalar.rescale_by_dropped_prime(x.data(), top.data(), want.data(), c, dropped, half, q, qinv, n);
            k.rescale_by_dropped_prime(x.data(), top.data(), got.data(), c, dropped, half, q, qinv, n);
            ASSERT_EQ(got, want);
            in_place = x;
            k.rescale_by_dropped_prime(in_place.data(), top.data(), in_place.data(), c, dropped, half, q, qinv, n);
            ASSERT_EQ(in_place, want);
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace korvan::fhe
