/*
 * Binds basis building, weighted sums, polynomial evaluation, slot sums and vertical stacking to
 * the engine class. Most overloads are AbstractEngine members, paired as integer and double forms
 * for weights and coefficients. The two sum wrappers check the axis, then choose among the
 * engine's axis 0, axis 1 and all-axes operations.
 */
#include <optional>
#include <stdexcept>

#include "python/module_parts.h"

namespace korvan::fhe::python {

namespace {

// `sum` picks its engine operation by the axis; other axes are refused
// before any engine work.

Ciphertext* sum_without_key(AbstractEngine& engine, Ciphertext* ciphertext, int axis) {
  // Without a key, only the axis 0 operation is available, so sum(c, axis=1) throws here.
  if (axis != 0) throw std::runtime_error("The axis must be 0 when called without the rotation key.");
  return engine.sum_ciphertext_along_axis_0(ciphertext);
}

// Axis 0 needs no key: the one given is neither used nor checked.
Ciphertext* sum_with_key(AbstractEngine& engine, Ciphertext* ciphertext, RotationKey* rotation_key,
                         std::optional<int> axis) {
  // When no axis is given, the sum covers all axes, and that operation takes the rotation key.
  if (!axis) return engine.sum_ciphertext_along_all_axes(ciphertext, rotation_key);
  // The unsigned cast also catches negative axes: -1 becomes a very large value and fails the
  // check, so only 0 and 1 get past this line.
  if (static_cast<unsigned>(*axis) > 1) throw std::runtime_error("The axis must be either 0 or 1.");
  if (*axis == 0) return engine.sum_ciphertext_along_axis_0(ciphertext);
  return engine.sum_ciphertext_along_axis_1(ciphertext, rotation_key);
}

}  // namespace

void define_polynomial_methods(EngineClass& engine) {
  using E = AbstractEngine;
  const auto ciphertext = object_arg("ciphertext");
  const auto ciphertexts = py::arg("ciphertexts");
  const auto relinearization_key = object_arg("relinearization_key");
  const auto max_power = py::arg("max_power");
  const auto weights = py::arg("weights");
  const auto coefficients = py::arg("coefficients");

  engine.def("make_power_basis", &E::make_power_basis_with_ciphertext, ciphertext, max_power, relinearization_key);
  engine.def("make_chebyshev_basis", &E::make_chebyshev_basis_with_ciphertext, ciphertext, max_power,
             relinearization_key);
  // All-int lists take the integer overload in the first pass; a list
  // holding a float reaches the double one.
  engine.def("weighted_sum", &E::weighted_sum_ciphertexts_integer, ciphertexts, weights);
  engine.def("weighted_sum", &E::weighted_sum_ciphertexts_double, ciphertexts, weights);
  engine.def("evaluate_polynomial", &E::evaluate_polynomial_with_ciphertext_integer, ciphertext, coefficients,
             relinearization_key);
  engine.def("evaluate_polynomial", &E::evaluate_polynomial_with_ciphertext_double, ciphertext, coefficients,
             relinearization_key);
  engine.def("evaluate_chebyshev_polynomial", &E::evaluate_chebyshev_polynomial_with_ciphertext_integer, ciphertext,
             coefficients, relinearization_key);
  engine.def("evaluate_chebyshev_polynomial", &E::evaluate_chebyshev_polynomial_with_ciphertext_double, ciphertext,
             coefficients, relinearization_key);
  // This overload is registered first and takes sum(ciphertext, axis); a rotation key in the
  // second place fails its int axis, so that call reaches the keyed form below.
  engine.def("sum", &sum_without_key, ciphertext, py::arg("axis"));
  engine.def("sum", &sum_with_key, ciphertext, object_arg("rotation_key"), py::arg("axis") = py::none());
  engine.def("vstack", &E::stack_ciphertexts_vertically, ciphertexts);
}

}  // namespace korvan::fhe::python
