// Encryption with the public or the secret key, decryption of two- and
// three-polynomial ciphertexts, and the two halves of multiparty decryption.
//
// Products run in NTT form over the text index's primes; keys are read
// through views that skip the primes the text no longer has, so their
// special-prime limbs are never touched. Every sum and difference leaves
// words in [0, q).
//
// Power-of-two-modulus mode: the NTT cannot work modulo 2^e, so a product
// of a text is formed at the NTT form of its wide index (the index with the
// factor 2^60, where keys live), whose borrowed primes hold the exact
// integer products; the result comes back through the inverse NTT and the
// modulus switch to the text's index. Elsewhere all these indices are the
// text's own and the steps below are the plain ones.

#include <stdexcept>
#include <vector>

#include "fhe/ckks/ckks_engine_core.h"
#include "fhe/ckks/scoped_release.h"
#include "fhe/cuda/cuda_job_queue.h"
#include "fhe/data/public_key.h"
#include "fhe/data/secret_key.h"
#include "fhe/data/unit_ciphertext.h"
#include "fhe/data/unit_decrypted_share.h"
#include "fhe/data/unit_plaintext.h"
#include "fhe/math/polynomial.h"
#include "fhe/math/polynomial_view.h"
#include "fhe/parallel/job_scheduler.h"

namespace korvan::fhe {

namespace {

// Two draws of 63 random bits make one noise word of 76 bits.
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

// Where the products of a coefficient-form text at `text` are formed.
struct ProductIndices {
  ProductIndices(const CKKSParameters& parameters, int index)
      : text(index), wide(parameters.wide_index(index)), product(parameters.ntt_index(wide)) {}

  // The plain case: everything at the text's index.
  bool plain() const { return product == text; }
  bool switched() const { return wide != text; }
  bool borrows() const { return product != wide; }

  int text;
  int wide;
  int product;
};

// A key polynomial viewed at an index: the suffix of its primes, or with
// borrowed primes, its leading borrowed limbs followed by that suffix.
PolynomialView* key_view(CKKSEngineCore& core, const Data* key, int i, int index, bool borrows) {
  return borrows ? core.get_split_view(key, i, index) : core.get_view(key, i, index);
}

// out (coefficient form at the text's index) = the NTT-form product p,
// brought back. In the plain case p is out and this is the inverse NTT.
void back_to_text(CKKSEngineCore& core, const ProductIndices& at, const Polynomial* p, Polynomial* out) {
  if (!at.switched()) {
    core.intt_polynomial(p, out, at.product);
    return;
  }
  ScopedRelease<Polynomial> wide(core, core.new_level_polynomial(at.wide));
  core.intt_polynomial(p, wide.get(), at.product);
  core.lower_to_main_index(wide.get(), out);
  wide.release();
}

// out (coefficient form at the text's index) = c * s for a coefficient-form
// c at that index.
void multiply_by_secret(CKKSEngineCore& core, const Polynomial* c, const SecretKey* sk, Polynomial* out) {
  const ProductIndices at(core.get_parameters(), c->get_backend_index());
  ScopedRelease<PolynomialView> s(core, key_view(core, sk, 0, at.product, at.borrows()));
  if (at.plain()) {
    core.ntt_polynomial(c, out, at.product);
    core.mont_mult(out, s.get(), out, {.index = at.product});
    core.intt_polynomial(out, out, at.product);
    s.release();
    return;
  }
  ScopedRelease<Polynomial> raised(core, at.switched() ? core.new_level_polynomial(at.wide) : nullptr);
  if (at.switched()) core.raise_to_wide_index(c, raised.get());
  ScopedRelease<Polynomial> p(core, core.new_level_polynomial(at.product));
  core.ntt_polynomial(at.switched() ? raised.get() : c, p.get(), at.product);
  core.mont_mult(p.get(), s.get(), p.get(), {.index = at.product});
  back_to_text(core, at, p.get(), out);
  raised.release();
  p.release();
  s.release();
}

}  // namespace

UnitCiphertext* CKKSEngineCore::encrypt_with_public_key(const UnitPlaintext* pt, const PublicKey* pk) {
  const int index = pt->get_backend_index();
  const ProductIndices at(parameters, index);
  const DataFlags flags = pt->get_flags() | (pk->get_flags() & DataFlags::Multiparty);
  ScopedRelease<UnitCiphertext> ct(*this, new_unit_ciphertext(flags, index, 2, pt->get_scale()));
  ScopedRelease<Polynomial> e0(*this, sample_discrete_gaussian());
  ScopedRelease<Polynomial> e1(*this, sample_discrete_gaussian());
  ScopedRelease<Polynomial> v(*this, sample_binary());

  ScopedRelease<Polynomial> noise0(*this, secret_polynomial(new_level_polynomial(index)));
  ScopedRelease<Polynomial> noise1(*this, secret_polynomial(new_level_polynomial(index)));
  tile_unsigned_reduce_2q_to_q(e0.get(), noise0.get(), {.index = index});
  tile_unsigned_reduce_2q_to_q(e1.get(), noise1.get(), {.index = index});
  mont_add_reduce_2q_to_q(get_polynomial(pt, 0), noise0.get(), noise0.get(), {.index = index});

  ScopedRelease<Polynomial> ephemeral(*this, new_level_polynomial(at.wide));
  tile_unsigned_reduce_2q_to_q(v.get(), ephemeral.get(), {.index = at.wide});
  ScopedRelease<Polynomial> transformed(*this, at.borrows() ? new_level_polynomial(at.product) : nullptr);
  Polynomial* vx = at.borrows() ? transformed.get() : ephemeral.get();
  ntt_polynomial(ephemeral.get(), vx, at.product);

  ScopedRelease<PolynomialView> b(*this, key_view(*this, pk, 0, at.product, at.borrows()));
  ScopedRelease<PolynomialView> a(*this, key_view(*this, pk, 1, at.product, at.borrows()));
  auto [c0, c1] = get_polynomial_pair(ct.get());
  ScopedRelease<Polynomial> p0(*this, at.plain() ? nullptr : new_level_polynomial(at.product));
  ScopedRelease<Polynomial> p1(*this, at.plain() ? nullptr : new_level_polynomial(at.product));
  Polynomial* vb = at.plain() ? c0 : p0.get();
  Polynomial* va = at.plain() ? c1 : p1.get();
  mont_mult(vx, b.get(), vb, {.index = at.product});
  mont_mult(vx, a.get(), va, {.index = at.product});
  back_to_text(*this, at, vb, c0);
  back_to_text(*this, at, va, c1);
  mont_add_reduce_2q_to_q(c0, noise0.get(), c0, {.index = index});
  mont_add_reduce_2q_to_q(c1, noise1.get(), c1, {.index = index});

  v.release();
  e0.release();
  e1.release();
  ephemeral.release();
  transformed.release();
  noise0.release();
  noise1.release();
  p0.release();
  p1.release();
  b.release();
  a.release();
  return ct.take();
}

UnitCiphertext* CKKSEngineCore::encrypt_with_secret_key(const UnitPlaintext* pt, const SecretKey* sk) {
  const int index = pt->get_backend_index();
  const ProductIndices at(parameters, index);
  ScopedRelease<UnitCiphertext> ct(*this, new_unit_ciphertext(pt->get_flags(), index, 2, pt->get_scale()));
  ScopedRelease<Polynomial> e(*this, sample_discrete_gaussian());
  ScopedRelease<Polynomial> noise(*this, secret_polynomial(new_level_polynomial(index)));
  tile_unsigned_reduce_2q_to_q(e.get(), noise.get(), {.index = index});
  mont_add_reduce_2q_to_q(get_polynomial(pt, 0), noise.get(), noise.get(), {.index = index});

  auto [c0, c1] = get_polynomial_pair(ct.get());
  ScopedRelease<PolynomialView> s(*this, key_view(*this, sk, 0, at.product, at.borrows()));
  if (at.plain()) {
    // c1 is a uniform polynomial in NTT form.
    sample_uniform_residues(c1, index, false);
    mont_mult(c1, s.get(), c0, {.index = index});
    reduce_2q_to_q(c0, c0, {.index = index});
    intt_polynomial(c0, c0, index);
    intt_polynomial(c1, c1, index);
  } else {
    // The uniform a is drawn in coefficient form at the wide index, so that
    // its borrowed limbs in NTT form hold one residue modulo 2^60.
    ScopedRelease<Polynomial> a(*this, at.switched() ? new_level_polynomial(at.wide) : nullptr);
    Polynomial* drawn = at.switched() ? a.get() : c1;
    sample_uniform_residues(drawn, at.wide, false);
    ScopedRelease<Polynomial> p(*this, new_level_polynomial(at.product));
    ntt_polynomial(drawn, p.get(), at.product);
    mont_mult(p.get(), s.get(), p.get(), {.index = at.product});
    reduce_2q_to_q(p.get(), p.get(), {.index = at.product});
    back_to_text(*this, at, p.get(), c0);
    if (at.switched()) lower_to_main_index(a.get(), c1);
    a.release();
    p.release();
  }
  mont_sub_reduce_2q_to_q(noise.get(), c0, c0, {.index = index});

  e.release();
  noise.release();
  s.release();
  return ct.take();
}

UnitPlaintext* CKKSEngineCore::decrypt_unit_ciphertext(const UnitCiphertext* ct, const SecretKey* sk) {
  const int index = ct->get_backend_index();
  ScopedRelease<UnitPlaintext> pt(*this, new_unit_plaintext(complex_bit(ct->get_flags()), index, 1, ct->get_scale()));
  auto [c0, c1] = get_polynomial_pair(ct);
  Polynomial* p = get_polynomial(pt.get(), 0);
  multiply_by_secret(*this, c1, sk, p);
  mont_add_reduce_2q_to_q(c0, p, p, {.index = index});
  return pt.take();
}

UnitPlaintext* CKKSEngineCore::decrypt_unrelinearized_unit_ciphertext(const UnitCiphertext* ct, const SecretKey* sk) {
  const int index = ct->get_backend_index();
  const int plain_index = parameters.intt_index(index);
  ScopedRelease<UnitPlaintext> pt(*this,
                                  new_unit_plaintext(complex_bit(ct->get_flags()), plain_index, 1, ct->get_scale()));
  auto [c0, c1, c2] = get_polynomial_triple(ct);
  Polynomial* p = get_polynomial(pt.get(), 0);

  if (plain_index != index) {
    // Power-of-two modulus: the borrowed limbs of a product hold integers
    // too wide for a further product, so the three polynomials come to
    // coefficient form (modulo 2^e) first and are multiplied from there.
    ScopedRelease<Polynomial> first(*this, new_level_polynomial(plain_index));
    ScopedRelease<Polynomial> second(*this, new_level_polynomial(plain_index));
    ScopedRelease<Polynomial> third(*this, new_level_polynomial(plain_index));
    intt_polynomial(c0, first.get(), index);
    intt_polynomial(c1, second.get(), index);
    intt_polynomial(c2, third.get(), index);
    multiply_by_secret(*this, second.get(), sk, p);
    mont_add_reduce_2q_to_q(first.get(), p, p, {.index = plain_index});
    multiply_by_secret(*this, third.get(), sk, second.get());
    multiply_by_secret(*this, second.get(), sk, third.get());
    mont_add_reduce_2q_to_q(p, third.get(), p, {.index = plain_index});
    first.release();
    second.release();
    third.release();
    return pt.take();
  }

  ScopedRelease<PolynomialView> s(*this, get_view(sk, 0, index));
  ScopedRelease<Polynomial> square(*this, new_level_polynomial(index));
  mont_mult(s.get(), s.get(), square.get(), {.index = index});

  mont_mult(c1, s.get(), p, {.index = index});
  intt_polynomial(p, p, index);
  ScopedRelease<Polynomial> first(*this, new_level_polynomial(index));
  intt_polynomial(c0, first.get(), index);
  mont_add_reduce_2q_to_q(first.get(), p, p, {.index = index});

  ScopedRelease<Polynomial> last(*this, new_level_polynomial(index));
  mont_mult(c2, square.get(), last.get(), {.index = index});
  intt_polynomial(last.get(), last.get(), index);
  mont_add_reduce_2q_to_q(p, last.get(), p, {.index = index});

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
    multiply_by_secret(*this, get_polynomial(ct, 1), sk, p);

    // Noise of 76 bits hides the party's c1*s_i in the sum of the shares.
    ScopedRelease<Polynomial> high(*this, sample_uniform(kWordRange, 0));
    ScopedRelease<Polynomial> low(*this, sample_uniform(kWordRange, 0));
    ScopedRelease<Polynomial> noise(*this, secret_polynomial(new_level_polynomial(index)));
    concatenate_tile_unsigned(high.get(), low.get(), noise.get(), {.index = index});
    reduce_2q_to_q(noise.get(), noise.get(), {.index = index});
    mont_add_reduce_2q_to_q(p, noise.get(), p, {.index = index});

    high.release();
    low.release();
    noise.release();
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

  ScopedRelease<UnitPlaintext> pt(*this, new_unit_plaintext(complex_bit(ct->get_flags()), index, 1, ct->get_scale()));
  Polynomial* p = get_polynomial(pt.get(), 0);
  copy(get_polynomial(shares[0], 0), p, {.limb_count = limbs});
  for (std::size_t k = 1; k < shares.size(); ++k)
    mont_add_reduce_2q_to_q(get_polynomial(shares[k], 0), p, p, {.index = index});
  mont_add_reduce_2q_to_q(get_polynomial(ct, 0), p, p, {.index = index});
  return pt.take();
}

}  // namespace korvan::fhe
