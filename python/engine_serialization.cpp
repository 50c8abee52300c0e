/*
 * Registers on the Python Engine class, for each of fourteen object kinds, read_/write_ methods on
 * file paths and serialize_/deserialize_ methods on memory buffers, each forwarding to one
 * AbstractEngine member function. A Kind record carries a kind's name and its four member-function
 * pointers. define_serialization_methods builds the fourteen records, and
 * define_serialization_methods_for expands them in two passes, so every kind's file methods are
 * registered before any kind's memory methods. Within a kind, the bytes overload of
 * deserialize_<kind> is registered before the bytearray one, and pybind11 tries them in that
 * order.
 */
#include <string>

#include "python/module_parts.h"

namespace korvan::fhe::python {

namespace {

// The engine's four I/O operations of one kind of object, and the kind's name
// ("secret_key"), which is also the name of the parameter taking the object.
template <class T>
struct Kind {
  const char* name;
  T* (AbstractEngine::*read)(const std::string&);
  void (AbstractEngine::*write)(T*, const std::string&);
  // The engine writes into a buffer the caller owns, of the size passed; define_memory_methods
  // always passes one of exactly serialized_nbytes() bytes.
  void (AbstractEngine::*serialize)(T*, std::uint8_t*, std::size_t);
  T* (AbstractEngine::*deserialize)(const std::uint8_t*, std::size_t);
};

// Deduces T from the member-function pointers, so the call sites need no template argument; all
// four pointers must agree on T or the call does not compile.
template <class T>
Kind<T> kind(const char* name, T* (AbstractEngine::*read)(const std::string&),
             void (AbstractEngine::*write)(T*, const std::string&),
             void (AbstractEngine::*serialize)(T*, std::uint8_t*, std::size_t),
             T* (AbstractEngine::*deserialize)(const std::uint8_t*, std::size_t)) {
  return {name, read, write, serialize, deserialize};
}

// read_<kind>(file_path), write_<kind>(<kind>, file_path). A path is a str,
// bytes or bytearray, handed over unchanged.
template <class T>
void define_file_methods(EngineClass& engine, const Kind<T>& kind) {
  const std::string name = kind.name;
  engine.def(("read_" + name).c_str(), kind.read, py::arg("file_path"));
  // The object parameter is named after the kind, for example write_ciphertext(ciphertext,
  // file_path).
  engine.def(("write_" + name).c_str(), kind.write, object_arg(kind.name), py::arg("file_path"));
}

// serialize_<kind>(<kind>) into a new bytearray of exactly the object's
// serialised size, which the engine fills in place; deserialize_<kind>(data)
// from the buffer of a bytes (overload 1) or bytearray (overload 2) object.
// Nothing is copied on either side.
template <class T>
void define_memory_methods(EngineClass& engine, const Kind<T>& kind) {
  const std::string name = kind.name;
  // The member pointers are copied out because the lambdas below outlive this call, while kind
  // refers to a temporary made in define_serialization_methods; capturing kind itself would leave
  // a dangling reference.
  const auto serialize = kind.serialize;
  const auto deserialize = kind.deserialize;
  engine.def(
      ("serialize_" + name).c_str(),
      [serialize](AbstractEngine& self, T* object) {
        // The size comes from the object before allocation, so the engine receives a buffer sized
        // for that object and that size as its bound.
        py::bytearray result = new_bytearray(object->serialized_nbytes());
        const auto [buffer, size] = bytearray_view(result);
        (self.*serialize)(object, buffer, size);
        return result;
      },
      object_arg(kind.name));
  // A bytes argument matches this overload; a bytearray fails pybind11's bytes type check and
  // falls through to the next registration under the same name.
  engine.def(
      ("deserialize_" + name).c_str(),
      [deserialize](AbstractEngine& self, const py::bytes& data) {
        const auto [bytes, size] = bytes_view(data);
        return (self.*deserialize)(bytes, size);
      },
      py::arg("data"));
  engine.def(
      ("deserialize_" + name).c_str(),
      [deserialize](AbstractEngine& self, const py::bytearray& data) {
        const auto [bytes, size] = bytearray_view(data);
        return (self.*deserialize)(bytes, size);
      },
      py::arg("data"));
}

// Both folds expand in argument order, so within each pass the registration order is the order of
// the list in define_serialization_methods.
template <class... T>
void define_serialization_methods_for(EngineClass& engine, const Kind<T>&... kinds) {
  (define_file_methods(engine, kinds), ...);
  (define_memory_methods(engine, kinds), ...);
}

}  // namespace

void define_serialization_methods(EngineClass& engine) {
  using E = AbstractEngine;
  define_serialization_methods_for(
      engine,
      kind("secret_key", &E::read_secret_key, &E::write_secret_key, &E::serialize_secret_key,
           &E::deserialize_secret_key),
      kind("public_key", &E::read_public_key, &E::write_public_key, &E::serialize_public_key,
           &E::deserialize_public_key),
      kind("public_key_a", &E::read_public_key_a, &E::write_public_key_a, &E::serialize_public_key_a,
           &E::deserialize_public_key_a),
      kind("public_key_b", &E::read_public_key_b, &E::write_public_key_b, &E::serialize_public_key_b,
           &E::deserialize_public_key_b),
      kind("conjugation_key", &E::read_conjugation_key, &E::write_conjugation_key, &E::serialize_conjugation_key,
           &E::deserialize_conjugation_key),
      kind("fixed_rotation_key", &E::read_fixed_rotation_key, &E::write_fixed_rotation_key,
           &E::serialize_fixed_rotation_key, &E::deserialize_fixed_rotation_key),
      kind("rotation_key", &E::read_rotation_key, &E::write_rotation_key, &E::serialize_rotation_key,
           &E::deserialize_rotation_key),
      kind("relinearization_key", &E::read_relinearization_key, &E::write_relinearization_key,
           &E::serialize_relinearization_key, &E::deserialize_relinearization_key),
      kind("small_bootstrap_key", &E::read_small_bootstrap_key, &E::write_small_bootstrap_key,
           &E::serialize_small_bootstrap_key, &E::deserialize_small_bootstrap_key),
      kind("bootstrap_key", &E::read_bootstrap_key, &E::write_bootstrap_key, &E::serialize_bootstrap_key,
           &E::deserialize_bootstrap_key),
      kind("lossy_bootstrap_key", &E::read_lossy_bootstrap_key, &E::write_lossy_bootstrap_key,
           &E::serialize_lossy_bootstrap_key, &E::deserialize_lossy_bootstrap_key),
      kind("plaintext", &E::read_plaintext, &E::write_plaintext, &E::serialize_plaintext, &E::deserialize_plaintext),
      kind("ciphertext", &E::read_ciphertext, &E::write_ciphertext, &E::serialize_ciphertext,
           &E::deserialize_ciphertext),
      kind("decrypted_share", &E::read_decrypted_share, &E::write_decrypted_share, &E::serialize_decrypted_share,
           &E::deserialize_decrypted_share));
}

}  // namespace korvan::fhe::python
