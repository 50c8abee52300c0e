#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
#include <cstdint>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "fhe/ckks/ckks_engine_core.h"
#include "fhe/data/public_key.h"
#include "fhe/data/relinearization_key.h"
#include "fhe/data/secret_key.h"
#include "fhe/data/unit_ciphertext.h"
#include "fhe/data/unit_decrypted_share.h"
#include "fhe/data/unit_plaintext.h"
#include "fhe/math/polynomial.h"
#include "tests/ckks/encoding_reference.h"
#include "tests/ckks/key_reference.h"

namespace korvan::fhe {
namespace {

using testing::Complex;
using testing::Limbs;
using testing::Preset;
using testing::shared_core;

// Canonical residues of the first `count` limbs of a polynomial.
Limbs residues_of(const PolynomialBaseInterface<long>* poly, const std::uint64_t* q, int count, int n) {
  Limbs limbs = testing::read_limbs(poly, count, n);
  for (int l = 0; l < count; ++l)
    for (auto& v : limbs[static_cast<std::size_t>(l)]) v = testing::mod_of(v, q[l]);
  return limbs;
}

std::string where(Preset preset, bool parallel, int level) {
  return std::string(testing::preset_name(preset)) + (parallel ? ", parallel" : ", cpu") + ", level " +
         std::to_string(level);
}

// decode(decrypt(encrypt(encode(x)))) against x, with the public and the
// secret key, at the key level and, for the small presets in "cpu" mode, at
// level 0 (a key above the text's level is read from the text's primes).
// Bounds are about ten times the worst error measured on this machine (in
// the comment): the fresh noise (below 2^20 or so) is far under the scales,
// so the encoding error dominates, as the equal figures of the encoding
// test show. Also the state each step leaves.
TEST(CoreEncryption, RoundTripsWithEitherKey) {
  struct Case {
    Preset preset;
    int key_level;  // -1: the default key level
    bool thorough;  // also "parallel", and level 0; else "cpu" at the key level
    double bound;
  };
  const Case cases[] = {
      {Preset::kIron, -1, true, 2e-9},              // measured 1.8e-10
      {Preset::kBronze, -1, false, 3e-9},           // measured 3.2e-10
      {Preset::kBootstrapSparse, 2, false, 2e-14},  // keys of 38 limbs are slow to make; measured 1.4e-15
      {Preset::kMultiparty, -1, true, 2e-14},       // measured 1.8e-15
  };
  std::mt19937_64 rng(21);
  for (const Case& c : cases) {
    for (const bool parallel : {false, true}) {
      if (parallel && !c.thorough) continue;
      CKKSEngineCore& core = shared_core(c.preset, parallel);
      const CKKSParameters& parameters = core.get_parameters();
      const int s = core.get_slot_count();
      const int key_level = c.key_level < 0 ? parameters.get_default_key_level() : c.key_level;
      std::unique_ptr<SecretKey> sk(core.create_secret_key(key_level));
      std::unique_ptr<PublicKey> pk(core.create_public_key(sk.get(), key_level));
      core.flush();
      std::vector<int> levels = {key_level};
      if (c.thorough && !parallel) levels.push_back(0);
      for (const int level : levels) {
        // Real values under the secret key, complex ones under the public key.
        for (const bool complex : {false, true}) {
          SCOPED_TRACE(where(c.preset, parallel, level) + (complex ? " complex, public key" : " real, secret key"));
          const std::vector<double> reals = testing::random_reals(s, 1.0, rng);
          const std::vector<Complex> complexes = testing::random_complexes(s, 1.0, rng);
          std::unique_ptr<UnitPlaintext> pt(complex ? core.encode_complex_vector(complexes, level, false)
                                                    : core.encode_double_vector(reals, level, false));
          std::unique_ptr<UnitCiphertext> ct(complex ? core.encrypt_with_public_key(pt.get(), pk.get())
                                                     : core.encrypt_with_secret_key(pt.get(), sk.get()));
          std::unique_ptr<UnitPlaintext> out(core.decrypt_unit_ciphertext(ct.get(), sk.get()));
          core.flush();

          EXPECT_EQ(ct->get_flags(), pt->get_flags());
          EXPECT_EQ(ct->get_backend_index(), pt->get_backend_index());
          EXPECT_EQ(ct->get_level(), level);
          EXPECT_EQ(ct->get_scale(), pt->get_scale());
          EXPECT_EQ(ct->get_polynomial_count(), 2);
          EXPECT_EQ(ct->get_limb_count(), pt->get_limb_count());
          EXPECT_EQ(out->get_flags(), complex ? DataFlags::Complex : DataFlags{});
          EXPECT_EQ(out->get_backend_index(), pt->get_backend_index());
          EXPECT_EQ(out->get_scale(), pt->get_scale());
          EXPECT_EQ(out->get_limb_count(), pt->get_limb_count());

          const double error = complex ? testing::worst_error(core.decode_to_complex_vector(out.get()), complexes)
                                       : testing::worst_error(core.decode_to_double_vector(out.get()), reals);
          EXPECT_LT(error, c.bound);
        }
      }
    }
  }
}

// The algebra, independently of the decoder: with a sparse secret s of
// known coefficients, c0 + c1*s - m must be the fresh noise in every limb:
// e (discrete Gaussian, |e| <= 31) for the secret key, v*e_pk + e0 + e1*s
// (v binary) for the public key. And decryption of hand-made two- and
// three-polynomial ciphertexts gives m back exactly, also from the extended
// basis.
TEST(CoreEncryption, AlgebraAgainstASparseSecret) {
  constexpr int kWeight = 16;
  constexpr std::int64_t kGaussianBound = 31;
  for (const bool parallel : {false, true}) {
    SCOPED_TRACE(parallel ? "parallel" : "cpu");
    CKKSEngineCore& core = shared_core(Preset::kIron, parallel);
    const int n = core.get_coeff_count();
    std::mt19937_64 rng(22);
    const testing::IntPoly s = testing::sparse_ternary(n, kWeight, rng);
    const int key_level = core.get_parameters().get_default_key_level();
    std::unique_ptr<SecretKey> sk(core.create_custom_secret_key(s, key_level));
    std::unique_ptr<PublicKey> pk(core.create_public_key(sk.get(), key_level));

    const int level = 0;
    const int index = core.level_to_index(level);
    const int limbs = core.get_parameters().get_prime_count(index, false);
    const std::uint64_t* q = core.get_tables().get_moduli(index, false);
    std::unique_ptr<UnitPlaintext> pt(
        core.encode_complex_vector(testing::random_complexes(core.get_slot_count(), 1.0, rng), level, false));
    std::unique_ptr<UnitCiphertext> by_secret(core.encrypt_with_secret_key(pt.get(), sk.get()));
    std::unique_ptr<UnitCiphertext> by_public(core.encrypt_with_public_key(pt.get(), pk.get()));
    core.flush();
    const Limbs m = residues_of(pt->get_polynomial(0), q, limbs, n);

    const auto noise_of = [&](const UnitCiphertext* ct) {
      const Limbs c0 = residues_of(ct->get_polynomial(0), q, limbs, n);
      const Limbs c1 = residues_of(ct->get_polynomial(1), q, limbs, n);
      Limbs noise(static_cast<std::size_t>(limbs));
      for (int l = 0; l < limbs; ++l) {
        const std::vector<std::int64_t> product = testing::sparse_product(c1[l], s, q[l]);
        noise[l].resize(static_cast<std::size_t>(n));
        for (int j = 0; j < n; ++j)
          noise[l][j] = testing::mod_of(static_cast<testing::i128>(c0[l][j]) + product[j] - m[l][j], q[l]);
      }
      return noise;
    };
    const std::vector<std::uint64_t> moduli(q, q + limbs);
    EXPECT_TRUE(testing::common_small_integers(noise_of(by_secret.get()), moduli, kGaussianBound));
    EXPECT_TRUE(testing::common_small_integers(noise_of(by_public.get()), moduli,
                                               static_cast<std::int64_t>(n + 1 + kWeight) * kGaussianBound));

    // (m - c1*s, c1) and (m - c1*s - c2*s^2, c1, c2) with uniform c1, c2.
    const Limbs c1 = testing::uniform_limbs(moduli, limbs, n, rng);
    const Limbs c2 = testing::uniform_limbs(moduli, limbs, n, rng);
    Limbs c0(static_cast<std::size_t>(limbs));
    Limbs c0_three(static_cast<std::size_t>(limbs));
    for (int l = 0; l < limbs; ++l) {
      const std::vector<std::int64_t> c1s = testing::sparse_product(c1[l], s, q[l]);
      const std::vector<std::int64_t> c2ss = testing::sparse_product(testing::sparse_product(c2[l], s, q[l]), s, q[l]);
      c0[l].resize(static_cast<std::size_t>(n));
      c0_three[l].resize(static_cast<std::size_t>(n));
      for (int j = 0; j < n; ++j) {
        c0[l][j] = testing::mod_of(static_cast<testing::i128>(m[l][j]) - c1s[j], q[l]);
        c0_three[l][j] = testing::mod_of(static_cast<testing::i128>(c0[l][j]) - c2ss[j], q[l]);
      }
    }
    std::unique_ptr<UnitCiphertext> two(core.new_unit_ciphertext(DataFlags::Complex, index, 2, pt->get_scale()));
    testing::write_limbs(c0, two->get_polynomial(0));
    testing::write_limbs(c1, two->get_polynomial(1));
    std::unique_ptr<UnitCiphertext> three(
        core.new_unit_ciphertext(DataFlags::Complex | DataFlags::NttForm, index, 3, pt->get_scale()));
    const Limbs* sources[] = {&c0_three, &c1, &c2};
    for (int i = 0; i < 3; ++i) {
      Polynomial coefficients(limbs, 0, index, n);
      testing::write_limbs(*sources[i], &coefficients);
      core.ntt_polynomial(&coefficients, three->get_polynomial(i), index);
      core.flush();
    }
    // The same two polynomials on the extended basis, the special limbs
    // holding anything: decryption and the multiparty sum cover the level's
    // primes only.
    std::unique_ptr<UnitCiphertext> extended(
        core.new_unit_ciphertext(DataFlags::Complex | DataFlags::ExtendedBasis, index, 2, pt->get_scale()));
    const int all_limbs = core.get_parameters().get_prime_count(index, true);
    for (int i = 0; i < 2; ++i) {
      testing::write_limbs(i == 0 ? c0 : c1, extended->get_polynomial(i));
      for (int l = limbs; l < all_limbs; ++l)
        for (int j = 0; j < n; ++j) extended->get_polynomial(i)->get_limb(l)[j] = static_cast<long>(rng() >> 8);
    }
    std::unique_ptr<UnitPlaintext> from_two(core.decrypt_unit_ciphertext(two.get(), sk.get()));
    std::unique_ptr<UnitPlaintext> from_three(core.decrypt_unrelinearized_unit_ciphertext(three.get(), sk.get()));
    std::unique_ptr<UnitPlaintext> from_extended(core.decrypt_unit_ciphertext(extended.get(), sk.get()));
    std::unique_ptr<UnitDecryptedShare> share(core.individual_decrypt(extended.get(), sk.get()));
    std::unique_ptr<UnitPlaintext> joint(core.multiparty_decrypt(extended.get(), {share.get()}));
    core.flush();
    EXPECT_EQ(testing::read_limbs(from_two->get_polynomial(0), limbs, n), m);
    EXPECT_EQ(testing::read_limbs(from_three->get_polynomial(0), limbs, n), m);
    EXPECT_EQ(from_three->get_flags(), DataFlags::Complex);
    EXPECT_EQ(from_three->get_backend_index(), index);
    EXPECT_EQ(testing::read_limbs(from_extended->get_polynomial(0), limbs, n), m);
    EXPECT_EQ(from_extended->get_flags(), DataFlags::Complex);
    EXPECT_EQ(from_extended->get_limb_count(), limbs);
    EXPECT_EQ(share->get_limb_count(), limbs);
    ASSERT_EQ(joint->get_limb_count(), limbs);
    const Limbs d = residues_of(share->get_polynomial(0), q, limbs, n);
    for (int l = 0; l < limbs; ++l)
      for (int j = 0; j < n; ++j)
        ASSERT_EQ(joint->get_polynomial(0)->get_limb(l)[j], testing::mod_of(c0[l][j] + d[l][j], q[l]));
  }
}

// Multiplying two ciphertexts gives three polynomials; decrypting them with
// s^2 gives what relinearising first and decrypting gives, within the noise.
// The texts are rescaled first (to about 2^40), so the fresh encryption
// noise shows in the product: about 1e-8.
TEST(CoreEncryption, UnrelinearizedProductDecryptsLikeTheRelinearizedOne) {
  CKKSEngineCore& core = shared_core(Preset::kIron, false);
  const int level = core.get_parameters().get_default_key_level();
  std::mt19937_64 rng(23);
  std::unique_ptr<SecretKey> sk(core.create_secret_key(level));
  std::unique_ptr<PublicKey> pk(core.create_public_key(sk.get(), level));
  std::unique_ptr<RelinearizationKey> rk(core.create_relinearization_key(sk.get(), level));
  const std::vector<Complex> x = testing::random_complexes(core.get_slot_count(), 1.0, rng);
  const std::vector<Complex> y = testing::random_complexes(core.get_slot_count(), 1.0, rng);
  std::unique_ptr<UnitPlaintext> px(core.encode_complex_vector(x, level, false));
  std::unique_ptr<UnitPlaintext> py(core.encode_complex_vector(y, level, false));
  std::unique_ptr<UnitCiphertext> cx(core.encrypt_with_public_key(px.get(), pk.get()));
  std::unique_ptr<UnitCiphertext> cy(core.encrypt_with_public_key(py.get(), pk.get()));
  // Rescaled to about 2^40 first, so that the product fits the primes left.
  std::unique_ptr<UnitCiphertext> rx(core.rescale_unit_ciphertext(cx.get()));
  std::unique_ptr<UnitCiphertext> ry(core.rescale_unit_ciphertext(cy.get()));
  std::unique_ptr<UnitCiphertext> nx(core.ntt_unit_ciphertext(rx.get()));
  std::unique_ptr<UnitCiphertext> ny(core.ntt_unit_ciphertext(ry.get()));
  std::unique_ptr<UnitCiphertext> product(core.multiply_unit_ciphertexts(nx.get(), ny.get()));
  std::unique_ptr<UnitCiphertext> relinearized(core.relinearize_unit_ciphertext(product.get(), rk.get()));
  std::unique_ptr<UnitPlaintext> direct(core.decrypt_unrelinearized_unit_ciphertext(product.get(), sk.get()));
  std::unique_ptr<UnitPlaintext> after(core.decrypt_unit_ciphertext(relinearized.get(), sk.get()));
  core.flush();
  std::vector<Complex> xy(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) xy[i] = x[i] * y[i];
  const std::vector<Complex> a = core.decode_to_complex_vector(direct.get());
  const std::vector<Complex> b = core.decode_to_complex_vector(after.get());
  EXPECT_LT(testing::worst_error(a, xy), 1e-7);  // measured 1.2e-8
  EXPECT_LT(testing::worst_error(a, b), 1e-9);   // measured 0: the switching noise rounds away
}

// The power-of-two-modulus mode forms its products at the NTT form of the
// wide index (borrowed primes for 2^60) and switches back: round trips with
// both keys at levels with a 2^e factor and, in "cpu" mode, without one
// (level 0), and the unrelinearized product of two rescaled texts. Bounds
// about ten times the measured worst (in the comments).
TEST(CoreEncryption, PowerOfTwoModulusRoundTrips) {
  for (const bool parallel : {false, true}) {
    CKKSEngineCore& core = shared_core(Preset::kPowerOfTwo, parallel);
    const int key_level = core.get_parameters().get_default_key_level();
    const int s = core.get_slot_count();
    std::mt19937_64 rng(25);
    std::unique_ptr<SecretKey> sk(core.create_secret_key(key_level));
    std::unique_ptr<PublicKey> pk(core.create_public_key(sk.get(), key_level));
    std::vector<int> levels = {key_level};
    if (!parallel) levels.insert(levels.end(), {3, 0});
    for (const int level : levels) {
      SCOPED_TRACE(where(Preset::kPowerOfTwo, parallel, level));
      const std::vector<Complex> x = testing::random_complexes(s, 1.0, rng);
      const std::vector<Complex> y = testing::random_complexes(s, 1.0, rng);
      std::unique_ptr<UnitPlaintext> px(core.encode_complex_vector(x, level, false));
      std::unique_ptr<UnitPlaintext> py(core.encode_complex_vector(y, level, false));
      std::unique_ptr<UnitCiphertext> cx(core.encrypt_with_public_key(px.get(), pk.get()));
      std::unique_ptr<UnitCiphertext> cy(core.encrypt_with_secret_key(py.get(), sk.get()));
      std::unique_ptr<UnitPlaintext> dx(core.decrypt_unit_ciphertext(cx.get(), sk.get()));
      std::unique_ptr<UnitPlaintext> dy(core.decrypt_unit_ciphertext(cy.get(), sk.get()));
      core.flush();
      EXPECT_LT(testing::worst_error(core.decode_to_complex_vector(dx.get()), x), 3e-9);  // measured 2.2e-10
      EXPECT_LT(testing::worst_error(core.decode_to_complex_vector(dy.get()), y), 3e-9);  // measured 2.2e-10
      if (level == 0) continue;

      std::unique_ptr<UnitCiphertext> rx(core.rescale_unit_ciphertext(cx.get()));
      std::unique_ptr<UnitCiphertext> ry(core.rescale_unit_ciphertext(cy.get()));
      std::unique_ptr<UnitCiphertext> nx(core.ntt_unit_ciphertext(rx.get()));
      std::unique_ptr<UnitCiphertext> ny(core.ntt_unit_ciphertext(ry.get()));
      std::unique_ptr<UnitCiphertext> product(core.multiply_unit_ciphertexts(nx.get(), ny.get()));
      std::unique_ptr<UnitPlaintext> d(core.decrypt_unrelinearized_unit_ciphertext(product.get(), sk.get()));
      core.flush();
      EXPECT_EQ(d->get_backend_index(), core.get_parameters().intt_index(product->get_backend_index()));
      std::vector<Complex> xy(x.size());
      for (std::size_t i = 0; i < x.size(); ++i) xy[i] = x[i] * y[i];
      EXPECT_LT(testing::worst_error(core.decode_to_complex_vector(d.get()), xy), 3e-7);  // measured 2.9e-8
    }
  }
}

// Three parties: joint public key from their halves, encryption under it,
// one share per party, and the combination in any order.
TEST(CoreEncryption, ThreePartyDecryption) {
  for (const bool parallel : {false, true}) {
    SCOPED_TRACE(parallel ? "parallel" : "cpu");
    CKKSEngineCore& core = shared_core(Preset::kMultiparty, parallel);
    const int level = core.get_parameters().get_default_key_level();
    const int n = core.get_coeff_count();
    std::mt19937_64 rng(24);
    std::vector<std::unique_ptr<SecretKey>> secrets;
    for (int i = 0; i < 3; ++i) secrets.emplace_back(core.create_secret_key(level));
    std::unique_ptr<PublicKeyA> a(core.create_public_key_a(level));
    std::vector<std::unique_ptr<PublicKeyB>> halves;
    std::vector<PublicKeyB*> half_list;
    for (const auto& sk : secrets) {
      halves.emplace_back(core.create_public_key_b(a.get(), sk.get(), level));
      half_list.push_back(halves.back().get());
    }
    std::unique_ptr<PublicKey> pk(core.create_multiparty_public_key(half_list, a.get(), level));

    for (const int text_level : {level, 0}) {
      SCOPED_TRACE(::testing::Message() << "level " << text_level);
      const std::vector<Complex> x = testing::random_complexes(core.get_slot_count(), 1.0, rng);
      std::unique_ptr<UnitPlaintext> pt(core.encode_complex_vector(x, text_level, false));
      std::unique_ptr<UnitCiphertext> ct(core.encrypt_with_public_key(pt.get(), pk.get()));
      EXPECT_EQ(ct->get_flags(), DataFlags::Complex | DataFlags::Multiparty);
      std::vector<std::unique_ptr<UnitDecryptedShare>> shares;
      for (const auto& sk : secrets) shares.emplace_back(core.individual_decrypt(ct.get(), sk.get()));
      core.flush();
      const int index = ct->get_backend_index();
      const int limbs = core.get_parameters().get_prime_count(index, false);
      for (const auto& share : shares) {
        EXPECT_EQ(share->get_flags(), DataFlags::Complex);
        EXPECT_EQ(share->get_scale(), 1.0L);
        EXPECT_EQ(share->get_backend_index(), index);
        EXPECT_EQ(share->get_limb_count(), limbs);
      }

      std::vector<std::vector<long>> words;
      for (const std::vector<int>& order : {std::vector<int>{0, 1, 2}, {2, 0, 1}, {1, 2, 0}}) {
        std::vector<UnitDecryptedShare*> list;
        for (const int i : order) list.push_back(shares[static_cast<std::size_t>(i)].get());
        std::unique_ptr<UnitPlaintext> out(core.multiparty_decrypt(ct.get(), list));
        core.flush();
        EXPECT_EQ(out->get_flags(), DataFlags::Complex);
        EXPECT_EQ(out->get_scale(), ct->get_scale());
        EXPECT_EQ(out->get_backend_index(), index);
        const Limbs limbs_out = testing::read_limbs(out->get_polynomial(0), limbs, n);
        words.emplace_back();
        for (const auto& limb : limbs_out) words.back().insert(words.back().end(), limb.begin(), limb.end());
        // The orders agree word for word (below), so the first is decoded.
        if (words.size() == 1) {
          // Measured 1.6e-15: the share noise (below 2^77) is far under the scale.
          EXPECT_LT(testing::worst_error(core.decode_to_complex_vector(out.get()), x), 2e-14);
        }
      }
      EXPECT_EQ(words[0], words[1]);
      EXPECT_EQ(words[0], words[2]);

      // One share: c0 + share.
      std::unique_ptr<UnitPlaintext> single(core.multiparty_decrypt(ct.get(), {shares[1].get()}));
      core.flush();
      const std::uint64_t* q = core.get_tables().get_moduli(index, false);
      const Limbs c0 = residues_of(ct->get_polynomial(0), q, limbs, n);
      const Limbs d = residues_of(shares[1]->get_polynomial(0), q, limbs, n);
      for (int l = 0; l < limbs; ++l)
        for (int j = 0; j < n; ++j)
          ASSERT_EQ(single->get_polynomial(0)->get_limb(l)[j], testing::mod_of(c0[l][j] + d[l][j], q[l]));
    }
  }
}

// The shares must belong to the ciphertext: at least one, each at its index.
TEST(CoreEncryption, MultipartyDecryptionChecksItsShares) {
  CKKSEngineCore& core = shared_core(Preset::kMultiparty, false);
  const int top = core.get_parameters().get_default_key_level();
  std::unique_ptr<SecretKey> sk(core.create_secret_key(top));
  std::unique_ptr<PublicKey> pk(core.create_public_key(sk.get(), top));
  const std::vector<double> x(static_cast<std::size_t>(core.get_slot_count()), 0.5);
  std::unique_ptr<UnitPlaintext> high_pt(core.encode_double_vector(x, top, false));
  std::unique_ptr<UnitPlaintext> low_pt(core.encode_double_vector(x, 0, false));
  std::unique_ptr<UnitCiphertext> high(core.encrypt_with_public_key(high_pt.get(), pk.get()));
  std::unique_ptr<UnitCiphertext> low(core.encrypt_with_public_key(low_pt.get(), pk.get()));
  std::unique_ptr<UnitDecryptedShare> low_share(core.individual_decrypt(low.get(), sk.get()));
  std::unique_ptr<UnitDecryptedShare> high_share(core.individual_decrypt(high.get(), sk.get()));
  core.flush();

  const auto message_of = [&](const std::vector<UnitDecryptedShare*>& shares) -> std::string {
    try {
      std::unique_ptr<UnitPlaintext> out(core.multiparty_decrypt(high.get(), shares));
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "no exception";
  };
  EXPECT_EQ(message_of({}), "Multiparty decryption needs at least one decrypted share.");
  EXPECT_EQ(message_of({low_share.get()}), "A decrypted share does not match the ciphertext.");
  EXPECT_EQ(message_of({high_share.get(), low_share.get()}), "A decrypted share does not match the ciphertext.");
  EXPECT_EQ(message_of({high_share.get()}), "no exception");
}

}  // namespace
}  // namespace korvan::fhe
