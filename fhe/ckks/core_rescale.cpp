// NTT conversion and rescaling of polynomials and unit texts. Every step is a
// dispatched primitive, so each runs on the back end of the engine's mode.

#include <algorithm>
#include <cstdint>

#include "fhe/ckks/ckks_engine_core.h"
#include "fhe/ckks/scoped_release.h"
#include "fhe/data/unit_ciphertext.h"
#include "fhe/data/unit_plaintext.h"
#include "fhe/math/polynomial.h"

namespace korvan::fhe {

// Writes `in` into `out` in NTT form over the primes of `index`. When the two back ends differ,
// limb 0 of the input is tiled into each of the k borrowed-prime limbs, and input limbs 1.. fill
// the rest. For example, with m = 5 and k = 2, out limbs 0 and 1 come from in limb 0, and out
// limbs 2 to 4 from in limbs 1 to 3. After that `in` points at `out`, so the steps below run in
// place.
void CKKSEngineCore::ntt_polynomial(const Poly* in, Poly* out, int index) {
  const int m = out->get_limb_count();
  if (out->get_backend_index() != in->get_backend_index()) {
    // Power-of-two modulus: the borrowed primes stand in for 2^e.
    const int k = parameters.get_borrowed_prime_count(index);
    tile_unsigned_reduce_2q_to_q(in, out, {.index = index, .limb_count = k});
    // Copies m - k limbs, read from input limb 1 and written from out limb k on.
    copy(in, out, {.limb_count = m - k, .x_first = 1, .out_first = k});
    in = out;
  }
  // Montgomery entry comes before the forward transform; both cover all m limbs of `out`.
  to_montgomery(in, out, {.index = index, .limb_count = m});
  ntt(out, out, {.index = index, .limb_count = m});
}

// Inverse of ntt_polynomial. `index` is the source's NTT index here, not the index of the result.
void CKKSEngineCore::intt_polynomial(const Poly* in, Poly* out, int index) {
  if (out->get_backend_index() == in->get_backend_index()) {
    // On the same back end, the limb count of `out` decides how many limbs are transformed back.
    const int m = out->get_limb_count();
    intt(in, out, {.index = index, .limb_count = m});
    mont_enter_exit(out, out, {.index = index, .limb_count = m});
    return;
  }
  // Power-of-two modulus: `index` is an NTT index whose borrowed primes
  // give back the residue modulo 2^e.
  const int m = in->get_limb_count();
  ScopedRelease<Polynomial> t(*this, new_polynomial(index, m, DataFlags{out->get_flags()}));
  intt(in, t.get(), {.index = index, .limb_count = m});
  mont_enter_exit(t.get(), t.get(), {.index = index, .limb_count = m});
  gather_borrowed_primes(t.get(), out, index, true, 0, 0);
  t.release();
}

namespace {

// The signed level a data object stores as a byte (-1 reads as 255).
int level_of(const Data* data) { return static_cast<std::int8_t>(data->get_level()); }

// A new text from `make`, its polynomials filled one by one by `convert`.
template <class Text, class Make, class Convert, class Release>
Text* convert_text(const Text* source, Make make, Convert convert, Release release) {
  // make() runs first, so if it throws there is nothing to release yet.
  Text* result = make();
  try {
    // The count comes from the source. Callers create the result with that same count, so index i
    // is valid in both texts.
    for (int i = 0; i < source->get_polynomial_count(); ++i) convert(i, result);
  } catch (...) {
    // Work staged on the new text may still write into it.
    release(result);
    // The partial result is released before the exception goes on, so the caller never gets a
    // half-converted text.
    throw;
  }
  return result;
}

}  // namespace

UnitCiphertext* CKKSEngineCore::ntt_unit_ciphertext(const UnitCiphertext* source) {
  const DataFlags flags = source->get_flags() | DataFlags::NttForm;
  const int index = parameters.ntt_index(source->get_backend_index());
  return convert_text(
      source, [&] { return new_unit_ciphertext(flags, index, source->get_polynomial_count(), source->get_scale()); },
      [&](int i, UnitCiphertext* result) {
        ntt_polynomial(get_polynomial(source, i), get_polynomial(result, i), index);
      },
      [&](UnitCiphertext* result) { release_unit_ciphertext(result); });
}

// Same steps as ntt_unit_ciphertext, for a plaintext.
UnitPlaintext* CKKSEngineCore::ntt_unit_plaintext(const UnitPlaintext* source) {
  const DataFlags flags = source->get_flags() | DataFlags::NttForm;
  const int index = parameters.ntt_index(source->get_backend_index());
  return convert_text(
      source, [&] { return new_unit_plaintext(flags, index, source->get_polynomial_count(), source->get_scale()); },
      [&](int i, UnitPlaintext* result) {
        ntt_polynomial(get_polynomial(source, i), get_polynomial(result, i), index);
      },
      [&](UnitPlaintext* result) { release_unit_plaintext(result); });
}

// The result drops NttForm and sits on parameters.intt_index of the source's index.
UnitCiphertext* CKKSEngineCore::intt_unit_ciphertext(const UnitCiphertext* source) {
  const DataFlags flags = source->get_flags() & ~DataFlags::NttForm;
  const int source_index = source->get_backend_index();
  const int index = parameters.intt_index(source_index);
  return convert_text(
      source, [&] { return new_unit_ciphertext(flags, index, source->get_polynomial_count(), source->get_scale()); },
      [&](int i, UnitCiphertext* result) {
        // Takes source_index, not index, because intt_polynomial builds its temporary on the NTT
        // index.
        intt_polynomial(get_polynomial(source, i), get_polynomial(result, i), source_index);
      },
      [&](UnitCiphertext* result) { release_unit_ciphertext(result); });
}

UnitPlaintext* CKKSEngineCore::intt_unit_plaintext(const UnitPlaintext* source) {
  const DataFlags flags = source->get_flags() & ~DataFlags::NttForm;
  const int source_index = source->get_backend_index();
  const int index = parameters.intt_index(source_index);
  return convert_text(
      source, [&] { return new_unit_plaintext(flags, index, source->get_polynomial_count(), source->get_scale()); },
      [&](int i, UnitPlaintext* result) {
        intt_polynomial(get_polynomial(source, i), get_polynomial(result, i), source_index);
      },
      [&](UnitPlaintext* result) { release_unit_plaintext(result); });
}

// Makes its own round of temporaries for one rescale and releases them once it returns.
void CKKSEngineCore::rescale_polynomial(const Poly* in, Poly* out, int a, bool extended) {
  RoundTemporaries<Polynomial> temporaries(*this);
  rescale_polynomial(in, out, a, extended, temporaries);
  temporaries.release();
}

void CKKSEngineCore::rescale_polynomial(const Poly* in, Poly* out, int a, bool extended,
                                        RoundTemporaries<Polynomial>& temporaries) {
  // The parameter set picks the path. A power-of-two modulus goes through modulus-switch steps,
  // which do not take the temporaries. Multiparty parameters drop two primes. All others drop one.
  if (parameters.uses_power_of_two_modulus()) {
    switch_modulus_steps(in, out, a, extended);
  } else if (parameters.supports_multiparty()) {
    rescale_twice(in, out, a, extended, temporaries);
  } else {
    rescale_by_last_prime(in, out, a, extended, temporaries);
  }
}

void CKKSEngineCore::rescale_by_last_prime(const Poly* in, Poly* out, int a, bool extended,
                                           RoundTemporaries<Polynomial>& temporaries) {
  // c is the index after a. The d primes of c, with the special ones counted when `extended` is
  // set, are the limbs that remain.
  const int c = parameters.next_index(a);
  const int d = parameters.get_prime_count(c, extended);
  if (!use_cuda) {
    // The steps below in one pass, the same words.
    rescale_by_dropped_prime(in, out, a, {.index = c, .limb_count = d});
    return;
  }
  // Only the CUDA path gets here. It holds a single-limb rounding term r from get_rounder on `in`
  // at index a, and r is added to every limb at the end.
  Polynomial* r = temporaries.hold(new_single_limb_polynomial());
  get_rounder(in, r, {.index = a});

  // Subtracting the dropped residue from a remaining one and lifting by 2q
  // once is exact only while the dropped prime is below about twice every
  // remaining prime; a larger one (the 60-bit top prime of the one-more-level
  // presets over 40- or 54-bit primes) is reduced modulo each prime first.
  const std::uint64_t dropped = *tables.get_moduli(a, false);
  // Input limb 0 is the dropped prime's residue, so each primitive below reads the remaining limbs
  // from x_first = 1.
  const std::uint64_t* remaining = tables.get_moduli(c, false);
  // With no remaining prime, the dropped prime is compared with itself, which takes the first
  // branch over zero limbs.
  const std::uint64_t smallest = d > 0 ? *std::min_element(remaining, remaining + d) : dropped;
  // For example, a dropped prime of 97 over a smallest prime of 61 gives 96 <= 122, so the direct
  // subtraction is used.
  if (dropped - 1 <= 2 * smallest) {
    // out[i] = in[1 + i] - in[0], lifted by 2q. It is then reduced below q and multiplied by the
    // dropped prime's inverse modulo q_i.
    sub_tiled(in, in, out, {.index = c, .limb_count = d, .x_first = 1});
    reduce_2q_to_q(out, out, {.index = c, .limb_count = d});
    multiply_by_dropped_prime_inverse(out, out, {.index = c, .limb_count = d});
  } else {
    // Holds in[0] reduced modulo each remaining prime, tiled over d limbs. It lives until the
    // round ends.
    Polynomial* reduced = temporaries.hold(new_polynomial(c, d, DataFlags{}));
    tile_unsigned_reduce_2q_to_q(in, reduced, {.index = c, .limb_count = d});
    // out[i] = (in[1 + i] - in[0] mod q_i) * q_a^-1, below q.
    mont_sub_enter_reduce_2q_to_q(in, reduced, out, table_view().get_rescale_prime_inverses(c),
                                  {.index = c, .limb_count = d, .x_first = 1});
  }
  // Adds the tiled r to every limb, then brings each limb back below q.
  add_tiled(out, r, out, {.index = c, .limb_count = d});
  reduce_2q_to_q(out, out, {.index = c, .limb_count = d});
}

void CKKSEngineCore::rescale_twice(const Poly* in, Poly* out, int a, bool extended,
                                   RoundTemporaries<Polynomial>& temporaries) {
  const int c = parameters.next_index(a);
  // The intermediate has the shape of index c, extended or level-only as asked. Its holder is
  // `temporaries`, so it lives until the caller ends the round.
  Polynomial* t = temporaries.hold(extended ? new_extended_polynomial(c) : new_level_polynomial(c));
  rescale_by_last_prime(in, t, a, extended, temporaries);
  // The second step drops the next prime of c, so `out` must be on next_index(c).
  rescale_by_last_prime(t, out, c, extended, temporaries);
}

namespace {

// The shape of a rescaled unit text: (flags, index, extended).
struct RescaledShape {
  DataFlags flags;
  int index;
  bool extended;
};

// Targets the index one level below the source. level_of reads the level as signed, so a stored
// 255 becomes -1. For example, level 3 gives level_to_index(2). Flags gain Rescaled, and
// extended-ness follows the flags.
RescaledShape rescaled_shape(const CKKSParameters& parameters, const Data* source) {
  const int b = parameters.level_to_index(level_of(source) - 1);
  const DataFlags flags = source->get_flags() | DataFlags::Rescaled;
  return {flags, b, is_extended_basis(flags)};
}

}  // namespace

UnitPlaintext* CKKSEngineCore::rescale_unit_plaintext(const UnitPlaintext* source) {
  const RescaledShape shape = rescaled_shape(parameters, source);
  const int a = source->get_backend_index();
  // The polynomials share their stages in "parallel" mode.
  RoundTemporaries<Polynomial> temporaries(*this);
  UnitPlaintext* rescaled = convert_text(
      source,
      [&] {
        // The new scale is looked up from the source's index and scale before the source is
        // rescaled.
        return new_unit_plaintext(shape.flags, shape.index, source->get_polynomial_count(), rescaled_scale(source));
      },
      [&](int i, UnitPlaintext* result) {
        rescale_polynomial(get_polynomial(source, i), get_polynomial(result, i), a, shape.extended, temporaries);
        // Ending the round after each polynomial lets the next one reuse the stages.
        temporaries.end_round();
      },
      [&](UnitPlaintext* result) { release_unit_plaintext(result); });
  // The result is guarded before the temporaries are released, so it is freed if that release
  // throws. take() then hands it to the caller.
  ScopedRelease<UnitPlaintext> result(*this, rescaled);
  temporaries.release();
  return result.take();
}

UnitCiphertext* CKKSEngineCore::rescale_unit_ciphertext_in_coefficient_form(const UnitCiphertext* source) {
  // Built from use_thread_pool and limb_work_bypasses_thread_pool(source). It stays alive for the
  // whole call, so whatever it changes covers every rescale below.
  const ModeFlagSuspension serial(use_thread_pool, limb_work_bypasses_thread_pool(source));
  const RescaledShape shape = rescaled_shape(parameters, source);
  const int a = source->get_backend_index();
  RoundTemporaries<Polynomial> temporaries(*this);
  UnitCiphertext* rescaled = convert_text(
      source,
      [&] {
        return new_unit_ciphertext(shape.flags, shape.index, source->get_polynomial_count(), rescaled_scale(source));
      },
      [&](int i, UnitCiphertext* result) {
        rescale_polynomial(get_polynomial(source, i), get_polynomial(result, i), a, shape.extended, temporaries);
        temporaries.end_round();
      },
      [&](UnitCiphertext* result) { release_unit_ciphertext(result); });
  ScopedRelease<UnitCiphertext> result(*this, rescaled);
  temporaries.release();
  return result.take();
}

UnitCiphertext* CKKSEngineCore::rescale_unit_ciphertext(const UnitCiphertext* source) {
  // Coefficient-form input is rescaled directly. NTT-form input goes through coefficient form and
  // back.
  if (!is_ntt_form(source->get_flags())) return rescale_unit_ciphertext_in_coefficient_form(source);
  UnitCiphertext* coefficients = intt_unit_ciphertext(source);
  UnitCiphertext* rescaled = nullptr;
  try {
    rescaled = rescale_unit_ciphertext_in_coefficient_form(coefficients);
  } catch (...) {
    release_unit_ciphertext(coefficients);
    throw;
  }
  // The coefficient copy is freed before the result is converted back to NTT form, so at most one
  // intermediate is alive at a time.
  release_unit_ciphertext(coefficients);
  UnitCiphertext* result = nullptr;
  try {
    result = ntt_unit_ciphertext(rescaled);
  } catch (...) {
    release_unit_ciphertext(rescaled);
    throw;
  }
  release_unit_ciphertext(rescaled);
  return result;
}

long double CKKSEngineCore::rescaled_scale(const UnitText* text) const {
  // The scale after rescaling, looked up from the text's back-end index and its current scale.
  return tables.get_rescaled_scale(text->get_backend_index(), text->get_scale());
}

}  // namespace korvan::fhe
