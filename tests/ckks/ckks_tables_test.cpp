/*
 * Unit tests for CKKSTables. They check the sizes of the default chain, the pass-through of
 * parameter errors, and per-prime Montgomery constants, plus the flat twiddle tables, accessor
 * pointer arithmetic and the slot and encoding tables. Most expected values are recomputed from
 * their defining identities with the 128-bit reference helpers rather than read from other tables.
 * chain_cases supplies four configurations that the heavier tests loop over, each traced by name.
 * The twiddle test also confirms, by direct evaluation, that the transform puts the value at
 * psi^(2 br(j) + 1) into position j.
 */
#include "fhe/ckks/ckks_tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "fhe/math/ntt.h"
#include "tests/ckks/residue_reference.h"

namespace korvan::fhe {
namespace {

using testing::config_of;
using testing::kRadix;
using testing::ref_mont;
using testing::ref_mul;
using testing::ref_pow;

// The name only labels SCOPED_TRACE output.
struct ConfigCase {
  std::string name;
  CKKSConfig config;
};

// Ordinary chains: one-more-level with one and two special primes, multiparty
// (two primes per level, no extra level), bootstrapping (54-bit primes, 2^16).
std::vector<ConfigCase> chain_cases() {
  return {{"default", CKKSConfig{}},
          {"silver", config_of(6, 15, 2)},
          {"multiparty", config_of(8, 15, 2)},
          {"bootstrap", config_of(7, 16, 4)}};
}

std::vector<std::uint64_t> moduli_of(const CKKSTables& tables) {
  const std::uint64_t* q = tables.get_moduli(0, false, 0);
  // The flat host list is read as one contiguous run covering the top primes and the special
  // primes.
  return {q, q + tables.get_top_prime_count_with_special()};
}

TEST(CKKSTablesTest, DefaultConfigurationHasTheExpectedSizes) {
  const CKKSTables tables{CKKSConfig{}};
  EXPECT_EQ(tables.get_coeff_count(), 16384);
  EXPECT_EQ(tables.get_log_coeff_count(), 14);
  EXPECT_EQ(tables.get_slot_count(), 8192);
  EXPECT_EQ(tables.get_twice_slot_count(), 16384);
  EXPECT_EQ(tables.get_log_twice_slot_count(), 14);
  EXPECT_EQ(tables.get_montgomery_bits(), 62);
  EXPECT_EQ(tables.get_montgomery_radix(), kRadix);
  EXPECT_EQ(tables.get_default_scale(), 0x1p40);
  EXPECT_EQ(tables.get_top_prime_count(), 9);
  // The default chain has 9 top primes plus one special prime, making 10 moduli.
  EXPECT_EQ(tables.get_top_prime_count_with_special(), 10);

  const std::vector<std::uint64_t>& moduli = tables.get_moduli_list();
  ASSERT_EQ(moduli.size(), 10u);
  EXPECT_EQ(moduli.front(), moduli.back());  // the extra top level reuses P1
  EXPECT_EQ(moduli, tables.get_parameters().get_level_moduli(0));
  EXPECT_EQ(tables.get_special_product_residue_list().size(), 9u);
  ASSERT_EQ(tables.get_special_prime_inverse_lists().size(), 1u);
  EXPECT_EQ(tables.get_special_prime_inverse_lists()[0].size(), 9u);
  const auto& rescale = tables.get_rescale_prime_inverse_lists();
  ASSERT_EQ(rescale.size(), 9u);
  // Row i belongs to index i + 1 and holds inverses modulo each prime from that index to the end,
  // which gives 10 - (i + 1) = 9 - i entries.
  for (std::size_t i = 0; i < rescale.size(); ++i) EXPECT_EQ(rescale[i].size(), 9 - i);
  // Forward twiddles are stored at a stride of N - 1 = 16383 per prime, so prime 9 starts 9 *
  // 16383 entries after prime 0.
  EXPECT_EQ(tables.get_forward_twiddles(0, false, 9) - tables.get_forward_twiddles(0, false, 0), 9 * 16383);
  EXPECT_EQ(tables.get_encoding_scales().size(), 8u);
  EXPECT_EQ(tables.get_level_scales().size(), 8u);
  // The default chain uses the flat lists, so the per-index lists stay empty.
  EXPECT_TRUE(tables.get_index_moduli_lists().empty());
}

TEST(CKKSTablesTest, ParameterErrorsPassThrough) {
  CKKSConfig config;
  // log_coeff_count 12 is rejected by the parameters, and the tables must rethrow the same type
  // with the same message.
  config.log_coeff_count = 12;
  try {
    const CKKSTables tables(config);
    // Reached only if the constructor returned.
    FAIL() << "expected std::invalid_argument";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "CKKS Parameters: unsupported config.");
  }
}

// Every per-prime constant against its defining identity in 128-bit arithmetic.
TEST(CKKSTablesTest, PerPrimeConstantsSatisfyTheirDefinitions) {
  for (const ConfigCase& c : chain_cases()) {
    SCOPED_TRACE(c.name);
    const CKKSTables tables(c.config);
    const std::vector<std::uint64_t> q = moduli_of(tables);
    const auto n = static_cast<std::uint64_t>(tables.get_coeff_count());
    for (int k = 0; k < static_cast<int>(q.size()); ++k) {
      const std::uint64_t p = q[static_cast<std::size_t>(k)];
      const std::uint64_t qinv = *tables.get_montgomery_inverses(k, false);
      EXPECT_LT(qinv, kRadix);
      // qinv times p mod R equals R - 1, that is, qinv is -p^-1 mod R.
      EXPECT_EQ(static_cast<std::uint64_t>(static_cast<testing::u128>(qinv) * p % kRadix), kRadix - 1);
      EXPECT_EQ(*tables.get_twice_moduli(0, false, k), 2 * p);
      EXPECT_EQ(*tables.get_half_moduli(k, false), p / 2);
      EXPECT_EQ(static_cast<std::uint64_t>(*tables.get_montgomery_squares(k, false)), ref_mont(kRadix % p, p));
      const auto inverse_degree = static_cast<std::uint64_t>(*tables.get_inverse_degree_factors(k, false));
      // inverse_degree times N being R mod p makes it N^-1 in Montgomery form.
      EXPECT_EQ(ref_mul(inverse_degree, n, p), kRadix % p);
    }

    const int top = tables.get_top_prime_count();
    const int length = static_cast<int>(q.size());
    for (int k = 0; k < top; ++k) {
      std::uint64_t expected = kRadix % q[k];
      // The expected residue is R times every special prime, reduced mod q_k. In the default
      // chain, top = 9 and length = 10, so the only factor is q[9].
      for (int j = top; j < length; ++j) expected = ref_mul(expected, q[j], q[k]);
      EXPECT_EQ(static_cast<std::uint64_t>(tables.get_special_product_residues(k, false)[0]), expected);
    }

    // x = q_j^-1 * R mod q_k  <=>  x * q_j = R mod q_k (skipped where q_j = q_k).
    const auto& special = tables.get_special_prime_inverse_lists();
    ASSERT_EQ(special.size(), static_cast<std::size_t>(tables.get_special_prime_count()));
    for (std::size_t v = 0; v < special.size(); ++v) {
      // List v belongs to prime j = length - 1 - v, so list 0 is the last prime's. It holds one
      // entry for each prime before it.
      const std::size_t j = q.size() - 1 - v;
      ASSERT_EQ(special[v].size(), j);
      for (std::size_t k = 0; k < j; ++k) {
        // Duplicates are skipped, as in the default chain where q[0] equals q[9].
        if (q[j] == q[k]) continue;
        EXPECT_EQ(ref_mul(static_cast<std::uint64_t>(special[v][k]), q[j], q[k]), kRadix % q[k]);
      }
    }
    for (int index = 1; index < length; ++index) {
      const std::int64_t* row = tables.get_rescale_prime_inverses(index, false);
      // The row of an index inverts the prime just before it, q[index - 1], modulo each later
      // prime, storing the entry for q[m] at m - index.
      const std::uint64_t dropped = q[static_cast<std::size_t>(index - 1)];
      for (int m = index; m < length; ++m) {
        if (dropped == q[m]) continue;
        EXPECT_EQ(ref_mul(static_cast<std::uint64_t>(row[m - index]), dropped, q[m]), kRadix % q[m]);
      }
    }
  }
}

// psi = g^((q-1)/2N) for the smallest quadratic non-residue g (Euler's criterion).
std::uint64_t reference_psi(std::uint64_t q, std::uint64_t n) {
  std::uint64_t g = 2;
  while (ref_pow(g, (q - 1) / 2, q) != q - 1) ++g;
  return ref_pow(g, (q - 1) / (2 * n), q);
}

// The flat twiddles of each chain position drive the same transform as a
// fresh record of that prime, and the transform is the evaluation at
// psi^(2 br(j) + 1).
TEST(CKKSTablesTest, FlatTwiddlesGiveTheTransformOfEachPrime) {
  for (const ConfigCase& c : chain_cases()) {
    SCOPED_TRACE(c.name);
    const CKKSTables tables(c.config);
    const std::vector<std::uint64_t> q = moduli_of(tables);
    const int n = tables.get_coeff_count();
    const int log_n = tables.get_log_coeff_count();
    const std::vector<std::int32_t> order = make_inverse_twiddle_order(n);
    // The fixed seed makes the random inputs repeat from run to run.
    std::mt19937_64 rng(7);
    for (int k = 0; k < static_cast<int>(q.size()); ++k) {
      SCOPED_TRACE(k);
      const std::uint64_t p = q[static_cast<std::size_t>(k)];
      const NTTParameters fresh(p, kRadix, log_n, n, order);
      // The tables keep twiddles as int64 but the reference as uint64, so the same bytes are
      // compared through a cast.
      const auto* forward = reinterpret_cast<const std::uint64_t*>(tables.get_forward_twiddles(0, false, k));
      const auto* inverse = reinterpret_cast<const std::uint64_t*>(tables.get_inverse_twiddles(k, false));
      ASSERT_TRUE(std::equal(fresh.forward_twiddles.begin(), fresh.forward_twiddles.end(), forward));
      ASSERT_TRUE(std::equal(fresh.inverse_twiddles.begin(), fresh.inverse_twiddles.end(), inverse));

      std::vector<std::int64_t> x(static_cast<std::size_t>(n));
      for (auto& w : x) w = static_cast<std::int64_t>(rng() % p);
      std::vector<std::uint64_t> through_tables(x.size()), through_fresh(x.size());
      const auto bound = static_cast<std::int64_t>(*tables.get_twice_moduli(k, false));
      const std::uint64_t qinv = *tables.get_montgomery_inverses(k, false);
      // The same input runs through both twiddle sets. Equal outputs show the flat tables drive
      // exactly the transform a fresh record does.
      ntt_cpu(x.data(), through_tables.data(), forward, bound, p, qinv, n, log_n);
      ntt_cpu(x.data(), through_fresh.data(), fresh.forward_twiddles.data(),
              static_cast<std::int64_t>(fresh.twice_modulus), fresh.modulus, fresh.montgomery_inverse, n, log_n);
      ASSERT_EQ(through_tables, through_fresh);

      // A few positions by direct evaluation (the first prime only: it is slow).
      if (k == 0) {
        const std::uint64_t psi = reference_psi(p, static_cast<std::uint64_t>(n));
        for (int j : {0, 1, n / 3, n - 1}) {
          // The evaluation point for position j is psi^(2 br(j) + 1). The loop then sums x_i
          // point^i directly, which costs O(N) per position.
          const std::uint64_t point = ref_pow(psi, 2 * static_cast<std::uint64_t>(bit_reverse(j, log_n)) + 1, p);
          std::uint64_t sum = 0, power = 1;
          for (int i = 0; i < n; ++i) {
            sum = (sum + ref_mul(static_cast<std::uint64_t>(x[static_cast<std::size_t>(i)]), power, p)) % p;
            power = ref_mul(power, point, p);
          }
          // The transform output is reduced mod p before comparison, because only its residue is
          // defined here.
          EXPECT_EQ(through_tables[static_cast<std::size_t>(j)] % p, sum) << "position " << j;
        }
      }

      std::vector<std::uint64_t> back_tables(x.size()), back_fresh(x.size());
      const auto* spectrum = reinterpret_cast<const std::int64_t*>(through_tables.data());
      // The inverse transform is fed the forward output, and again both twiddle sets must agree.
      intt_cpu(spectrum, back_tables.data(), inverse, static_cast<std::uint64_t>(bound), p, qinv, n, log_n);
      intt_cpu(spectrum, back_fresh.data(), fresh.inverse_twiddles.data(), fresh.twice_modulus, fresh.modulus,
               fresh.montgomery_inverse, n, log_n);
      ASSERT_EQ(back_tables, back_fresh);
    }
  }
}

TEST(CKKSTablesTest, AccessorsAddressTheRunOfAnIndex) {
  const CKKSTables tables{config_of(6, 15, 2)};
  const int n = tables.get_coeff_count();
  const std::uint64_t* q = tables.get_moduli(0, false);
  for (int index : {0, 3, 7}) {
    for (int offset : {0, 2}) {
      // Moduli of an index are laid out contiguously, so position index + offset sits that far
      // past the start.
      EXPECT_EQ(tables.get_moduli(index, false, offset), q + index + offset);
      EXPECT_EQ(tables.get_forward_twiddles(index, false, offset),
                tables.get_forward_twiddles(0, false) + static_cast<std::ptrdiff_t>(n - 1) * (index + offset));
      EXPECT_EQ(tables.get_montgomery_squares(index, false, offset),
                tables.get_montgomery_squares(0, false) + index + offset);
    }
  }
  // One pointer per special prime, the last special prime's first.
  const std::vector<const std::int64_t*> list = tables.make_mod_down_list(4, false);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], tables.get_special_prime_inverse_lists()[0].data() + 4);
  EXPECT_EQ(list[1], tables.get_special_prime_inverse_lists()[1].data() + 4);
  // The last special prime's list holds one entry for every other modulus.
  EXPECT_EQ(tables.get_special_prime_inverse_lists()[0].size(), tables.get_moduli_list().size() - 1);
  // Index 1's rescale row is list 0, matching the i + 1 rule.
  EXPECT_EQ(tables.get_rescale_prime_inverses(1, false), tables.get_rescale_prime_inverse_lists()[0].data());
  // Device copies do not exist before an upload.
  EXPECT_EQ(tables.get_moduli(0, true), nullptr);
  EXPECT_EQ(tables.get_cuda_context(), nullptr);
}

TEST(CKKSTablesTest, NormalizeDeltaGivesThePositiveRemainder) {
  const CKKSTables tables{CKKSConfig{}};
  const int s = tables.get_slot_count();
  const struct {
    int delta, expected;
  } cases[] = {{0, 0}, {5, 5}, {-1, s - 1}, {s, 0}, {s + 3, 3}, {-s - 3, s - 3}};
  for (const auto& c : cases) EXPECT_EQ(tables.normalize_delta(c.delta), c.expected) << c.delta;
}

TEST(CKKSTablesTest, RescaledScaleDividesByTheDroppedPrimes) {
  const CKKSTables plain{CKKSConfig{}};
  const long double scale = 0x1p80L;
  for (int index : {0, 4, 8}) {
    const long double q = static_cast<long double>(plain.get_moduli_list()[static_cast<std::size_t>(index)]);
    // In the default chain, each index divides by exactly its own modulus.
    EXPECT_EQ(plain.get_rescaled_scale(index, scale), scale / q);
  }
  const CKKSTables multiparty{config_of(8, 15, 2)};
  const auto& q = multiparty.get_moduli_list();
  // The multiparty chain drops two primes at index 2, so the scale is divided by both q[2] and
  // q[3].
  EXPECT_EQ(multiparty.get_rescaled_scale(2, scale),
            scale / static_cast<long double>(q[2]) / static_cast<long double>(q[3]));
}

TEST(CKKSTablesTest, DecodeParametersCoverTheRequestedPrimes) {
  const CKKSTables tables{CKKSConfig{}};
  const std::vector<std::uint64_t>& q = tables.get_moduli_list();
  // The test expects three primes starting at position 5, so the product covers q[5], q[6] and
  // q[7].
  const auto decode = tables.make_decode_parameters(3, 5);
  ASSERT_EQ(decode->crt_basis.size(), 3u);
  BigInteger product({1});
  for (int i = 5; i < 8; ++i) product.mul_word_in_place(q[static_cast<std::size_t>(i)]);
  EXPECT_EQ(decode->product, product);
}

// The slot order and the roots of the encoding FFT.
TEST(CKKSTablesTest, SlotPermutationsAreInverseAndRootsAreOnTheCircle) {
  CKKSConfig config;
  config.log_slot_count = 5;  // M = 64
  const CKKSTables tables(config);
  const int m = tables.get_twice_slot_count();
  ASSERT_EQ(m, 64);
  const std::uint64_t* forward = tables.get_slot_permutation(false);
  const std::uint64_t* inverse = tables.get_inverse_slot_permutation(false);
  // Checks that the two slot permutations undo each other at every position.
  for (int j = 0; j < m; ++j) EXPECT_EQ(inverse[forward[j]], static_cast<std::uint64_t>(j));
  const std::complex<double>* roots = tables.get_forward_fft_roots(false);
  const std::complex<double>* conjugates = tables.get_inverse_fft_roots(false);
  for (int j = 0; j < m; ++j) {
    // Tolerance: cos and sin in double, a few ulp.
    const std::complex<double> expected = std::polar(1.0, -2 * M_PI * j / m);
    EXPECT_NEAR(std::abs(roots[j] - expected), 0, 1e-15) << j;
    // Inverse roots must be exact conjugates, not just close.
    EXPECT_EQ(conjugates[j], std::conj(roots[j])) << j;
  }
}

// S_l = W_l * 2^d_l exactly, and the residues are the Montgomery forms of
// 2^d_l over the level's primes (or of the top prime at the extra top level).
TEST(CKKSTablesTest, EncodingScalesSplitIntoNormalizedScaleShiftAndResidues) {
  for (const ConfigCase& c : chain_cases()) {
    SCOPED_TRACE(c.name);
    const CKKSTables tables(c.config);
    const CKKSParameters& parameters = tables.get_parameters();
    const std::vector<std::uint64_t> q = moduli_of(tables);
    const double delta = tables.get_default_scale();
    const int max_level = parameters.get_computed_max_level();
    for (int level = 0; level <= max_level; ++level) {
      SCOPED_TRACE(level);
      const int index = parameters.level_to_index(level);
      const long double s = tables.get_encoding_scale(level);
      const double w = tables.get_encoding_normalized_scale(level);
      const std::int64_t d = tables.get_encoding_scale_shift(level);
      const std::int64_t* residues = tables.get_encoding_scale_residues(level, false);
      if (index == 0 && parameters.has_one_more_level()) {
        // At the extra top level, the scale is delta times q[0], with w = delta and no shift. The
        // residues give q[0] in Montgomery form over the primes of the level below.
        EXPECT_EQ(s, static_cast<long double>(delta) * static_cast<long double>(q[0]));
        EXPECT_EQ(w, delta);
        EXPECT_EQ(d, 0);
        const int below = parameters.level_to_index(level - 1);
        const int count = parameters.get_prime_count(below, true);
        for (int i = 0; i < count; ++i)
          EXPECT_EQ(static_cast<std::uint64_t>(residues[i]), ref_mont(q[0], q[below + i]));
        continue;
      }
      const long double f = tables.get_level_scales()[static_cast<std::size_t>(level)];
      EXPECT_EQ(s, static_cast<long double>(delta) * (f * static_cast<long double>(delta)));
      // s must equal w * 2^d exactly, with w in [delta/2, delta); for example, s = 2^80 with delta
      // = 2^40 gives w = 2^39 and d = 41.
      EXPECT_EQ(std::ldexp(static_cast<long double>(w), static_cast<int>(d)), s);
      EXPECT_GE(w, delta / 2);
      EXPECT_LT(w, delta);
      const int count = parameters.get_prime_count(index, true);
      for (int i = 0; i < count; ++i) {
        const std::uint64_t p = q[static_cast<std::size_t>(index + i)];
        // Each residue is 2^d mod p in Montgomery form, for every prime of the level.
        EXPECT_EQ(static_cast<std::uint64_t>(residues[i]), ref_mont(ref_pow(2, static_cast<std::uint64_t>(d), p), p));
      }
    }
  }
}

// A level whose factor is 1 has S = delta^2 = 0.5 * 2^(2 log_scale + 1).
TEST(CKKSTablesTest, UnitFactorLevelHasHalfScaleAndShiftOfLogScalePlusOne) {
  const CKKSTables tables{CKKSConfig{}};
  // The level just below the top has factor 1, and the assert guards that premise.
  const int level = tables.get_parameters().get_computed_max_level() - 1;
  ASSERT_EQ(tables.get_level_scales()[static_cast<std::size_t>(level)], 1.0);
  EXPECT_EQ(tables.get_encoding_scale(level), 0x1p80L);
  // 2^80 splits as 2^39 * 2^41, with w kept just below delta = 2^40.
  EXPECT_EQ(tables.get_encoding_normalized_scale(level), 0x1p39);
  EXPECT_EQ(tables.get_encoding_scale_shift(level), 41);
}

}  // namespace
}  // namespace korvan::fhe
