/*
 * Checks that every vector NTT path the running CPU offers produces exactly the scalar path's
 * words, for whole forward and inverse transforms and for the per-stage kernels the scheduler
 * runs. Each case builds parameters with make_params from the first library prime of one size and
 * draws input with lazy_input. The scalar result, computed once per case, is then the expected
 * value for every path in vector_paths. When no vector path is available, both comparison tests
 * skip, so only the availability test runs.
 */
#include "fhe/math/ntt_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "fhe/math/montgomery.h"
#include "fhe/math/ntt.h"
#include "fhe/math/ntt_primes.h"
#include "test_primes.h"

namespace korvan::fhe {
namespace {

// The vector paths are checked word for word against the scalar path, which
// ntt_test.cpp checks against evaluation at the roots and the naive product.

constexpr std::int32_t kMaxLogN = 16;

struct PrimeCase {
  const char* name;
  std::uint64_t q;  // = 1 mod 2^17: serves every N up to 2^16
};

// Built on the first call and kept in a function-local static, so the prime lookups run once
// however many tests read the list.
const std::vector<PrimeCase>& stored_primes() {
  static const std::vector<PrimeCase> cases = {
      {"40-bit", ntt_primes_40(1 << kMaxLogN, 1).front()},
      {"50-bit", ntt_primes_50(1 << kMaxLogN, 1).front()},
      {"54-bit", ntt_primes_54(1 << kMaxLogN, 1).front()},
      {"60-bit", ntt_primes_60(1 << kMaxLogN, 1).front()},
  };
  return cases;
}

// Keeps the vector instruction sets whose kernel table is non-null, in the order avx2, avx512,
// avx512ifma; an empty result makes the comparison tests skip.
std::vector<InstructionSet> vector_paths() {
  std::vector<InstructionSet> paths;
  for (InstructionSet p : {InstructionSet::avx2, InstructionSet::avx512, InstructionSet::avx512ifma})
    if (ntt_kernels(p) != nullptr) paths.push_back(p);
  return paths;
}

// n is 2^log_n, so log_n = 3 gives n = 8; the inverse twiddle order is built for that n.
NTTParameters make_params(std::uint64_t q, std::int32_t log_n) {
  const std::int32_t n = 1 << log_n;
  return NTTParameters(q, kMontgomeryRadix, log_n, n, make_inverse_twiddle_order(n));
}

// Lazy words in [0, 2q): the edges of the range at the front and back, where
// the narrow and the wide stages both see them, random words between.
std::vector<std::int64_t> lazy_input(std::mt19937_64& rng, std::int32_t n, std::uint64_t q) {
  // Random words in [0, 2q), of which the first and last eight are then overwritten by the edge
  // list.
  auto words = testing::random_words(rng, static_cast<std::size_t>(n), 2 * q);
  const auto sq = static_cast<std::int64_t>(q);
  // The lowest and highest lazy words, the two words either side of q, and 1.
  const std::int64_t edges[] = {0, sq - 1, sq, 2 * sq - 1, 1, 2 * sq - 1, 0, sq};
  // The bound on i keeps short vectors in range. Position n-1-i gets edges[7-i], so the last eight
  // words repeat the edge list in order. For n = 8 the front and back writes to each slot agree,
  // leaving exactly the edge list.
  for (std::size_t i = 0; i < std::size(edges) && i < words.size(); ++i) {
    words[i] = edges[i];
    words[words.size() - 1 - i] = edges[std::size(edges) - 1 - i];
  }
  return words;
}

TEST(InstructionSets, ScalarIsAlwaysThereAndTheActivePathRuns) {
  EXPECT_NE(ntt_kernels(InstructionSet::scalar), nullptr);
  EXPECT_NE(ntt_kernels(active_instruction_set()), nullptr);
  // Every available vector path ranks no higher than the active set in the enum order, so the
  // active set is at least as wide as any path found.
  for (InstructionSet p : vector_paths()) EXPECT_GE(static_cast<int>(active_instruction_set()), static_cast<int>(p));
}

// Whole transforms, in place and from a separate source, every stored prime
// size and N = 2^3 .. 2^16.
TEST(InstructionSets, TransformsGiveTheScalarWords) {
  const auto paths = vector_paths();
  if (paths.empty()) GTEST_SKIP() << "no vector path on this CPU";
  const NTTKernels& scalar = *ntt_kernels(InstructionSet::scalar);
  // A fixed seed makes a failing case repeat on the next run.
  std::mt19937_64 rng(22);
  for (const PrimeCase& c : stored_primes()) {
    for (std::int32_t log_n = 3; log_n <= kMaxLogN; ++log_n) {
      const NTTParameters p = make_params(c.q, log_n);
      // The forward kernels take the input bound 2q as a signed word; the inverse calls pass
      // twice_modulus as it is.
      const auto bound = static_cast<std::int64_t>(p.twice_modulus);
      const auto input = lazy_input(rng, p.n, c.q);
      // The expected words come from the scalar kernels run in place, with the same buffer given
      // as signed source and unsigned destination.
      std::vector<std::int64_t> want_forward(input), want_inverse(input);
      scalar.ntt(want_forward.data(), reinterpret_cast<std::uint64_t*>(want_forward.data()), p.forward_twiddles.data(),
                 bound, p.modulus, p.montgomery_inverse, p.n, p.log_n);
      scalar.intt(want_inverse.data(), reinterpret_cast<std::uint64_t*>(want_inverse.data()), p.inverse_twiddles.data(),
                  p.twice_modulus, p.modulus, p.montgomery_inverse, p.n, p.log_n);
      for (InstructionSet path : paths) {
        SCOPED_TRACE(std::string(instruction_set_name(path)) + " " + c.name + " log N = " + std::to_string(log_n));
        const NTTKernels& k = *ntt_kernels(path);
        // input is never written: it is the source of the out-of-place calls, so the inverse can
        // reuse it after the forward calls.
        std::vector<std::int64_t> in_place(input), separate(input.size());
        k.ntt(in_place.data(), reinterpret_cast<std::uint64_t*>(in_place.data()), p.forward_twiddles.data(), bound,
              p.modulus, p.montgomery_inverse, p.n, p.log_n);
        k.ntt(input.data(), reinterpret_cast<std::uint64_t*>(separate.data()), p.forward_twiddles.data(), bound,
              p.modulus, p.montgomery_inverse, p.n, p.log_n);
        ASSERT_EQ(in_place, want_forward);
        ASSERT_EQ(separate, want_forward);
        // The forward call overwrote in_place, so it is reset before the in-place inverse.
        in_place = input;
        k.intt(in_place.data(), reinterpret_cast<std::uint64_t*>(in_place.data()), p.inverse_twiddles.data(),
               p.twice_modulus, p.modulus, p.montgomery_inverse, p.n, p.log_n);
        k.intt(input.data(), reinterpret_cast<std::uint64_t*>(separate.data()), p.inverse_twiddles.data(),
               p.twice_modulus, p.modulus, p.montgomery_inverse, p.n, p.log_n);
        ASSERT_EQ(in_place, want_inverse);
        ASSERT_EQ(separate, want_inverse);
      }
    }
  }
}

// The stage kernels the scheduler's tasks run: whole groups (also counts that
// leave a partial vector block), and slices of one group of every length from
// 1 to 19, from x to a separate y. Twiddles include the range edges.
TEST(InstructionSets, StageKernelsGiveTheScalarWords) {
  const auto paths = vector_paths();
  if (paths.empty()) GTEST_SKIP() << "no vector path on this CPU";
  const NTTKernels& scalar = *ntt_kernels(InstructionSet::scalar);
  // n = 256 gives half sizes h = 1, 2, ..., 128 in the group loop.
  const std::int32_t n = 256;
  std::mt19937_64 rng(5);
  for (const PrimeCase& c : stored_primes()) {
    // qinv comes from the test helper rather than from NTTParameters, so the kernels are fed
    // constants computed apart from the library.
    const std::uint64_t q = c.q, qinv = testing::reference_qinv(q);
    const auto bound = static_cast<std::int64_t>(2 * q);
    const auto x = lazy_input(rng, n, q);
    // Random twiddles in [0, 2q), with the first five replaced by the edges. Whole-group calls
    // read from w[0] and so meet them; each slice call starts at one of them.
    auto twiddles = testing::random_words(rng, n, 2 * q);
    const std::int64_t edge_twiddles[] = {0, 1, static_cast<std::int64_t>(q) - 1, static_cast<std::int64_t>(q),
                                          bound - 1};
    std::copy(std::begin(edge_twiddles), std::end(edge_twiddles), twiddles.begin());
    const std::vector<std::uint64_t> w(twiddles.begin(), twiddles.end());

    for (InstructionSet path : paths) {
      const NTTKernels& k = *ntt_kernels(path);
      for (std::int32_t h = 1; h < n; h *= 2) {
        // Group counts are the full count, one fewer, 3 and 1, and any outside 1 to the full count
        // is skipped. For h = 1 that is 128, 127, 3, 1; for h = 128 only 1 remains, run twice.
        for (std::int32_t groups : {n / (2 * h), n / (2 * h) - 1, 3, 1}) {
          if (groups < 1 || groups > n / (2 * h)) continue;
          SCOPED_TRACE(std::string(instruction_set_name(path)) + " " + c.name + " half " + std::to_string(h) +
                       " groups " + std::to_string(groups));
          // Both outputs start at -1, so a word that one kernel writes and the other leaves alone
          // makes the comparison fail.
          std::vector<std::int64_t> want(n, -1), got(n, -1);
          scalar.unit_ntt_stage(x.data(), want.data(), w.data(), bound, q, qinv, h, groups);
          k.unit_ntt_stage(x.data(), got.data(), w.data(), bound, q, qinv, h, groups);
          ASSERT_EQ(got, want);
          // The inverse stage writes into the same buffers; since both received the same forward
          // words, any word neither writes still matches.
          scalar.unit_intt_stage(x.data(), want.data(), w.data(), bound, q, qinv, h, groups);
          k.unit_intt_stage(x.data(), got.data(), w.data(), bound, q, qinv, h, groups);
          ASSERT_EQ(got, want);
        }
      }
      // One group of half 128: slices start at 7 and end by 26, well inside the half.
      const std::int32_t h = n / 2;
      for (std::int32_t length = 1; length < 20; ++length) {
        // Each of the five edge twiddles becomes the slice's twiddle through &w[t]; source and
        // destination are offset by first, which is also passed in.
        for (std::size_t t = 0; t < std::size(edge_twiddles); ++t) {
          SCOPED_TRACE(std::string(instruction_set_name(path)) + " " + c.name + " slice " + std::to_string(length));
          const std::int32_t first = 7, last = first + length;
          std::vector<std::int64_t> want(n, -1), got(n, -1);
          scalar.split_ntt_stage(x.data() + first, want.data() + first, &w[t], bound, q, qinv, h, first, last);
          k.split_ntt_stage(x.data() + first, got.data() + first, &w[t], bound, q, qinv, h, first, last);
          ASSERT_EQ(got, want);
          scalar.split_intt_stage(x.data() + first, want.data() + first, &w[t], bound, q, qinv, h, first, last);
          k.split_intt_stage(x.data() + first, got.data() + first, &w[t], bound, q, qinv, h, first, last);
          ASSERT_EQ(got, want);
        }
      }
    }
  }
}

}  // namespace
}  // namespace korvan::fhe
