/*
 * Binds key creation to the engine class. Most key kinds come as a pair of overloads, one at the
 * engine's default level and one that takes `level`, told apart by the extra argument.
 * Single-party keys take a secret key, and individual keys take a secret key and a public key. The
 * multiparty forms take a list of those individual keys, so every individual key must be created
 * before the combined one. The custom secret-key forms are the only wrappers here; they pad the
 * given coefficients before the engine call.
 */
#include "python/module_parts.h"

namespace korvan::fhe::python {

namespace {

// A secret key from given coefficients: twice the slot count is one unit of
// coefficients; the engine checks the padded length against its ring.
SecretKey* custom_secret_key_at_default_level(AbstractEngine& engine, const InputArray<std::int64_t>& secret) {
  // With a slot count of 4096, one unit is 8192 coefficients, so an array of 5000 coefficients is
  // padded up to 8192.
  return engine.create_custom_secret_key_at_default_level(
      ndarray_to_padded_vector(secret, 2 * engine.get_slot_count()));
}

SecretKey* custom_secret_key(AbstractEngine& engine, const InputArray<std::int64_t>& secret, int level) {
  // The padding is the same as above, and the level is passed to the engine unchanged.
  return engine.create_custom_secret_key(ndarray_to_padded_vector(secret, 2 * engine.get_slot_count()), level);
}

}  // namespace

void define_key_creation_methods(EngineClass& engine) {
  using E = AbstractEngine;
  const auto level = py::arg("level");
  const auto delta = py::arg("delta");
  const auto secret_key = object_arg("secret_key");
  const auto public_key = object_arg("public_key");
  const auto public_key_a = object_arg("public_key_a");

  // With no arguments, this overload is taken. The form with `level` is tried next, then the
  // custom forms that take a coefficient array as `secret`.
  engine.def("create_secret_key", &E::create_secret_key_at_default_level);
  engine.def("create_secret_key", &E::create_secret_key, level);
  engine.def("create_secret_key", &custom_secret_key_at_default_level, object_arg("secret"));
  engine.def("create_secret_key", &custom_secret_key, object_arg("secret"), level);

  engine.def("create_public_key", &E::create_public_key_at_default_level, secret_key);
  engine.def("create_public_key", &E::create_public_key, secret_key, level);
  // public_key_a needs no secret key. The same public_key_a object is then passed to each
  // create_public_key_b call, and to create_multiparty_public_key along with the list of b parts.
  engine.def("create_public_key_a", &E::create_public_key_a_at_default_level);
  engine.def("create_public_key_a", &E::create_public_key_a, level);
  engine.def("create_public_key_b", &E::create_public_key_b_at_default_level, secret_key, public_key_a);
  engine.def("create_public_key_b", &E::create_public_key_b, secret_key, public_key_a, level);
  // public_key_bs is a plain argument, not an object_arg, and collects the results of
  // create_public_key_b.
  engine.def("create_multiparty_public_key", &E::create_multiparty_public_key_at_default_level,
             py::arg("public_key_bs"), public_key_a);
  engine.def("create_multiparty_public_key", &E::create_multiparty_public_key, py::arg("public_key_bs"),
             public_key_a, level);

  engine.def("create_conjugation_key", &E::create_conjugation_key_at_default_level, secret_key);
  engine.def("create_conjugation_key", &E::create_conjugation_key, secret_key, level);
  engine.def("create_individual_conjugation_key", &E::create_individual_conjugation_key_at_default_level,
             secret_key, public_key);
  engine.def("create_individual_conjugation_key", &E::create_individual_conjugation_key, secret_key, public_key,
             level);
  engine.def("create_multiparty_conjugation_key", &E::create_multiparty_conjugation_key_at_default_level,
             py::arg("individual_conjugation_keys"));
  engine.def("create_multiparty_conjugation_key", &E::create_multiparty_conjugation_key,
             py::arg("individual_conjugation_keys"), level);

  engine.def("create_relinearization_key", &E::create_relinearization_key_at_default_level, secret_key);
  engine.def("create_relinearization_key", &E::create_relinearization_key, secret_key, level);
  engine.def("create_individual_relinearization_key", &E::create_individual_relinearization_key_at_default_level,
             secret_key, public_key);
  engine.def("create_individual_relinearization_key", &E::create_individual_relinearization_key, secret_key,
             public_key, level);
  engine.def("create_multiparty_relinearization_key", &E::create_multiparty_relinearization_key_at_default_level,
             py::arg("individual_relinearization_keys"));
  engine.def("create_multiparty_relinearization_key", &E::create_multiparty_relinearization_key,
             py::arg("individual_relinearization_keys"), level);

  // A fixed rotation key gets its shift `delta` when it is created, so rotate with such a key
  // takes no delta, unlike rotate with a general rotation key.
  engine.def("create_fixed_rotation_key", &E::create_fixed_rotation_key_at_default_level, secret_key, delta);
  engine.def("create_fixed_rotation_key", &E::create_fixed_rotation_key, secret_key, delta, level);
  engine.def("create_individual_fixed_rotation_key", &E::create_individual_fixed_rotation_key_at_default_level,
             secret_key, public_key, delta);
  engine.def("create_individual_fixed_rotation_key", &E::create_individual_fixed_rotation_key, secret_key,
             public_key, delta, level);
  engine.def("create_multiparty_fixed_rotation_key", &E::create_multiparty_fixed_rotation_key_at_default_level,
             py::arg("individual_fixed_rotation_keys"));
  engine.def("create_multiparty_fixed_rotation_key", &E::create_multiparty_fixed_rotation_key,
             py::arg("individual_fixed_rotation_keys"), level);

  engine.def("create_rotation_key", &E::create_rotation_key_at_default_level, secret_key);
  engine.def("create_rotation_key", &E::create_rotation_key, secret_key, level);
  engine.def("create_individual_rotation_key", &E::create_individual_rotation_key_at_default_level, secret_key,
             public_key);
  engine.def("create_individual_rotation_key", &E::create_individual_rotation_key, secret_key, public_key, level);
  engine.def("create_multiparty_rotation_key", &E::create_multiparty_rotation_key_at_default_level,
             py::arg("individual_rotation_keys"));
  engine.def("create_multiparty_rotation_key", &E::create_multiparty_rotation_key,
             py::arg("individual_rotation_keys"), level);

  // The small bootstrap key takes no stage count or size; it pairs with a rotation key in the
  // bootstrap and mod_raise overloads that take small_bootstrap_key.
  engine.def("create_small_bootstrap_key", &E::create_small_bootstrap_key, secret_key);
  // stage_count defaults to 3 and size to "medium"; the stage default matches the rotation-key
  // bootstrap forms.
  engine.def("create_bootstrap_key", &E::create_bootstrap_key, secret_key, py::arg("stage_count") = 3,
             py::arg("size") = "medium");
  engine.def("create_lossy_bootstrap_key", &E::create_lossy_bootstrap_key, secret_key, py::arg("stage_count") = 3,
             py::arg("size") = "medium");
}

}  // namespace korvan::fhe::python
