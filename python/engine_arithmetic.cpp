/*
 * Adds Python arithmetic methods to the engine class, each a named overload that pybind11 tries in
 * the order it is registered here. Ciphertext, plaintext and scalar operands go straight to
 * AbstractEngine members. The wrappers in the anonymous namespace handle the optional `out`
 * argument, and turn NumPy arrays into vectors padded to the engine's slot count. Every method
 * returns a Ciphertext pointer from the engine, either a new one or the operand given as `out`.
 * define_negate_method is a separate function so the rotation file can register negate.
 */
#include "python/module_parts.h"

namespace korvan::fhe::python {

namespace {

// `out` picks the in-place operation. Sameness is identity of the held
// objects; an in-place result is `out` itself, which pybind11 hands back as
// the very Python object that was passed (it is already registered).

Ciphertext* add_ciphertexts(AbstractEngine& engine, Ciphertext* ciphertext1, Ciphertext* ciphertext2,
                            Ciphertext* out) {
  // With no `out`, the engine makes a new ciphertext and leaves both inputs as they were.
  if (out == nullptr) return engine.add_ciphertexts(ciphertext1, ciphertext2);
  // Addition commutes, so either input may be `out`; if both inputs are the same object as `out`,
  // this branch runs and the ciphertext is added to itself.
  if (out == ciphertext1) {
    engine.add_inplace_ciphertexts(ciphertext1, ciphertext2);
    return ciphertext1;
  }
  if (out == ciphertext2) {
    // The arguments are swapped so the in-place call writes into ciphertext2, which is its first
    // argument here, as ciphertext1 is in the branch above.
    engine.add_inplace_ciphertexts(ciphertext2, ciphertext1);
    return ciphertext2;
  }
  // A third ciphertext given as `out` is refused, and nothing has been changed when this throws.
  throw std::runtime_error("Output must be one of the input ciphertexts.");
}

Ciphertext* add_ciphertext_and_plaintext(AbstractEngine& engine, Ciphertext* ciphertext, Plaintext* plaintext,
                                         Ciphertext* out) {
  if (out == nullptr) return engine.add_ciphertext_and_plaintext(ciphertext, plaintext);
  // The check runs before the engine call, so a mismatched `out` leaves the ciphertext unmodified.
  if (out != ciphertext) throw std::runtime_error("Output must match the input ciphertext if specified.");
  engine.add_inplace_ciphertext_and_plaintext(ciphertext, plaintext);
  return ciphertext;
}

Ciphertext* add_plaintext_and_ciphertext(AbstractEngine& engine, Plaintext* plaintext, Ciphertext* ciphertext,
                                         Ciphertext* out) {
  if (out == nullptr) return engine.add_plaintext_and_ciphertext(plaintext, ciphertext);
  if (out != ciphertext) throw std::runtime_error("Output must match the input ciphertext if specified.");
  // The plaintext comes first only in argument order; the sum is written into the ciphertext, the
  // only operand that can hold it.
  engine.add_inplace_plaintext_and_ciphertext(plaintext, ciphertext);
  return ciphertext;
}

Ciphertext* subtract_ciphertexts(AbstractEngine& engine, Ciphertext* ciphertext1, Ciphertext* ciphertext2,
                                 Ciphertext* out) {
  if (out == nullptr) return engine.subtract_ciphertexts(ciphertext1, ciphertext2);
  // Only the first operand can be `out`: the in-place call writes into its first argument, and
  // swapping the operands as addition does would compute ciphertext2 minus ciphertext1.
  if (out != ciphertext1) throw std::runtime_error("Output must be the first input ciphertexts.");
  engine.subtract_inplace_ciphertexts(ciphertext1, ciphertext2);
  return ciphertext1;
}

// Arrays are padded to whole units of the slot count. The array-first forms
// of addition and multiplication call the ciphertext-first operation.

Ciphertext* add_ciphertext_and_array(AbstractEngine& engine, Ciphertext* ciphertext,
                                     const InputArray<double>& array) {
  // The slot count is read from this engine on each call, so the padding matches the engine doing
  // the work; with a slot count of 8, a 5-element array becomes 8 values.
  return engine.add_ciphertext_and_double_vector(ciphertext,
                                                 ndarray_to_padded_vector(array, engine.get_slot_count()));
}

Ciphertext* add_array_and_ciphertext(AbstractEngine& engine, const InputArray<double>& array,
                                     Ciphertext* ciphertext) {
  // Addition commutes, so the operand order only decides which overload a positional call matches.
  return add_ciphertext_and_array(engine, ciphertext, array);
}

Ciphertext* subtract_ciphertext_by_array(AbstractEngine& engine, Ciphertext* ciphertext,
                                         const InputArray<double>& array) {
  return engine.subtract_ciphertext_by_double_vector(ciphertext,
                                                     ndarray_to_padded_vector(array, engine.get_slot_count()));
}

Ciphertext* subtract_array_by_ciphertext(AbstractEngine& engine, const InputArray<double>& array,
                                         Ciphertext* ciphertext) {
  // Subtraction does not commute, so unlike the array forms of add and multiply, this one calls
  // its own engine operation instead of reusing the ciphertext-first wrapper.
  return engine.subtract_double_vector_by_ciphertext(ndarray_to_padded_vector(array, engine.get_slot_count()),
                                                     ciphertext);
}

Ciphertext* multiply_ciphertext_and_array(AbstractEngine& engine, Ciphertext* ciphertext,
                                          const InputArray<double>& array) {
  return engine.multiply_ciphertext_and_double_vector(ciphertext,
                                                      ndarray_to_padded_vector(array, engine.get_slot_count()));
}

Ciphertext* multiply_array_and_ciphertext(AbstractEngine& engine, const InputArray<double>& array,
                                          Ciphertext* ciphertext) {
  return multiply_ciphertext_and_array(engine, ciphertext, array);
}

Ciphertext* multiply_ciphertext_and_complex_array(AbstractEngine& engine, Ciphertext* ciphertext,
                                                  const InputArray<std::complex<double>>& array) {
  // The complex form pads in the same way as the real one; only the element type of the vector
  // differs.
  return engine.multiply_ciphertext_and_complex_double_vector(
      ciphertext, ndarray_to_padded_vector(array, engine.get_slot_count()));
}

Ciphertext* multiply_complex_array_and_ciphertext(AbstractEngine& engine,
                                                  const InputArray<std::complex<double>>& array,
                                                  Ciphertext* ciphertext) {
  return multiply_ciphertext_and_complex_array(engine, ciphertext, array);
}

}  // namespace

// Each argument descriptor is built once and reused, so a name means the same thing in every
// overload; callers can pass arguments by keyword, and the count and types of the arguments decide
// which overload runs.
void define_arithmetic_methods(EngineClass& engine) {
  using E = AbstractEngine;
  const auto ciphertext = object_arg("ciphertext");
  const auto ciphertext1 = object_arg("ciphertext1");
  const auto ciphertext2 = object_arg("ciphertext2");
  const auto plaintext = object_arg("plaintext");
  const auto relinearization_key = object_arg("relinearization_key");
  const auto array = object_arg("array");
  const auto constant = py::arg("constant");
  // `out` defaults to None, which reaches the wrappers as a null pointer and so selects the
  // out-of-place path.
  const auto out = py::arg("out") = py::none();

  engine.def("add", &add_ciphertexts, ciphertext1, ciphertext2, out);
  // This two-argument form is registered before the wrapper below, so it takes every
  // add(ciphertext, plaintext) call without `out`; the wrapper is reached only when `out` is
  // given.
  engine.def("add", &E::add_ciphertext_and_plaintext, ciphertext, plaintext);
  engine.def("add", &add_ciphertext_and_plaintext, ciphertext, plaintext, out);
  engine.def("add", &add_plaintext_and_ciphertext, plaintext, ciphertext, out);
  engine.def("add", &E::add_ciphertext_and_double_scalar, ciphertext, constant);
  engine.def("add", &E::add_double_scalar_and_ciphertext, constant, ciphertext);
  engine.def("add", &add_ciphertext_and_array, ciphertext, array);
  engine.def("add", &add_array_and_ciphertext, array, ciphertext);

  engine.def("subtract", &subtract_ciphertexts, ciphertext1, ciphertext2, out);
  engine.def("subtract", &E::subtract_ciphertext_by_plaintext, ciphertext, plaintext);
  engine.def("subtract", &E::subtract_plaintext_by_ciphertext, plaintext, ciphertext);
  engine.def("subtract", &E::subtract_ciphertext_by_double_scalar, ciphertext, constant);
  engine.def("subtract", &E::subtract_double_scalar_by_ciphertext, constant, ciphertext);
  engine.def("subtract", &subtract_ciphertext_by_array, ciphertext, array);
  engine.def("subtract", &subtract_array_by_ciphertext, array, ciphertext);

  // The form with a relinearization key calls the engine's multiply-then-relinearize operation;
  // without a key, relinearize can be called on the result separately.
  engine.def("multiply", &E::multiply_ciphertexts, ciphertext1, ciphertext2);
  engine.def("multiply", &E::multiply_ciphertexts_then_relinearize, ciphertext1, ciphertext2, relinearization_key);
  engine.def("square", &E::square_ciphertext, ciphertext);
  engine.def("square", &E::square_ciphertext_then_relinearize, ciphertext, relinearization_key);
  engine.def("multiply", &E::multiply_ciphertext_and_plaintext, ciphertext, plaintext);
  engine.def("multiply", &E::multiply_plaintext_and_ciphertext, plaintext, ciphertext);
  // RealScalar is unwrapped through its `value` member and passed to the engine's double overload;
  // the integer scalar overloads come later in the list pybind11 tries.
  engine.def(
      "multiply",
      [](E& e, Ciphertext* c, RealScalar k) { return e.multiply_ciphertext_and_double_scalar(c, k.value); },
      ciphertext, constant);
  engine.def(
      "multiply",
      [](E& e, RealScalar k, Ciphertext* c) { return e.multiply_double_scalar_and_ciphertext(k.value, c); },
      constant, ciphertext);
  engine.def("multiply", &E::multiply_ciphertext_and_integer_scalar, ciphertext, constant);
  engine.def("multiply", &E::multiply_integer_scalar_and_ciphertext, constant, ciphertext);
  engine.def("multiply", &multiply_ciphertext_and_array, ciphertext, array);
  engine.def("multiply", &multiply_array_and_ciphertext, array, ciphertext);
  // These use the same argument names as the real array forms above; only the array's element type
  // tells the two apart.
  engine.def("multiply", &multiply_ciphertext_and_complex_array, ciphertext, array);
  engine.def("multiply", &multiply_complex_array_and_ciphertext, array, ciphertext);

  engine.def("multiply_imaginary_integer", &E::multiply_ciphertext_and_imaginary_integer_scalar, ciphertext,
             constant);
  engine.def("multiply_imaginary_integer", &E::multiply_imaginary_integer_scalar_and_ciphertext, constant,
             ciphertext);
  // The key is passed explicitly here, for results of the keyless multiply and square forms above.
  engine.def("relinearize", &E::relinearize_ciphertext, ciphertext, relinearization_key);
}

void define_negate_method(EngineClass& engine) {
  // Negation takes no key or scalar, so a single ciphertext overload covers it.
  engine.def("negate", &AbstractEngine::negate_ciphertext, object_arg("ciphertext"));
}

}  // namespace korvan::fhe::python
