// The power-of-two-modulus paths of the engine core: the borrowed primes
// around the NTT, the moves between a level's main and wide index, rounding
// ties of the exponent steps, and host loops behind staged work.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

#include "tests/ckks/core_test_support.h"
#include "tests/ckks/rescale_reference.h"

namespace korvan::fhe::testing {
namespace {

class CorePowerOfTwoTest : public ::testing::TestWithParam<EngineMode> {
 protected:
  // Each test gets a fresh engine for the mode under test.
  void SetUp() override { core = make_core(9, 14, GetParam()); }
  const CKKSParameters& parameters() const { return core->get_parameters(); }
  int n() const { return core->get_coeff_count(); }
  // A polynomial with the normal prime count of the given index and N coefficients, used as an
  // output buffer.
  std::unique_ptr<Polynomial> empty(int index) const {
    return std::make_unique<Polynomial>(parameters().get_prime_count(index, false), 0, index, n());
  }

  std::unique_ptr<CKKSEngineCore> core;
  std::mt19937_64 rng{42};
};

// Levels whose NTT index borrows 3, 2 and 1 primes.
TEST_P(CorePowerOfTwoTest, SpreadThenGatherGivesTheValueModuloThePowerOfTwo) {
  // Levels 7, 4 and 2 borrow 3, 2 and 1 primes at their NTT index.
  for (const int level : {7, 4, 2}) {
    const int main = parameters().level_to_index(level);
    const int ntt = parameters().ntt_index(main);
    const int k = parameters().get_borrowed_prime_count(ntt);
    const int e = parameters().get_power_of_two_exponent(main);
    SCOPED_TRACE(::testing::Message() << k << " borrowed primes, 2^" << e);
    // Values with |v| below half the product of the borrowed primes.
    const std::int64_t bound = k == 1 ? (std::int64_t{1} << 58) : std::numeric_limits<std::int64_t>::max();
    std::vector<std::int64_t> values = {0, 1, -1, bound, -bound, std::int64_t{1} << 40, -(std::int64_t{1} << 40)};
    std::uniform_int_distribution<std::int64_t> any(-bound, bound);
    while (values.size() < static_cast<std::size_t>(n())) values.push_back(any(rng));

    Polynomial signed_limb(1, 0, main, n());
    std::copy(values.begin(), values.end(), signed_limb.get_limb(0));
    auto spread = empty(ntt);
    auto gathered = empty(main);
    core->spread_borrowed_primes(&signed_limb, spread.get(), ntt, false, 0, 0);
    core->gather_borrowed_primes(spread.get(), gathered.get(), ntt, false, 0, 0);
    core->flush();
    // When e is 64 the mask is written out in full, because shifting a 64-bit value by 64 is
    // undefined in C++.
    const std::uint64_t mask = e == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << e) - 1;
    for (int j = 0; j < n(); ++j) {
      // The gathered word is the two's-complement value cut to e bits. For example, with e = 40, v
      // = -1 comes back as 2^40 - 1.
      ASSERT_EQ(static_cast<std::uint64_t>(gathered->get_limb(0)[j]), static_cast<std::uint64_t>(values[j]) & mask)
          << "value " << values[j];
    }
  }
}

TEST_P(CorePowerOfTwoTest, NttFormRoundTripsAndRenormalizesItsBorrowedPart) {
  const int main = parameters().level_to_index(7);
  const int ntt = parameters().ntt_index(main);
  const int k = parameters().get_borrowed_prime_count(ntt);
  const std::vector<std::uint64_t> moduli = moduli_of(*core, main, false);
  auto a = random_polynomial(*core, main, false, rng);
  auto b = random_polynomial(*core, main, false, rng);

  // The sum in NTT form holds x0 + y0 >= 2^60 in its borrowed part;
  // renormalizing leaves what the NTT form of (x0 + y0) mod 2^60 holds.
  auto a_ntt = empty(ntt), b_ntt = empty(ntt), sum = empty(ntt), expected_ntt = empty(ntt);
  core->ntt_polynomial(a.get(), a_ntt.get(), ntt);
  core->ntt_polynomial(b.get(), b_ntt.get(), ntt);
  core->mont_add_reduce_2q_to_q(a_ntt.get(), b_ntt.get(), sum.get(),
                                {.index = ntt, .limb_count = sum->get_limb_count()});
  core->renormalize_borrowed_primes(sum.get(), ntt);

  auto reduced_sum = empty(main);
  for (int j = 0; j < n(); ++j) {
    // Limb 0 is reduced with a bit mask, which treats moduli[0] as a power of two. The other limbs
    // use %.
    reduced_sum->get_limb(0)[j] = static_cast<long>(
        (static_cast<std::uint64_t>(a->get_limb(0)[j]) + static_cast<std::uint64_t>(b->get_limb(0)[j])) &
        (moduli[0] - 1));
    for (int i = 1; i < reduced_sum->get_limb_count(); ++i)
      reduced_sum->get_limb(i)[j] = static_cast<long>(
          (static_cast<std::uint64_t>(a->get_limb(i)[j]) + static_cast<std::uint64_t>(b->get_limb(i)[j])) % moduli[i]);
  }
  core->ntt_polynomial(reduced_sum.get(), expected_ntt.get(), ntt);
  auto back = empty(main);
  core->intt_polynomial(a_ntt.get(), back.get(), ntt);
  core->flush();

  // The inverse NTT of a's NTT form must return a exactly.
  EXPECT_EQ(words_of(*back), words_of(*a));
  const std::vector<std::uint64_t> ntt_moduli = moduli_of(*core, ntt, false);
  // Only the first k limbs, the borrowed part, are compared, on every 61st coefficient, with both
  // sides reduced modulo that limb's prime.
  for (int i = 0; i < k; ++i) {
    for (int j = 0; j < n(); j += 61) {
      const std::uint64_t q = ntt_moduli[static_cast<std::size_t>(i)];
      ASSERT_EQ(static_cast<std::uint64_t>(sum->get_limb(i)[j]) % q,
                static_cast<std::uint64_t>(expected_ntt->get_limb(i)[j]) % q)
          << "limb " << i << ", coefficient " << j;
    }
  }

  // An index that is its own coefficient-form index is left alone.
  const int plain = parameters().level_to_index(3);
  // Level 3's index is its own inverse-NTT index, so renormalizing it must change no word.
  ASSERT_EQ(parameters().intt_index(plain), plain);
  auto untouched = random_polynomial(*core, plain, false, rng);
  const std::vector<long> before = words_of(*untouched);
  core->renormalize_borrowed_primes(untouched.get(), plain);
  core->flush();
  EXPECT_EQ(words_of(*untouched), before);
}

TEST_P(CorePowerOfTwoTest, WideIndicesMultiplyByThePowerOfTwoAndComeBack) {
  // Level 5 keeps its 2^20 limb at the wide index; level 3 has none and gains one.
  for (const int level : {5, 3}) {
    const int main = parameters().level_to_index(level);
    const int wide = parameters().wide_index(main);
    // The left shift that takes 2^e up to 2^60. Level 5's 2^20 limb gives a shift of 40.
    const int shift = 60 - parameters().get_power_of_two_exponent(main);
    SCOPED_TRACE(level);
    auto in = random_polynomial(*core, main, false, rng);
    auto raised = empty(wide);
    auto lowered = empty(main);
    core->raise_to_wide_index(in.get(), raised.get());
    core->lower_to_main_index(raised.get(), lowered.get());
    core->flush();
    const std::vector<std::uint64_t> from = moduli_of(*core, main, false);
    const std::vector<std::uint64_t> to = moduli_of(*core, wide, false);
    for (int j = 0; j < n(); j += 37) {
      std::vector<std::uint64_t> residues;
      for (int i = 0; i < in->get_limb_count(); ++i) residues.push_back(static_cast<std::uint64_t>(in->get_limb(i)[j]));
      // Reference: rebuild the integer by CRT, shift it left, and take its residues at the wide
      // index.
      const std::vector<std::uint64_t> expected = ref_residues(ref_shift_left(ref_crt(residues, from), shift), to);
      for (int i = 0; i < raised->get_limb_count(); ++i)
        ASSERT_EQ(static_cast<std::uint64_t>(raised->get_limb(i)[j]), expected[static_cast<std::size_t>(i)])
            << "limb " << i << ", coefficient " << j;
    }
    // Lowering must undo raising exactly.
    EXPECT_EQ(words_of(*lowered), words_of(*in));
  }
}

// Halfway values: up while the 2^e limb stays (level 6 -> 5, 2^60 -> 2^20),
// down when it goes (level 4 -> 3, 2^40 -> none).
TEST_P(CorePowerOfTwoTest, ExponentStepsRoundTiesAsTheyPromise) {
  for (const int level : {6, 4}) {
    const int a = parameters().level_to_index(level);
    const std::vector<int> steps = parameters().get_rescale_steps(a);
    ASSERT_EQ(steps.size(), 1u);
    const int f = -parameters().get_rescale_exponent_change(a);
    ASSERT_EQ(f, 40);
    auto in = random_polynomial(*core, a, false, rng);
    const std::uint64_t power = moduli_of(*core, a, false)[0];
    for (int j = 0; j < 64; ++j) {
      // The top bits j << 40 fit under the 2^e limb. The bit f - 1, which is 2^39, makes each
      // value exactly halfway between two multiples of 2^40.
      const std::uint64_t high = (static_cast<std::uint64_t>(j) << f) & (power - 1);
      in->get_limb(0)[j] = static_cast<long>(high | (std::uint64_t{1} << (f - 1)));
    }
    const int b = parameters().next_index(a);
    auto out = empty(b);
    core->rescale_polynomial(in.get(), out.get(), a, false);
    core->flush();
    // The 2^e limb stays when the step keeps the prime count.
    const bool limb_stays = parameters().get_prime_count(a, false) == parameters().get_prime_count(b, false);
    for (int j = 0; j < 64; ++j) {
      std::vector<std::uint64_t> residues;
      for (int i = 0; i < in->get_limb_count(); ++i) residues.push_back(static_cast<std::uint64_t>(in->get_limb(i)[j]));
      const std::vector<std::uint64_t> expected = ref_rescale(parameters(), a, false, residues);
      for (int i = 0; i < out->get_limb_count(); ++i)
        ASSERT_EQ(static_cast<std::uint64_t>(out->get_limb(i)[j]), expected[static_cast<std::size_t>(i)])
            << "level " << level << ", limb " << i << ", coefficient " << j;
      if (limb_stays) {
        // Rounding up: (j * 2^40 + 2^39) / 2^40 = j + 0.5, which gives j + 1. For example, j = 3
        // becomes 4.
        EXPECT_EQ(out->get_limb(0)[j] % (std::int64_t{1} << 20), j + 1);
      }
    }
  }
}

// The steps read limbs on the host: the staged copy that fills their input
// must have run first.
TEST_P(CorePowerOfTwoTest, RescaleStepsReadInputsThatStagedWorkWrites) {
  for (const int level : {7, 5, 3}) {
    const int a = parameters().level_to_index(level);
    auto source = random_polynomial(*core, a, false, rng);
    auto staged = empty(a);
    // The rescale below reads staged, so it must see the words this copy writes.
    core->copy(source.get(), staged.get(), {.limb_count = source->get_limb_count()});
    const int b = parameters().level_to_index(level - 1);
    auto out = empty(b);
    core->rescale_polynomial(staged.get(), out.get(), a, false);
    core->flush();
    // The expected values come from source, so a rescale that ran ahead of the copy would show up
    // as a mismatch.
    for (int j = 0; j < n(); j += 127) {
      std::vector<std::uint64_t> residues;
      for (int i = 0; i < source->get_limb_count(); ++i)
        residues.push_back(static_cast<std::uint64_t>(source->get_limb(i)[j]));
      const std::vector<std::uint64_t> expected = ref_rescale(parameters(), a, false, residues);
      for (int i = 0; i < out->get_limb_count(); ++i)
        ASSERT_EQ(static_cast<std::uint64_t>(out->get_limb(i)[j]), expected[static_cast<std::size_t>(i)])
            << "level " << level << ", limb " << i << ", coefficient " << j;
    }
  }
}

TEST_P(CorePowerOfTwoTest, IndicesWithoutRescaleStepsAreRefused) {
  const int ntt = parameters().ntt_index(parameters().level_to_index(7));
  auto in = empty(ntt);
  auto out = empty(ntt);
  // An NTT index has no rescale steps, and asking for them must throw out_of_range.
  EXPECT_THROW(core->switch_modulus_steps(in.get(), out.get(), ntt, false), std::out_of_range);
}

// Names the instances "cpu" and "parallel" after their mode.
INSTANTIATE_TEST_SUITE_P(Modes, CorePowerOfTwoTest, ::testing::Values(EngineMode::kCpu, EngineMode::kParallel),
                         [](const auto& info) { return info.param == EngineMode::kCpu ? "cpu" : "parallel"; });

}  // namespace
}  // namespace korvan::fhe::testing
