/*
 * Binds encoding, encryption and decryption to the engine class. The encode wrappers pad NumPy
 * arrays to the engine's slot count before calling the engine, while the encrypt overloads go
 * directly to AbstractEngine members. The decode and decrypt wrappers ask the input's first unit
 * whether its values are complex. They then call the matching real or complex engine operation and
 * convert the returned vector to a NumPy array.
 */
#include "python/module_parts.h"

namespace korvan::fhe::python {

namespace {

// Encoding pads the array to whole units of the slot count.
Plaintext* encode_doubles_at_default_level(AbstractEngine& engine, const InputArray<double>& array) {
  return engine.encode_double_vector_at_default_level(ndarray_to_padded_vector(array, engine.get_slot_count()));
}

// The level is passed through as given; the default-level form above differs only in leaving the
// level to the engine.
Plaintext* encode_doubles(AbstractEngine& engine, const InputArray<double>& array, int level) {
  return engine.encode_double_vector(ndarray_to_padded_vector(array, engine.get_slot_count()), level);
}

Plaintext* encode_complex_doubles_at_default_level(AbstractEngine& engine,
                                                   const InputArray<std::complex<double>>& array) {
  return engine.encode_complex_double_vector_at_default_level(
      ndarray_to_padded_vector(array, engine.get_slot_count()));
}

Plaintext* encode_complex_doubles(AbstractEngine& engine, const InputArray<std::complex<double>>& array,
                                  int level) {
  return engine.encode_complex_double_vector(ndarray_to_padded_vector(array, engine.get_slot_count()), level);
}

// The text's first unit says whether the values come back complex; it is
// read before the engine is called.
ResultArray decode(AbstractEngine& engine, Plaintext* plaintext) {
  // Only the first unit is consulted, so one real-or-complex choice covers the whole result.
  if (first_unit_is_complex(*plaintext)) return vector_to_ndarray(engine.decode_complex_plaintext(plaintext));
  return vector_to_ndarray(engine.decode_plaintext(plaintext));
}

ResultArray decrypt(AbstractEngine& engine, Ciphertext* ciphertext, SecretKey* secret_key) {
  if (first_unit_is_complex(*ciphertext)) {
    return vector_to_ndarray(engine.decrypt_to_complex_double_vector(ciphertext, secret_key));
  }
  return vector_to_ndarray(engine.decrypt_to_double_vector(ciphertext, secret_key));
}

ResultArray multiparty_decrypt(AbstractEngine& engine, Ciphertext* ciphertext,
                               const std::vector<DecryptedShare*>& decrypted_shares) {
  // Only the ciphertext is inspected for the complex check, not the shares; all shares are passed
  // to the engine together in one list.
  if (first_unit_is_complex(*ciphertext)) {
    return vector_to_ndarray(engine.multiparty_decrypt_to_complex_double_vector(ciphertext, decrypted_shares));
  }
  return vector_to_ndarray(engine.multiparty_decrypt_to_double_vector(ciphertext, decrypted_shares));
}

}  // namespace

void define_encoding_methods(EngineClass& engine) {
  using E = AbstractEngine;
  const auto level = py::arg("level");
  const auto array = object_arg("array");
  const auto plaintext = object_arg("plaintext");
  const auto ciphertext = object_arg("ciphertext");
  const auto public_key = object_arg("public_key");
  const auto secret_key = object_arg("secret_key");

  // float64 first: an array of any other dtype is cast to it in the converting pass.
  engine.def("encode", &encode_doubles_at_default_level, array);
  // Overloads are told apart by argument count: when `level` is given, the two-argument forms fail
  // and these three-argument ones are tried.
  engine.def("encode", &encode_doubles, array, level);
  engine.def("encode", &encode_complex_doubles_at_default_level, array);
  engine.def("encode", &encode_complex_doubles, array, level);
  engine.def("decode", &decode, plaintext);

  // The encrypt overloads bind engine members directly, so the array reaches the engine without
  // the slot-count padding that the encode wrappers add.
  engine.def("encrypt", &E::encrypt_double_vector_at_default_level, array, public_key);
  engine.def("encrypt", &E::encrypt_double_vector, array, public_key, level);
  engine.def("encrypt", &E::encrypt_complex_double_vector_at_default_level, array, public_key);
  engine.def("encrypt", &E::encrypt_complex_double_vector, array, public_key, level);
  // The public-key and secret-key forms use the same argument positions; only the key's type tells
  // them apart.
  engine.def("encrypt", &E::encrypt_plaintext, plaintext, public_key);
  engine.def("encrypt", &E::encrypt_double_vector_with_secret_key_at_default_level, array, secret_key);
  engine.def("encrypt", &E::encrypt_double_vector_with_secret_key, array, secret_key, level);
  engine.def("encrypt", &E::encrypt_complex_double_vector_with_secret_key_at_default_level, array, secret_key);
  engine.def("encrypt", &E::encrypt_complex_double_vector_with_secret_key, array, secret_key, level);
  engine.def("encrypt", &E::encrypt_plaintext_with_secret_key, plaintext, secret_key);

  engine.def("decrypt", &decrypt, ciphertext, secret_key);
  // Unlike decrypt, this returns the engine's plaintext without decoding it into an array.
  engine.def("decrypt_to_plaintext", &E::decrypt_to_plaintext, ciphertext, secret_key);
  engine.def("individual_decrypt", &E::individual_decrypt, ciphertext, secret_key);
  engine.def("multiparty_decrypt", &multiparty_decrypt, ciphertext, py::arg("decrypted_shares"));
  engine.def("multiparty_decrypt_to_plaintext", &E::multiparty_decrypt_to_plaintext, ciphertext,
             py::arg("decrypted_shares"));
}

}  // namespace korvan::fhe::python
