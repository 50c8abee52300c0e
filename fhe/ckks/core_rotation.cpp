// Rotation and conjugation of unit texts: slot permutations in coefficient
// form (index and sign tables) or NTT form, and the key switch that brings a
// rotated ciphertext back under its secret, also hoisted over one shared
// decomposition.

#include <memory>

#include "fhe/ckks/ckks_engine_core.h"
#include "fhe/ckks/permutation_parameters.h"
#include "fhe/ckks/scoped_release.h"
#include "fhe/data/conjugation_key.h"
#include "fhe/data/decomposed_unit_ciphertext.h"
#include "fhe/data/fixed_rotation_key.h"
#include "fhe/data/key_switcher.h"
#include "fhe/data/unit_ciphertext.h"
#include "fhe/data/unit_plaintext.h"
#include "fhe/math/polynomial.h"

namespace korvan::fhe {

// Coefficient-form rotation needs an index table and a sign table for delta. Both are guarded by
// ScopedRelease and, in CUDA mode, uploaded to the current context before use.
UnitPlaintext* CKKSEngineCore::rotate_unit_plaintext(const UnitPlaintext* pt, int delta) {
  auto [sign_table, index_table] = tables.make_rotation_index_tables(delta);
  ScopedRelease<PermutationParameters> sign(*this, sign_table.release());
  ScopedRelease<PermutationParameters> index(*this, index_table.release());
  if (use_cuda) {
    sign->upload(current_cuda_context());
    index->upload(current_cuda_context());
  }
  // The plaintext's limb count is used for every polynomial.
  const int limbs = pt->get_limb_count();
  ScopedRelease<UnitPlaintext> result(*this, new_unit_plaintext(pt->get_flags(), pt->get_backend_index(),
                                                                 pt->get_polynomial_count(), pt->get_scale()));
  for (int i = 0; i < pt->get_polynomial_count(); ++i) {
    Polynomial* out = get_polynomial(result.get(), i);
    rotate_polynomial(get_polynomial(pt, i), out, index->get_data(use_cuda), sign->get_data(use_cuda), limbs);
    // Flipped signs leave words in (-q, 0].
    make_unsigned_reduce_2q_to_q(out, out, {.index = pt->get_backend_index(), .limb_count = limbs});
  }
  // The barrier comes before the tables are released, so the rotations queued above are done with
  // them first.
  barrier();
  sign.release();
  index.release();
  return result.take();
}

UnitPlaintext* CKKSEngineCore::conjugate_unit_plaintext(const UnitPlaintext* pt) {
  // Conjugation is the rotation by -1 in these tables.
  return rotate_unit_plaintext(pt, -1);
}

// In NTT form a rotation is one permutation table with no sign flips, so no reduction step
// follows.
UnitPlaintext* CKKSEngineCore::rotate_unit_plaintext_in_ntt_form(const UnitPlaintext* pt, int delta) {
  ScopedRelease<PermutationParameters> permutation(*this, make_permutation_parameters(delta));
  ScopedRelease<UnitPlaintext> result(*this, new_unit_plaintext(pt->get_flags(), pt->get_backend_index(),
                                                                 pt->get_polynomial_count(), pt->get_scale()));
  for (int i = 0; i < pt->get_polynomial_count(); ++i)
    permute_polynomial(get_polynomial(pt, i), get_polynomial(result.get(), i), permutation->get_data(use_cuda),
                       pt->get_limb_count());
  permutation.release();
  return result.take();
}

UnitPlaintext* CKKSEngineCore::conjugate_unit_plaintext_in_ntt_form(const UnitPlaintext* pt) {
  return rotate_unit_plaintext_in_ntt_form(pt, -1);
}

// The caller keeps ownership of both tables. The barrier before returning ends every queued use of
// them, so the caller may free them afterwards.
UnitCiphertext* CKKSEngineCore::rotate_unit_ciphertext_by_tables(const UnitCiphertext* ct,
                                                                 const PermutationParameters* index_table,
                                                                 const PermutationParameters* sign_table) {
  const int limbs = ct->get_limb_count();
  ScopedRelease<UnitCiphertext> result(*this, new_unit_ciphertext(ct->get_flags(), ct->get_backend_index(),
                                                                   ct->get_polynomial_count(), ct->get_scale()));
  for (int i = 0; i < ct->get_polynomial_count(); ++i) {
    Polynomial* out = get_polynomial(result.get(), i);
    rotate_polynomial(get_polynomial(ct, i), out, index_table->get_data(use_cuda), sign_table->get_data(use_cuda),
                      limbs);
    make_unsigned_reduce_2q_to_q(out, out, {.index = ct->get_backend_index(), .limb_count = limbs});
  }
  barrier();
  return result.take();
}

UnitCiphertext* CKKSEngineCore::rotate_decomposed_unit_ciphertext(const UnitCiphertext* ct,
                                                                  const DecomposedUnitCiphertext* dc,
                                                                  const FixedRotationKey* key) {
  // Key switch first (to s rotated by -delta), then the permutation brings
  // the pair back under s.
  if (parameters.uses_power_of_two_modulus()) {
    // With a power-of-two modulus, the full key-switched pair is mod-downed and then permuted.
    return rotate_switched_unit_ciphertext(ct, key_switch_decomposed_unit_ciphertext(ct, dc, key), key);
  }
  // c0 after the mod-down: nothing of it is made per key.
  return rotate_switched_c1(ct, create_key_switcher_from_decomposed(dc, key->get_key()), key, false);
}

UnitCiphertext* CKKSEngineCore::rotate_switched_unit_ciphertext(const UnitCiphertext* ct, KeySwitcher* switched,
                                                                const FixedRotationKey* key) {
  // Takes ownership of `switched`. It is freed on every path, and on success that happens before
  // the result is allocated.
  ScopedRelease<KeySwitcher> owned(*this, switched);
  ScopedRelease<UnitCiphertext> reduced(*this, mod_down_key_switcher(ct, owned.get(), false));
  // Released first, the switcher's memory serves the result.
  owned.release();
  UnitCiphertext* result = rotate_unit_ciphertext_by_tables(reduced.get(), key->get_index_table(), key->get_sign_table());
  reduced.release();
  return result;
}

// Same as rotate_switched_unit_ciphertext, except that ct's c0 is added, in Montgomery form and
// reduced below q, to the reduced c0 over ct's limbs before the permutation. special_converted is
// passed on to the mod-down.
UnitCiphertext* CKKSEngineCore::rotate_switched_c1(const UnitCiphertext* ct, KeySwitcher* switched,
                                                   const FixedRotationKey* key, bool special_converted) {
  ScopedRelease<KeySwitcher> owned(*this, switched);
  ScopedRelease<UnitCiphertext> reduced(*this, mod_down_key_switcher(ct, owned.get(), special_converted));
  owned.release();
  Polynomial* r0 = get_polynomial(reduced.get(), 0);
  mont_add_reduce_2q_to_q(r0, get_polynomial(ct, 0), r0,
                          {.index = ct->get_backend_index(), .limb_count = ct->get_limb_count()});
  UnitCiphertext* result =
      rotate_unit_ciphertext_by_tables(reduced.get(), key->get_index_table(), key->get_sign_table());
  reduced.release();
  return result;
}

UnitCiphertext* CKKSEngineCore::rotate_unit_ciphertext(const UnitCiphertext* ct, const FixedRotationKey* key) {
  // One key: no decomposition need be kept for others. In "cpu" mode each
  // digit is done before the next overwrites the shared buffers (the
  // scheduler orders reads after writes, not writes after reads); in
  // "parallel" mode each output limb's task makes its digits itself.
  if (!use_thread_pool && !use_cuda && !parameters.uses_power_of_two_modulus()) {
    return rotate_switched_c1(ct, key_switch_unit_ciphertext_by_digits(ct, key), key, false);
  }
  // With one special prime in "parallel" mode, the limb-wise switch sets special_converted itself,
  // and that value is passed on to the mod-down.
  if (use_thread_pool && parameters.get_special_prime_count() == 1 && !parameters.uses_power_of_two_modulus()) {
    bool special_converted = false;
    KeySwitcher* switched = key_switch_unit_ciphertext_by_limbs(ct, key, special_converted);
    return rotate_switched_c1(ct, switched, key, special_converted);
  }
  // Every other case decomposes once, rotates through that decomposition, and frees it afterwards.
  ScopedRelease<DecomposedUnitCiphertext> decomposed(*this, decompose_unit_ciphertext(ct));
  UnitCiphertext* result = rotate_decomposed_unit_ciphertext(ct, decomposed.get(), key);
  decomposed.release();
  return result;
}

UnitCiphertext* CKKSEngineCore::conjugate_unit_ciphertext(const UnitCiphertext* ct, const ConjugationKey* key) {
  // Permutation first: the conjugated pair is under the conjugated secret,
  // which the key switches back to s.
  ScopedRelease<UnitCiphertext> result(
      *this, rotate_unit_ciphertext_by_tables(ct, key->get_index_table(), key->get_sign_table()));
  const int index = ct->get_backend_index();
  // Only the level primes of the index are used; the special primes are not counted.
  const int limbs = parameters.get_prime_count(index, false);
  // r0 and r1 point into `result`, so the two updates below change it in place.
  const auto [r0, r1] = get_polynomial_pair(result.get());
  ScopedRelease<KeySwitcher> switched(*this, key_switch_coefficient_form(r1, key->get_key(), index));
  mont_add_reduce_2q_to_q(get_polynomial(switched.get(), 0), r0, r0, {.index = index, .limb_count = limbs});
  // The switched c1 replaces r1 outright, while r0 only gains the switched c0.
  copy(get_polynomial(switched.get(), 1), r1, {.limb_count = limbs});
  switched.release();
  return result.take();
}

UnitCiphertext* CKKSEngineCore::rotate_unit_ciphertext_in_ntt_form(const UnitCiphertext* ct,
                                                                   const DecomposedUnitCiphertext* dc,
                                                                   const FixedRotationKey* key,
                                                                   const PermutationParameters* permutation) {
  const int index = ct->get_backend_index();
  const int limbs = ct->get_limb_count();
  // Stays on the extended basis, not reduced: c0 already carries the factor P.
  ScopedRelease<KeySwitcher> switched(*this, create_key_switcher_from_decomposed(dc, key->get_key()));
  Polynomial* k0 = get_polynomial(switched.get(), 0);
  mont_add(get_polynomial(ct, 0), k0, k0, {.index = index, .limb_count = limbs});
  ScopedRelease<UnitCiphertext> result(
      *this, new_unit_ciphertext(switched->get_flags(), index, ct->get_polynomial_count(), ct->get_scale()));
  // Each switched polynomial is permuted over ct's limb count into the new text.
  for (int i = 0; i < ct->get_polynomial_count(); ++i)
    permute_polynomial(get_polynomial(switched.get(), i), get_polynomial(result.get(), i),
                       permutation->get_data(use_cuda), limbs);
  switched.release();
  return result.take();
}

PermutationParameters* CKKSEngineCore::make_permutation_parameters(int delta) {
  // The caller owns the returned table. In CUDA mode it is first uploaded to the current device.
  std::unique_ptr<PermutationParameters> permutation = tables.make_rotation_permutation(delta);
  if (use_cuda) permutation->upload_to_device(current_device_id());
  return permutation.release();
}

}  // namespace korvan::fhe
