#pragma once

// The road through python: module.cpp registers the parts declared here in order; each part converts its
// arguments (conversion.h), calls one AbstractEngine operation and converts the result back.

#include <memory>
#include <vector>

#include "fhe/data/bootstrap_key.h"
#include "fhe/data/lossy_bootstrap_key.h"
#include "fhe/data/secret_key.h"
#include "fhe/data/small_bootstrap_key.h"
#include "fhe/engine/abstract_engine.h"
#include "python/conversion.h"

namespace korvan::fhe::python {

// The Python class Engine: holds its engine through AbstractEngine.
using EngineClass = py::class_<AbstractEngine, std::unique_ptr<AbstractEngine>>;

// Classes 1 to 11 (the keys) and 12 to 14 (the texts), each with its members.
void define_key_classes(py::module_& module);
void define_text_classes(py::module_& module);

// The members of Engine, one group per call, in registration order.
void define_engine_constructors(EngineClass& engine);
void define_key_creation_methods(EngineClass& engine);
void define_encoding_methods(EngineClass& engine);
void define_arithmetic_methods(EngineClass& engine);
void define_rotation_and_level_methods(EngineClass& engine);
void define_serialization_methods(EngineClass& engine);
void define_engine_properties(EngineClass& engine);

// Runs every Engine method through one argument step (materialised one-shot
// iterables, scalars for 0-d arrays, real complex numbers and number-like
// objects) and names the failing argument when no overload matches. Called
// once all are registered.
void prepare_engine_arguments(EngineClass& engine);

// Every other method and property of the module's classes refuses keyword
// names that are not UTF-8 text with TypeError. Called last.
void guard_keyword_names(py::module_& module);

// The module's own classes, as registered so far.
std::vector<py::handle> module_classes(py::module_& module);

// No class of the module pickles or copies: each refuses with TypeError
// under every protocol. Called once the classes are registered.
void refuse_pickling(py::module_& module);

// Registered among the level methods, right after level_down.
void define_negate_method(EngineClass& engine);

// Bases, weighted sums, polynomial evaluation, sums and stacking: registered
// last among the rotation and level methods, after the bootstrap methods.
void define_polynomial_methods(EngineClass& engine);

}  // namespace korvan::fhe::python
