// Level changes of unit texts: down to a lower level, onto and off the
// extended basis (times and divided by P, the product of the special primes),
// and the mod raise of bootstrapping with its two integer factors.

#include <cmath>
#include <cstdint>
#include <vector>

#include "fhe/ckks/ckks_engine_core.h"
#include "fhe/ckks/multiplier.h"
#include "fhe/ckks/scoped_release.h"
#include "fhe/data/unit_ciphertext.h"
#include "fhe/data/unit_plaintext.h"
#include "fhe/math/polynomial.h"

namespace korvan::fhe {

namespace {

constexpr DataFlags without(DataFlags flags, DataFlags bit) { return flags & ~bit; }

// The two unit texts share every level operation; only the factory and the
// deferred release differ.
UnitPlaintext* new_text_like(CKKSEngineCore& core, const UnitPlaintext*, DataFlags flags, int index, int count,
                             long double scale) {
  // The unnamed pointer is never read; only its static type picks this overload, so the templates
  // can call one name for either text type.
  return core.new_unit_plaintext(flags, index, count, scale);
}

UnitCiphertext* new_text_like(CKKSEngineCore& core, const UnitCiphertext*, DataFlags flags, int index, int count,
                              long double scale) {
  return core.new_unit_ciphertext(flags, index, count, scale);
}

// Power-of-two modulus: either level-down, one level at a time, in the text's form.
template <class Text>
Text* level_down_power_of_two(CKKSEngineCore& core, const Text* text, int target) {
  const int main = core.level_to_index(target);
  // Rescaled is cleared because the result carries level_down_scale(target), the plain scale of
  // the target level.
  const DataFlags flags = without(text->get_flags(), DataFlags::Rescaled);
  const int index = is_ntt_form(flags) ? core.get_parameters().ntt_index(main) : main;
  ScopedRelease<Text> result(
      core, new_text_like(core, text, flags, index, text->get_polynomial_count(), core.level_down_scale(target)));
  for (int i = 0; i < text->get_polynomial_count(); ++i) {
    // Each polynomial gets the source scale and rescaled flag, from which the engine routine
    // derives the integer factors for each single-level step down to target.
    core.level_down_power_of_two(core.get_polynomial(text, i), core.get_polynomial(result.get(), i),
                                 text->get_scale(), is_rescaled(text->get_flags()), target);
  }
  return result.take();
}

// Level down of a rescaled text: times the constant, read from the target's
// primes, which are the last ones of the text's.
template <class Text>
Text* level_down_rescaled_text(CKKSEngineCore& core, const Text* text, int target) {
  const CKKSParameters& parameters = core.get_parameters();
  if (parameters.uses_power_of_two_modulus()) return level_down_power_of_two(core, text, target);
  const int e = core.level_to_index(target);
  // The text's index is read as a rescaled level (second argument true), matching the
  // rescaled-level multiplier built from it.
  const int level = parameters.index_to_level(text->get_backend_index(), true);
  ScopedRelease<Multiplier> multiplier(core,
                                       core.get_tables().make_rescaled_level_down_multiplier(level, target).release());
  // On CUDA the constants are uploaded first, because get_data(true) below reads the device copy.
  if (core.uses_cuda()) multiplier->upload(core.current_cuda_context());
  ScopedRelease<Text> result(core, new_text_like(core, text, without(text->get_flags(), DataFlags::Rescaled), e,
                                                 text->get_polynomial_count(), core.level_down_scale(target)));
  // The number of leading primes of the text that the target lacks. For example, a text with 5
  // primes going to a target with 3 gives skip 2, so mont_enter reads only limbs 2 to 4.
  const int skip = core.prime_count_difference(text->get_backend_index(), e);
  const int limbs = parameters.get_prime_count(e, false);
  for (int i = 0; i < text->get_polynomial_count(); ++i) {
    Polynomial* out = core.get_polynomial(result.get(), i);
    core.mont_enter(core.get_polynomial(text, i), out, multiplier->get_data(core.uses_cuda()),
                    {.index = e, .limb_count = limbs, .x_first = skip});
    // Runs in place on the Montgomery product, over the same target limbs.
    core.reduce_2q_to_q(out, out, {.index = e, .limb_count = limbs});
  }
  // The multiplier goes before the result is handed over; the result's own ScopedRelease gives it
  // up through take().
  multiplier.release();
  return result.take();
}

// Level down of a text that is not rescaled: times the constant, one rescale
// step into the level below, then the primes of the target.
template <class Text>
Text* level_down_text(CKKSEngineCore& core, const Text* text, int target) {
  const CKKSParameters& parameters = core.get_parameters();
  if (parameters.uses_power_of_two_modulus()) return level_down_power_of_two(core, text, target);
  const int index = text->get_backend_index();
  // The level is read with rescaled false. d is the index one level below, where the rescale
  // lands; g is the target's index, which may be lower still.
  const int level = parameters.index_to_level(index, false);
  const int d = core.level_to_index(level - 1);
  const int g = core.level_to_index(target);
  ScopedRelease<Multiplier> multiplier(core, core.get_tables().make_level_down_multiplier(level, target).release());
  if (core.uses_cuda()) multiplier->upload(core.current_cuda_context());
  ScopedRelease<Text> result(core, new_text_like(core, text, text->get_flags(), g, text->get_polynomial_count(),
                                                 core.level_down_scale(target)));
  const int limbs = parameters.get_prime_count(index, false);
  const int target_limbs = parameters.get_prime_count(g, false);
  // The primes d has beyond g's, skipped at the front when the rescaled value is copied into the
  // result.
  const int skip = core.prime_count_difference(d, g);
  // The fused path passes the source index and writes target_limbs limbs of d from position skip.
  // It reads the multiplier's host words, get_data(false), whether or not CUDA is in use.
  if (core.rescales_in_one_pass()) {
    // The steps below in one pass per target limb, the same words.
    for (int i = 0; i < text->get_polynomial_count(); ++i) {
      core.level_down_by_dropped_prime(core.get_polynomial(text, i), core.get_polynomial(result.get(), i),
                                       multiplier->get_data(false), index,
                                       {.index = d, .shift = skip, .limb_count = target_limbs});
    }
    multiplier.release();
    return result.take();
  }
  for (int i = 0; i < text->get_polynomial_count(); ++i) {
    // t spans all the text's primes, because the constant is applied before any prime is dropped.
    ScopedRelease<Polynomial> t(core, core.new_level_polynomial(index));
    core.mont_enter(core.get_polynomial(text, i), t.get(), multiplier->get_data(core.uses_cuda()),
                    {.index = index, .limb_count = limbs});
    core.reduce_2q_to_q(t.get(), t.get(), {.index = index, .limb_count = limbs});
    ScopedRelease<Polynomial> u(core, core.new_level_polynomial(d));
    // Rescales t from the text's index into u at index d, one level below.
    core.rescale_polynomial(t.get(), u.get(), index, false);
    // Only the last target_limbs limbs of u are kept, which are the primes of g.
    core.copy(u.get(), core.get_polynomial(result.get(), i), {.limb_count = target_limbs, .x_first = skip});
    // Both temporaries are given back on every pass, so at most one pair is alive at a time.
    t.release();
    u.release();
  }
  multiplier.release();
  return result.take();
}

// P * text on the extended basis in NTT form.
template <class Text>
Text* raise_text_to_extended_basis(CKKSEngineCore& core, const Text* text) {
  const CKKSParameters& parameters = core.get_parameters();
  const int index = text->get_backend_index();
  const int ntt_index = parameters.ntt_index(index);
  const int limbs = text->get_limb_count();
  // The scale is left unchanged. The factor P is not booked in the scale, because
  // reduce_text_from_extended_basis divides it out again.
  const DataFlags flags = text->get_flags() | DataFlags::NttForm | DataFlags::ExtendedBasis;
  ScopedRelease<Text> result(
      core, new_text_like(core, text, flags, ntt_index, text->get_polynomial_count(), text->get_scale()));
  for (int i = 0; i < text->get_polynomial_count(); ++i) {
    Polynomial* out = core.get_polynomial(result.get(), i);
    // An NTT index of its own (power-of-two modulus) takes the product from a
    // temporary at the text's index.
    ScopedRelease<Polynomial> t(core, ntt_index == index ? nullptr : core.new_extended_polynomial(index));
    Polynomial* product = ntt_index == index ? out : t.get();
    core.multiply_by_special_product(core.get_polynomial(text, i), product, index, limbs);
    // P * x is 0 modulo every special prime.
    core.zero_fill(product, {.limb_count = parameters.get_special_prime_count(), .out_first = limbs});
    // When product and out are the same polynomial this transform runs in place. Otherwise it
    // reads the temporary and writes at the separate NTT index.
    core.ntt_polynomial(product, out, ntt_index);
    if (t.get() != nullptr) t.release();
  }
  core.barrier();
  return result.take();
}

// text / P on the normal basis in coefficient form; the input is left as it is.
template <class Text>
Text* reduce_text_from_extended_basis(CKKSEngineCore& core, const Text* text) {
  // Maps the NTT-form index back to its coefficient-form index, where the result lives.
  const int index = core.get_parameters().intt_index(text->get_backend_index());
  const DataFlags flags = without(without(text->get_flags(), DataFlags::NttForm), DataFlags::ExtendedBasis);
  ScopedRelease<Text> result(core,
                             new_text_like(core, text, flags, index, text->get_polynomial_count(), text->get_scale()));
  // The mod-down tables for the result index, taken as device pointers when CUDA is in use.
  const std::vector<const std::int64_t*> lists = core.get_tables().make_mod_down_list(index, core.uses_cuda());
  std::vector<PolynomialBaseInterface<long>*> from;
  std::vector<PolynomialBaseInterface<long>*> to;
  // All polynomials of the text are gathered so that a single mod_down call handles them together.
  for (int i = 0; i < text->get_polynomial_count(); ++i) {
    from.push_back(core.get_polynomial(text, i));
    to.push_back(core.get_polynomial(result.get(), i));
  }
  core.mod_down(from, to, lists, false, false);
  return result.take();
}

}  // namespace

UnitPlaintext* CKKSEngineCore::level_down_rescaled_unit_plaintext(const UnitPlaintext* pt, int target) {
  return level_down_rescaled_text(*this, pt, target);
}

UnitCiphertext* CKKSEngineCore::level_down_rescaled_unit_ciphertext(const UnitCiphertext* ct, int target) {
  return level_down_rescaled_text(*this, ct, target);
}

UnitPlaintext* CKKSEngineCore::level_down_unit_plaintext(const UnitPlaintext* pt, int target) {
  return level_down_text(*this, pt, target);
}

UnitCiphertext* CKKSEngineCore::level_down_unit_ciphertext(const UnitCiphertext* ct, int target) {
  return level_down_text(*this, ct, target);
}

long double CKKSEngineCore::level_down_scale(int target) const {
  const auto scale = static_cast<long double>(tables.get_default_scale());
  // The scale is default² times the target's level-scale entry. With a default of 2^40 and an
  // entry of 1 this gives 2^80. at() throws std::out_of_range for a target outside the table.
  return scale * (scale * static_cast<long double>(tables.get_level_scales().at(static_cast<std::size_t>(target))));
}

void CKKSEngineCore::multiply_by_special_product(const Poly* in, Poly* out, int index, int limbs) {
  // Uses the power-of-two-aware variant: at an index with a 2^e limb 0, that limb gets a plain
  // wrapped product instead of a Montgomery one.
  mont_enter_with_power_of_two_limb(in, out, table_view().get_special_product_residues(index),
                                    {.index = index, .limb_count = limbs});
}

UnitCiphertext* CKKSEngineCore::raise_unit_ciphertext_to_extended_basis(const UnitCiphertext* ct) {
  return raise_text_to_extended_basis(*this, ct);
}

UnitPlaintext* CKKSEngineCore::raise_unit_plaintext_to_extended_basis(const UnitPlaintext* pt) {
  return raise_text_to_extended_basis(*this, pt);
}

UnitCiphertext* CKKSEngineCore::reduce_unit_ciphertext_from_extended_basis(const UnitCiphertext* ct) {
  return reduce_text_from_extended_basis(*this, ct);
}

UnitPlaintext* CKKSEngineCore::reduce_unit_plaintext_from_extended_basis(const UnitPlaintext* pt) {
  return reduce_text_from_extended_basis(*this, pt);
}

UnitCiphertext* CKKSEngineCore::mod_raise_unit_ciphertext(const UnitCiphertext* ct) {
  // The result sits at the default key level's index. It always has two polynomials and scale
  // default², with Rescaled cleared.
  const int k = level_to_index(parameters.get_default_key_level());
  const auto scale = static_cast<long double>(tables.get_default_scale());
  ScopedRelease<UnitCiphertext> result(
      *this, new_unit_ciphertext(without(ct->get_flags(), DataFlags::Rescaled), k, 2, scale * scale));
  for (int i = 0; i < 2; ++i) {
    // Centred words of the lowest prime, spread over every prime of k.
    ScopedRelease<Polynomial> t(*this, new_level_polynomial(k));
    // Reads only ct's backend index, the lowest prime, and writes the signed words into t, a
    // polynomial at index k.
    make_signed(get_polynomial(ct, i), t.get(), {.index = ct->get_backend_index()});
    // Each prime of k receives the same centred words, reduced into its range.
    tile_unsigned_reduce_2q_to_q(t.get(), get_polynomial(result.get(), i), {.index = k});
    // The temporary is given back on each pass, before the next polynomial allocates its own.
    t.release();
  }
  return result.take();
}

std::int64_t CKKSEngineCore::mod_raise_integer_factor() const {
  // 2^(logN − logSlots − 1). For example, logN 16 and logSlots 14 give 2^1 = 2. The shift needs
  // logN − logSlots − 1 to lie between 0 and 63.
  const std::uint64_t power = std::uint64_t{1} << (get_log_coeff_count() - get_log_slot_count() - 1);
  const double scale = tables.get_default_scale();
  const double divisor = static_cast<double>(parameters.get_base_prime()) * static_cast<double>(power);
  // round(scale² / (base prime · power)), worked in double. For example, scale 2^40, power 2 and a
  // base prime of 2^70 would give round(2^80 / 2^71) = 512.
  return static_cast<std::int64_t>(std::round(scale * scale / divisor));
}

std::int64_t CKKSEngineCore::bootstrap_integer_factor() const {
  // The ratio of base prime to default scale, rounded to the nearest integer in double precision.
  return static_cast<std::int64_t>(
      std::round(static_cast<double>(parameters.get_base_prime()) / tables.get_default_scale()));
}

}  // namespace korvan::fhe
