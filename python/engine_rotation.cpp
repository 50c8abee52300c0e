/*
 * Binds conjugation, rotation, rescaling, NTT and inverse NTT, level reduction, cloning,
 * bootstrapping and mod raising to the engine class. It then registers negate and the polynomial
 * methods through their own functions. The plaintext and ciphertext forms of an operation share
 * one method name and are told apart by the argument's type.
 */
#include "python/module_parts.h"

namespace korvan::fhe::python {

void define_rotation_and_level_methods(EngineClass& engine) {
  using E = AbstractEngine;
  const auto plaintext = object_arg("plaintext");
  const auto ciphertext = object_arg("ciphertext");
  const auto delta = py::arg("delta");
  const auto level = py::arg("level");

  engine.def("conjugate", &E::conjugate_plaintext, plaintext);
  engine.def("conjugate", &E::conjugate_ciphertext, ciphertext, object_arg("conjugation_key"));
  engine.def("rotate", &E::rotate_plaintext, plaintext, delta);
  // A fixed rotation key already holds its shift, so only the general rotation key form takes
  // `delta`; rotate_batch pairs the same way, with a list of fixed keys or with one key and a list
  // of deltas.
  engine.def("rotate", &E::rotate_ciphertext_with_fixed_rotation_key, ciphertext, object_arg("fixed_rotation_key"));
  engine.def("rotate", &E::rotate_ciphertext_with_rotation_key, ciphertext, object_arg("rotation_key"), delta);
  engine.def("rotate_batch", &E::batch_rotate_ciphertext_with_fixed_rotation_keys, ciphertext,
             py::arg("fixed_rotation_keys"));
  engine.def("rotate_batch", &E::batch_rotate_ciphertext_with_rotation_key, ciphertext, object_arg("rotation_key"),
             py::arg("deltas"));

  engine.def("rescale", &E::rescale_plaintext, plaintext);
  engine.def("rescale", &E::rescale_ciphertext, ciphertext);
  engine.def("ntt", &E::ntt_plaintext, plaintext);
  engine.def("ntt", &E::ntt_ciphertext, ciphertext);
  engine.def("intt", &E::intt_plaintext, plaintext);
  engine.def("intt", &E::intt_ciphertext, ciphertext);
  engine.def("level_down", &E::level_down_plaintext, plaintext, level);
  engine.def("level_down", &E::level_down_ciphertext, ciphertext, level);
  define_negate_method(engine);
  engine.def("clone", &E::clone_plaintext, plaintext);
  engine.def("clone", &E::clone_ciphertext, ciphertext);
  const auto relinearization_key = object_arg("relinearization_key");
  const auto conjugation_key = object_arg("conjugation_key");
  const auto rotation_key = object_arg("rotation_key");
  const auto small_bootstrap_key = object_arg("small_bootstrap_key");
  // stage_count, with its default of 3, is shared by the rotation-key forms of bootstrap and
  // lossy_bootstrap; the forms that take a built bootstrap key have no stage count.
  const auto stage_count = py::arg("stage_count") = 3;
  engine.def("bootstrap", &E::bootstrap_ciphertext_with_rotation_key, ciphertext, relinearization_key,
             conjugation_key, rotation_key, small_bootstrap_key, stage_count);
  // This form needs only four arguments, while the rotation-key form above needs both rotation_key
  // and small_bootstrap_key, so the count and types of keys decide between them.
  engine.def("bootstrap", &E::bootstrap_ciphertext_with_bootstrap_key, ciphertext, relinearization_key,
             conjugation_key, object_arg("bootstrap_key"));
  engine.def("lossy_bootstrap", &E::lossy_bootstrap_ciphertext_with_rotation_key, ciphertext, relinearization_key,
             conjugation_key, rotation_key, small_bootstrap_key, stage_count);
  engine.def("lossy_bootstrap", &E::lossy_bootstrap_ciphertext_with_lossy_bootstrap_key, ciphertext,
             relinearization_key, conjugation_key, object_arg("lossy_bootstrap_key"));
  // mod_raise accepts any of the three bootstrap key kinds, chosen by the key's type.
  engine.def("mod_raise", &E::mod_raise_with_small_bootstrap_key, ciphertext, small_bootstrap_key);
  engine.def("mod_raise", &E::mod_raise_with_bootstrap_key, ciphertext, object_arg("bootstrap_key"));
  engine.def("mod_raise", &E::mod_raise_with_lossy_bootstrap_key, ciphertext, object_arg("lossy_bootstrap_key"));
  // The polynomial and sum methods are registered last, through this call, so binding this
  // function also binds them.
  define_polynomial_methods(engine);
}

}  // namespace korvan::fhe::python
