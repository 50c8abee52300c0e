// Unit-text arithmetic of the engine core: sums, differences and products of
// single units, constants, negation and relinearisation.
//
// Every operation runs over the text's own limb count, so texts on the
// extended basis get their special-prime limbs computed as well.

#include <cstdint>
#include <memory>
#include <vector>

#include "fhe/ckks/ckks_engine_core.h"
#include "fhe/ckks/multiplier.h"
#include "fhe/ckks/scoped_release.h"
#include "fhe/ckks/table_words.h"
#include "fhe/cuda/cuda_job_queue.h"
#include "fhe/data/key_switcher.h"
#include "fhe/data/key_switching_key.h"
#include "fhe/data/relinearization_key.h"
#include "fhe/data/unit_ciphertext.h"
#include "fhe/data/unit_plaintext.h"
#include "fhe/math/polynomial.h"
#include "fhe/math/rns_conversion.h"
#include "fhe/parallel/job_scheduler.h"

namespace korvan::fhe {

namespace {

// Arithmetic on single ciphertext units. Each method allocates its result with
// new_unit_ciphertext, holds it and its temporaries in ScopedRelease guards, runs limb-wise
// kernels over the operand's own limb count, and hands the result back with take(). Scalar
// operations first build a Multiplier of per-limb words, append special-prime words on the
// extended basis, and upload it when CUDA is in use. A product of two texts leaves three
// polynomials, which relinearize_unit_ciphertext folds back to two through a key switch. Products
// with a plaintext or a text multiply the scales and clear Rescaled.
constexpr DataFlags without(DataFlags flags, DataFlags bit) { return flags & ~bit; }

// The table multipliers stop at the level primes. On the extended basis the
// special primes get their constants from the same conversion, so that every
// limb of the result is the product (or sum) it stands for.
template <class Convert>
std::unique_ptr<Multiplier> with_special_primes(std::unique_ptr<Multiplier> multiplier, const CKKSTables& tables,
                                                int index, bool extended, Convert&& convert) {
  // Texts on the level basis need only the table's words, so the multiplier is returned unchanged.
  if (!extended) return multiplier;
  const int special = tables.get_special_prime_count();
  // There is one word per special prime. The callback fills them from the moduli that get_moduli
  // selects for this index, with the multiplier's current size as its third argument.
  std::vector<std::uint64_t> words(static_cast<std::size_t>(special));
  convert(words.data(), tables.get_moduli(index, false, multiplier->size()), special);
  std::vector<long> values = multiplier->get_values();
  // The special-prime words go after the level words, in the same limb order as an extended
  // polynomial. The uint64 words become long on insertion.
  values.insert(values.end(), words.begin(), words.end());
  // A fresh Multiplier is built from the combined local vector. The input multiplier is destroyed
  // when this function returns.
  return std::make_unique<Multiplier>(std::move(values));
}

// x scaled for a product at the text's level, Montgomery form, one constant
// per limb of the text (level >= 1).
std::unique_ptr<Multiplier> double_scalar_multiplier(const CKKSParameters& parameters, const CKKSTables& tables,
                                                     const UnitCiphertext* ct, double x) {
  const int index = ct->get_backend_index();
  // The level is looked up from the backend index without the extended flag. The product's scale
  // and the result index both derive from it.
  const int level = parameters.index_to_level(index, false);
  return with_special_primes(tables.make_double_scalar_multiplier(level, x), tables, index,
                             is_extended_basis(ct->get_flags()),
                             [&](std::uint64_t* out, const std::uint64_t* q, int count) {
                               // This is the scale of level - 1, the level the product lands on
                               // after the rescale. at() checks the bound, which is why level must
                               // be at least 1.
                               const double factor = tables.get_level_scales().at(static_cast<std::size_t>(level - 1));
                               // The special-prime constants are produced with the Montgomery
                               // radix, so they share the Montgomery form of the table words they
                               // extend.
                               sqrt_constant_to_rns(out, tables.get_montgomery_radix(), q, count, x,
                                                    tables.get_default_scale(), factor);
                             });
}

// x as the constant term of a text that is not rescaled, plain residues, one
// per limb of the text.
std::unique_ptr<Multiplier> double_scalar_addend(const CKKSParameters& parameters, const CKKSTables& tables,
                                                 const UnitCiphertext* ct, double x) {
  const int index = ct->get_backend_index();
  const int level = parameters.index_to_level(index, false);
  return with_special_primes(
      tables.make_double_scalar_addend(level, x), tables, index, is_extended_basis(ct->get_flags()),
      [&](std::uint64_t* out, const std::uint64_t* q, int count) {
        // The extra top level of a one-more-level preset is scaled by its prime.
        const double factor = index == 0 && tables.has_one_more_level()
                                  ? static_cast<double>(tables.get_moduli(0, false)[0]) / tables.get_default_scale()
                                  : tables.get_level_scales().at(static_cast<std::size_t>(level));
        // There is no radix argument here, so the words are plain residues. They are added
        // straight onto coefficients rather than multiplied in.
        constant_to_rns(out, q, count, x, tables.get_default_scale(), factor);
      });
}

}  // namespace

// Multiplies by a real x and rescales. The result sits at level - 1 with scale f*f, where f is
// rescaled_scale(ct).
UnitCiphertext* CKKSEngineCore::multiply_by_double_scalar(const UnitCiphertext* ct, double x) {
  const int index = ct->get_backend_index();
  const int level = parameters.index_to_level(index, false);
  const int limbs = ct->get_limb_count();
  const bool extended = is_extended_basis(ct->get_flags());
  // The unique_ptr gives up its object, and from here the guard is the only owner. It hands the
  // object back to the engine when release() is called.
  ScopedRelease<Multiplier> multiplier(*this, double_scalar_multiplier(parameters, tables, ct, x).release());
  // The upload must come before any kernel reads get_data(use_cuda).
  if (use_cuda) multiplier->upload(current_cuda_context());

  // The scale after the rescale below, once for the text and once for x.
  const long double f = rescaled_scale(ct);
  // The result is allocated directly at the lower level, so the rescale writes into it without a
  // further copy.
  ScopedRelease<UnitCiphertext> result(
      *this, new_unit_ciphertext(ct->get_flags(), level_to_index(level - 1), ct->get_polynomial_count(), f * f));
  if (rescales_in_one_pass()) {
    // The product, its reduction and the rescale below in one pass per
    // limb, the same words.
    const int c = parameters.next_index(index);
    for (int i = 0; i < ct->get_polynomial_count(); ++i) {
      level_down_by_dropped_prime(get_polynomial(ct, i), get_polynomial(result.get(), i), multiplier->get_data(false),
                                  index, {.index = c, .limb_count = parameters.get_prime_count(c, extended)});
    }
    // The multiplier is released only after every kernel that reads its words has been issued.
    multiplier.release();
    return result.take();
  }
  for (int i = 0; i < ct->get_polynomial_count(); ++i) {
    // The temporary matches the text's basis, so the product covers all limbs, including the
    // special primes.
    ScopedRelease<Polynomial> t(*this, extended ? new_extended_polynomial(index) : new_level_polynomial(index));
    mont_enter_with_power_of_two_limb(get_polynomial(ct, i), t.get(), multiplier->get_data(use_cuda),
                                      {.index = index, .limb_count = limbs});
    // The Montgomery product leaves words below 2q. rescale_polynomial is given words reduced
    // below q, in place.
    reduce_2q_to_q(t.get(), t.get(), {.index = index, .limb_count = limbs});
    rescale_polynomial(t.get(), get_polynomial(result.get(), i), index, extended);
    // Each temporary is released once its rescaled copy is written, so at most one is held at a
    // time.
    t.release();
  }
  multiplier.release();
  return result.take();
}

// Multiplying by an integer does not change the encoding scale, so the result keeps the text's
// index and scale.
UnitCiphertext* CKKSEngineCore::multiply_by_integer_scalar(const UnitCiphertext* ct, std::int64_t c) {
  const int index = ct->get_backend_index();
  const int limbs = ct->get_limb_count();
  // c's own residue per prime: a negative c must not go through an unsigned
  // word, whose value 2^64 + c differs from c by a different amount modulo
  // each prime.
  const std::uint64_t* q = tables.get_moduli(index, false);
  // There is one word per limb of the text. On the extended basis the loop also reaches the
  // special primes in q.
  std::vector<long> values(static_cast<std::size_t>(limbs));
  for (int i = 0; i < limbs; ++i) {
    const auto prime = static_cast<std::int64_t>(q[i]);
    // C++ % truncates toward zero. For example, with c = -3 and prime 17, -3 % 17 is -3, and
    // adding 17 gives 14, which is c's residue.
    std::int64_t residue = c % prime;
    if (residue < 0) residue += prime;
    // multiplier_word turns the reduced residue into the word the Montgomery kernel expects for
    // q[i].
    values[static_cast<std::size_t>(i)] =
        static_cast<long>(multiplier_word(static_cast<std::uint64_t>(residue), q[i]));
  }
  ScopedRelease<Multiplier> multiplier(*this, new Multiplier(std::move(values)));
  if (use_cuda) multiplier->upload(current_cuda_context());

  ScopedRelease<UnitCiphertext> result(
      *this, new_unit_ciphertext(ct->get_flags(), index, ct->get_polynomial_count(), ct->get_scale()));
  for (int i = 0; i < ct->get_polynomial_count(); ++i) {
    Polynomial* out = get_polynomial(result.get(), i);
    mont_enter_with_power_of_two_limb(get_polynomial(ct, i), out, multiplier->get_data(use_cuda),
                                      {.index = index, .limb_count = limbs});
    // The Montgomery product can leave words in [q, 2q), and one conditional subtraction brings
    // each below q.
    reduce_2q_to_q(out, out, {.index = index, .limb_count = limbs});
  }
  multiplier.release();
  return result.take();
}

UnitCiphertext* CKKSEngineCore::multiply_by_unit_plaintext(const UnitCiphertext* ct, const UnitPlaintext* pt) {
  const int index = ct->get_backend_index();
  const int limbs = ct->get_limb_count();
  // Rescaled is cleared because the product carries scale ct*pt and has not been rescaled.
  const DataFlags flags = without(ct->get_flags() | pt->get_flags(), DataFlags::Rescaled);
  ScopedRelease<UnitCiphertext> result(
      *this, new_unit_ciphertext(flags, index, ct->get_polynomial_count(), ct->get_scale() * pt->get_scale()));
  // Only the plaintext's first polynomial exists as a factor. Each ciphertext polynomial is
  // multiplied by it.
  const Polynomial* m = get_polynomial(pt, 0);
  for (int i = 0; i < ct->get_polynomial_count(); ++i)
    mont_mult(get_polynomial(ct, i), m, get_polynomial(result.get(), i), {.index = index, .limb_count = limbs});
  return result.take();
}

// (a0 + a1 s)(b0 + b1 s) expands to a0b0 + (a0b1 + a1b0)s + a1b1 s^2. The three coefficients
// become d0, d1 and d2.
UnitCiphertext* CKKSEngineCore::multiply_unit_ciphertexts(const UnitCiphertext* ct1, const UnitCiphertext* ct2) {
  const int index = ct1->get_backend_index();
  const int limbs = ct1->get_limb_count();
  const DataFlags flags = without(ct1->get_flags() | ct2->get_flags(), DataFlags::Rescaled);
  ScopedRelease<UnitCiphertext> result(*this,
                                       new_unit_ciphertext(flags, index, 3, ct1->get_scale() * ct2->get_scale()));
  const auto [a0, a1] = get_polynomial_pair(ct1);
  const auto [b0, b1] = get_polynomial_pair(ct2);
  const auto [d0, d1, d2] = get_polynomial_triple(result.get());
  mont_mult(a0, b0, d0, {.index = index, .limb_count = limbs});
  mont_mult(a0, b1, d1, {.index = index, .limb_count = limbs});
  // A temporary holds a1b0 because d1 already holds a0b1. The two are then summed into d1.
  ScopedRelease<Polynomial> t(*this, new_polynomial(index, limbs, flags));
  mont_mult(a1, b0, t.get(), {.index = index, .limb_count = limbs});
  // The sum of two products below 2q is reduced to below q, so d1 holds the whole s term.
  mont_add_reduce_2q_to_q(d1, t.get(), d1, {.index = index, .limb_count = limbs});
  mont_mult(a1, b1, d2, {.index = index, .limb_count = limbs});
  // Released last, so that in "parallel" mode the four products share a stage.
  t.release();
  return result.take();
}

UnitCiphertext* CKKSEngineCore::square_unit_ciphertext(const UnitCiphertext* ct) {
  const int index = ct->get_backend_index();
  const int limbs = ct->get_limb_count();
  const long double scale = ct->get_scale();
  ScopedRelease<UnitCiphertext> result(
      *this, new_unit_ciphertext(without(ct->get_flags(), DataFlags::Rescaled), index, 3, scale * scale));
  const auto [a0, a1] = get_polynomial_pair(ct);
  const auto [d0, d1, d2] = get_polynomial_triple(result.get());
  // Squaring needs only three products. The cross term a0a1 appears twice in (a0 + a1 s)^2.
  mont_mult(a0, a0, d0, {.index = index, .limb_count = limbs});
  mont_mult(a0, a1, d1, {.index = index, .limb_count = limbs});
  // Adding d1 to itself doubles the cross term. For example, a0a1 = 5 mod 17 becomes 10.
  mont_add_reduce_2q_to_q(d1, d1, d1, {.index = index, .limb_count = limbs});
  mont_mult(a1, a1, d2, {.index = index, .limb_count = limbs});
  return result.take();
}

UnitCiphertext* CKKSEngineCore::add_double_scalar(const UnitCiphertext* ct, double x) {
  const int index = ct->get_backend_index();
  const int limbs = ct->get_limb_count();
  // The addend carries x at the text's scale as plain residues, one per limb. The special primes
  // are included on the extended basis.
  ScopedRelease<Multiplier> addend(*this, double_scalar_addend(parameters, tables, ct, x).release());
  if (use_cuda) addend->upload(current_cuda_context());
  ScopedRelease<UnitCiphertext> result(
      *this, new_unit_ciphertext(ct->get_flags(), index, ct->get_polynomial_count(), ct->get_scale()));
  Polynomial* r0 = get_polynomial(result.get(), 0);
  // Coefficient 0 plus a residue: below 2q, one reduction.
  add_scalar(get_polynomial(ct, 0), r0, addend->get_data(use_cuda), limbs);
  reduce_2q_to_q(r0, r0, {.index = index, .limb_count = limbs});
  // A constant touches only the constant polynomial, so the rest are copied unchanged.
  for (int i = 1; i < ct->get_polynomial_count(); ++i)
    copy(get_polynomial(ct, i), get_polynomial(result.get(), i), {.limb_count = limbs});
  addend.release();
  return result.take();
}

// This is the same as add_double_scalar, but it writes into ct instead of allocating a result.
void CKKSEngineCore::add_double_scalar_in_place(UnitCiphertext* ct, double x) {
  ScopedRelease<Multiplier> addend(*this, double_scalar_addend(parameters, tables, ct, x).release());
  if (use_cuda) addend->upload(current_cuda_context());
  Polynomial* a0 = get_polynomial(ct, 0);
  add_scalar(a0, a0, addend->get_data(use_cuda), ct->get_limb_count());
  reduce_2q_to_q(a0, a0, {.index = ct->get_backend_index(), .limb_count = ct->get_limb_count()});
  addend.release();
}

UnitCiphertext* CKKSEngineCore::add_unit_plaintext(const UnitCiphertext* ct, const UnitPlaintext* pt) {
  const int index = ct->get_backend_index();
  const int limbs = ct->get_limb_count();
  ScopedRelease<UnitCiphertext> result(
      *this, new_unit_ciphertext(ct->get_flags(), index, ct->get_polynomial_count(), ct->get_scale()));
  // The caller's plaintext keeps its form: a converted copy is used instead.
  const bool convert = is_ntt_form(ct->get_flags()) && !is_ntt_form(pt->get_flags());
  // With no conversion the guard holds nullptr. It is released only in the branch that created an
  // object.
  ScopedRelease<UnitPlaintext> converted(*this, convert ? ntt_unit_plaintext(pt) : nullptr);
  const Polynomial* m = get_polynomial(convert ? converted.get() : pt, 0);
  // Only polynomial 0 receives the plaintext. The sum of two words below q is brought back below
  // q.
  mont_add_reduce_2q_to_q(get_polynomial(ct, 0), m, get_polynomial(result.get(), 0),
                          {.index = index, .limb_count = limbs});
  for (int i = 1; i < ct->get_polynomial_count(); ++i)
    copy(get_polynomial(ct, i), get_polynomial(result.get(), i), {.limb_count = limbs});
  if (convert) converted.release();
  return result.take();
}

// pt's polynomial is used as it is, with no NTT conversion, so its form must already match ct's.
void CKKSEngineCore::add_unit_plaintext_in_place(UnitCiphertext* ct, const UnitPlaintext* pt) {
  Polynomial* a0 = get_polynomial(ct, 0);
  mont_add_reduce_2q_to_q(a0, get_polynomial(pt, 0), a0,
                          {.index = ct->get_backend_index(), .limb_count = ct->get_limb_count()});
}

UnitCiphertext* CKKSEngineCore::add_unit_ciphertexts(const UnitCiphertext* ct1, const UnitCiphertext* ct2) {
  // The guard takes use_thread_pool and the answer of limb_work_bypasses_thread_pool(ct1). As a
  // const local it lasts until return and covers every kernel below.
  const ModeFlagSuspension serial(use_thread_pool, limb_work_bypasses_thread_pool(ct1));
  const int index = ct1->get_backend_index();
  const int limbs = ct1->get_limb_count();
  // Index, limb count and scale come from ct1, so ct2 must sit at the same index and scale. The
  // flags are combined with OR.
  ScopedRelease<UnitCiphertext> result(*this, new_unit_ciphertext(ct1->get_flags() | ct2->get_flags(), index,
                                                                   ct1->get_polynomial_count(), ct1->get_scale()));
  for (int i = 0; i < ct1->get_polynomial_count(); ++i)
    mont_add_reduce_2q_to_q(get_polynomial(ct1, i), get_polynomial(ct2, i), get_polynomial(result.get(), i),
                            {.index = index, .limb_count = limbs});
  return result.take();
}

// ct1 has three polynomials and ct2 has two. The first two are summed, and ct1's s^2 term is
// copied.
UnitCiphertext* CKKSEngineCore::add_unit_ciphertexts_extra_first(const UnitCiphertext* ct1,
                                                                 const UnitCiphertext* ct2) {
  const int index = ct1->get_backend_index();
  const int limbs = ct1->get_limb_count();
  ScopedRelease<UnitCiphertext> result(
      *this, new_unit_ciphertext(ct1->get_flags() | ct2->get_flags(), index, 3, ct1->get_scale()));
  for (int i = 0; i < 2; ++i)
    mont_add_reduce_2q_to_q(get_polynomial(ct1, i), get_polynomial(ct2, i), get_polynomial(result.get(), i),
                            {.index = index, .limb_count = limbs});
  copy(get_polynomial(ct1, 2), get_polynomial(result.get(), 2), {.limb_count = limbs});
  return result.take();
}

// The sum is written into ct1 polynomial by polynomial, each limb reduced below q.
void CKKSEngineCore::add_unit_ciphertexts_in_place(UnitCiphertext* ct1, const UnitCiphertext* ct2) {
  for (int i = 0; i < ct1->get_polynomial_count(); ++i) {
    Polynomial* a = get_polynomial(ct1, i);
    mont_add_reduce_2q_to_q(a, get_polynomial(ct2, i), a,
                            {.index = ct1->get_backend_index(), .limb_count = ct1->get_limb_count()});
  }
}

// Computes pt - ct. Polynomial 0 becomes m - c0, and every other polynomial is negated, since pt
// contributes nothing to them.
UnitCiphertext* CKKSEngineCore::subtract_from_unit_plaintext(const UnitPlaintext* pt, const UnitCiphertext* ct) {
  const int index = ct->get_backend_index();
  const int limbs = ct->get_limb_count();
  ScopedRelease<UnitCiphertext> result(
      *this, new_unit_ciphertext(ct->get_flags(), index, ct->get_polynomial_count(), ct->get_scale()));
  const bool convert = is_ntt_form(ct->get_flags()) && !is_ntt_form(pt->get_flags());
  ScopedRelease<UnitPlaintext> converted(*this, convert ? ntt_unit_plaintext(pt) : nullptr);
  const Polynomial* m = get_polynomial(convert ? converted.get() : pt, 0);
  mont_sub_reduce_2q_to_q(m, get_polynomial(ct, 0), get_polynomial(result.get(), 0),
                          {.index = index, .limb_count = limbs});
  for (int i = 1; i < ct->get_polynomial_count(); ++i)
    negate_polynomial(get_polynomial(ct, i), get_polynomial(result.get(), i), index, limbs,
                      is_ntt_form(ct->get_flags()));
  if (convert) converted.release();
  return result.take();
}

// Computes ct - pt. Only polynomial 0 changes, and the rest are copied.
UnitCiphertext* CKKSEngineCore::subtract_unit_plaintext(const UnitCiphertext* ct, const UnitPlaintext* pt) {
  const int index = ct->get_backend_index();
  const int limbs = ct->get_limb_count();
  ScopedRelease<UnitCiphertext> result(
      *this, new_unit_ciphertext(ct->get_flags(), index, ct->get_polynomial_count(), ct->get_scale()));
  const bool convert = is_ntt_form(ct->get_flags()) && !is_ntt_form(pt->get_flags());
  ScopedRelease<UnitPlaintext> converted(*this, convert ? ntt_unit_plaintext(pt) : nullptr);
  const Polynomial* m = get_polynomial(convert ? converted.get() : pt, 0);
  mont_sub_reduce_2q_to_q(get_polynomial(ct, 0), m, get_polynomial(result.get(), 0),
                          {.index = index, .limb_count = limbs});
  for (int i = 1; i < ct->get_polynomial_count(); ++i)
    copy(get_polynomial(ct, i), get_polynomial(result.get(), i), {.limb_count = limbs});
  if (convert) converted.release();
  return result.take();
}

// Unlike the in-place add, this converts pt to NTT form when ct is in NTT form.
void CKKSEngineCore::subtract_unit_plaintext_in_place(UnitCiphertext* ct, const UnitPlaintext* pt) {
  const bool convert = is_ntt_form(ct->get_flags()) && !is_ntt_form(pt->get_flags());
  ScopedRelease<UnitPlaintext> converted(*this, convert ? ntt_unit_plaintext(pt) : nullptr);
  Polynomial* a0 = get_polynomial(ct, 0);
  mont_sub_reduce_2q_to_q(a0, get_polynomial(convert ? converted.get() : pt, 0), a0,
                          {.index = ct->get_backend_index(), .limb_count = ct->get_limb_count()});
  if (convert) converted.release();
}

// The same thread-pool guard and operand rules apply as for add_unit_ciphertexts, with a
// difference in place of a sum.
UnitCiphertext* CKKSEngineCore::subtract_unit_ciphertexts(const UnitCiphertext* ct1, const UnitCiphertext* ct2) {
  const ModeFlagSuspension serial(use_thread_pool, limb_work_bypasses_thread_pool(ct1));
  const int index = ct1->get_backend_index();
  const int limbs = ct1->get_limb_count();
  ScopedRelease<UnitCiphertext> result(*this, new_unit_ciphertext(ct1->get_flags() | ct2->get_flags(), index,
                                                                   ct1->get_polynomial_count(), ct1->get_scale()));
  for (int i = 0; i < ct1->get_polynomial_count(); ++i)
    mont_sub_reduce_2q_to_q(get_polynomial(ct1, i), get_polynomial(ct2, i), get_polynomial(result.get(), i),
                            {.index = index, .limb_count = limbs});
  return result.take();
}

// ct1 carries the s^2 term, which passes through unchanged because ct2 has none.
UnitCiphertext* CKKSEngineCore::subtract_unit_ciphertexts_extra_first(const UnitCiphertext* ct1,
                                                                      const UnitCiphertext* ct2) {
  const int index = ct1->get_backend_index();
  const int limbs = ct1->get_limb_count();
  ScopedRelease<UnitCiphertext> result(
      *this, new_unit_ciphertext(ct1->get_flags() | ct2->get_flags(), index, 3, ct1->get_scale()));
  for (int i = 0; i < 2; ++i)
    mont_sub_reduce_2q_to_q(get_polynomial(ct1, i), get_polynomial(ct2, i), get_polynomial(result.get(), i),
                            {.index = index, .limb_count = limbs});
  copy(get_polynomial(ct1, 2), get_polynomial(result.get(), 2), {.limb_count = limbs});
  return result.take();
}

// Here ct2 is the three-polynomial operand, so index, limbs and scale come from it. The result's
// s^2 term is -b2.
UnitCiphertext* CKKSEngineCore::subtract_unit_ciphertexts_extra_second(const UnitCiphertext* ct1,
                                                                       const UnitCiphertext* ct2) {
  const int index = ct2->get_backend_index();
  const int limbs = ct2->get_limb_count();
  ScopedRelease<UnitCiphertext> result(
      *this, new_unit_ciphertext(ct1->get_flags() | ct2->get_flags(), index, 3, ct2->get_scale()));
  for (int i = 0; i < 2; ++i)
    mont_sub_reduce_2q_to_q(get_polynomial(ct1, i), get_polynomial(ct2, i), get_polynomial(result.get(), i),
                            {.index = index, .limb_count = limbs});
  // b2 may come from a product (below 2q) whatever the form.
  negate_polynomial(get_polynomial(ct2, 2), get_polynomial(result.get(), 2), index, limbs, true);
  return result.take();
}

// The difference is written into ct1, with ct2 at the same index and limb count.
void CKKSEngineCore::subtract_unit_ciphertexts_in_place(UnitCiphertext* ct1, const UnitCiphertext* ct2) {
  for (int i = 0; i < ct1->get_polynomial_count(); ++i) {
    Polynomial* a = get_polynomial(ct1, i);
    mont_sub_reduce_2q_to_q(a, get_polynomial(ct2, i), a,
                            {.index = ct1->get_backend_index(), .limb_count = ct1->get_limb_count()});
  }
}

void CKKSEngineCore::negate_polynomial(const Poly* in, Poly* out, int index, int c, bool reduce_first) {
  // NTT-form words may lie in [q, 2q) after a product; the reduced copy goes
  // into the output so that the input is left as it was.
  const Poly* source = in;
  if (reduce_first) {
    // After this, out holds the reduced words, and the negation then runs from out into out.
    reduce_2q_to_q(in, out, {.index = index, .limb_count = c});
    source = out;
  }
  // The negate_make_unsigned wrapper stops at the level primes; on the
  // extended basis the special-prime limbs are negated too.
  const std::uint64_t* q = table_view().get_moduli(index);
  // Each word w is replaced by its negation modulo the limb's prime. For example, 5 mod 17 becomes
  // 12.
  dispatch([&](auto& back_end) { back_end.negate_make_unsigned(source, out, q, c); });
}

UnitCiphertext* CKKSEngineCore::negate_unit_ciphertext(const UnitCiphertext* ct) {
  // The thread-pool guard lasts for the whole loop, as in the add and subtract methods.
  const ModeFlagSuspension serial(use_thread_pool, limb_work_bypasses_thread_pool(ct));
  const int index = ct->get_backend_index();
  ScopedRelease<UnitCiphertext> result(
      *this, new_unit_ciphertext(ct->get_flags(), index, ct->get_polynomial_count(), ct->get_scale()));
  for (int i = 0; i < ct->get_polynomial_count(); ++i)
    negate_polynomial(get_polynomial(ct, i), get_polynomial(result.get(), i), index, ct->get_limb_count(),
                      is_ntt_form(ct->get_flags()));
  return result.take();
}

UnitCiphertext* CKKSEngineCore::relinearize_unit_ciphertext(const UnitCiphertext* ct, const RelinearizationKey* key) {
  // The result is in coefficient form (NttForm cleared), at the index given by intt_index. It has
  // two polynomials.
  const int index = parameters.intt_index(ct->get_backend_index());
  // The limbs are counted without the extended flag, so only the level primes of that index are
  // summed.
  const int limbs = parameters.get_prime_count(index, false);
  ScopedRelease<UnitCiphertext> result(
      *this, new_unit_ciphertext(without(ct->get_flags(), DataFlags::NttForm), index, 2, ct->get_scale()));
  if (switches_take_addends()) {
    // c0 and c1 ride in the switch's sums, times P, through its mod-down:
    // one inverse transform per polynomial instead of two, the same residues.
    create_key_switcher(get_polynomial(ct, 2), key->get_key(), ct->get_backend_index(),
                        {get_polynomial(ct, 0), get_polynomial(ct, 1), result.get()});
    return result.take();
  }
  const auto [r0, r1] = get_polynomial_pair(result.get());
  // c0 and c1 are taken to coefficient form straight into the result, where the switched pair is
  // then added.
  intt_polynomial(get_polynomial(ct, 0), r0, ct->get_backend_index());
  intt_polynomial(get_polynomial(ct, 1), r1, ct->get_backend_index());
  // c2 multiplies s^2: switched to s, it joins the other two.
  ScopedRelease<KeySwitcher> switched(
      *this, create_key_switcher(get_polynomial(ct, 2), key->get_key(), ct->get_backend_index()));
  // Each switched polynomial is added onto its counterpart, and the sums are reduced below q.
  mont_add_reduce_2q_to_q(r0, get_polynomial(switched.get(), 0), r0, {.index = index, .limb_count = limbs});
  mont_add_reduce_2q_to_q(r1, get_polynomial(switched.get(), 1), r1, {.index = index, .limb_count = limbs});
  // The switcher is released only after both additions have read its polynomials.
  switched.release();
  return result.take();
}

// Only c1 is switched. The result is (switched0 + c0, switched1) at the text's own index and
// scale.
UnitCiphertext* CKKSEngineCore::key_switch_unit_ciphertext(const UnitCiphertext* ct, const KeySwitchingKey* key) {
  const int index = ct->get_backend_index();
  const int limbs = parameters.get_prime_count(index, false);
  ScopedRelease<UnitCiphertext> result(*this, new_unit_ciphertext(ct->get_flags(), index, 2, ct->get_scale()));
  ScopedRelease<KeySwitcher> switched(*this, key_switch_coefficient_form(get_polynomial(ct, 1), key, index));
  const auto [r0, r1] = get_polynomial_pair(result.get());
  mont_add_reduce_2q_to_q(get_polynomial(switched.get(), 0), get_polynomial(ct, 0), r0,
                          {.index = index, .limb_count = limbs});
  // c1 is replaced by the switched polynomial rather than added to it, because the key switch
  // carries its whole contribution.
  copy(get_polynomial(switched.get(), 1), r1, {.limb_count = limbs});
  switched.release();
  return result.take();
}

}  // namespace korvan::fhe
