// Multiplication and relinearization.

#include <algorithm>
#include <complex>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include "fhe/ckks/ckks_engine_core.h"
#include "fhe/data/relinearization_key.h"
#include "fhe/engine/ckks_engine.h"
#include "fhe/engine/operation_frame.h"
#include "fhe/engine/text_workers.h"

namespace korvan::fhe {

namespace {

using Code = TextCheck;

// The operand of a product: at the level (coefficient form while it is
// levelled down), rescaled, in NTT form.
template <class Text>
Text* align_for_product(CKKSEngine& engine, Text* text, int level) {
  // The ciphertext or plaintext is taken out of NTT form only when it must drop levels. An operand
  // already at `level` skips this step and goes straight through level_down_borrowed and
  // rescale_borrowed. For example, with a at level 5 and b at level 3, only a is converted here
  // before both are brought to level 3.
  if (level < text->get_level()) text = intt_borrowed(engine, text);
  // This receives whichever text the previous step produced, the original or the coefficient-form
  // copy. Each later step likewise works on the output of the step before it, so the order of the
  // four calls matters.
  text = level_down_borrowed(engine, text, level);
  // Rescaling comes after the level is settled and before the NTT. The text handed to ntt_borrowed
  // is therefore already at the product level, and the returned pointer is the one the multiply
  // routines index unit by unit.
  text = rescale_borrowed(engine, text);
  return ntt_borrowed(engine, text);
}

// Shared input check for products of two ciphertexts. multiply_unit_ciphertexts and
// multiply_ciphertexts call it before multiply(), and it must run first because multiply() does no
// validation of its own.
template <class Ct>
void check_product_of_ciphertexts(CKKSEngine& engine, const std::string& label, Ct* a, Ct* b) {
  // Both operands must have two polynomials, the same multiparty state, the same unit count and a
  // positive level. queued_product relies on the equal unit count when it indexes y with the same
  // i as x.
  engine.validate_unit_texts(
      label, {a, b}, {Code::TwoPolynomials, Code::SameMultipartyState, Code::SameUnitCount, Code::PositiveLevel});
  engine.prepare_inputs({a, b});
}

// The product queued, not yet run: the caller's frame finishes it.
template <class Ct>
std::unique_ptr<Ct> queued_product(CKKSEngine& engine, OperationFrame& frame, Ct* a, Ct* b) {
  // `staged` is never read, but it lives until the function returns. Whatever stage_small_work
  // sets up therefore stays in force while both operands are aligned and every unit product is
  // queued.
  const auto staged = engine.get_core().stage_small_work();
  // The product is taken at the lower of the two levels, since an operand can only be brought
  // down, never up. For example, levels 7 and 4 give a product at level 4.
  const int level = std::min(a->get_level(), b->get_level());
  Ct* x = align_for_product(engine, a, level);
  // A text times itself is converted once.
  Ct* y = b == a ? x : align_for_product(engine, b, level);
  // The core reference is captured by the lambda below. each_unit calls the lambda once per unit
  // index of x and collects the per-unit products into the returned object.
  CKKSEngineCore& core = engine.get_core();
  // Unit i of x is paired with unit i of y, so both aligned texts must have the same number of
  // units. When a and b are the same text, both arguments come from x.
  return each_unit(frame, x, [&](int i) { return core.multiply_unit_ciphertexts(unit_of(x, i), unit_of(y, i)); });
}

template <class Ct>
Ct* multiply(CKKSEngine& engine, OperationFrame& frame, Ct* a, Ct* b) {
  // Runs the queued product through the frame and returns the result. The caller must already have
  // passed check_product_of_ciphertexts on the same frame label.
  return frame.finish(queued_product(engine, frame, a, b));
}

template <class Ct>
std::unique_ptr<Ct> queued_square(CKKSEngine& engine, OperationFrame& frame, Ct* ct) {
  // As in queued_product, this local is kept only for its lifetime, which spans the conversion and
  // the queuing of every unit square.
  const auto staged = engine.get_core().stage_small_work();
  // A single operand needs no common level. The text is rescaled, then put into NTT form, with no
  // level-down and no INTT step.
  Ct* x = ntt_borrowed(engine, rescale_borrowed(engine, ct));
  CKKSEngineCore& core = engine.get_core();
  // Each unit is squared on its own through square_unit_ciphertext in the core, rather than
  // through multiply_unit_ciphertexts with the same unit twice.
  return each_unit(frame, x, [&](int i) { return core.square_unit_ciphertext(unit_of(x, i)); });
}

template <class Ct>
Ct* square(CKKSEngine& engine, OperationFrame& frame, Ct* ct) {
  // Unlike multiply(), square() validates its own input (two polynomials, positive level) and
  // prepares it through the frame before queuing. The public square entries therefore create only
  // the frame.
  engine.validate_text(frame.label, *ct, {Code::TwoPolynomials, Code::PositiveLevel});
  frame.prepare({ct});
  return frame.finish(queued_square(engine, frame, ct));
}

// The ciphertext-by-plaintext product body. Callers check units and levels first, through
// check_product_with_plaintext.
template <class Ct, class Pt>
Ct* multiply_by_plaintext(CKKSEngine& engine, OperationFrame& frame, Ct* ct, Pt* pt) {
  const auto staged = engine.get_core().stage_small_work();
  // Both sides meet at the lower of the two levels. For example, a ciphertext at level 6 and a
  // plaintext at level 6 stay at 6, while a plaintext at 2 brings the ciphertext down to 2.
  const int level = std::min(ct->get_level(), pt->get_level());
  Ct* x = align_for_product(engine, ct, level);
  // The plaintext follows the same path as a ciphertext operand: coefficient form only while it
  // drops levels, then rescale, then NTT.
  Pt* p = align_for_product(engine, pt, level);
  CKKSEngineCore& core = engine.get_core();
  // Unit i of the ciphertext is paired with unit i of the plaintext. This relies on the
  // SameUnitCount pair check made before the call.
  return frame.finish(
      each_unit(frame, x, [&](int i) { return core.multiply_by_unit_plaintext(unit_of(x, i), unit_of(p, i)); }));
}

// Runs `use` on the encoded values and deletes the plaintext once everything
// queued on it has run.
template <class Pt, class Use>
auto finish_with_plaintext(OperationFrame& frame, std::unique_ptr<Pt> plaintext, Use&& use) {
  // `use` is called while `plaintext` is still held by this function, and its result is taken into
  // ownership before the frame finishes it.
  auto result = owned(use(plaintext.get()));
  // The unique_ptr parameter is destroyed only when this function returns, after frame.finish has
  // run on the product. The encoded plaintext therefore stays alive through the whole product.
  return frame.finish(std::move(result));
}

template <class Ct>
Ct* multiply_by_real(CKKSEngine& engine, OperationFrame& frame, Ct* ct, double value) {
  // Real scalars are applied in coefficient form, so an NTT-form input is converted before the
  // per-unit multiply. check_product_with_scalar has already required a positive level and checked
  // that the value fits at the ciphertext's level and scale.
  Ct* x = intt_borrowed(engine, ct);
  CKKSEngineCore& core = engine.get_core();
  // The double value is captured by reference and passed unchanged to every unit, so each unit is
  // scaled by the same constant.
  return frame.finish(each_unit(frame, x, [&](int i) { return core.multiply_by_double_scalar(unit_of(x, i), value); }));
}

template <class Ct>
Ct* multiply_by_integer(CKKSEngine& engine, OperationFrame& frame, Ct* ct, std::int64_t value) {
  // Integer scalars also go through coefficient form. They skip the positive-level and fit checks
  // that real scalars get in check_product_with_scalar.
  Ct* x = intt_borrowed(engine, ct);
  CKKSEngineCore& core = engine.get_core();
  return frame.finish(
      each_unit(frame, x, [&](int i) { return core.multiply_by_integer_scalar(unit_of(x, i), value); }));
}

// c·i is the one-term plaintext c·X^(N/2) of scale 1, multiplied in NTT form;
// a coefficient-form input gets its product back in coefficient form.
UnitCiphertext* back_to_input_form(CKKSEngine& engine, const UnitCiphertext* input, UnitCiphertext* product) {
  // A product from an NTT-form input is already in the right form and is returned as it stands,
  // with no copy.
  if (is_ntt_form(input->get_flags())) return product;
  // The NTT-form product is taken into ownership so that it is released when this function
  // returns, leaving only the coefficient-form copy that intt_unit_ciphertext makes.
  auto ntt_product = owned(product);
  return engine.intt_unit_ciphertext(ntt_product.get());
}
// The same rule as the unit overload, for multi-unit ciphertexts, through intt_ciphertext.
Ciphertext* back_to_input_form(CKKSEngine& engine, const Ciphertext* input, Ciphertext* product) {
  if (is_ntt_form(input->get_flags())) return product;
  auto ntt_product = owned(product);
  return engine.intt_ciphertext(ntt_product.get());
}

template <class Ct>
Ct* multiply_by_imaginary(CKKSEngine& engine, OperationFrame& frame, Ct* ct, std::int64_t value) {
  CKKSEngineCore& core = engine.get_core();
  // The monomial is built at the ciphertext's own level, so no level alignment is needed before
  // the product. It is owned here and released when the function returns, after the frame has
  // finished.
  auto monomial = owned(core.make_imaginary_integer_plaintext(value, ct->get_level()));
  // The monomial is put into NTT form once. Every unit of the ciphertext is then multiplied by
  // this same plaintext `m` instead of one copy per unit.
  UnitPlaintext* m = ntt_borrowed(engine, monomial.get());
  // Every unit's stream reads the one NTT-form monomial.
  if constexpr (std::is_same_v<Ct, Ciphertext>) core.synchronize();
  // The ciphertext is moved to NTT form to match the monomial, whatever form it came in.
  // back_to_input_form later restores coefficient form when needed.
  Ct* x = ntt_borrowed(engine, ct);
  auto product = owned(
      frame.finish(each_unit(frame, x, [&](int i) { return core.multiply_by_unit_plaintext(unit_of(x, i), m); })));
  // The original `ct`, not the NTT copy `x`, is passed as the reference. This way its flags decide
  // the output form: a coefficient-form input yields a coefficient-form result.
  return back_to_input_form(engine, ct, product.release());
}

template <class Ct>
std::unique_ptr<Ct> queued_relinearization(CKKSEngine& engine, OperationFrame& frame, Ct* ct,
                                           RelinearizationKey* key) {
  // The input is passed through below_extra_top_level and then into NTT form before each unit is
  // relinearized with the same key.
  Ct* x = ntt_borrowed(engine, below_extra_top_level(engine, ct));
  CKKSEngineCore& core = engine.get_core();
  // Every unit is relinearized with the one key. The per-unit results are collected by each_unit
  // into a new text, and the input is left as it was.
  return each_unit(frame, x, [&](int i) { return core.relinearize_unit_ciphertext(unit_of(x, i), key); });
}

template <class Ct>
Ct* relinearize(CKKSEngine& engine, OperationFrame& frame, Ct* ct, RelinearizationKey* key) {
  // A ciphertext to relinearize must have three polynomials, the form a product has before
  // relinearization. The key is then checked against the engine and against the ciphertext's level
  // with the flag false. The fused product paths use true on their two-polynomial inputs instead.
  engine.validate_text(frame.label, *ct, {Code::ThreePolynomials});
  engine.check_relinearization_key_compatible(frame.label, *key);
  engine.check_level_against_relinearization_key(frame.label, *ct, *key, false);
  // The key is prepared together with the ciphertext, so both are ready before the per-unit key
  // switches are queued.
  frame.prepare({ct, key});
  return frame.finish(queued_relinearization(engine, frame, ct, key));
}

// A product (or square) and its relinearisation in one run of the queue: the
// product's limbs and the key switch share one dispatch of the workers. The
// product goes once the frame has finished.
template <class Ct>
Ct* relinearized(CKKSEngine& engine, OperationFrame& frame, std::unique_ptr<Ct> product, RelinearizationKey* key) {
  // The unique_ptr parameter keeps the unrelinearized product alive until this function returns,
  // which is after frame.finish has run the relinearization that reads it.
  return frame.finish(queued_relinearization(engine, frame, product.get(), key));
}

}  // namespace

// ---------------------------------------------------------------------------
// Checks: each written once for both text forms; the named routines are thin
// entries.
// ---------------------------------------------------------------------------

namespace {

// Input check for the fused multiply-then-relinearize entries. It combines the product checks with
// the key checks, and each operand's level is checked against the key on its own.
template <class Ct>
void check_relinearized_product(CKKSEngine& engine, const std::string& label, Ct* a, Ct* b,
                                RelinearizationKey* relinearization_key) {
  engine.validate_unit_texts(
      label, {a, b}, {Code::TwoPolynomials, Code::SameMultipartyState, Code::SameUnitCount, Code::PositiveLevel});
  engine.check_relinearization_key_compatible(label, *relinearization_key);
  // Both a and b are checked against the key, not just the lower-level one. An operand whose level
  // fails this check is refused even if the other one passes.
  engine.check_level_against_relinearization_key(label, *a, *relinearization_key, true);
  engine.check_level_against_relinearization_key(label, *b, *relinearization_key, true);
  engine.prepare_inputs({a, b, relinearization_key});
}

template <class Ct>
void check_relinearized_square(CKKSEngine& engine, const std::string& label, Ct* ciphertext,
                               RelinearizationKey* relinearization_key) {
  // The square-then-relinearize check mirrors the product check with a single operand. It does not
  // check a multiparty state or a unit count, since there is no second operand to compare.
  engine.validate_text(label, *ciphertext, {Code::TwoPolynomials, Code::PositiveLevel});
  engine.check_relinearization_key_compatible(label, *relinearization_key);
  engine.check_level_against_relinearization_key(label, *ciphertext, *relinearization_key, true);
  engine.prepare_inputs({ciphertext, relinearization_key});
}

// A ciphertext with either two or three polynomials is accepted, so an unrelinearized product can
// still be multiplied by a plaintext.
template <class Ct, class Pt>
void check_product_with_plaintext(CKKSEngine& engine, const std::string& label, Ct* ciphertext, Pt* plaintext) {
  engine.validate_text(label, *ciphertext, {Code::TwoOrThreePolynomials, Code::PositiveLevel});
  engine.validate_text(label, *plaintext, {Code::PositiveLevel});
  // Only the unit count is compared between the two texts. Their levels may differ, because
  // multiply_by_plaintext brings both to the lower one.
  engine.validate_text_pair(label, *ciphertext, *plaintext, {Code::SameUnitCount});
  engine.prepare_inputs({ciphertext, plaintext});
}

template <class Ct>
void check_product_with_scalar(CKKSEngine& engine, const std::string& label, Ct* ciphertext, bool integer,
                               double value) {
  // Both real and integer scalars require a ciphertext that is not rescaled and has two or three
  // polynomials.
  engine.validate_text(label, *ciphertext, {Code::TwoOrThreePolynomials, Code::NotRescaled});
  // Only real scalars get the positive-level check and check_scalar_fits. The fit is measured
  // against the ciphertext's current level and scale, with the flag false.
  if (!integer) {
    engine.validate_text(label, *ciphertext, {Code::PositiveLevel});
    engine.check_scalar_fits(label, value, ciphertext->get_level(), false, ciphertext->get_scale());
  }
  // prepare_inputs is reached only after every validation above has been called.
  engine.prepare_inputs({ciphertext});
}

}  // namespace

// The unit-ciphertext entry for the shared product-and-key check. It is also reused by
// multiply_unit_ciphertexts_then_relinearize.
void CKKSEngine::check_multiply_unit_ciphertexts_then_relinearize_inputs(const std::string& label, UnitCiphertext* a,
                                                                         UnitCiphertext* b,
                                                                         RelinearizationKey* relinearization_key) {
  check_relinearized_product(*this, label, a, b, relinearization_key);
}

void CKKSEngine::check_multiply_ciphertexts_then_relinearize_inputs(const std::string& label, Ciphertext* a,
                                                                    Ciphertext* b,
                                                                    RelinearizationKey* relinearization_key) {
  check_relinearized_product(*this, label, a, b, relinearization_key);
}

// Checks a unit ciphertext and key for square_unit_ciphertext_then_relinearize.
void CKKSEngine::check_square_unit_ciphertext_then_relinearize_inputs(const std::string& label,
                                                                      UnitCiphertext* ciphertext,
                                                                      RelinearizationKey* relinearization_key) {
  check_relinearized_square(*this, label, ciphertext, relinearization_key);
}

void CKKSEngine::check_square_ciphertext_then_relinearize_inputs(const std::string& label, Ciphertext* ciphertext,
                                                                 RelinearizationKey* relinearization_key) {
  check_relinearized_square(*this, label, ciphertext, relinearization_key);
}

// Called both by the ciphertext-first product and by its plaintext-first twin, so both orders
// share one set of input rules.
void CKKSEngine::check_multiply_unit_ciphertext_and_unit_plaintext_inputs(const std::string& label,
                                                                          UnitCiphertext* ciphertext,
                                                                          UnitPlaintext* plaintext) {
  check_product_with_plaintext(*this, label, ciphertext, plaintext);
}

void CKKSEngine::check_multiply_ciphertext_and_plaintext_inputs(const std::string& label, Ciphertext* ciphertext,
                                                                Plaintext* plaintext) {
  check_product_with_plaintext(*this, label, ciphertext, plaintext);
}

// Vector inputs are checked through check_text_with_values against the engine's message scale. The
// ciphertext needs two or three polynomials and a positive level, the same as for a plaintext
// product.
void CKKSEngine::check_multiply_unit_ciphertext_and_double_vector_inputs(const std::string& label,
                                                                         UnitCiphertext* ciphertext,
                                                                         const std::vector<double>& values) {
  check_text_with_values(*this, label, ciphertext, {Code::TwoOrThreePolynomials, Code::PositiveLevel}, values,
                         get_message_scale());
}

void CKKSEngine::check_multiply_unit_ciphertext_and_complex_double_vector_inputs(
    const std::string& label, UnitCiphertext* ciphertext, const std::vector<std::complex<double>>& values) {
  check_text_with_values(*this, label, ciphertext, {Code::TwoOrThreePolynomials, Code::PositiveLevel}, values,
                         get_message_scale());
}

void CKKSEngine::check_multiply_ciphertext_and_double_vector_inputs(const std::string& label, Ciphertext* ciphertext,
                                                                    const std::vector<double>& values) {
  check_text_with_values(*this, label, ciphertext, {Code::TwoOrThreePolynomials, Code::PositiveLevel}, values,
                         get_message_scale());
}

void CKKSEngine::check_multiply_ciphertext_and_complex_double_vector_inputs(
    const std::string& label, Ciphertext* ciphertext, const std::vector<std::complex<double>>& values) {
  check_text_with_values(*this, label, ciphertext, {Code::TwoOrThreePolynomials, Code::PositiveLevel}, values,
                         get_message_scale());
}

// Raw buffers carry an explicit length, and that length is passed to check_text_with_buffer along
// with the buffer pointer.
void CKKSEngine::check_multiply_ciphertext_and_double_buffer_inputs(const std::string& label, Ciphertext* ciphertext,
                                                                    const double* buffer, int length) {
  check_text_with_buffer(*this, label, ciphertext, {Code::TwoOrThreePolynomials, Code::PositiveLevel}, buffer, length,
                         get_message_scale());
}

// An overload of the same name for complex buffers. It is chosen by the pointer's element type and
// follows the same rules.
void CKKSEngine::check_multiply_ciphertext_and_double_buffer_inputs(const std::string& label, Ciphertext* ciphertext,
                                                                    const std::complex<double>* buffer, int length) {
  check_text_with_buffer(*this, label, ciphertext, {Code::TwoOrThreePolynomials, Code::PositiveLevel}, buffer, length,
                         get_message_scale());
}

// Used for real, integer and imaginary scalars alike. The `integer` flag decides whether the
// positive-level and fit checks in check_product_with_scalar run.
void CKKSEngine::check_multiply_unit_ciphertext_and_scalar_inputs(const std::string& label, UnitCiphertext* ciphertext,
                                                                  bool integer, double value) {
  check_product_with_scalar(*this, label, ciphertext, integer, value);
}

void CKKSEngine::check_multiply_ciphertext_and_scalar_inputs(const std::string& label, Ciphertext* ciphertext,
                                                             bool integer, double value) {
  check_product_with_scalar(*this, label, ciphertext, integer, value);
}

// ---------------------------------------------------------------------------
// Alignment
// ---------------------------------------------------------------------------

UnitCiphertext* CKKSEngine::align_unit_ciphertext_for_multiplication(UnitCiphertext* ciphertext, int level) {
  // The public alignment entries expose align_for_product. Each one returns a text at `level` that
  // has been rescaled and put into NTT form.
  return align_for_product(*this, ciphertext, level);
}

Ciphertext* CKKSEngine::align_ciphertext_for_multiplication(Ciphertext* ciphertext, int level) {
  return align_for_product(*this, ciphertext, level);
}

// Plaintexts go through the same level, rescale and NTT steps as ciphertexts.
UnitPlaintext* CKKSEngine::align_unit_plaintext_for_multiplication(UnitPlaintext* plaintext, int level) {
  return align_for_product(*this, plaintext, level);
}

Plaintext* CKKSEngine::align_plaintext_for_multiplication(Plaintext* plaintext, int level) {
  return align_for_product(*this, plaintext, level);
}

// ---------------------------------------------------------------------------
// Products of ciphertexts, squares and relinearization
// ---------------------------------------------------------------------------

UnitCiphertext* CKKSEngine::multiply_unit_ciphertexts(UnitCiphertext* a, UnitCiphertext* b) {
  // The frame is created first so its label names this operation in any failure the checks report.
  // The same frame then finishes the product.
  OperationFrame frame(*this, "Multiply Unit Ciphertexts");
  // The checks must come before multiply(), which validates nothing itself.
  check_product_of_ciphertexts(*this, frame.label, a, b);
  return multiply(*this, frame, a, b);
}

Ciphertext* CKKSEngine::multiply_ciphertexts(Ciphertext* a, Ciphertext* b) {
  OperationFrame frame(*this, "Multiply Ciphertexts");
  check_product_of_ciphertexts(*this, frame.label, a, b);
  return multiply(*this, frame, a, b);
}

UnitCiphertext* CKKSEngine::square_unit_ciphertext(UnitCiphertext* ciphertext) {
  // No explicit check here, because square() validates and prepares its own input.
  OperationFrame frame(*this, "Square Unit Ciphertext");
  return square(*this, frame, ciphertext);
}

Ciphertext* CKKSEngine::square_ciphertext(Ciphertext* ciphertext) {
  OperationFrame frame(*this, "Square Ciphertext");
  return square(*this, frame, ciphertext);
}

UnitCiphertext* CKKSEngine::relinearize_unit_ciphertext(UnitCiphertext* ciphertext,
                                                        RelinearizationKey* relinearization_key) {
  // relinearize() does its own validation and key checks, so the entry only builds the frame.
  OperationFrame frame(*this, "Relinearize Unit Ciphertext");
  return relinearize(*this, frame, ciphertext, relinearization_key);
}

Ciphertext* CKKSEngine::relinearize_ciphertext(Ciphertext* ciphertext, RelinearizationKey* relinearization_key) {
  OperationFrame frame(*this, "Relinearize Ciphertext");
  return relinearize(*this, frame, ciphertext, relinearization_key);
}

UnitCiphertext* CKKSEngine::multiply_unit_ciphertexts_then_relinearize(UnitCiphertext* a, UnitCiphertext* b,
                                                                       RelinearizationKey* relinearization_key) {
  OperationFrame frame(*this, "Multiply Unit Ciphertexts Then Relinearize");
  check_multiply_unit_ciphertexts_then_relinearize_inputs(frame.label, a, b, relinearization_key);
  // The product is queued but not finished. It is handed as a unique_ptr to relinearized, so the
  // product and the key switch finish together in a single frame.finish call.
  return relinearized(*this, frame, queued_product(*this, frame, a, b), relinearization_key);
}

Ciphertext* CKKSEngine::multiply_ciphertexts_then_relinearize(Ciphertext* a, Ciphertext* b,
                                                              RelinearizationKey* relinearization_key) {
  OperationFrame frame(*this, "Multiply Ciphertexts Then Relinearize");
  check_multiply_ciphertexts_then_relinearize_inputs(frame.label, a, b, relinearization_key);
  return relinearized(*this, frame, queued_product(*this, frame, a, b), relinearization_key);
}

UnitCiphertext* CKKSEngine::square_unit_ciphertext_then_relinearize(UnitCiphertext* ciphertext,
                                                                    RelinearizationKey* relinearization_key) {
  OperationFrame frame(*this, "Square Unit Ciphertext Then Relinearize");
  // Checks run before queued_square, because queued_square itself validates nothing.
  check_square_unit_ciphertext_then_relinearize_inputs(frame.label, ciphertext, relinearization_key);
  // Like the fused product, the square is queued and relinearized inside one frame.
  return relinearized(*this, frame, queued_square(*this, frame, ciphertext), relinearization_key);
}

Ciphertext* CKKSEngine::square_ciphertext_then_relinearize(Ciphertext* ciphertext,
                                                           RelinearizationKey* relinearization_key) {
  OperationFrame frame(*this, "Square Ciphertext Then Relinearize");
  check_square_ciphertext_then_relinearize_inputs(frame.label, ciphertext, relinearization_key);
  return relinearized(*this, frame, queued_square(*this, frame, ciphertext), relinearization_key);
}

// ---------------------------------------------------------------------------
// Products with plaintexts, vectors and buffers
// ---------------------------------------------------------------------------

UnitCiphertext* CKKSEngine::multiply_unit_ciphertext_and_unit_plaintext(UnitCiphertext* ciphertext,
                                                                        UnitPlaintext* plaintext) {
  OperationFrame frame(*this, "Multiply Unit Ciphertext And Unit Plaintext");
  // Checking comes first, because multiply_by_plaintext assumes both texts have a positive level
  // and the same unit count.
  check_multiply_unit_ciphertext_and_unit_plaintext_inputs(frame.label, ciphertext, plaintext);
  return multiply_by_plaintext(*this, frame, ciphertext, plaintext);
}

Ciphertext* CKKSEngine::multiply_ciphertext_and_plaintext(Ciphertext* ciphertext, Plaintext* plaintext) {
  OperationFrame frame(*this, "Multiply Ciphertext And Plaintext");
  check_multiply_ciphertext_and_plaintext_inputs(frame.label, ciphertext, plaintext);
  return multiply_by_plaintext(*this, frame, ciphertext, plaintext);
}

UnitCiphertext* CKKSEngine::multiply_unit_plaintext_and_unit_ciphertext(UnitPlaintext* plaintext,
                                                                        UnitCiphertext* ciphertext) {
  OperationFrame frame(*this, "Multiply Unit Plaintext And Unit Ciphertext");
  // The plaintext-first entry checks its inputs under its own label. It then calls the
  // ciphertext-first entry, which opens its own frame and checks again. Its result passes through
  // this frame's finish.
  check_multiply_unit_ciphertext_and_unit_plaintext_inputs(frame.label, ciphertext, plaintext);
  return frame.finish(multiply_unit_ciphertext_and_unit_plaintext(ciphertext, plaintext));
}

Ciphertext* CKKSEngine::multiply_plaintext_and_ciphertext(Plaintext* plaintext, Ciphertext* ciphertext) {
  OperationFrame frame(*this, "Multiply Plaintext And Ciphertext");
  check_multiply_ciphertext_and_plaintext_inputs(frame.label, ciphertext, plaintext);
  return frame.finish(multiply_ciphertext_and_plaintext(ciphertext, plaintext));
}

UnitCiphertext* CKKSEngine::multiply_unit_ciphertext_and_double_vector(UnitCiphertext* ciphertext,
                                                                       const std::vector<double>& values) {
  OperationFrame frame(*this, "Multiply Unit Ciphertext And Double Vector");
  check_multiply_unit_ciphertext_and_double_vector_inputs(frame.label, ciphertext, values);
  // The values are encoded at the ciphertext's level into a plaintext owned by
  // finish_with_plaintext. The product is then made by the unit plaintext entry, which opens a
  // nested frame.
  return finish_with_plaintext(frame, encode_at_level_of(*this, ciphertext, values), [&](UnitPlaintext* plaintext) {
    return multiply_unit_ciphertext_and_unit_plaintext(ciphertext, plaintext);
  });
}

UnitCiphertext* CKKSEngine::multiply_double_vector_and_unit_ciphertext(const std::vector<double>& values,
                                                                       UnitCiphertext* ciphertext) {
  OperationFrame frame(*this, "Multiply Double Vector And Unit Ciphertext");
  // Checks under this label before delegating to the ciphertext-first vector product, which
  // repeats the check and encodes the values.
  check_multiply_unit_ciphertext_and_double_vector_inputs(frame.label, ciphertext, values);
  return frame.finish(multiply_unit_ciphertext_and_double_vector(ciphertext, values));
}

UnitCiphertext* CKKSEngine::multiply_unit_ciphertext_and_complex_double_vector(
    UnitCiphertext* ciphertext, const std::vector<std::complex<double>>& values) {
  OperationFrame frame(*this, "Multiply Unit Ciphertext And Complex Double Vector");
  check_multiply_unit_ciphertext_and_complex_double_vector_inputs(frame.label, ciphertext, values);
  // Complex values take the same path as real ones: encode at the ciphertext's level, then run a
  // plaintext product.
  return finish_with_plaintext(frame, encode_at_level_of(*this, ciphertext, values), [&](UnitPlaintext* plaintext) {
    return multiply_unit_ciphertext_and_unit_plaintext(ciphertext, plaintext);
  });
}

UnitCiphertext* CKKSEngine::multiply_complex_double_vector_and_unit_ciphertext(
    const std::vector<std::complex<double>>& values, UnitCiphertext* ciphertext) {
  OperationFrame frame(*this, "Multiply Complex Double Vector And Unit Ciphertext");
  check_multiply_unit_ciphertext_and_complex_double_vector_inputs(frame.label, ciphertext, values);
  return frame.finish(multiply_unit_ciphertext_and_complex_double_vector(ciphertext, values));
}

Ciphertext* CKKSEngine::multiply_ciphertext_and_double_vector(Ciphertext* ciphertext,
                                                              const std::vector<double>& values) {
  OperationFrame frame(*this, "Multiply Ciphertext And Double Vector");
  check_multiply_ciphertext_and_double_vector_inputs(frame.label, ciphertext, values);
  // The multi-unit version encodes a full Plaintext and reuses multiply_ciphertext_and_plaintext,
  // so its unit count must pass the same pair check.
  return finish_with_plaintext(frame, encode_at_level_of(*this, ciphertext, values), [&](Plaintext* plaintext) {
    return multiply_ciphertext_and_plaintext(ciphertext, plaintext);
  });
}

Ciphertext* CKKSEngine::multiply_double_vector_and_ciphertext(const std::vector<double>& values,
                                                              Ciphertext* ciphertext) {
  OperationFrame frame(*this, "Multiply Double Vector And Ciphertext");
  check_multiply_ciphertext_and_double_vector_inputs(frame.label, ciphertext, values);
  return frame.finish(multiply_ciphertext_and_double_vector(ciphertext, values));
}

Ciphertext* CKKSEngine::multiply_ciphertext_and_complex_double_vector(Ciphertext* ciphertext,
                                                                      const std::vector<std::complex<double>>& values) {
  OperationFrame frame(*this, "Multiply Ciphertext And Complex Double Vector");
  check_multiply_ciphertext_and_complex_double_vector_inputs(frame.label, ciphertext, values);
  return finish_with_plaintext(frame, encode_at_level_of(*this, ciphertext, values), [&](Plaintext* plaintext) {
    return multiply_ciphertext_and_plaintext(ciphertext, plaintext);
  });
}

Ciphertext* CKKSEngine::multiply_complex_double_vector_and_ciphertext(const std::vector<std::complex<double>>& values,
                                                                      Ciphertext* ciphertext) {
  OperationFrame frame(*this, "Multiply Complex Double Vector And Ciphertext");
  check_multiply_ciphertext_and_complex_double_vector_inputs(frame.label, ciphertext, values);
  return frame.finish(multiply_ciphertext_and_complex_double_vector(ciphertext, values));
}

Ciphertext* CKKSEngine::multiply_ciphertext_and_double_buffer(Ciphertext* ciphertext, const double* buffer,
                                                              int length) {
  OperationFrame frame(*this, "Multiply Ciphertext And Double Buffer");
  check_multiply_ciphertext_and_double_buffer_inputs(frame.label, ciphertext, buffer, length);
  // The buffer and its length go to encode_at_level_of. The plaintext they yield lives until
  // finish_with_plaintext returns.
  return finish_with_plaintext(frame, encode_at_level_of(*this, ciphertext, buffer, length), [&](Plaintext* plaintext) {
    return multiply_ciphertext_and_plaintext(ciphertext, plaintext);
  });
}

Ciphertext* CKKSEngine::multiply_double_buffer_and_ciphertext(const double* buffer, Ciphertext* ciphertext,
                                                              int length) {
  OperationFrame frame(*this, "Multiply Double Buffer And Ciphertext");
  check_multiply_ciphertext_and_double_buffer_inputs(frame.label, ciphertext, buffer, length);
  // Note the argument order: the buffer comes first but `length` comes last, after the ciphertext.
  return frame.finish(multiply_ciphertext_and_double_buffer(ciphertext, buffer, length));
}

Ciphertext* CKKSEngine::multiply_ciphertext_and_complex_double_buffer(Ciphertext* ciphertext,
                                                                      const std::complex<double>* buffer, int length) {
  OperationFrame frame(*this, "Multiply Ciphertext And Complex Double Buffer");
  check_multiply_ciphertext_and_double_buffer_inputs(frame.label, ciphertext, buffer, length);
  // Complex buffers use the same checking entry name as double buffers, resolved by the pointer
  // type.
  return finish_with_plaintext(frame, encode_at_level_of(*this, ciphertext, buffer, length), [&](Plaintext* plaintext) {
    return multiply_ciphertext_and_plaintext(ciphertext, plaintext);
  });
}

Ciphertext* CKKSEngine::multiply_complex_double_buffer_and_ciphertext(const std::complex<double>* buffer,
                                                                      Ciphertext* ciphertext, int length) {
  OperationFrame frame(*this, "Multiply Complex Double Buffer And Ciphertext");
  check_multiply_ciphertext_and_double_buffer_inputs(frame.label, ciphertext, buffer, length);
  return frame.finish(multiply_ciphertext_and_complex_double_buffer(ciphertext, buffer, length));
}

// ---------------------------------------------------------------------------
// Products with constants
// ---------------------------------------------------------------------------

UnitCiphertext* CKKSEngine::multiply_unit_ciphertext_and_double_scalar(UnitCiphertext* ciphertext, double value) {
  OperationFrame frame(*this, "Multiply Unit Ciphertext And Double Scalar");
  // The `false` flag selects the real-scalar rules, which add the positive-level and fit checks
  // for `value`.
  check_multiply_unit_ciphertext_and_scalar_inputs(frame.label, ciphertext, false, value);
  // Real products go through multiply_by_real, which works in coefficient form.
  return multiply_by_real(*this, frame, ciphertext, value);
}

UnitCiphertext* CKKSEngine::multiply_double_scalar_and_unit_ciphertext(double value, UnitCiphertext* ciphertext) {
  OperationFrame frame(*this, "Multiply Double Scalar And Unit Ciphertext");
  check_multiply_unit_ciphertext_and_scalar_inputs(frame.label, ciphertext, false, value);
  // The scalar-first order checks here, then calls the ciphertext-first entry, which checks again
  // in its own frame.
  return frame.finish(multiply_unit_ciphertext_and_double_scalar(ciphertext, value));
}

Ciphertext* CKKSEngine::multiply_ciphertext_and_double_scalar(Ciphertext* ciphertext, double value) {
  OperationFrame frame(*this, "Multiply Ciphertext And Double Scalar");
  check_multiply_ciphertext_and_scalar_inputs(frame.label, ciphertext, false, value);
  return multiply_by_real(*this, frame, ciphertext, value);
}

Ciphertext* CKKSEngine::multiply_double_scalar_and_ciphertext(double value, Ciphertext* ciphertext) {
  OperationFrame frame(*this, "Multiply Double Scalar And Ciphertext");
  check_multiply_ciphertext_and_scalar_inputs(frame.label, ciphertext, false, value);
  return frame.finish(multiply_ciphertext_and_double_scalar(ciphertext, value));
}

UnitCiphertext* CKKSEngine::multiply_unit_ciphertext_and_integer_scalar(UnitCiphertext* ciphertext,
                                                                        std::int64_t value) {
  OperationFrame frame(*this, "Multiply Unit Ciphertext And Integer Scalar");
  // `true` selects the integer rules, so no positive level or fit check is made for the value.
  check_multiply_unit_ciphertext_and_scalar_inputs(frame.label, ciphertext, true);
  // The integer path multiplies each unit by the exact int64 value in coefficient form.
  return multiply_by_integer(*this, frame, ciphertext, value);
}

UnitCiphertext* CKKSEngine::multiply_integer_scalar_and_unit_ciphertext(std::int64_t value,
                                                                        UnitCiphertext* ciphertext) {
  OperationFrame frame(*this, "Multiply Integer Scalar And Unit Ciphertext");
  check_multiply_unit_ciphertext_and_scalar_inputs(frame.label, ciphertext, true);
  return frame.finish(multiply_unit_ciphertext_and_integer_scalar(ciphertext, value));
}

Ciphertext* CKKSEngine::multiply_ciphertext_and_integer_scalar(Ciphertext* ciphertext, std::int64_t value) {
  OperationFrame frame(*this, "Multiply Ciphertext And Integer Scalar");
  check_multiply_ciphertext_and_scalar_inputs(frame.label, ciphertext, true);
  return multiply_by_integer(*this, frame, ciphertext, value);
}

Ciphertext* CKKSEngine::multiply_integer_scalar_and_ciphertext(std::int64_t value, Ciphertext* ciphertext) {
  OperationFrame frame(*this, "Multiply Integer Scalar And Ciphertext");
  check_multiply_ciphertext_and_scalar_inputs(frame.label, ciphertext, true);
  return frame.finish(multiply_ciphertext_and_integer_scalar(ciphertext, value));
}

UnitCiphertext* CKKSEngine::multiply_unit_ciphertext_and_imaginary_integer_scalar(UnitCiphertext* ciphertext,
                                                                                  std::int64_t value) {
  OperationFrame frame(*this, "Multiply Unit Ciphertext And Imaginary Integer Scalar");
  // Imaginary scalars use the integer rules for their check, because the value is an integer
  // coefficient of the monomial.
  check_multiply_unit_ciphertext_and_scalar_inputs(frame.label, ciphertext, true);
  // multiply_by_imaginary builds a one-term plaintext at the ciphertext's level and returns the
  // product in the form the input came in.
  return multiply_by_imaginary(*this, frame, ciphertext, value);
}

UnitCiphertext* CKKSEngine::multiply_imaginary_integer_scalar_and_unit_ciphertext(std::int64_t value,
                                                                                  UnitCiphertext* ciphertext) {
  OperationFrame frame(*this, "Multiply Imaginary Integer Scalar And Unit Ciphertext");
  check_multiply_unit_ciphertext_and_scalar_inputs(frame.label, ciphertext, true);
  return frame.finish(multiply_unit_ciphertext_and_imaginary_integer_scalar(ciphertext, value));
}

Ciphertext* CKKSEngine::multiply_ciphertext_and_imaginary_integer_scalar(Ciphertext* ciphertext, std::int64_t value) {
  OperationFrame frame(*this, "Multiply Ciphertext And Imaginary Integer Scalar");
  check_multiply_ciphertext_and_scalar_inputs(frame.label, ciphertext, true);
  // For multi-unit ciphertexts, the shared monomial is synchronized before the per-unit products
  // are queued.
  return multiply_by_imaginary(*this, frame, ciphertext, value);
}

Ciphertext* CKKSEngine::multiply_imaginary_integer_scalar_and_ciphertext(std::int64_t value, Ciphertext* ciphertext) {
  OperationFrame frame(*this, "Multiply Imaginary Integer Scalar And Ciphertext");
  check_multiply_ciphertext_and_scalar_inputs(frame.label, ciphertext, true);
  // The scalar-first order only checks and delegates to the ciphertext-first entry. Both entries
  // therefore give the same product.
  return frame.finish(multiply_ciphertext_and_imaginary_integer_scalar(ciphertext, value));
}

}  // namespace korvan::fhe
