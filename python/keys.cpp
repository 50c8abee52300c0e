/*
 * Registers the eleven opaque key classes of the Python module, each with read-only properties
 * that call through to the key's own accessors. Every class gets nbytes and serialized_nbytes from
 * define_sizes. Seven also get level, FixedRotationKey gets level and delta, and the three
 * bootstrap key classes get no level.
 */
#include "python/module_parts.h"

namespace korvan::fhe::python {

namespace {

// The keys are opaque handles: no constructor, only read-only facts. Each is
// held by its own type, so deleting the Python object deletes the key.
template <class Key>
using KeyClass = py::class_<Key, std::unique_ptr<Key>>;

template <class Key>
void define_sizes(KeyClass<Key>& key_class) {
  key_class.def_property_readonly("nbytes", [](const Key& key) { return key.nbytes(); });
  key_class.def_property_readonly("serialized_nbytes", [](const Key& key) { return key.serialized_nbytes(); });
}

template <class Key>
void define_key_with_level(py::module_& module, const char* name) {
  KeyClass<Key> key_class(module, name);
  // The level is cast to int, so Python sees a plain int whatever type get_level returns.
  key_class.def_property_readonly("level", [](const Key& key) { return static_cast<int>(key.get_level()); });
  define_sizes(key_class);
}

template <class Key>
void define_key_without_level(py::module_& module, const char* name) {
  KeyClass<Key> key_class(module, name);
  define_sizes(key_class);
}

void define_fixed_rotation_key(py::module_& module) {
  KeyClass<FixedRotationKey> key_class(module, "FixedRotationKey");
  key_class.def_property_readonly("level", [](const FixedRotationKey& key) { return key.get_level(); });
  key_class.def_property_readonly("delta", [](const FixedRotationKey& key) { return key.get_delta(); });
  define_sizes(key_class);
}

}  // namespace

// The calls run in this order, which is the order in which the classes are created in the module.
void define_key_classes(py::module_& module) {
  define_key_with_level<SecretKey>(module, "SecretKey");
  define_key_with_level<PublicKey>(module, "PublicKey");
  define_key_with_level<PublicKeyA>(module, "PublicKeyA");
  define_key_with_level<PublicKeyB>(module, "PublicKeyB");
  define_key_with_level<RelinearizationKey>(module, "RelinearizationKey");
  define_key_with_level<ConjugationKey>(module, "ConjugationKey");
  // FixedRotationKey has its own function because it adds delta besides level.
  define_fixed_rotation_key(module);
  define_key_with_level<RotationKey>(module, "RotationKey");
  define_key_without_level<BootstrapKey>(module, "BootstrapKey");
  define_key_without_level<LossyBootstrapKey>(module, "LossyBootstrapKey");
  define_key_without_level<SmallBootstrapKey>(module, "SmallBootstrapKey");
}

}  // namespace korvan::fhe::python
