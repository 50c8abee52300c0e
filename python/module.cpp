#include "python/module_parts.h"

// The module korvanfhe: fifteen classes, created in this order, each with all
// of its members before the next. pybind11 tries the overloads of a name in
// registration order, so the order below is part of the interface.
// PYBIND11_MODULE refuses interpreters other than the 3.12 it was built for
// and turns a failure here into ImportError.
PYBIND11_MODULE(korvanfhe, module, pybind11::multiple_interpreters::not_supported()) {
  using namespace korvan::fhe::python;
  define_key_classes(module);
  define_text_classes(module);

  EngineClass engine(module, "Engine");
  define_engine_constructors(engine);
  define_key_creation_methods(engine);
  define_encoding_methods(engine);
  define_arithmetic_methods(engine);
  define_rotation_and_level_methods(engine);
  define_serialization_methods(engine);
  define_engine_properties(engine);
  prepare_engine_arguments(engine);
  refuse_pickling(module);
  guard_keyword_names(module);
}
