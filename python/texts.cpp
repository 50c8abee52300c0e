/*
 * Registers the three Python text classes Plaintext, Ciphertext and DecryptedShare, each over
 * LongText of its unit type and owned by a unique_ptr. Each gets __len__ and level from
 * define_text_class, then nbytes and serialized_nbytes from define_sizes. Only Ciphertext adds
 * polynomial_count, between the two steps.
 */
#include "python/module_parts.h"

namespace korvan::fhe::python {

namespace {

// A long text as Python sees it: len() is its unit count; the other facts are
// its first unit's.
template <class U>
py::class_<LongText<U>, std::unique_ptr<LongText<U>>> define_text_class(py::module_& module, const char* name) {
  py::class_<LongText<U>, std::unique_ptr<LongText<U>>> text_class(module, name);
  // Returns the unit count as an int, so len() of a text with three units is 3.
  text_class.def("__len__", [](const LongText<U>& text) { return static_cast<int>(text.get_unit_count()); });
  text_class.def_property_readonly("level", [](const LongText<U>& text) { return static_cast<int>(text.get_level()); });
  return text_class;
}

template <class U>
void define_sizes(py::class_<LongText<U>, std::unique_ptr<LongText<U>>>& text_class) {
  text_class.def_property_readonly("nbytes", [](const LongText<U>& text) { return text.nbytes(); });
  text_class.def_property_readonly("serialized_nbytes",
                                   [](const LongText<U>& text) { return text.serialized_nbytes(); });
}

}  // namespace

void define_text_classes(py::module_& module) {
  // define_text_class returns the class object, so members can be added to it before the size
  // properties.
  auto plaintext = define_text_class<UnitPlaintext>(module, "Plaintext");
  define_sizes(plaintext);

  auto ciphertext = define_text_class<UnitCiphertext>(module, "Ciphertext");
  ciphertext.def_property_readonly("polynomial_count",
                                   [](const Ciphertext& text) { return text.get_polynomial_count(); });
  define_sizes(ciphertext);

  auto decrypted_share = define_text_class<UnitDecryptedShare>(module, "DecryptedShare");
  define_sizes(decrypted_share);
}

}  // namespace korvan::fhe::python
