// Encryption with the public or the secret key, decryption of two- and
// three-polynomial ciphertexts, and the two halves of multiparty decryption.
//
// Products run in NTT form over the text index's primes; keys are read
// through views that skip the primes the text no longer has, so their
// special-prime limbs are never touched. Every sum and difference leaves
// words in [0, q).

#include <stdexcept>
#include <vector>

#include "fhe/ckks/ckks_engine_core.h"
#include "fhe/ckks/scoped_release.h"
#include "fhe/data/public_key.h"
#include "fhe/data/secret_key.h"
#include "fhe/data/unit_ciphertext.h"
#include "fhe/data/unit_decrypted_share.h"
#include "fhe/data/unit_plaintext.h"
#include "fhe/math/polynomial.h"
#include "fhe/math/polynomial_view.h"
#include "fhe/cuda/cuda_job_queue.h"
#include "fhe/parallel/job_scheduler.h"

namespace korvan::fhe {

namespace {

// Two limbs of 63 random bits make one noise word of 76 bits.
constexpr std::uint64_t kWordRange = std::uint64_t{1} << 63;

DataFlags complex_bit(DataFlags flags) { return flags & DataFlags::Complex; }

// The core has no release wrapper for shares; the same rule, for a share left
// unfinished by an error.
void release_share(CKKSEngineCore& core, UnitDecryptedShare* share) {
  if (core.uses_thread_pool()) {
    core.get_job_scheduler()->release(share);
  } else if (core.uses_cuda()) {
    core.get_cuda_job_queue()->release(share);
  } else {
    delete share;
  }
}

}  // namespace

UnitCiphertext* CKKSEngineCore::encrypt_with_public_key(const UnitPlaintext* pt, const PublicKey* pk) {
  const int index = pt->get_backend_index();
  const DataFlags flags = pt->get_flags() | (pk->get_flags() & DataFlags::Multiparty);
  ScopedRelease<UnitCiphertext> ct(*this, new_unit_ciphertext(flags, index, 2, pt->get_scale()));
  ScopedRelease<Polynomial> e0(*this, sample_discrete_gaussian());
  ScopedRelease<Polynomial> e1(*this, sample_discrete_gaussian());
  ScopedRelease<Polynomial> v(*this, sample_binary());

  ScopedRelease<Polynomial> noise0(*this, new_level_polynomial(index));
  ScopedRelease<Polynomial> noise1(*this, new_level_polynomial(index));
  tile_unsigned_reduce_2q_to_q(e0.get(), noise0.get(), index);
  tile_unsigned_reduce_2q_to_q(e1.get(), noise1.get(), index);
  mont_add_reduce_2q_to_q(get_polynomial(pt, 0), noise0.get(), noise0.get(), index);

  ScopedRelease<Polynomial> ephemeral(*this, new_level_polynomial(index));
  tile_unsigned_reduce_2q_to_q(v.get(), ephemeral.get(), index);
  ntt_polynomial(ephemeral.get(), ephemeral.get(), index);

  ScopedRelease<PolynomialView> b(*this, get_view(pk, 0, index));
  ScopedRelease<PolynomialView> a(*this, get_view(pk, 1, index));
  auto [c0, c1] = get_polynomial_pair(ct.get());
  mont_mult(ephemeral.get(), b.get(), c0, index, 0, 0);
  mont_mult(ephemeral.get(), a.get(), c1, index, 0, 0);
  intt_polynomial(c0, c0, index);
  intt_polynomial(c1, c1, index);
  mont_add_reduce_2q_to_q(c0, noise0.get(), c0, index);
  mont_add_reduce_2q_to_q(c1, noise1.get(), c1, index);

  v.release();
  e0.release();
  e1.release();
  ephemeral.release();
  noise0.release();
  noise1.release();
  b.release();
  a.release();
  return ct.take();
}

UnitCiphertext* CKKSEngineCore::encrypt_with_secret_key(const UnitPlaintext* pt, const SecretKey* sk) {
  const int index = pt->get_backend_index();
  ScopedRelease<UnitCiphertext> ct(*this, new_unit_ciphertext(pt->get_flags(), index, 2, pt->get_scale()));
  ScopedRelease<Polynomial> e(*this, sample_discrete_gaussian());
  ScopedRelease<Polynomial> noise(*this, new_level_polynomial(index));
  tile_unsigned_reduce_2q_to_q(e.get(), noise.get(), index);
  mont_add_reduce_2q_to_q(get_polynomial(pt, 0), noise.get(), noise.get(), index);

  auto [c0, c1] = get_polynomial_pair(ct.get());
  // c1 is a uniform polynomial in NTT form.
  sample_uniform_residues(c1, index, false);
  ScopedRelease<PolynomialView> s(*this, get_view(sk, 0, index));
  mont_mult(c1, s.get(), c0, index, 0, 0);
  reduce_2q_to_q(c0, c0, index);
  intt_polynomial(c0, c0, index);
  intt_polynomial(c1, c1, index);
  mont_sub_reduce_2q_to_q(noise.get(), c0, c0, index);

  e.release();
  noise.release();
  s.release();
  return ct.take();
}

UnitPlaintext* CKKSEngineCore::decrypt_unit_ciphertext(const UnitCiphertext* ct, const SecretKey* sk) {
  const int index = ct->get_backend_index();
  ScopedRelease<UnitPlaintext> pt(*this,
                                  new_unit_plaintext(complex_bit(ct->get_flags()), index, 1, ct->get_scale()));
  auto [c0, c1] = get_polynomial_pair(ct);
  Polynomial* p = get_polynomial(pt.get(), 0);
  ScopedRelease<PolynomialView> s(*this, get_view(sk, 0, index));
  ntt_polynomial(c1, p, index);
  mont_mult(p, s.get(), p, index, 0, 0);
  intt_polynomial(p, p, index);
  mont_add_reduce_2q_to_q(c0, p, p, index);
  s.release();
  return pt.take();
}

UnitPlaintext* CKKSEngineCore::decrypt_unrelinearized_unit_ciphertext(const UnitCiphertext* ct, const SecretKey* sk) {
  const int index = ct->get_backend_index();
  const int plain_index = parameters.intt_index(index);
  ScopedRelease<UnitPlaintext> pt(
      *this, new_unit_plaintext(complex_bit(ct->get_flags()), plain_index, 1, ct->get_scale()));
  auto [c0, c1, c2] = get_polynomial_triple(ct);
  Polynomial* p = get_polynomial(pt.get(), 0);
  ScopedRelease<PolynomialView> s(*this, get_view(sk, 0, index));

  ScopedRelease<Polynomial> square(*this, new_level_polynomial(index));
  mont_mult(s.get(), s.get(), square.get(), index, 0, 0);

  mont_mult(c1, s.get(), p, index, 0, 0);
  intt_polynomial(p, p, index);
  ScopedRelease<Polynomial> first(*this, new_level_polynomial(index));
  intt_polynomial(c0, first.get(), index);
  mont_add_reduce_2q_to_q(first.get(), p, p, index);

  ScopedRelease<Polynomial> last(*this, new_level_polynomial(index));
  mont_mult(c2, square.get(), last.get(), index, 0, 0);
  intt_polynomial(last.get(), last.get(), index);
  mont_add_reduce_2q_to_q(p, last.get(), p, index);

  square.release();
  first.release();
  last.release();
  s.release();
  return pt.take();
}

UnitDecryptedShare* CKKSEngineCore::individual_decrypt(const UnitCiphertext* ct, const SecretKey* sk) {
  const int index = ct->get_backend_index();
  UnitDecryptedShare* share = new_unit_decrypted_share(complex_bit(ct->get_flags()), index, 1);
  try {
    Polynomial* p = get_polynomial(share, 0);
    ScopedRelease<PolynomialView> s(*this, get_view(sk, 0, index));
    ntt_polynomial(get_polynomial(ct, 1), p, index);
    mont_mult(p, s.get(), p, index, 0, 0);
    intt_polynomial(p, p, index);

    // Noise of 76 bits hides the party's c1*s_i in the sum of the shares.
    ScopedRelease<Polynomial> high(*this, sample_uniform(kWordRange, 0));
    ScopedRelease<Polynomial> low(*this, sample_uniform(kWordRange, 0));
    ScopedRelease<Polynomial> noise(*this, new_level_polynomial(index));
    concatenate_tile_unsigned(high.get(), low.get(), noise.get(), index);
    reduce_2q_to_q(noise.get(), noise.get(), index);
    mont_add_reduce_2q_to_q(p, noise.get(), p, index);

    high.release();
    low.release();
    noise.release();
    s.release();
  } catch (...) {
    try {
      release_share(*this, share);
    } catch (...) {
    }
    throw;
  }
  return share;
}

UnitPlaintext* CKKSEngineCore::multiparty_decrypt(const UnitCiphertext* ct,
                                                  const std::vector<UnitDecryptedShare*>& shares) {
  const int index = ct->get_backend_index();
  // The plaintext, and so every sum, covers the index's primes without the
  // special primes, also for a ciphertext on the extended basis.
  const int limbs = parameters.get_prime_count(index, false);
  if (shares.empty()) throw std::runtime_error("Multiparty decryption needs at least one decrypted share.");
  for (const UnitDecryptedShare* share : shares) {
    if (share == nullptr || share->get_backend_index() != index || share->get_polynomial_count() < 1 ||
        share->get_limb_count() < limbs) {
      throw std::runtime_error("A decrypted share does not match the ciphertext.");
    }
  }

  ScopedRelease<UnitPlaintext> pt(*this,
                                  new_unit_plaintext(complex_bit(ct->get_flags()), index, 1, ct->get_scale()));
  Polynomial* p = get_polynomial(pt.get(), 0);
  copy(get_polynomial(shares[0], 0), p, limbs, 0, 0);
  for (std::size_t k = 1; k < shares.size(); ++k) mont_add_reduce_2q_to_q(get_polynomial(shares[k], 0), p, p, index);
  mont_add_reduce_2q_to_q(get_polynomial(ct, 0), p, p, index);
  return pt.take();
}

}  // namespace korvan::fhe
