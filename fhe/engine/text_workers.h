#pragma once

// What lets an engine operation be written once for unit texts and long
// texts: the form workers of each text class in their borrowing form, the
// encoders that go with each ciphertext class, unit access and the per-unit
// loop.

#include <complex>
#include <initializer_list>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "fhe/engine/ckks_engine.h"
#include "fhe/engine/operation_frame.h"

namespace korvan::fhe {

// The form workers with `record_temporary` set: the result is the text itself
// when nothing is to be done, else a temporary of the running operation.
inline UnitCiphertext* intt_borrowed(CKKSEngine& e, UnitCiphertext* t) { return e.intt_unit_ciphertext_impl(t, true); }
inline Ciphertext* intt_borrowed(CKKSEngine& e, Ciphertext* t) { return e.intt_ciphertext_impl(t, true); }
inline UnitPlaintext* intt_borrowed(CKKSEngine& e, UnitPlaintext* t) { return e.intt_unit_plaintext_impl(t, true); }
inline Plaintext* intt_borrowed(CKKSEngine& e, Plaintext* t) { return e.intt_plaintext_impl(t, true); }

inline UnitCiphertext* ntt_borrowed(CKKSEngine& e, UnitCiphertext* t) { return e.ntt_unit_ciphertext_impl(t, true); }
inline Ciphertext* ntt_borrowed(CKKSEngine& e, Ciphertext* t) { return e.ntt_ciphertext_impl(t, true); }
inline UnitPlaintext* ntt_borrowed(CKKSEngine& e, UnitPlaintext* t) { return e.ntt_unit_plaintext_impl(t, true); }
inline Plaintext* ntt_borrowed(CKKSEngine& e, Plaintext* t) { return e.ntt_plaintext_impl(t, true); }

inline UnitCiphertext* rescale_borrowed(CKKSEngine& e, UnitCiphertext* t) {
  return e.rescale_unit_ciphertext_impl(t, true);
}
inline Ciphertext* rescale_borrowed(CKKSEngine& e, Ciphertext* t) { return e.rescale_ciphertext_impl(t, true); }
inline UnitPlaintext* rescale_borrowed(CKKSEngine& e, UnitPlaintext* t) {
  return e.rescale_unit_plaintext_impl(t, true);
}
inline Plaintext* rescale_borrowed(CKKSEngine& e, Plaintext* t) { return e.rescale_plaintext_impl(t, true); }

inline UnitCiphertext* level_down_borrowed(CKKSEngine& e, UnitCiphertext* t, int level) {
  return e.level_down_unit_ciphertext_impl(t, level, true);
}
inline Ciphertext* level_down_borrowed(CKKSEngine& e, Ciphertext* t, int level) {
  return e.level_down_ciphertext_impl(t, level, true);
}
inline UnitPlaintext* level_down_borrowed(CKKSEngine& e, UnitPlaintext* t, int level) {
  return e.level_down_unit_plaintext_impl(t, level, true);
}
inline Plaintext* level_down_borrowed(CKKSEngine& e, Plaintext* t, int level) {
  return e.level_down_plaintext_impl(t, level, true);
}

// Switching keys are made one level below the extra top level, so a text
// there steps down before its key is switched.
template <class Ct>
Ct* below_extra_top_level(CKKSEngine& e, Ct* ct) {
  if (!e.get_parameters().has_one_more_level() || ct->get_backend_index() != 0) return ct;
  return level_down_borrowed(e, ct, ct->get_level() - 1);
}

// Caller values encoded at the ciphertext's level (its first unit's): one
// unit for a unit ciphertext, one unit per slot-count chunk for a long one.
// Each encoder runs its own checks.
inline std::unique_ptr<UnitPlaintext> encode_at_level_of(CKKSEngine& e, const UnitCiphertext* ct,
                                                         const std::vector<double>& values) {
  return std::unique_ptr<UnitPlaintext>(e.encode_double_vector_to_unit_plaintext(values, ct->get_level()));
}
inline std::unique_ptr<UnitPlaintext> encode_at_level_of(CKKSEngine& e, const UnitCiphertext* ct,
                                                         const std::vector<std::complex<double>>& values) {
  return std::unique_ptr<UnitPlaintext>(e.encode_complex_double_vector_to_unit_plaintext(values, ct->get_level()));
}
inline std::unique_ptr<Plaintext> encode_at_level_of(CKKSEngine& e, const Ciphertext* ct,
                                                     const std::vector<double>& values) {
  return std::unique_ptr<Plaintext>(e.encode_double_vector(values, ct->get_level()));
}
inline std::unique_ptr<Plaintext> encode_at_level_of(CKKSEngine& e, const Ciphertext* ct,
                                                     const std::vector<std::complex<double>>& values) {
  return std::unique_ptr<Plaintext>(e.encode_complex_double_vector(values, ct->get_level()));
}
inline std::unique_ptr<Plaintext> encode_at_level_of(CKKSEngine& e, const Ciphertext* ct, const double* buffer,
                                                     int length) {
  return std::unique_ptr<Plaintext>(e.encode_double_buffer(buffer, length, ct->get_level()));
}
inline std::unique_ptr<Plaintext> encode_at_level_of(CKKSEngine& e, const Ciphertext* ct,
                                                     const std::complex<double>* buffer, int length) {
  return std::unique_ptr<Plaintext>(e.encode_complex_double_buffer(buffer, length, ct->get_level()));
}

// The checks of a text with caller values (vector or buffer): the text's
// codes, the length, finiteness, then the text prepared.
inline void check_length_for_text(CKKSEngine& e, const std::string& label, const TextInterface& text,
                                  const std::vector<double>& values) {
  e.check_double_vector_length_for_text(label, text, values);
}
inline void check_length_for_text(CKKSEngine& e, const std::string& label, const TextInterface& text,
                                  const std::vector<std::complex<double>>& values) {
  e.check_complex_double_vector_length_for_text(label, text, values);
}
template <class Ct, class Values>
void check_text_with_values(CKKSEngine& e, const std::string& label, Ct* ct, std::initializer_list<TextCheck> codes,
                            const Values& values, long double product_scale = 1) {
  e.validate_text(label, *ct, codes);
  check_length_for_text(e, label, *ct, values);
  e.check_values_fit(label, values, ct->get_level(), product_scale);
  e.prepare_inputs({ct});
}
template <class Value>
void check_text_with_buffer(CKKSEngine& e, const std::string& label, Ciphertext* ct,
                            std::initializer_list<TextCheck> codes, const Value* buffer, int length,
                            long double product_scale = 1) {
  e.validate_text(label, *ct, codes);
  e.check_buffer_length(label, *ct, length);
  e.check_values_fit(label, buffer, length, ct->get_level(), product_scale);
  e.prepare_inputs({ct});
}

// Unit i of a text; a unit text is its own only unit.
inline UnitCiphertext* unit_of(UnitCiphertext* text, int) { return text; }
inline UnitPlaintext* unit_of(UnitPlaintext* text, int) { return text; }
inline UnitCiphertext* unit_of(Ciphertext* text, int i) { return text->get_unit(i); }
inline UnitPlaintext* unit_of(Plaintext* text, int i) { return text->get_unit(i); }
inline UnitDecryptedShare* unit_of(UnitDecryptedShare* text, int) { return text; }
inline UnitDecryptedShare* unit_of(DecryptedShare* text, int i) { return text->get_unit(i); }

// The new text of the units make_unit(i), one per unit of `shape`: a unit
// text gets one call, a long text the frame's per-unit loop (stream index
// reset first and advanced after each unit).
template <class MakeUnit>
auto each_unit(OperationFrame&, const UnitText*, MakeUnit&& make_unit) {
  using Unit = std::remove_pointer_t<std::invoke_result_t<MakeUnit&, int>>;
  return std::unique_ptr<Unit>(make_unit(0));
}
template <class U, class MakeUnit>
auto each_unit(OperationFrame& frame, const LongText<U>* shape, MakeUnit&& make_unit) {
  return frame.for_each_unit(shape->get_unit_count(), std::forward<MakeUnit>(make_unit));
}

// Work on every unit of `shape` that makes no new unit (in-place forms), with
// the stream index of the per-unit loop.
template <class Work>
void each_unit_in_place(CKKSEngineCore& core, const TextInterface& shape, Work&& work) {
  core.reset_stream_index();
  for (int i = 0; i < shape.get_unit_count(); ++i) {
    work(i);
    core.next_stream_index();
  }
}

// Owns what a nested operation returned.
template <class T>
std::unique_ptr<T> owned(T* object) {
  return std::unique_ptr<T>(object);
}

}  // namespace korvan::fhe
