/*
 * Registers the Python constructors and read-only properties of the engine class. Each constructor
 * is a factory returning a raw AbstractEngine pointer, and pybind11 takes ownership of that
 * pointer for the new Python object. Three of the factories build a CKKSConfig, from the builders
 * or from raw sizes, and pass it to create_engine_for_mode along with the mode and device
 * settings. The options form hands every argument to create_engine_from_options.
 */
#include <optional>
#include <string>

#include "fhe/ckks/config_builders.h"
#include "fhe/engine/engine_factories.h"
#include "python/module_parts.h"

namespace korvan::fhe::python {

namespace {

// The four ways to make an engine. Each fills a configuration by the
// builders, whose checks come first (max level, then slot count), then applies
// the mode and makes the engine; a failure leaves no engine behind.

AbstractEngine* engine_from_options(const std::string& mode, std::optional<int> slot_count, bool use_bootstrap,
                                    bool use_multiparty, int thread_count, int cuda_grid_size_multiplier,
                                    int device_id) {
  return create_engine_from_options(mode, slot_count, use_bootstrap, use_multiparty, thread_count,
                                    cuda_grid_size_multiplier, device_id);
}

AbstractEngine* engine_for_max_level(int max_level, const std::string& mode, bool use_multiparty, int thread_count,
                                     int cuda_grid_size_multiplier, int device_id) {
  // The multiparty flag only picks which builder fills the config; both builders take the same max
  // level.
  const CKKSConfig config =
      use_multiparty ? multiparty_config_for_max_level(max_level) : config_for_max_level(max_level);
  return create_engine_for_mode(config, mode, thread_count, cuda_grid_size_multiplier, device_id);
}

AbstractEngine* engine_for_slots_and_max_level(int slot_count, int max_level, const std::string& mode,
                                               bool use_multiparty, int thread_count, int cuda_grid_size_multiplier,
                                               int device_id) {
  const CKKSConfig config = use_multiparty ? multiparty_config_for_slots_and_max_level(slot_count, max_level)
                                           : config_for_slots_and_max_level(slot_count, max_level);
  return create_engine_for_mode(config, mode, thread_count, cuda_grid_size_multiplier, device_id);
}

// The sizes go to validation unchecked.
AbstractEngine* engine_for_sizes(int log_coeff_count, int special_prime_count, const std::string& mode,
                                 std::optional<int> log_slot_count, bool use_multiparty, int thread_count,
                                 int cuda_grid_size_multiplier, int device_id) {
  CKKSConfig config;
  config.log_coeff_count = log_coeff_count;
  config.special_prime_count = special_prime_count;
  // When no log_slot_count is given, -1 is stored in its place.
  config.log_slot_count = log_slot_count.value_or(-1);
  config.scheme_preset = use_multiparty ? SchemePreset::kMultiparty : SchemePreset::kPlain;
  return create_engine_for_mode(config, mode, thread_count, cuda_grid_size_multiplier, device_id);
}

}  // namespace

void define_engine_constructors(EngineClass& engine) {
  // pybind11 tries the constructors in this order. A call with no arguments, or with a string
  // mode, lands here; a single positional int such as Engine(5) fails here because mode must be a
  // string, and it reaches the max_level form.
  engine.def(py::init(&engine_from_options), py::arg("mode") = "cpu", py::kw_only(),
             py::arg("slot_count") = py::none(), py::arg("use_bootstrap") = false, py::arg("use_multiparty") = false,
             py::arg("thread_count") = 0, py::arg("cuda_grid_size_multiplier") = 4, py::arg("device_id") = 0);
  engine.def(py::init(&engine_for_max_level), py::arg("max_level"), py::arg("mode") = "cpu", py::kw_only(),
             py::arg("use_multiparty") = false, py::arg("thread_count") = 0,
             py::arg("cuda_grid_size_multiplier") = 4, py::arg("device_id") = 0);
  // Every argument here is keyword-only. Engine(slot_count=..., max_level=...) fails the first two
  // forms, since each lacks one of those keywords, and stops here.
  engine.def(py::init(&engine_for_slots_and_max_level), py::kw_only(), py::arg("slot_count"),
             py::arg("max_level"), py::arg("mode") = "cpu", py::arg("use_multiparty") = false,
             py::arg("thread_count") = 0, py::arg("cuda_grid_size_multiplier") = 4, py::arg("device_id") = 0);
  // Two positional ints, as in Engine(16, 2), fail every earlier form: in the second form the
  // second int meets the string mode, and the third form takes no positional arguments. So the
  // call lands here.
  engine.def(py::init(&engine_for_sizes), py::arg("log_coeff_count"), py::arg("special_prime_count"),
             py::arg("mode") = "cpu", py::kw_only(), py::arg("log_slot_count") = py::none(),
             py::arg("use_multiparty") = false, py::arg("thread_count") = 0,
             py::arg("cuda_grid_size_multiplier") = 4, py::arg("device_id") = 0);
}

// By reference: a member function bound directly would take None as a null
// engine.
void define_engine_properties(EngineClass& engine) {
  engine.def_property_readonly("slot_count", [](const AbstractEngine& e) { return e.get_slot_count(); });
  engine.def_property_readonly("max_level", [](const AbstractEngine& e) { return e.get_max_level(); });
}

}  // namespace korvan::fhe::python
