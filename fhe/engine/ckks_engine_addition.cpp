// Addition, subtraction and negation.

#include <algorithm>
#include <complex>
#include <memory>
#include <utility>
#include <vector>

#include "fhe/ckks/ckks_engine_core.h"
#include "fhe/engine/ckks_engine.h"
#include "fhe/engine/operation_frame.h"
#include "fhe/engine/text_workers.h"

namespace korvan::fhe {

namespace {

using Code = TextCheck;

// Two ciphertexts at the lower level, rescaled when either is, in the first
// one's form. Levels are changed in coefficient form, so an NTT-form first
// operand leaves its form only when it is the one levelled down.
template <class Ct>
std::pair<Ct*, Ct*> align_ciphertexts(CKKSEngine& engine, Ct* a, Ct* b) {
  // The first operand's form decides the result's form. When a is in coefficient form, b is
  // brought to coefficient form too, so nothing is converted back at the end. When a is in NTT
  // form, only the operand at the higher level leaves NTT form, because it is the one whose level
  // changes. At equal levels neither is converted here.
  const bool ntt = is_ntt_form(a->get_flags());
  if (!ntt) {
    b = intt_borrowed(engine, b);
  } else if (b->get_level() < a->get_level()) {
    a = intt_borrowed(engine, a);
  } else if (a->get_level() < b->get_level()) {
    b = intt_borrowed(engine, b);
  }
  // Example: a at level 5 and b at level 3 give level 3. a is levelled down from 5 to 3, and b is
  // asked for level 3, its current one. Each step returns a pointer that may differ from its
  // input, so only the returned pair must be used afterwards, never the original a and b.
  const int level = std::min(a->get_level(), b->get_level());
  a = level_down_borrowed(engine, a, level);
  b = level_down_borrowed(engine, b, level);
  // At most one of these two lines rescales. Once b has been rescaled to match a, both flags are
  // set and the second test fails. The pair leaves with a matching rescaled state, which the sum
  // needs, since check_sum_of_ciphertexts does not require it of the inputs.
  if (is_rescaled(a->get_flags()) && !is_rescaled(b->get_flags())) b = rescale_borrowed(engine, b);
  if (is_rescaled(b->get_flags()) && !is_rescaled(a->get_flags())) a = rescale_borrowed(engine, a);
  // Only an NTT-form first operand sends both back to NTT form. b's original form is not kept, so
  // a coefficient-form b paired with an NTT-form a at the same level comes out in NTT form.
  if (ntt) {
    a = ntt_borrowed(engine, a);
    b = ntt_borrowed(engine, b);
  }
  return {a, b};
}

// A ciphertext and a plaintext at one level and rescaled state; the plaintext
// in coefficient form (the core converts its own copy for an NTT-form
// ciphertext), the ciphertext in its own form.
template <class Ct, class Pt>
std::pair<Ct*, Pt*> align_with_plaintext(CKKSEngine& engine, Ct* ct, Pt* pt) {
  // The ciphertext's form is read before anything is converted, so it can be restored at the end.
  const bool ntt = is_ntt_form(ct->get_flags());
  // The plaintext is always taken to coefficient form, whatever the ciphertext's form, and nothing
  // below sends it back to NTT form.
  pt = intt_borrowed(engine, pt);
  // An NTT-form ciphertext leaves NTT form only when it is the one to be levelled down, that is,
  // when the plaintext sits at a lower level.
  if (ntt && pt->get_level() < ct->get_level()) ct = intt_borrowed(engine, ct);
  const int level = std::min(ct->get_level(), pt->get_level());
  ct = level_down_borrowed(engine, ct, level);
  pt = level_down_borrowed(engine, pt, level);
  // As with two ciphertexts, at most one side is rescaled. After the first rescale both flags are
  // set and the second test is false.
  if (is_rescaled(ct->get_flags()) && !is_rescaled(pt->get_flags())) pt = rescale_borrowed(engine, pt);
  if (is_rescaled(pt->get_flags()) && !is_rescaled(ct->get_flags())) ct = rescale_borrowed(engine, ct);
  if (ntt) ct = ntt_borrowed(engine, ct);
  return {ct, pt};
}

// Only the plaintext's form is matched to the ciphertext's. Level and rescaled state are left as
// they are, because check_inplace_sum_with_plaintext already demands that they match. The
// ciphertext pointer comes back unchanged, so the in-place sum writes into the caller's object.
template <class Ct, class Pt>
std::pair<Ct*, Pt*> align_for_inplace(CKKSEngine& engine, Ct* ct, Pt* pt) {
  return {ct, is_ntt_form(ct->get_flags()) ? ntt_borrowed(engine, pt) : intt_borrowed(engine, pt)};
}

// Selects between the sum and difference paths of the shared helpers below, including the in-place
// one.
enum class Sign { Add, Subtract };

// a ± b of aligned units whose texts have na and nb polynomials. A sum puts
// the three-polynomial operand first; a difference keeps the order.
UnitCiphertext* combine_units(CKKSEngineCore& core, Sign sign, const UnitCiphertext* a, const UnitCiphertext* b, int na,
                              int nb) {
  // A sum commutes, so when the counts differ the operand with more polynomials is simply passed
  // first. With na 3 and nb 2 this calls extra_first(a, b); with na 2 and nb 3 it calls
  // extra_first(b, a). Equal counts use the plain routine.
  if (sign == Sign::Add) {
    if (nb < na) return core.add_unit_ciphertexts_extra_first(a, b);
    if (na < nb) return core.add_unit_ciphertexts_extra_first(b, a);
    return core.add_unit_ciphertexts(a, b);
  }
  // A difference cannot swap its operands, so a three-polynomial b uses the extra_second variant
  // instead. With na 2 and nb 3 this calls subtract_unit_ciphertexts_extra_second(a, b), which
  // keeps the order a − b.
  if (nb < na) return core.subtract_unit_ciphertexts_extra_first(a, b);
  if (na < nb) return core.subtract_unit_ciphertexts_extra_second(a, b);
  return core.subtract_unit_ciphertexts(a, b);
}

// The checked operands a ± b, aligned, unit by unit.
template <class Ct>
Ct* combine_ciphertexts(CKKSEngine& engine, OperationFrame& frame, Sign sign, Ct* a, Ct* b) {
  // Alignment runs after the caller's checks, so the checks see the caller's texts and the unit
  // routines see the aligned ones.
  auto [x, y] = align_ciphertexts(engine, a, b);
  // Polynomial counts are read from the aligned texts, not the inputs. The same nx and ny are
  // handed to combine_units for every unit, so one count per text picks the core routine for all
  // its units.
  const int nx = x->get_polynomial_count();
  const int ny = y->get_polynomial_count();
  CKKSEngineCore& core = engine.get_core();
  // each_unit runs the lambda once per unit index of x. y is indexed with the same i, which the
  // SameUnitCount check makes valid. frame.finish returns the combined text as the operation's
  // result.
  return frame.finish(
      each_unit(frame, x, [&](int i) { return combine_units(core, sign, unit_of(x, i), unit_of(y, i), nx, ny); }));
}

// Where the plaintext stands in the operation: it is added, it is subtracted from the ciphertext,
// or the ciphertext is subtracted from it.
enum class PlaintextRole { Addend, Subtrahend, Minuend };

template <class Ct, class Pt>
Ct* combine_with_plaintext(CKKSEngine& engine, OperationFrame& frame, PlaintextRole role, Ct* ct, Pt* pt) {
  // The plaintext leaves alignment in coefficient form even when x is in NTT form. Its units are
  // passed to the core as they are.
  auto [x, p] = align_with_plaintext(engine, ct, pt);
  CKKSEngineCore& core = engine.get_core();
  return frame.finish(each_unit(frame, x, [&](int i) {
    switch (role) {
      case PlaintextRole::Addend:
        return core.add_unit_plaintext(unit_of(x, i), unit_of(p, i));
      case PlaintextRole::Subtrahend:
        return core.subtract_unit_plaintext(unit_of(x, i), unit_of(p, i));
      // Minuend breaks out of the switch to the call after it, which computes p − x with the
      // plaintext unit as the first argument.
      case PlaintextRole::Minuend:
        break;
    }
    return core.subtract_from_unit_plaintext(unit_of(p, i), unit_of(x, i));
  }));
}

// Nothing is aligned here. a and b must already agree in polynomial count, level, NTT state and
// rescaled state, which check_inplace_sum_of_ciphertexts enforces before this runs. The result is
// written into a's units unit by unit, and b is only read.
template <class Ct>
void combine_in_place(CKKSEngine& engine, OperationFrame& frame, Sign sign, Ct* a, Ct* b) {
  CKKSEngineCore& core = engine.get_core();
  // a's device copy is dropped before any of its units is written.
  core.drop_device_copy(*a);
  each_unit_in_place(core, *a, [&](int i) {
    if (sign == Sign::Add) {
      core.add_unit_ciphertexts_in_place(unit_of(a, i), unit_of(b, i));
    } else {
      core.subtract_unit_ciphertexts_in_place(unit_of(a, i), unit_of(b, i));
    }
  });
  // finish takes no result, because the operation returns nothing and a itself now holds a ± b.
  frame.finish();
}

// Only the plaintext may be converted, to the ciphertext's form. x is the caller's own ciphertext,
// so the sum lands in it. Level and rescaled state are not reconciled and must already match, as
// the in-place plaintext check requires.
template <class Ct, class Pt>
void add_plaintext_in_place(CKKSEngine& engine, OperationFrame& frame, Ct* ct, Pt* pt) {
  auto [x, p] = align_for_inplace(engine, ct, pt);
  CKKSEngineCore& core = engine.get_core();
  core.drop_device_copy(*x);
  each_unit_in_place(core, *x, [&](int i) { core.add_unit_plaintext_in_place(unit_of(x, i), unit_of(p, i)); });
  frame.finish();
}

// Runs `use` on the encoded values and deletes the plaintext once everything
// queued on it has run.
template <class Pt, class Use>
auto finish_with_plaintext(OperationFrame& frame, std::unique_ptr<Pt> plaintext, Use&& use) {
  // The operation's result is taken into ownership before being handed to the frame. The plaintext
  // is held by the unique_ptr while use runs on its raw pointer.
  auto result = owned(use(plaintext.get()));
  return frame.finish(std::move(result));
}

// A real constant: added to the constant coefficient when the ciphertext is
// in coefficient form outside the rescaled state, else encoded into every
// slot (a long ciphertext of u units takes u slot counts of it).
UnitCiphertext* add_scalar_as_vector(CKKSEngine& engine, UnitCiphertext* ct, double value) {
  // Builds one value per slot, all equal to value, and goes through the public vector entry. That
  // entry opens its own frame, checks, and encodes at the ciphertext's level before adding.
  return engine.add_unit_ciphertext_and_double_vector(
      ct, std::vector<double>(static_cast<std::size_t>(engine.get_slot_count()), value));
}
Ciphertext* add_scalar_as_vector(CKKSEngine& engine, Ciphertext* ct, double value) {
  // Example: with 4096 slots and a three-unit ciphertext the vector holds 12288 copies of value.
  // Both factors are widened to size_t before they are multiplied, so the product is formed in
  // size_t rather than int.
  const auto count = static_cast<std::size_t>(engine.get_slot_count()) * static_cast<std::size_t>(ct->get_unit_count());
  return engine.add_ciphertext_and_double_vector(ct, std::vector<double>(count, value));
}

template <class Ct>
Ct* add_scalar(CKKSEngine& engine, OperationFrame& frame, Ct* ct, double value) {
  // The coefficient shortcut applies only to a coefficient-form ciphertext outside the rescaled
  // state. Either flag on its own sends the constant down the vector path.
  if (is_ntt_form(ct->get_flags()) || is_rescaled(ct->get_flags())) {
    return frame.finish(owned(add_scalar_as_vector(engine, ct, value)));
  }
  CKKSEngineCore& core = engine.get_core();
  // Otherwise each unit gets the value through the core's scalar routine, and no plaintext is
  // encoded.
  return frame.finish(each_unit(frame, ct, [&](int i) { return core.add_double_scalar(unit_of(ct, i), value); }));
}

template <class Ct>
Ct* negate(CKKSEngine& engine, OperationFrame& frame, Ct* ct) {
  // One core negation per unit. With a single operand, nothing needs aligning.
  CKKSEngineCore& core = engine.get_core();
  return frame.finish(each_unit(frame, ct, [&](int i) { return core.negate_unit_ciphertext(unit_of(ct, i)); }));
}

}  // namespace

// ---------------------------------------------------------------------------
// Checks: each written once for both text forms; the named routines are thin
// entries.
// ---------------------------------------------------------------------------

namespace {

// Level, NTT form and rescaled state may differ here, since align_ciphertexts reconciles them.
// Scale, multiparty state and unit count cannot be reconciled, so they must match. Each text needs
// two or three polynomials, but the two counts may differ, which combine_units handles.
template <class Ct>
void check_sum_of_ciphertexts(CKKSEngine& engine, const std::string& label, Ct* a, Ct* b) {
  engine.validate_unit_texts(
      label, {a, b}, {Code::TwoOrThreePolynomials, Code::SameMultipartyState, Code::SameScale, Code::SameUnitCount});
  // Inputs are prepared only after every validation has run.
  engine.prepare_inputs({a, b});
}

// The in-place path aligns nothing, so this adds a shared polynomial count, level, NTT state and
// rescaled state to the codes of the out-of-place check.
template <class Ct>
void check_inplace_sum_of_ciphertexts(CKKSEngine& engine, const std::string& label, Ct* a, Ct* b) {
  engine.validate_unit_texts(label, {a, b},
                             {Code::SamePolynomialCountOfTwoOrThree, Code::SameMultipartyState, Code::SameScale,
                              Code::SameUnitCount, Code::SameLevel, Code::SameNttState, Code::SameRescaledState});
  engine.prepare_inputs({a, b});
}

template <class Ct, class Pt>
void check_sum_with_plaintext(CKKSEngine& engine, const std::string& label, Ct* ciphertext, Pt* plaintext) {
  // The ciphertext needs two or three polynomials; the plaintext gets the base validation with no
  // extra codes. The pair must share scale and unit count, while level, form and rescaled state
  // are left to align_with_plaintext.
  engine.validate_text(label, *ciphertext, {Code::TwoOrThreePolynomials});
  engine.validate_text(label, *plaintext, {});
  engine.validate_text_pair(label, *ciphertext, *plaintext, {Code::SameScale, Code::SameUnitCount});
  engine.prepare_inputs({ciphertext, plaintext});
}

template <class Ct, class Pt>
void check_inplace_sum_with_plaintext(CKKSEngine& engine, const std::string& label, Ct* ciphertext, Pt* plaintext) {
  engine.validate_text(label, *ciphertext, {Code::TwoOrThreePolynomials});
  engine.validate_text(label, *plaintext, {});
  // Level and rescaled state are required to match because align_for_inplace does not fix them.
  // Form may still differ, since that helper converts the plaintext to the ciphertext's form.
  engine.validate_text_pair(label, *ciphertext, *plaintext,
                            {Code::SameScale, Code::SameUnitCount, Code::SameLevel, Code::SameRescaledState});
  engine.prepare_inputs({ciphertext, plaintext});
}

template <class Ct>
void check_sum_with_scalar(CKKSEngine& engine, const std::string& label, Ct* ciphertext, double value) {
  // No polynomial-count code is demanded here, unlike the other sums. The scalar is checked by
  // check_scalar_fits against the ciphertext's own level.
  engine.validate_text(label, *ciphertext, {});
  engine.check_scalar_fits(label, value, ciphertext->get_level(), true);
  engine.prepare_inputs({ciphertext});
}

}  // namespace

// Each named entry from here only binds a shared check template to unit texts or full texts. The
// same codes apply to both forms.
void CKKSEngine::check_add_unit_ciphertexts_inputs(const std::string& label, UnitCiphertext* a, UnitCiphertext* b) {
  check_sum_of_ciphertexts(*this, label, a, b);
}

void CKKSEngine::check_add_ciphertexts_inputs(const std::string& label, Ciphertext* a, Ciphertext* b) {
  check_sum_of_ciphertexts(*this, label, a, b);
}

void CKKSEngine::check_add_inplace_unit_ciphertexts_inputs(const std::string& label, UnitCiphertext* a,
                                                           UnitCiphertext* b) {
  check_inplace_sum_of_ciphertexts(*this, label, a, b);
}

void CKKSEngine::check_add_inplace_ciphertexts_inputs(const std::string& label, Ciphertext* a, Ciphertext* b) {
  check_inplace_sum_of_ciphertexts(*this, label, a, b);
}

void CKKSEngine::check_add_unit_ciphertext_and_unit_plaintext_inputs(const std::string& label,
                                                                     UnitCiphertext* ciphertext,
                                                                     UnitPlaintext* plaintext) {
  check_sum_with_plaintext(*this, label, ciphertext, plaintext);
}

void CKKSEngine::check_add_ciphertext_and_plaintext_inputs(const std::string& label, Ciphertext* ciphertext,
                                                           Plaintext* plaintext) {
  check_sum_with_plaintext(*this, label, ciphertext, plaintext);
}

void CKKSEngine::check_add_inplace_unit_ciphertext_and_unit_plaintext_inputs(const std::string& label,
                                                                             UnitCiphertext* ciphertext,
                                                                             UnitPlaintext* plaintext) {
  check_inplace_sum_with_plaintext(*this, label, ciphertext, plaintext);
}

void CKKSEngine::check_add_inplace_ciphertext_and_plaintext_inputs(const std::string& label, Ciphertext* ciphertext,
                                                                   Plaintext* plaintext) {
  check_inplace_sum_with_plaintext(*this, label, ciphertext, plaintext);
}

void CKKSEngine::check_add_unit_ciphertext_and_double_vector_inputs(const std::string& label,
                                                                    UnitCiphertext* ciphertext,
                                                                    const std::vector<double>& values) {
  // Vector inputs go to check_text_with_values with no extra codes. The real and complex forms
  // make the same call.
  check_text_with_values(*this, label, ciphertext, {}, values);
}

void CKKSEngine::check_add_unit_ciphertext_and_complex_double_vector_inputs(
    const std::string& label, UnitCiphertext* ciphertext, const std::vector<std::complex<double>>& values) {
  check_text_with_values(*this, label, ciphertext, {}, values);
}

void CKKSEngine::check_add_ciphertext_and_double_vector_inputs(const std::string& label, Ciphertext* ciphertext,
                                                               const std::vector<double>& values) {
  check_text_with_values(*this, label, ciphertext, {}, values);
}

void CKKSEngine::check_add_ciphertext_and_complex_double_vector_inputs(
    const std::string& label, Ciphertext* ciphertext, const std::vector<std::complex<double>>& values) {
  check_text_with_values(*this, label, ciphertext, {}, values);
}

void CKKSEngine::check_add_ciphertext_and_double_buffer_inputs(const std::string& label, Ciphertext* ciphertext,
                                                               const double* buffer, int length) {
  // A raw buffer carries no size of its own, so length travels with it into
  // check_text_with_buffer.
  check_text_with_buffer(*this, label, ciphertext, {}, buffer, length);
}

void CKKSEngine::check_add_ciphertext_and_double_buffer_inputs(const std::string& label, Ciphertext* ciphertext,
                                                               const std::complex<double>* buffer, int length) {
  // Overload for complex buffers under the same name as the real one. Both complex-buffer sums and
  // differences use it.
  check_text_with_buffer(*this, label, ciphertext, {}, buffer, length);
}

void CKKSEngine::check_add_unit_ciphertext_and_double_scalar_inputs(const std::string& label,
                                                                    UnitCiphertext* ciphertext, double value) {
  check_sum_with_scalar(*this, label, ciphertext, value);
}

void CKKSEngine::check_add_ciphertext_and_double_scalar_inputs(const std::string& label, Ciphertext* ciphertext,
                                                               double value) {
  check_sum_with_scalar(*this, label, ciphertext, value);
}

// ---------------------------------------------------------------------------
// Alignment
// ---------------------------------------------------------------------------

std::pair<UnitCiphertext*, UnitCiphertext*> CKKSEngine::align_unit_ciphertexts_for_addition(UnitCiphertext* a,
                                                                                            UnitCiphertext* b) {
  // Public wrappers expose the same alignment the operations use. Texts aligned ahead of time get
  // the same levels, forms and rescaled states as inside a sum.
  return align_ciphertexts(*this, a, b);
}

std::pair<Ciphertext*, Ciphertext*> CKKSEngine::align_ciphertexts_for_addition(Ciphertext* a, Ciphertext* b) {
  return align_ciphertexts(*this, a, b);
}

std::pair<UnitCiphertext*, UnitPlaintext*> CKKSEngine::align_unit_ciphertext_and_unit_plaintext_for_addition(
    UnitCiphertext* ciphertext, UnitPlaintext* plaintext) {
  return align_with_plaintext(*this, ciphertext, plaintext);
}

std::pair<Ciphertext*, Plaintext*> CKKSEngine::align_ciphertext_and_plaintext_for_addition(Ciphertext* ciphertext,
                                                                                           Plaintext* plaintext) {
  return align_with_plaintext(*this, ciphertext, plaintext);
}

std::pair<UnitCiphertext*, UnitPlaintext*> CKKSEngine::align_unit_plaintext_for_inplace_addition(
    UnitCiphertext* ciphertext, UnitPlaintext* plaintext) {
  // The in-place form returns the ciphertext unchanged and converts only the plaintext's form.
  return align_for_inplace(*this, ciphertext, plaintext);
}

std::pair<Ciphertext*, Plaintext*> CKKSEngine::align_plaintext_for_inplace_addition(Ciphertext* ciphertext,
                                                                                    Plaintext* plaintext) {
  return align_for_inplace(*this, ciphertext, plaintext);
}

// ---------------------------------------------------------------------------
// Addition of ciphertexts and plaintexts
// ---------------------------------------------------------------------------

UnitCiphertext* CKKSEngine::add_unit_ciphertexts(UnitCiphertext* a, UnitCiphertext* b) {
  // Each operation opens a frame named for it, checks under the frame's label, then hands the
  // frame to a shared helper, which finishes it with the result.
  OperationFrame frame(*this, "Add Unit Ciphertexts");
  check_add_unit_ciphertexts_inputs(frame.label, a, b);
  return combine_ciphertexts(*this, frame, Sign::Add, a, b);
}

Ciphertext* CKKSEngine::add_ciphertexts(Ciphertext* a, Ciphertext* b) {
  OperationFrame frame(*this, "Add Ciphertexts");
  check_add_ciphertexts_inputs(frame.label, a, b);
  return combine_ciphertexts(*this, frame, Sign::Add, a, b);
}

UnitCiphertext* CKKSEngine::add_unit_ciphertext_and_unit_plaintext(UnitCiphertext* ciphertext,
                                                                   UnitPlaintext* plaintext) {
  OperationFrame frame(*this, "Add Unit Ciphertext And Unit Plaintext");
  check_add_unit_ciphertext_and_unit_plaintext_inputs(frame.label, ciphertext, plaintext);
  // Adds the plaintext to the ciphertext after alignment; the plaintext stays in coefficient form.
  return combine_with_plaintext(*this, frame, PlaintextRole::Addend, ciphertext, plaintext);
}

Ciphertext* CKKSEngine::add_ciphertext_and_plaintext(Ciphertext* ciphertext, Plaintext* plaintext) {
  OperationFrame frame(*this, "Add Ciphertext And Plaintext");
  check_add_ciphertext_and_plaintext_inputs(frame.label, ciphertext, plaintext);
  return combine_with_plaintext(*this, frame, PlaintextRole::Addend, ciphertext, plaintext);
}

UnitCiphertext* CKKSEngine::add_unit_plaintext_and_unit_ciphertext(UnitPlaintext* plaintext,
                                                                   UnitCiphertext* ciphertext) {
  OperationFrame frame(*this, "Add Unit Plaintext And Unit Ciphertext");
  // The plaintext-first order is checked here with the ciphertext passed first, then delegated to
  // the ciphertext-first entry. That entry opens its own frame and checks again, and the outer
  // frame finishes with its result. The sum commutes, so the order does not matter.
  check_add_unit_ciphertext_and_unit_plaintext_inputs(frame.label, ciphertext, plaintext);
  return frame.finish(add_unit_ciphertext_and_unit_plaintext(ciphertext, plaintext));
}

Ciphertext* CKKSEngine::add_plaintext_and_ciphertext(Plaintext* plaintext, Ciphertext* ciphertext) {
  OperationFrame frame(*this, "Add Plaintext And Ciphertext");
  check_add_ciphertext_and_plaintext_inputs(frame.label, ciphertext, plaintext);
  return frame.finish(add_ciphertext_and_plaintext(ciphertext, plaintext));
}

// ---------------------------------------------------------------------------
// Addition of vectors, buffers and constants
// ---------------------------------------------------------------------------

UnitCiphertext* CKKSEngine::add_unit_ciphertext_and_double_vector(UnitCiphertext* ciphertext,
                                                                  const std::vector<double>& values) {
  OperationFrame frame(*this, "Add Unit Ciphertext And Double Vector");
  check_add_unit_ciphertext_and_double_vector_inputs(frame.label, ciphertext, values);
  // The values are encoded at the ciphertext's level and passed to the plaintext sum, which still
  // aligns rescaled state and form. The encoded plaintext is owned by finish_with_plaintext for
  // the length of that call.
  return finish_with_plaintext(frame, encode_at_level_of(*this, ciphertext, values), [&](UnitPlaintext* plaintext) {
    return add_unit_ciphertext_and_unit_plaintext(ciphertext, plaintext);
  });
}

UnitCiphertext* CKKSEngine::add_double_vector_and_unit_ciphertext(const std::vector<double>& values,
                                                                  UnitCiphertext* ciphertext) {
  OperationFrame frame(*this, "Add Double Vector And Unit Ciphertext");
  check_add_unit_ciphertext_and_double_vector_inputs(frame.label, ciphertext, values);
  // Values-first order checks, then delegates to the ciphertext-first entry, which repeats the
  // check in its own frame.
  return frame.finish(add_unit_ciphertext_and_double_vector(ciphertext, values));
}

UnitCiphertext* CKKSEngine::add_unit_ciphertext_and_complex_double_vector(
    UnitCiphertext* ciphertext, const std::vector<std::complex<double>>& values) {
  OperationFrame frame(*this, "Add Unit Ciphertext And Complex Double Vector");
  check_add_unit_ciphertext_and_complex_double_vector_inputs(frame.label, ciphertext, values);
  return finish_with_plaintext(frame, encode_at_level_of(*this, ciphertext, values), [&](UnitPlaintext* plaintext) {
    return add_unit_ciphertext_and_unit_plaintext(ciphertext, plaintext);
  });
}

UnitCiphertext* CKKSEngine::add_complex_double_vector_and_unit_ciphertext(
    const std::vector<std::complex<double>>& values, UnitCiphertext* ciphertext) {
  OperationFrame frame(*this, "Add Complex Double Vector And Unit Ciphertext");
  check_add_unit_ciphertext_and_complex_double_vector_inputs(frame.label, ciphertext, values);
  return frame.finish(add_unit_ciphertext_and_complex_double_vector(ciphertext, values));
}

Ciphertext* CKKSEngine::add_ciphertext_and_double_vector(Ciphertext* ciphertext, const std::vector<double>& values) {
  OperationFrame frame(*this, "Add Ciphertext And Double Vector");
  check_add_ciphertext_and_double_vector_inputs(frame.label, ciphertext, values);
  // For a full ciphertext the values are encoded across its units and added with the full
  // plaintext sum.
  return finish_with_plaintext(frame, encode_at_level_of(*this, ciphertext, values), [&](Plaintext* plaintext) {
    return add_ciphertext_and_plaintext(ciphertext, plaintext);
  });
}

Ciphertext* CKKSEngine::add_double_vector_and_ciphertext(const std::vector<double>& values, Ciphertext* ciphertext) {
  OperationFrame frame(*this, "Add Double Vector And Ciphertext");
  check_add_ciphertext_and_double_vector_inputs(frame.label, ciphertext, values);
  return frame.finish(add_ciphertext_and_double_vector(ciphertext, values));
}

Ciphertext* CKKSEngine::add_ciphertext_and_complex_double_vector(Ciphertext* ciphertext,
                                                                 const std::vector<std::complex<double>>& values) {
  OperationFrame frame(*this, "Add Ciphertext And Complex Double Vector");
  check_add_ciphertext_and_complex_double_vector_inputs(frame.label, ciphertext, values);
  return finish_with_plaintext(frame, encode_at_level_of(*this, ciphertext, values), [&](Plaintext* plaintext) {
    return add_ciphertext_and_plaintext(ciphertext, plaintext);
  });
}

Ciphertext* CKKSEngine::add_complex_double_vector_and_ciphertext(const std::vector<std::complex<double>>& values,
                                                                 Ciphertext* ciphertext) {
  OperationFrame frame(*this, "Add Complex Double Vector And Ciphertext");
  check_add_ciphertext_and_complex_double_vector_inputs(frame.label, ciphertext, values);
  return frame.finish(add_ciphertext_and_complex_double_vector(ciphertext, values));
}

Ciphertext* CKKSEngine::add_ciphertext_and_double_buffer(Ciphertext* ciphertext, const double* buffer, int length) {
  OperationFrame frame(*this, "Add Ciphertext And Double Buffer");
  check_add_ciphertext_and_double_buffer_inputs(frame.label, ciphertext, buffer, length);
  // The buffer and its length go to the encoder just as they went to the check.
  return finish_with_plaintext(frame, encode_at_level_of(*this, ciphertext, buffer, length), [&](Plaintext* plaintext) {
    return add_ciphertext_and_plaintext(ciphertext, plaintext);
  });
}

Ciphertext* CKKSEngine::add_double_buffer_and_ciphertext(const double* buffer, Ciphertext* ciphertext, int length) {
  OperationFrame frame(*this, "Add Double Buffer And Ciphertext");
  check_add_ciphertext_and_double_buffer_inputs(frame.label, ciphertext, buffer, length);
  return frame.finish(add_ciphertext_and_double_buffer(ciphertext, buffer, length));
}

Ciphertext* CKKSEngine::add_ciphertext_and_complex_double_buffer(Ciphertext* ciphertext,
                                                                 const std::complex<double>* buffer, int length) {
  OperationFrame frame(*this, "Add Ciphertext And Complex Double Buffer");
  check_add_ciphertext_and_double_buffer_inputs(frame.label, ciphertext, buffer, length);
  return finish_with_plaintext(frame, encode_at_level_of(*this, ciphertext, buffer, length), [&](Plaintext* plaintext) {
    return add_ciphertext_and_plaintext(ciphertext, plaintext);
  });
}

Ciphertext* CKKSEngine::add_complex_double_buffer_and_ciphertext(const std::complex<double>* buffer,
                                                                 Ciphertext* ciphertext, int length) {
  OperationFrame frame(*this, "Add Complex Double Buffer And Ciphertext");
  check_add_ciphertext_and_double_buffer_inputs(frame.label, ciphertext, buffer, length);
  return frame.finish(add_ciphertext_and_complex_double_buffer(ciphertext, buffer, length));
}

UnitCiphertext* CKKSEngine::add_unit_ciphertext_and_double_scalar(UnitCiphertext* ciphertext, double value) {
  OperationFrame frame(*this, "Add Unit Ciphertext And Double Scalar");
  check_add_unit_ciphertext_and_double_scalar_inputs(frame.label, ciphertext, value);
  // Scalar sums do not build a plaintext here. add_scalar chooses between the per-unit constant
  // and a full-slot vector, depending on the ciphertext's form and rescaled state.
  return add_scalar(*this, frame, ciphertext, value);
}

UnitCiphertext* CKKSEngine::add_double_scalar_and_unit_ciphertext(double value, UnitCiphertext* ciphertext) {
  OperationFrame frame(*this, "Add Double Scalar And Unit Ciphertext");
  check_add_unit_ciphertext_and_double_scalar_inputs(frame.label, ciphertext, value);
  return frame.finish(add_unit_ciphertext_and_double_scalar(ciphertext, value));
}

Ciphertext* CKKSEngine::add_ciphertext_and_double_scalar(Ciphertext* ciphertext, double value) {
  OperationFrame frame(*this, "Add Ciphertext And Double Scalar");
  check_add_ciphertext_and_double_scalar_inputs(frame.label, ciphertext, value);
  return add_scalar(*this, frame, ciphertext, value);
}

Ciphertext* CKKSEngine::add_double_scalar_and_ciphertext(double value, Ciphertext* ciphertext) {
  OperationFrame frame(*this, "Add Double Scalar And Ciphertext");
  check_add_ciphertext_and_double_scalar_inputs(frame.label, ciphertext, value);
  return frame.finish(add_ciphertext_and_double_scalar(ciphertext, value));
}

// ---------------------------------------------------------------------------
// In-place addition: the first ciphertext changes, nothing is aligned but a
// plaintext's form
// ---------------------------------------------------------------------------

void CKKSEngine::add_inplace_unit_ciphertexts(UnitCiphertext* a, UnitCiphertext* b) {
  OperationFrame frame(*this, "Add Inplace Unit Ciphertexts");
  check_add_inplace_unit_ciphertexts_inputs(frame.label, a, b);
  // a receives the sum. The stricter in-place check runs first because combine_in_place aligns
  // nothing.
  combine_in_place(*this, frame, Sign::Add, a, b);
}

void CKKSEngine::add_inplace_ciphertexts(Ciphertext* a, Ciphertext* b) {
  OperationFrame frame(*this, "Add Inplace Ciphertexts");
  check_add_inplace_ciphertexts_inputs(frame.label, a, b);
  combine_in_place(*this, frame, Sign::Add, a, b);
}

void CKKSEngine::add_inplace_unit_ciphertext_and_unit_plaintext(UnitCiphertext* ciphertext, UnitPlaintext* plaintext) {
  OperationFrame frame(*this, "Add Inplace Unit Ciphertext And Unit Plaintext");
  check_add_inplace_unit_ciphertext_and_unit_plaintext_inputs(frame.label, ciphertext, plaintext);
  // Only the plaintext's form is adjusted, and the ciphertext object is changed in place.
  add_plaintext_in_place(*this, frame, ciphertext, plaintext);
}

void CKKSEngine::add_inplace_ciphertext_and_plaintext(Ciphertext* ciphertext, Plaintext* plaintext) {
  OperationFrame frame(*this, "Add Inplace Ciphertext And Plaintext");
  check_add_inplace_ciphertext_and_plaintext_inputs(frame.label, ciphertext, plaintext);
  add_plaintext_in_place(*this, frame, ciphertext, plaintext);
}

void CKKSEngine::add_inplace_unit_plaintext_and_unit_ciphertext(UnitPlaintext* plaintext, UnitCiphertext* ciphertext) {
  OperationFrame frame(*this, "Add Inplace Unit Plaintext And Unit Ciphertext");
  check_add_inplace_unit_ciphertext_and_unit_plaintext_inputs(frame.label, ciphertext, plaintext);
  // The plaintext-first order checks, then runs the ciphertext-first in-place entry, which checks
  // again in its own frame. finish takes no result because the ciphertext holds the sum.
  add_inplace_unit_ciphertext_and_unit_plaintext(ciphertext, plaintext);
  frame.finish();
}

void CKKSEngine::add_inplace_plaintext_and_ciphertext(Plaintext* plaintext, Ciphertext* ciphertext) {
  OperationFrame frame(*this, "Add Inplace Plaintext And Ciphertext");
  check_add_inplace_ciphertext_and_plaintext_inputs(frame.label, ciphertext, plaintext);
  add_inplace_ciphertext_and_plaintext(ciphertext, plaintext);
  frame.finish();
}

void CKKSEngine::subtract_inplace_unit_ciphertexts(UnitCiphertext* a, UnitCiphertext* b) {
  OperationFrame frame(*this, "Subtract Inplace Unit Ciphertexts");
  // In-place subtraction reuses the in-place sum check, since a − b needs the same matching
  // properties as a + b.
  check_add_inplace_unit_ciphertexts_inputs(frame.label, a, b);
  combine_in_place(*this, frame, Sign::Subtract, a, b);
}

void CKKSEngine::subtract_inplace_ciphertexts(Ciphertext* a, Ciphertext* b) {
  OperationFrame frame(*this, "Subtract Inplace Ciphertexts");
  check_add_inplace_ciphertexts_inputs(frame.label, a, b);
  combine_in_place(*this, frame, Sign::Subtract, a, b);
}

// ---------------------------------------------------------------------------
// Subtraction of unit ciphertexts
// ---------------------------------------------------------------------------

UnitCiphertext* CKKSEngine::subtract_unit_ciphertexts(UnitCiphertext* a, UnitCiphertext* b) {
  OperationFrame frame(*this, "Subtract Unit Ciphertexts");
  check_add_unit_ciphertexts_inputs(frame.label, a, b);
  // Same checks and alignment as the sum. Only the sign passed to the shared helper differs, and
  // with it the core routine for unequal polynomial counts.
  return combine_ciphertexts(*this, frame, Sign::Subtract, a, b);
}

UnitCiphertext* CKKSEngine::subtract_unit_ciphertext_by_unit_plaintext(UnitCiphertext* ciphertext,
                                                                       UnitPlaintext* plaintext) {
  OperationFrame frame(*this, "Subtract Unit Ciphertext By Unit Plaintext");
  check_add_unit_ciphertext_and_unit_plaintext_inputs(frame.label, ciphertext, plaintext);
  // Computes ciphertext − plaintext after the same alignment as the plaintext sum.
  return combine_with_plaintext(*this, frame, PlaintextRole::Subtrahend, ciphertext, plaintext);
}

UnitCiphertext* CKKSEngine::subtract_unit_plaintext_by_unit_ciphertext(UnitPlaintext* plaintext,
                                                                       UnitCiphertext* ciphertext) {
  OperationFrame frame(*this, "Subtract Unit Plaintext By Unit Ciphertext");
  check_add_unit_ciphertext_and_unit_plaintext_inputs(frame.label, ciphertext, plaintext);
  // The Minuend role makes this plaintext − ciphertext, even though the check still takes the
  // ciphertext first.
  return combine_with_plaintext(*this, frame, PlaintextRole::Minuend, ciphertext, plaintext);
}

UnitCiphertext* CKKSEngine::subtract_unit_ciphertext_by_double_vector(UnitCiphertext* ciphertext,
                                                                      const std::vector<double>& values) {
  OperationFrame frame(*this, "Subtract Unit Ciphertext By Double Vector");
  check_add_unit_ciphertext_and_double_vector_inputs(frame.label, ciphertext, values);
  return finish_with_plaintext(frame, encode_at_level_of(*this, ciphertext, values), [&](UnitPlaintext* plaintext) {
    return subtract_unit_ciphertext_by_unit_plaintext(ciphertext, plaintext);
  });
}

UnitCiphertext* CKKSEngine::subtract_double_vector_by_unit_ciphertext(const std::vector<double>& values,
                                                                      UnitCiphertext* ciphertext) {
  OperationFrame frame(*this, "Subtract Double Vector By Unit Ciphertext");
  check_add_unit_ciphertext_and_double_vector_inputs(frame.label, ciphertext, values);
  return finish_with_plaintext(frame, encode_at_level_of(*this, ciphertext, values), [&](UnitPlaintext* plaintext) {
    // values − ciphertext: the encoded values become the minuend of the plaintext-first
    // difference.
    return subtract_unit_plaintext_by_unit_ciphertext(plaintext, ciphertext);
  });
}

UnitCiphertext* CKKSEngine::subtract_unit_ciphertext_by_complex_double_vector(
    UnitCiphertext* ciphertext, const std::vector<std::complex<double>>& values) {
  OperationFrame frame(*this, "Subtract Unit Ciphertext By Complex Double Vector");
  check_add_unit_ciphertext_and_complex_double_vector_inputs(frame.label, ciphertext, values);
  return finish_with_plaintext(frame, encode_at_level_of(*this, ciphertext, values), [&](UnitPlaintext* plaintext) {
    return subtract_unit_ciphertext_by_unit_plaintext(ciphertext, plaintext);
  });
}

UnitCiphertext* CKKSEngine::subtract_complex_double_vector_by_unit_ciphertext(
    const std::vector<std::complex<double>>& values, UnitCiphertext* ciphertext) {
  OperationFrame frame(*this, "Subtract Complex Double Vector By Unit Ciphertext");
  check_add_unit_ciphertext_and_complex_double_vector_inputs(frame.label, ciphertext, values);
  return finish_with_plaintext(frame, encode_at_level_of(*this, ciphertext, values), [&](UnitPlaintext* plaintext) {
    return subtract_unit_plaintext_by_unit_ciphertext(plaintext, ciphertext);
  });
}

UnitCiphertext* CKKSEngine::subtract_unit_ciphertext_by_double_scalar(UnitCiphertext* ciphertext, double value) {
  OperationFrame frame(*this, "Subtract Unit Ciphertext By Double Scalar");
  check_add_unit_ciphertext_and_double_scalar_inputs(frame.label, ciphertext, value);
  // Subtracting a constant is adding its negation. For example, ct − 2.5 runs as ct + (−2.5)
  // through the scalar sum entry, which checks the negated value again.
  return frame.finish(add_unit_ciphertext_and_double_scalar(ciphertext, -value));
}

UnitCiphertext* CKKSEngine::subtract_double_scalar_by_unit_ciphertext(double value, UnitCiphertext* ciphertext) {
  OperationFrame frame(*this, "Subtract Double Scalar By Unit Ciphertext");
  check_add_unit_ciphertext_and_double_scalar_inputs(frame.label, ciphertext, value);
  // value − ct is built as (−ct) + value. negated owns the negation and stays alive until the
  // return expression, frame.finish included, has run, so the sum reads a live text.
  auto negated = owned(negate_unit_ciphertext(ciphertext));
  return frame.finish(add_double_scalar_and_unit_ciphertext(value, negated.get()));
}

// ---------------------------------------------------------------------------
// Subtraction of ciphertexts
// ---------------------------------------------------------------------------

Ciphertext* CKKSEngine::subtract_ciphertexts(Ciphertext* a, Ciphertext* b) {
  OperationFrame frame(*this, "Subtract Ciphertexts");
  check_add_ciphertexts_inputs(frame.label, a, b);
  // Full-text difference, unit by unit, with the unit count checked equal first.
  return combine_ciphertexts(*this, frame, Sign::Subtract, a, b);
}

Ciphertext* CKKSEngine::subtract_ciphertext_by_plaintext(Ciphertext* ciphertext, Plaintext* plaintext) {
  OperationFrame frame(*this, "Subtract Ciphertext By Plaintext");
  check_add_ciphertext_and_plaintext_inputs(frame.label, ciphertext, plaintext);
  return combine_with_plaintext(*this, frame, PlaintextRole::Subtrahend, ciphertext, plaintext);
}

Ciphertext* CKKSEngine::subtract_plaintext_by_ciphertext(Plaintext* plaintext, Ciphertext* ciphertext) {
  OperationFrame frame(*this, "Subtract Plaintext By Ciphertext");
  check_add_ciphertext_and_plaintext_inputs(frame.label, ciphertext, plaintext);
  return combine_with_plaintext(*this, frame, PlaintextRole::Minuend, ciphertext, plaintext);
}

Ciphertext* CKKSEngine::subtract_ciphertext_by_double_vector(Ciphertext* ciphertext,
                                                             const std::vector<double>& values) {
  OperationFrame frame(*this, "Subtract Ciphertext By Double Vector");
  check_add_ciphertext_and_double_vector_inputs(frame.label, ciphertext, values);
  return finish_with_plaintext(frame, encode_at_level_of(*this, ciphertext, values), [&](Plaintext* plaintext) {
    return subtract_ciphertext_by_plaintext(ciphertext, plaintext);
  });
}

Ciphertext* CKKSEngine::subtract_double_vector_by_ciphertext(const std::vector<double>& values,
                                                             Ciphertext* ciphertext) {
  OperationFrame frame(*this, "Subtract Double Vector By Ciphertext");
  check_add_ciphertext_and_double_vector_inputs(frame.label, ciphertext, values);
  return finish_with_plaintext(frame, encode_at_level_of(*this, ciphertext, values), [&](Plaintext* plaintext) {
    // The encoded values are the minuend, so the plaintext-first difference computes values −
    // ciphertext for every unit.
    return subtract_plaintext_by_ciphertext(plaintext, ciphertext);
  });
}

Ciphertext* CKKSEngine::subtract_ciphertext_by_complex_double_vector(Ciphertext* ciphertext,
                                                                     const std::vector<std::complex<double>>& values) {
  OperationFrame frame(*this, "Subtract Ciphertext By Complex Double Vector");
  check_add_ciphertext_and_complex_double_vector_inputs(frame.label, ciphertext, values);
  return finish_with_plaintext(frame, encode_at_level_of(*this, ciphertext, values), [&](Plaintext* plaintext) {
    return subtract_ciphertext_by_plaintext(ciphertext, plaintext);
  });
}

Ciphertext* CKKSEngine::subtract_complex_double_vector_by_ciphertext(const std::vector<std::complex<double>>& values,
                                                                     Ciphertext* ciphertext) {
  OperationFrame frame(*this, "Subtract Complex Double Vector By Ciphertext");
  check_add_ciphertext_and_complex_double_vector_inputs(frame.label, ciphertext, values);
  return finish_with_plaintext(frame, encode_at_level_of(*this, ciphertext, values), [&](Plaintext* plaintext) {
    return subtract_plaintext_by_ciphertext(plaintext, ciphertext);
  });
}

Ciphertext* CKKSEngine::subtract_ciphertext_by_double_buffer(Ciphertext* ciphertext, const double* buffer, int length) {
  OperationFrame frame(*this, "Subtract Ciphertext By Double Buffer");
  check_add_ciphertext_and_double_buffer_inputs(frame.label, ciphertext, buffer, length);
  return finish_with_plaintext(frame, encode_at_level_of(*this, ciphertext, buffer, length), [&](Plaintext* plaintext) {
    return subtract_ciphertext_by_plaintext(ciphertext, plaintext);
  });
}

Ciphertext* CKKSEngine::subtract_double_buffer_by_ciphertext(const double* buffer, Ciphertext* ciphertext, int length) {
  OperationFrame frame(*this, "Subtract Double Buffer By Ciphertext");
  check_add_ciphertext_and_double_buffer_inputs(frame.label, ciphertext, buffer, length);
  return finish_with_plaintext(frame, encode_at_level_of(*this, ciphertext, buffer, length), [&](Plaintext* plaintext) {
    // Buffer − ciphertext, with the encoded buffer as minuend.
    return subtract_plaintext_by_ciphertext(plaintext, ciphertext);
  });
}

Ciphertext* CKKSEngine::subtract_ciphertext_by_complex_double_buffer(Ciphertext* ciphertext,
                                                                     const std::complex<double>* buffer, int length) {
  OperationFrame frame(*this, "Subtract Ciphertext By Complex Double Buffer");
  check_add_ciphertext_and_double_buffer_inputs(frame.label, ciphertext, buffer, length);
  return finish_with_plaintext(frame, encode_at_level_of(*this, ciphertext, buffer, length), [&](Plaintext* plaintext) {
    return subtract_ciphertext_by_plaintext(ciphertext, plaintext);
  });
}

Ciphertext* CKKSEngine::subtract_complex_double_buffer_by_ciphertext(const std::complex<double>* buffer,
                                                                     Ciphertext* ciphertext, int length) {
  OperationFrame frame(*this, "Subtract Complex Double Buffer By Ciphertext");
  check_add_ciphertext_and_double_buffer_inputs(frame.label, ciphertext, buffer, length);
  return finish_with_plaintext(frame, encode_at_level_of(*this, ciphertext, buffer, length), [&](Plaintext* plaintext) {
    return subtract_plaintext_by_ciphertext(plaintext, ciphertext);
  });
}

Ciphertext* CKKSEngine::subtract_ciphertext_by_double_scalar(Ciphertext* ciphertext, double value) {
  OperationFrame frame(*this, "Subtract Ciphertext By Double Scalar");
  check_add_ciphertext_and_double_scalar_inputs(frame.label, ciphertext, value);
  // ct − value runs as ct + (−value), with the scalar checked again inside the sum.
  return frame.finish(add_ciphertext_and_double_scalar(ciphertext, -value));
}

Ciphertext* CKKSEngine::subtract_double_scalar_by_ciphertext(double value, Ciphertext* ciphertext) {
  OperationFrame frame(*this, "Subtract Double Scalar By Ciphertext");
  check_add_ciphertext_and_double_scalar_inputs(frame.label, ciphertext, value);
  // value − ct is (−ct) + value. The owned negation stays alive through the sum and frame.finish.
  auto negated = owned(negate_ciphertext(ciphertext));
  return frame.finish(add_double_scalar_and_ciphertext(value, negated.get()));
}

// ---------------------------------------------------------------------------
// Negation
// ---------------------------------------------------------------------------

UnitCiphertext* CKKSEngine::negate_unit_ciphertext(UnitCiphertext* ciphertext) {
  OperationFrame frame(*this, "Negate Unit Ciphertext");
  // Only the polynomial count is validated, since one operand has no scale or level to match. This
  // entry prepares its input through the frame rather than through prepare_inputs.
  validate_text(frame.label, *ciphertext, {Code::TwoOrThreePolynomials});
  frame.prepare({ciphertext});
  return negate(*this, frame, ciphertext);
}

Ciphertext* CKKSEngine::negate_ciphertext(Ciphertext* ciphertext) {
  OperationFrame frame(*this, "Negate Ciphertext");
  validate_text(frame.label, *ciphertext, {Code::TwoOrThreePolynomials});
  // Full texts negate unit by unit under the same two-or-three-polynomial rule as unit texts.
  frame.prepare({ciphertext});
  return negate(*this, frame, ciphertext);
}

}  // namespace korvan::fhe
