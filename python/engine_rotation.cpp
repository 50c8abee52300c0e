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
  // Registered here, in this order, once the engine builds them: bootstrap,
  // lossy_bootstrap, mod_raise.
  define_polynomial_methods(engine);
}

}  // namespace korvan::fhe::python
