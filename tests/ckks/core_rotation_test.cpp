// Rotation, conjugation, level changes and the extended basis of the engine
// core: decrypted slots against the same permutation of the slot values,
// words against 128-bit residue arithmetic, and "cpu" against "parallel"
// words for the same inputs and keys.
//
// Tolerances: fresh encryptions at scale ~2^80 (rescaled ones ~2^39) decode
// with errors near 1e-7 on N = 8192; a key switch adds noise of the order of
// N * 2^5 * (last prime) / P, still far below 1e-6 after decoding. 1e-5 leaves
// room without hiding a wrong slot (wrong slots are off by ~1).

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "fhe/ckks/ckks_engine_core.h"
#include "fhe/ckks/multiplier.h"
#include "fhe/ckks/permutation_parameters.h"
#include "fhe/cuda/cuda_job_queue.h"
#include "fhe/parallel/jobs/montgomery_jobs.h"
#include "fhe/parallel/jobs/permutation_jobs.h"
#include "fhe/data/conjugation_key.h"
#include "fhe/data/decomposed_unit_ciphertext.h"
#include "fhe/data/fixed_rotation_key.h"
#include "fhe/data/key_switcher.h"
#include "fhe/data/secret_key.h"
#include "fhe/data/unit_ciphertext.h"
#include "fhe/data/unit_plaintext.h"
#include "fhe/math/polynomial.h"
#include "tests/ckks/core_test_support.h"
#include "tests/ckks/encrypted_slots.h"
#include "tests/support/cuda_standin_fixture.h"

namespace korvan::fhe {
namespace {

using testing::conjugated;
using testing::decode;
using testing::encode;
using testing::make_core;
using testing::max_error;
using testing::moduli_of;
using testing::random_slots;
using testing::rotated;
using testing::Slots;
using testing::words_of;
using i128 = __int128;

// % on a signed 128-bit value truncates toward zero, so a negative v gives a negative remainder;
// adding q once brings it into [0, q), e.g. v = -5, q = 7 gives -5, then 2.
std::uint64_t reduce(i128 v, std::uint64_t q) {
  i128 r = v % static_cast<i128>(q);
  if (r < 0) r += q;
  return static_cast<std::uint64_t>(r);
}

class CoreRotationTest : public ::testing::Test {
 protected:
  // Built once for the whole suite. Both cores use preset 6 with log_n 13, and the one secret key
  // is made on the cpu core but passed to operations of both cores through run_both.
  static void SetUpTestSuite() {
    cpu = make_core(6, 13, EngineMode::kCpu).release();
    parallel = make_core(6, 13, EngineMode::kParallel, 1, 3).release();
    sk = cpu->create_secret_key(2);
    cpu->flush();
  }
  // The key is deleted before the cores.
  static void TearDownTestSuite() {
    delete sk;
    delete cpu;
    delete parallel;
  }

  // The slot count comes from the cpu core and is used for both cores.
  Slots slots(bool real = false) { return random_slots(cpu->get_slot_count(), real, rng); }
  std::unique_ptr<UnitCiphertext> encrypted(const Slots& values, int level = 1) {
    return testing::encrypt(*cpu, values, level, sk);
  }
  Slots decrypted(const UnitCiphertext* ct) { return testing::decrypt(*cpu, ct, sk); }

  // Runs the operation on both cores and checks that their words agree.
  template <class Text, class Operation>
  std::unique_ptr<Text> run_both(Operation&& operation) {
    std::unique_ptr<Text> on_cpu(operation(*cpu));
    cpu->flush();
    std::unique_ptr<Text> on_pool(operation(*parallel));
    parallel->flush();
    EXPECT_EQ(on_cpu->get_polynomial_count(), on_pool->get_polynomial_count());
    for (int p = 0; p < on_cpu->get_polynomial_count(); ++p)
      EXPECT_EQ(words_of(*on_cpu->get_polynomial(p)), words_of(*on_pool->get_polynomial(p))) << "polynomial " << p;
    return on_cpu;
  }

  // Every limb's words reduced below its prime.
  std::vector<std::vector<std::uint64_t>> residues(const Data& text, int p) const {
    const std::vector<std::uint64_t> q =
        moduli_of(*cpu, text.get_backend_index(), is_extended_basis(text.get_flags()));
    std::vector<std::vector<std::uint64_t>> out;
    for (int i = 0; i < text.get_limb_count(); ++i) {
      std::vector<std::uint64_t> limb;
      for (long w : testing::limb_of(*text.get_polynomial(p), i)) limb.push_back(static_cast<std::uint64_t>(w) % q[i]);
      out.push_back(std::move(limb));
    }
    return out;
  }

  // Suite-wide and owned through these raw pointers: set in SetUpTestSuite and deleted in
  // TearDownTestSuite.
  static inline CKKSEngineCore* cpu = nullptr;
  static inline CKKSEngineCore* parallel = nullptr;
  static inline SecretKey* sk = nullptr;
  // A fixed seed per test, so every test draws the same slots on each run.
  std::mt19937_64 rng{77};
};

TEST_F(CoreRotationTest, PlaintextRotationMovesSlotKToKPlusDelta) {
  const Slots x = slots();
  auto pt = encode(*cpu, x, 1);
  // Coefficient-form and NTT-form copies of one plaintext, each rotated by its own routine.
  std::unique_ptr<UnitPlaintext> pt_ntt(cpu->ntt_unit_plaintext(pt.get()));
  cpu->flush();
  const int s = cpu->get_slot_count();
  // Covers small, negative, past-half and last-slot rotations, each on both forms.
  for (const int delta : {1, 3, -2, s / 2 + 5, s - 1}) {
    SCOPED_TRACE(delta);
    auto coefficient =
        run_both<UnitPlaintext>([&](CKKSEngineCore& core) { return core.rotate_unit_plaintext(pt.get(), delta); });
    auto ntt = run_both<UnitPlaintext>(
        [&](CKKSEngineCore& core) { return core.rotate_unit_plaintext_in_ntt_form(pt_ntt.get(), delta); });
    EXPECT_EQ(coefficient->get_flags(), pt->get_flags());
    EXPECT_EQ(coefficient->get_scale(), pt->get_scale());
    EXPECT_EQ(ntt->get_flags(), pt_ntt->get_flags());
    // Encoding alone: errors near 2^-40 per slot.
    EXPECT_LT(max_error(decode(*cpu, coefficient.get()), rotated(x, delta)), 1e-8);
    EXPECT_LT(max_error(decode(*cpu, ntt.get()), rotated(x, delta)), 1e-8);

    // And back by -delta, written as a non-negative delta (-1 is conjugation):
    // the same residues.
    const int back_delta = ((-delta) % s + s) % s;
    std::unique_ptr<UnitPlaintext> back(cpu->rotate_unit_plaintext(coefficient.get(), back_delta));
    std::unique_ptr<UnitPlaintext> back_ntt(cpu->rotate_unit_plaintext_in_ntt_form(ntt.get(), back_delta));
    // Residues, not words, are compared, so a rotation back that leaves words one multiple of q
    // away still passes.
    EXPECT_EQ(residues(*back, 0), residues(*pt, 0));
    EXPECT_EQ(residues(*back_ntt, 0), residues(*pt_ntt, 0));
  }
}

TEST_F(CoreRotationTest, PlaintextConjugationTwiceGivesTheResiduesBack) {
  const Slots x = slots();
  auto pt = encode(*cpu, x, 1);
  std::unique_ptr<UnitPlaintext> pt_ntt(cpu->ntt_unit_plaintext(pt.get()));
  cpu->flush();
  auto once = run_both<UnitPlaintext>([&](CKKSEngineCore& core) { return core.conjugate_unit_plaintext(pt.get()); });
  auto once_ntt = run_both<UnitPlaintext>(
      [&](CKKSEngineCore& core) { return core.conjugate_unit_plaintext_in_ntt_form(pt_ntt.get()); });
  EXPECT_LT(max_error(decode(*cpu, once.get()), conjugated(x)), 1e-8);
  EXPECT_LT(max_error(decode(*cpu, once_ntt.get()), conjugated(x)), 1e-8);
  // Run on the cpu core only; the two-core agreement was already checked for the first
  // conjugation.
  std::unique_ptr<UnitPlaintext> twice(cpu->conjugate_unit_plaintext(once.get()));
  std::unique_ptr<UnitPlaintext> twice_ntt(cpu->conjugate_unit_plaintext_in_ntt_form(once_ntt.get()));
  EXPECT_EQ(residues(*twice, 0), residues(*pt, 0));
  EXPECT_EQ(residues(*twice_ntt, 0), residues(*pt_ntt, 0));
}

TEST_F(CoreRotationTest, CiphertextRotationPlainAndHoisted) {
  const Slots x = slots();
  auto ct = encrypted(x);
  const int s = cpu->get_slot_count();
  std::vector<std::unique_ptr<FixedRotationKey>> keys;
  // One key per rotation amount; each key carries its delta, which the loop below reads back.
  for (const int delta : {1, 5, s - 3}) keys.emplace_back(cpu->create_fixed_rotation_key(sk, 2, delta));
  cpu->flush();
  // One decomposition shared by every rotation of the ciphertext.
  std::unique_ptr<DecomposedUnitCiphertext> shared(cpu->decompose_unit_ciphertext(ct.get()));
  cpu->flush();

  for (const auto& key : keys) {
    SCOPED_TRACE(key->get_delta());
    auto plain =
        run_both<UnitCiphertext>([&](CKKSEngineCore& core) { return core.rotate_unit_ciphertext(ct.get(), key.get()); });
    EXPECT_EQ(plain->get_flags(), ct->get_flags());
    EXPECT_EQ(plain->get_backend_index(), ct->get_backend_index());
    EXPECT_EQ(plain->get_scale(), ct->get_scale());
    EXPECT_LT(max_error(decrypted(plain.get()), rotated(x, key->get_delta())), 1e-5);

    std::unique_ptr<UnitCiphertext> hoisted(
        cpu->rotate_decomposed_unit_ciphertext(ct.get(), shared.get(), key.get()));
    cpu->flush();
    // The hoisted rotation must give exactly the words of the plain rotation, not just a close
    // decryption.
    for (int p = 0; p < 2; ++p) EXPECT_EQ(words_of(*hoisted->get_polynomial(p)), words_of(*plain->get_polynomial(p)));
  }
}

// A rotation adds c0 after the mod-down; P*c0 added before it (vanishing
// modulo the special prime, divided by P exactly) gives the same words.
TEST_F(CoreRotationTest, CZeroAfterTheModDownEqualsPTimesCZeroBefore) {
  auto ct = encrypted(slots());
  for (const int delta : {1, 6}) {
    SCOPED_TRACE(delta);
    // A fresh key per delta, flushed before the key switch uses it.
    std::unique_ptr<FixedRotationKey> key(cpu->create_fixed_rotation_key(sk, 2, delta));
    cpu->flush();
    KeySwitcher* switched = cpu->key_switch_unit_ciphertext_by_digits(ct.get(), key.get());
    // Adds the product into polynomial 0 of the key-switch result; this has to come before
    // rotate_switched_unit_ciphertext, which finishes from that state.
    cpu->add_special_product(ct.get(), switched->get_polynomial(0));
    std::unique_ptr<UnitCiphertext> before(cpu->rotate_switched_unit_ciphertext(ct.get(), switched, key.get()));
    // The ordinary rotation of the same ciphertext with the same key, used as the expected words.
    std::unique_ptr<UnitCiphertext> after(cpu->rotate_unit_ciphertext(ct.get(), key.get()));
    cpu->flush();
    for (int p = 0; p < 2; ++p) EXPECT_EQ(words_of(*after->get_polynomial(p)), words_of(*before->get_polynomial(p)));
  }
}

TEST_F(CoreRotationTest, CiphertextConjugation) {
  const Slots x = slots();
  auto ct = encrypted(x);
  std::unique_ptr<ConjugationKey> key(cpu->create_conjugation_key(sk, 2));
  cpu->flush();
  auto conjugate =
      run_both<UnitCiphertext>([&](CKKSEngineCore& core) { return core.conjugate_unit_ciphertext(ct.get(), key.get()); });
  // Conjugation keeps the flags and the scale of its input.
  EXPECT_EQ(conjugate->get_flags(), ct->get_flags());
  EXPECT_EQ(conjugate->get_scale(), ct->get_scale());
  EXPECT_LT(max_error(decrypted(conjugate.get()), conjugated(x)), 1e-5);
}

// The hoisted linear transforms of bootstrapping: P * ct on the extended
// basis, rotated in NTT form, divided by P once at the end.
TEST_F(CoreRotationTest, RotationInNttFormOnTheExtendedBasis) {
  const Slots x = slots();
  auto ct = encrypted(x);
  const int delta = 7;
  std::unique_ptr<FixedRotationKey> key(cpu->create_fixed_rotation_key(sk, 2, delta));
  std::unique_ptr<UnitCiphertext> raised(cpu->raise_unit_ciphertext_to_extended_basis(ct.get()));
  std::unique_ptr<DecomposedUnitCiphertext> dc(cpu->decompose_extended_unit_ciphertext(raised.get()));
  cpu->flush();
  // Built for the same delta 7 as the key.
  std::unique_ptr<PermutationParameters> permutation(cpu->make_permutation_parameters(delta));
  // raise, decompose on the extended basis, rotate in NTT form, then reduce: the text stays on the
  // extended basis through the rotation and is reduced only at the end.
  auto rotated_ntt = run_both<UnitCiphertext>([&](CKKSEngineCore& core) {
    return core.rotate_unit_ciphertext_in_ntt_form(raised.get(), dc.get(), key.get(), permutation.get());
  });
  EXPECT_EQ(rotated_ntt->get_flags(), raised->get_flags());
  // The rotation keeps the extended-basis limb count.
  EXPECT_EQ(rotated_ntt->get_limb_count(), raised->get_limb_count());
  std::unique_ptr<UnitCiphertext> reduced(cpu->reduce_unit_ciphertext_from_extended_basis(rotated_ntt.get()));
  cpu->flush();
  EXPECT_LT(max_error(decrypted(reduced.get()), rotated(x, delta)), 1e-5);
}

TEST_F(CoreRotationTest, RaiseToTheExtendedBasisAndReduceBack) {
  for (const DataFlags flags : {DataFlags::Complex, DataFlags::Rescaled}) {
    auto ct = encrypted(slots());
    // A blank ciphertext with the chosen flags and scale 3e20 at the fresh ciphertext's index; the
    // flags of the two loop passes differ, so both flag sets go through the raise and the reduce.
    std::unique_ptr<UnitCiphertext> source(cpu->new_unit_ciphertext(flags, ct->get_backend_index(), 2, 3e20L));
    // Fills it with the first three limbs of the encryption; the counts checked below (4 after the
    // raise, 3 after the reduce) say the raise adds one limb here.
    for (int p = 0; p < 2; ++p) cpu->copy(ct->get_polynomial(p), source->get_polynomial(p), {.limb_count = 3});

    auto raised = run_both<UnitCiphertext>(
        [&](CKKSEngineCore& core) { return core.raise_unit_ciphertext_to_extended_basis(source.get()); });
    // The raise adds NttForm and ExtendedBasis and keeps index and scale.
    EXPECT_EQ(raised->get_flags(), flags | DataFlags::NttForm | DataFlags::ExtendedBasis);
    EXPECT_EQ(raised->get_backend_index(), source->get_backend_index());
    EXPECT_EQ(raised->get_limb_count(), 4);
    EXPECT_EQ(raised->get_scale(), 3e20L);
    auto reduced = run_both<UnitCiphertext>(
        [&](CKKSEngineCore& core) { return core.reduce_unit_ciphertext_from_extended_basis(raised.get()); });
    // The reduce takes both flags off again, so the text comes back in coefficient form.
    EXPECT_EQ(reduced->get_flags(), flags);
    EXPECT_EQ(reduced->get_limb_count(), 3);
    for (int p = 0; p < 2; ++p) EXPECT_EQ(residues(*reduced, p), residues(*source, p));
  }

  // The plaintext path, with real slot values, on the cpu core only.
  auto pt = encode(*cpu, slots(true), 1);
  std::unique_ptr<UnitPlaintext> raised(cpu->raise_unit_plaintext_to_extended_basis(pt.get()));
  std::unique_ptr<UnitPlaintext> reduced(cpu->reduce_unit_plaintext_from_extended_basis(raised.get()));
  EXPECT_EQ(residues(*reduced, 0), residues(*pt, 0));
}

// Several special primes: P has two factors, each removed in turn.
TEST(CoreRotationSpecialPrimesTest, RaiseAndReduceWithTwoSpecialPrimes) {
  auto core = make_core(6, 14, EngineMode::kCpu, 2);
  // Two special primes on this core: the raise below must add two limbs, and the reduce must
  // remove both.
  const int index = core->level_to_index(2);
  std::mt19937_64 rng(5);
  std::unique_ptr<UnitCiphertext> ct(core->new_unit_ciphertext(DataFlags{}, index, 2, 1));
  const std::vector<std::uint64_t> q = moduli_of(*core, index, false);
  for (int p = 0; p < 2; ++p) testing::fill_residues(*ct->get_polynomial(p), q, rng);
  std::unique_ptr<UnitCiphertext> raised(core->raise_unit_ciphertext_to_extended_basis(ct.get()));
  // ASSERT, so a wrong limb count stops the test before the reduce.
  ASSERT_EQ(raised->get_limb_count(), ct->get_limb_count() + 2);
  std::unique_ptr<UnitCiphertext> reduced(core->reduce_unit_ciphertext_from_extended_basis(raised.get()));
  // Exact words here, not residues.
  for (int p = 0; p < 2; ++p) EXPECT_EQ(words_of(*reduced->get_polynomial(p)), words_of(*ct->get_polynomial(p)));
}

// The one-pass level down against its steps: times the constant, below q,
// rescaled, the target's limbs copied out.
TEST_F(CoreRotationTest, LevelDownGivesTheWordsOfItsSteps) {
  auto fresh = encrypted(slots(), 2);
  const int index = fresh->get_backend_index();
  const int level = cpu->get_parameters().index_to_level(index, false);
  // d is the index one level below the fresh text; g is the index of each target.
  const int d = cpu->level_to_index(level - 1);
  const int limbs = fresh->get_limb_count();
  for (const int target : {1, 0}) {
    SCOPED_TRACE(target);
    const int g = cpu->level_to_index(target);
    auto down = run_both<UnitCiphertext>(
        [&](CKKSEngineCore& core) { return core.level_down_unit_ciphertext(fresh.get(), target); });
    // The constant the one-pass level down multiplies by, from the core's tables for this level
    // and target.
    std::unique_ptr<Multiplier> multiplier = cpu->get_tables().make_level_down_multiplier(level, target);
    for (int p = 0; p < 2; ++p) {
      std::unique_ptr<Polynomial> t(cpu->new_level_polynomial(index));
      std::unique_ptr<Polynomial> u(cpu->new_level_polynomial(d));
      std::unique_ptr<Polynomial> want(cpu->new_level_polynomial(g));
      // The step-by-step version: multiply by the constant, bring words below q, rescale from
      // index to d, then copy into want.
      cpu->mont_enter(fresh->get_polynomial(p), t.get(), multiplier->get_data(false),
                      {.index = index, .limb_count = limbs});
      cpu->reduce_2q_to_q(t.get(), t.get(), {.index = index, .limb_count = limbs});
      cpu->rescale_polynomial(t.get(), u.get(), index, false);
      // limb_count comes from the one-pass result and x_first from prime_count_difference(d, g);
      // together they choose which of u's limbs land in want.
      cpu->copy(u.get(), want.get(),
                {.limb_count = down->get_limb_count(), .x_first = cpu->prime_count_difference(d, g)});
      cpu->flush();
      EXPECT_EQ(words_of(*down->get_polynomial(p)), words_of(*want)) << "polynomial " << p;
    }
  }
}

TEST_F(CoreRotationTest, LevelDownKeepsTheSlotsAndSetsTheTargetScale) {
  const Slots x = slots();
  auto fresh = encrypted(x, 2);
  std::unique_ptr<UnitCiphertext> rescaled(cpu->rescale_unit_ciphertext(fresh.get()));
  cpu->flush();
  ASSERT_TRUE(is_rescaled(rescaled->get_flags()));
  // Per-level factors r and the default scale delta give the scale each target is expected to
  // carry.
  const std::vector<double> r = cpu->get_tables().get_level_scales();
  const auto delta = static_cast<long double>(cpu->get_tables().get_default_scale());

  for (const int target : {1, 0}) {
    SCOPED_TRACE(target);
    // delta * (delta * r[target]) in long double, compared exactly below, so the core must form
    // the scale the same way.
    const long double scale = delta * (delta * r[static_cast<std::size_t>(target)]);
    auto from_fresh = run_both<UnitCiphertext>(
        [&](CKKSEngineCore& core) { return core.level_down_unit_ciphertext(fresh.get(), target); });
    auto from_rescaled = run_both<UnitCiphertext>(
        [&](CKKSEngineCore& core) { return core.level_down_rescaled_unit_ciphertext(rescaled.get(), target); });
    // Both routes, from the fresh text and from the rescaled one, must land on the same level,
    // index, unrescaled flags and scale.
    for (const UnitCiphertext* ct : {from_fresh.get(), from_rescaled.get()}) {
      EXPECT_EQ(ct->get_level(), target);
      EXPECT_EQ(ct->get_backend_index(), cpu->level_to_index(target));
      EXPECT_FALSE(is_rescaled(ct->get_flags()));
      EXPECT_EQ(ct->get_scale(), scale);
      EXPECT_LT(max_error(decrypted(ct), x), 1e-5);
    }
  }

  // Plaintext twins.
  auto pt = encode(*cpu, x, 2);
  std::unique_ptr<UnitPlaintext> pt_rescaled(cpu->rescale_unit_plaintext(pt.get()));
  std::unique_ptr<UnitPlaintext> down(cpu->level_down_unit_plaintext(pt.get(), 0));
  std::unique_ptr<UnitPlaintext> down_rescaled(cpu->level_down_rescaled_unit_plaintext(pt_rescaled.get(), 0));
  EXPECT_LT(max_error(decode(*cpu, down.get()), x), 1e-5);
  EXPECT_LT(max_error(decode(*cpu, down_rescaled.get()), x), 1e-5);
}

// A multiparty level is two primes: every level step drops both.
TEST(CoreMultipartyLevelsTest, LevelDownDropsBothPrimesOfALevel) {
  auto core = make_core(8, 14, EngineMode::kCpu);
  std::unique_ptr<SecretKey> sk(core->create_secret_key(1));
  std::mt19937_64 rng(11);
  const Slots x = random_slots(core->get_slot_count(), false, rng);
  auto fresh = testing::encrypt(*core, x, 1, sk.get());
  std::unique_ptr<UnitCiphertext> rescaled(core->rescale_unit_ciphertext(fresh.get()));
  std::unique_ptr<UnitCiphertext> down(core->level_down_unit_ciphertext(fresh.get(), 0));
  std::unique_ptr<UnitCiphertext> down_rescaled(core->level_down_rescaled_unit_ciphertext(rescaled.get(), 0));
  core->flush();
  for (const UnitCiphertext* ct : {down.get(), down_rescaled.get()}) {
    EXPECT_EQ(ct->get_level(), 0);
    // Level 1 to level 0 is one level step, yet two limbs disappear.
    EXPECT_EQ(ct->get_limb_count(), fresh->get_limb_count() - 2);
    EXPECT_LT(max_error(testing::decrypt(*core, ct, sk.get()), x), 1e-5);
  }
}

// The mod raise spreads the centred residue of the lowest prime into every
// prime of the key level: words that lie far outside [-q, 2q) of the smaller
// primes need a true signed remainder.
TEST_F(CoreRotationTest, ModRaiseSpreadsTheCentredLowestResidue) {
  const int lowest = cpu->level_to_index(-1);
  // A blank ciphertext at the lowest index; its one limb is filled modulo q0 below.
  std::unique_ptr<UnitCiphertext> ct(cpu->new_unit_ciphertext(DataFlags::Rescaled | DataFlags::Complex, lowest, 2, 1));
  const std::uint64_t q0 = moduli_of(*cpu, lowest, false).at(0);
  // The lowest index's only prime must be the base prime.
  ASSERT_EQ(q0, cpu->get_parameters().get_base_prime());
  std::mt19937_64 rng(3);
  for (int p = 0; p < 2; ++p) testing::fill_residues(*ct->get_polynomial(p), {q0}, rng);
  // The extremes of the centred range.
  ct->get_polynomial(0)->get_limb(0)[0] = static_cast<long>(q0 / 2);
  ct->get_polynomial(0)->get_limb(0)[1] = static_cast<long>(q0 / 2 + 1);

  auto raised = run_both<UnitCiphertext>([&](CKKSEngineCore& core) { return core.mod_raise_unit_ciphertext(ct.get()); });
  const int key_index = cpu->level_to_index(cpu->get_parameters().get_default_key_level());
  EXPECT_EQ(raised->get_backend_index(), key_index);
  EXPECT_EQ(raised->get_flags(), DataFlags::Complex);
  EXPECT_EQ(raised->get_polynomial_count(), 2);
  const auto delta = static_cast<long double>(cpu->get_tables().get_default_scale());
  // The raised text carries the default scale squared.
  EXPECT_EQ(raised->get_scale(), delta * delta);
  const std::vector<std::uint64_t> q = moduli_of(*cpu, key_index, false);
  for (int p = 0; p < 2; ++p) {
    for (int i = 0; i < raised->get_limb_count(); ++i) {
      int wrong = 0;
      // Every coefficient is checked, and mismatches are counted so that one limb reports one
      // failure.
      for (int j = 0; j < cpu->get_coeff_count(); ++j) {
        const auto a = static_cast<i128>(ct->get_polynomial(p)->get_limb(0)[j]);
        // Centres the lowest residue: values above q0/2 become negative, and reduce then maps them
        // into each prime of the key index.
        const i128 centred = a > static_cast<i128>(q0 / 2) ? a - q0 : a;
        if (static_cast<std::uint64_t>(raised->get_polynomial(p)->get_limb(i)[j]) != reduce(centred, q[i])) ++wrong;
      }
      EXPECT_EQ(wrong, 0) << "polynomial " << p << " limb " << i;
    }
  }
}

TEST(CoreModRaiseFactorsTest, IntegerFactorsFollowTheirDefinition) {
  struct Case {
    int log_n, log_slots;
    std::int64_t power;  // 2^(logN - log S - 1)
  };
  for (const Case c : {Case{13, -1, 1}, Case{13, 12, 1}, Case{13, 9, 8}}) {
    SCOPED_TRACE(c.log_slots);
    CKKSConfig config = testing::core_config(6, c.log_n, EngineMode::kCpu);
    // The core is built here from a config so that log_slot_count can be set for each case.
    config.log_slot_count = c.log_slots;
    CKKSEngineCore core(config);
    const long double delta = core.get_tables().get_default_scale();
    const auto q0 = static_cast<long double>(core.get_parameters().get_base_prime());
    // The power column follows the formula on the field: for logN 13, log S 12 gives 2^0 = 1 and
    // log S 9 gives 2^3 = 8.
    EXPECT_EQ(core.mod_raise_integer_factor(), std::llround(delta * delta / (q0 * c.power)));
    // The bootstrap factor is q0 / delta rounded to the nearest integer.
    EXPECT_EQ(core.bootstrap_integer_factor(), std::llround(q0 / delta));
  }
}

// "gpu" mode on the CUDA stand-in (its kernels do not run): the tables and
// constants of the key-free operations are device copies, and everything an
// operation uploads is freed by the flush that runs its release.
using CoreRotationGpuTest = testing::CudaStandinTest;

TEST_F(CoreRotationGpuTest, TablesAndConstantsAreReadFromTheDevice) {
  CKKSEngineCore core(testing::core_config(6, 13, EngineMode::kGpu, 1, 32));
  // Inputs at index 1 with scale 1; their words are never filled.
  std::unique_ptr<UnitPlaintext> pt(core.new_unit_plaintext(DataFlags{}, 1, 1, 1));
  std::unique_ptr<UnitCiphertext> ct(core.new_unit_ciphertext(DataFlags{}, 1, 2, 1));
  std::unique_ptr<UnitCiphertext> rescaled(core.new_unit_ciphertext(DataFlags::Rescaled, 1, 2, 1));
  struct Case {
    std::string name;
    std::function<Data*()> op;
  };
  // Each entry returns an owning pointer to its result; the job queue is inspected before any
  // flush.
  const std::vector<Case> cases = {
      {"rotate", [&] { return core.rotate_unit_plaintext(pt.get(), 3); }},
      {"rotate in NTT form", [&] { return core.rotate_unit_plaintext_in_ntt_form(pt.get(), 3); }},
      {"level down", [&] { return core.level_down_unit_ciphertext(ct.get(), 0); }},
      {"level down rescaled", [&] { return core.level_down_rescaled_unit_ciphertext(rescaled.get(), 0); }},
      {"raise", [&] { return core.raise_unit_ciphertext_to_extended_basis(ct.get()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Data> result(c.op());
    int tables = 0;
    // Every queued job of the three table-reading kinds must hold its table pointers in device
    // memory, and each one found is counted.
    for (const auto& entry : core.get_cuda_job_queue()->get_jobs()) {
      if (const auto* job = dynamic_cast<const MontEnterJob*>(entry.first.get())) {
        EXPECT_TRUE(testing::is_device_pointer(job->multipliers));
        ++tables;
      }
      if (const auto* job = dynamic_cast<const RotatePolynomialJob*>(entry.first.get())) {
        EXPECT_TRUE(testing::is_device_pointer(job->index_table));
        EXPECT_TRUE(testing::is_device_pointer(job->sign_table));
        ++tables;
      }
      if (const auto* job = dynamic_cast<const PermutePolynomialJob*>(entry.first.get())) {
        EXPECT_TRUE(testing::is_device_pointer(job->index_table));
        ++tables;
      }
    }
    // At least one such job per operation, so a case cannot pass by queuing none.
    EXPECT_GT(tables, 0);
    // Flushed only after this case's jobs have been checked.
    core.flush();
  }
  std::unique_ptr<PermutationParameters> permutation(core.make_permutation_parameters(5));
  // The permutation table from get_data(true) must also be in device memory.
  EXPECT_TRUE(testing::is_device_pointer(permutation->get_data(true)));
}

}  // namespace
}  // namespace korvan::fhe
