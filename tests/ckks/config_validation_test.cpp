/*
 * Checks that bad CKKS configurations fail with the exact standard exception class and the exact
 * message, and that a list of good ones pass validate_parameters. Each rejection row holds a
 * deferred call, and expect_rejected runs it, then compares typeid and what(). The calls reach the
 * checks by several paths: direct edits to a default config, the option and mode-string path of
 * build_from_options, the config builders, validate_and_build (validation and then the parameters
 * constructor), and map lookups on CKKSParameters. Rows that break two rules at once pin down
 * which check runs first.
 */
#include "fhe/ckks/config_validation.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "fhe/ckks/ckks_parameters.h"
#include "fhe/ckks/config_builders.h"
#include "fhe/ckks/text_utilities.h"

namespace korvan::fhe {
namespace {

// A default configuration with a few fields changed.
CKKSConfig config_with(const std::function<void(CKKSConfig&)>& change) {
  // Starts from a default-constructed config, so each row changes only the fields under test; the
  // "defaults" row in AcceptedConfigurations keeps that base valid.
  CKKSConfig config;
  change(config);
  return config;
}

// The road of the option-style engine constructor up to the parameters:
// options, mode string, validation, parameters.
void build_from_options(std::optional<int> slot_count, bool use_bootstrap, bool use_multiparty,
                        const std::string& mode, int thread_count = 0, int multiplier = 4, int device_id = 0) {
  // config_from_options runs before config_with_mode parses the string, so flag and slot-count
  // errors win over a bad mode name, and both come before validate_parameters.
  const CKKSConfig config = config_with_mode(config_from_options(slot_count, use_bootstrap, use_multiparty), mode,
                                             thread_count, multiplier, device_id);
  validate_parameters(config);
  // Built only for the exception its constructor may throw; the object itself is unused. It is
  // reached only when validation passed.
  CKKSParameters parameters(config);
}

// Same validation-then-construction tail as build_from_options, for configs assembled by hand or
// by a builder.
void validate_and_build(const CKKSConfig& config) {
  validate_parameters(config);
  CKKSParameters parameters(config);
}

// Selects which exact standard exception class a row expects.
enum class Kind { kInvalidArgument, kRuntimeError, kOutOfRange };

// One expected failure; name tags every assertion message so a failing row can be found in the
// output.
struct Rejection {
  std::string name;
  std::function<void()> call;
  Kind kind;
  std::string message;
};

void expect_rejected(const Rejection& row) {
  try {
    row.call();
    // Reached only when the call returns normally; ADD_FAILURE is non-fatal, so the remaining rows
    // still run.
    ADD_FAILURE() << row.name << ": accepted, expected \"" << row.message << "\"";
  } catch (const std::exception& e) {
    // Only std::exception is caught. Anything else thrown would escape expect_rejected and end the
    // whole test.
    const std::type_info& expected = row.kind == Kind::kInvalidArgument ? typeid(std::invalid_argument)
                                     : row.kind == Kind::kRuntimeError  ? typeid(std::runtime_error)
                                                                        : typeid(std::out_of_range);
    // The exact class, not a subclass: the Python layer maps each to its own exception.
    EXPECT_EQ(typeid(e), expected) << row.name << ": " << typeid(e).name();
    // Compares the full what() string, so any change to a message wording must be made here too.
    EXPECT_STREQ(e.what(), row.message.c_str()) << row.name;
  }
}

// Rows that break two checks at once show which check fires first.
TEST(ConfigValidationTest, RejectedConfigurations) {
  const Kind invalid = Kind::kInvalidArgument;
  // Turns a field edit into a deferred call, so the config is built and validated inside
  // expect_rejected's try block rather than while the table is being filled.
  auto validate = [](std::function<void(CKKSConfig&)> change) {
    // Captures change by value, because the returned closure outlives this lambda's argument.
    return [change] { validate_parameters(config_with(change)); };
  };
  // Rows are independent of each other; their order in the vector affects only the order of
  // reports.
  const std::vector<Rejection> rows = {
      // 1-2: ring size for the preset.
      {"log n 12", validate([](CKKSConfig& c) { c.log_coeff_count = 12; }), invalid,
       "The given log coefficient count is too small."},
      {"log n 12 before special primes",
       validate([](CKKSConfig& c) { c.log_coeff_count = 12; c.special_prime_count = 0; }), invalid,
       "The given log coefficient count is too small."},
      {"log n 18", validate([](CKKSConfig& c) { c.log_coeff_count = 18; }), invalid,
       "The given log coefficient count is too large."},
      {"bootstrap log n 15",
       validate([](CKKSConfig& c) { c.scheme_preset = SchemePreset::kBootstrap; c.log_coeff_count = 15; }), invalid,
       "The given log coefficient count is too small."},
      {"bootstrap log n 17",
       validate([](CKKSConfig& c) { c.scheme_preset = SchemePreset::kBootstrap; c.log_coeff_count = 17; }), invalid,
       "The given log coefficient count is too large."},
      {"multiparty log n 13",
       validate([](CKKSConfig& c) { c.scheme_preset = SchemePreset::kMultiparty; c.log_coeff_count = 13; }), invalid,
       "The given log coefficient count is too small."},
      {"tiny ring log n 5",
       validate([](CKKSConfig& c) { c.scheme_preset = SchemePreset{10}; c.log_coeff_count = 5; }), invalid,
       "The given log coefficient count is too large."},
      {"tiny ring log n 2",
       validate([](CKKSConfig& c) { c.scheme_preset = SchemePreset{14}; c.log_coeff_count = 2; }), invalid,
       "The given log coefficient count is too small."},
      // 3: log slot count.
      {"log slots 14 of log n 14", validate([](CKKSConfig& c) { c.log_slot_count = 14; }), invalid,
       "The given log slot count is too large."},
      {"log slots too large before special primes",
       validate([](CKKSConfig& c) { c.log_slot_count = 20; c.special_prime_count = 0; }), invalid,
       "The given log slot count is too large."},
      {"log slots -2", validate([](CKKSConfig& c) { c.log_slot_count = -2; }), invalid,
       "The given log slot count is too small."},
      // 4: special primes.
      {"special primes 0", validate([](CKKSConfig& c) { c.special_prime_count = 0; }), invalid,
       "The given special prime count is too small."},
      {"special primes before max level",
       validate([](CKKSConfig& c) { c.special_prime_count = 17; c.max_level = -2; }), invalid,
       "The given special prime count is too large."},
      // 5: max level.
      {"max level -2", validate([](CKKSConfig& c) { c.max_level = -2; }), invalid,
       "The given max level is too small."},
      {"max level before threads", validate([](CKKSConfig& c) { c.max_level = 78; c.thread_count = 9; }), invalid,
       "The given max level is too large."},
      // 6-8: resources of the mode.
      {"cpu with 2 threads", validate([](CKKSConfig& c) { c.thread_count = 2; }), invalid,
       "The given thread count is too large."},
      {"parallel with 0 threads", validate([](CKKSConfig& c) { c.mode = EngineMode::kParallel; }), invalid,
       "The given thread count is too small."},
      {"unknown mode 0 with 0 threads", validate([](CKKSConfig& c) { c.mode = EngineMode{0}; }), invalid,
       "The given thread count is too small."},
      {"gpu threads before device ids",
       validate([](CKKSConfig& c) { c.mode = EngineMode::kGpu; c.thread_count = -1; c.cuda_device_ids = {}; }),
       invalid, "The given thread count is too small."},
      {"gpu without device ids",
       validate([](CKKSConfig& c) { c.mode = EngineMode::kGpu; c.thread_count = 512; c.cuda_device_ids = {}; }),
       invalid, "A CUDA device id needs to be specified."},
      {"gpu second device id negative",
       validate([](CKKSConfig& c) { c.mode = EngineMode::kGpu; c.thread_count = 512; c.cuda_device_ids = {0, -1}; }),
       invalid, "The given CUDA device id is invalid."},
      {"gpu device id before multiplier", validate([](CKKSConfig& c) {
         // Both the device id -1 and the multiplier 0 are invalid here; the expected message shows
         // that device ids are checked before the grid size multiplier.
         c.mode = EngineMode::kGpu;
         c.thread_count = 512;
         c.cuda_device_ids = {-1};
         c.cuda_grid_size_multiplier = 0;
       }),
       invalid, "The given CUDA device id is invalid."},
      {"gpu multiplier 0",
       validate([](CKKSConfig& c) { c.mode = EngineMode::kGpu; c.thread_count = 1; c.cuda_grid_size_multiplier = 0; }),
       invalid, "The given CUDA grid size multiplier is too small."},
      {"gpu multiplier 65536", validate([](CKKSConfig& c) {
         // The value 65536 lies one above the 65535 that AcceptedConfigurations allows, so the two
         // rows pin the upper bound.
         c.mode = EngineMode::kGpu;
         c.thread_count = 1;
         c.cuda_grid_size_multiplier = 65536;
       }),
       invalid, "The given CUDA grid size multiplier is too large."},

      // Through the mode string.
      {"parallel -3 threads", [] { build_from_options(std::nullopt, false, false, "parallel", -3); }, invalid,
       "The given thread count is too small."},
      {"gpu device id -1", [] { build_from_options(std::nullopt, false, false, "gpu", 0, 4, -1); }, invalid,
       "The given CUDA device id is invalid."},
      {"gpu multiplier 65536 via mode", [] { build_from_options(std::nullopt, false, false, "gpu", 0, 65536, 0); },
       invalid, "The given CUDA grid size multiplier is too large."},
      {"upper-case mode", [] { build_from_options(std::nullopt, false, false, "GPU"); }, Kind::kRuntimeError,
       "Not supported mode"},
      // The constructor's order: flags, max level, slot count, mode, validation, parameters.
      {"both flags before the mode", [] { build_from_options(std::nullopt, true, true, "nonsense"); }, invalid,
       "Bootstrap and multiparty cannot be used together yet."},
      {"slot count before the mode", [] { build_from_options(1, false, false, "nonsense"); }, invalid,
       "The given slot count is too small."},
      {"mode before validation",
       [] { config_with_mode(config_with([](CKKSConfig& c) { c.log_coeff_count = 2; }), "Cpu", 0, 4, 0); },
       Kind::kRuntimeError, "Not supported mode"},
      {"max level 78", [] { config_for_slots_and_max_level(1, 78); }, invalid, "Not supported max level."},
      {"multiparty max level 30", [] { multiparty_config_for_max_level(30); }, invalid, "Not supported max level."},
      {"slot count 0", [] { build_from_options(0, false, false, "cpu"); }, invalid,
       "The given slot count is too small."},
      {"slot count -5", [] { build_from_options(-5, false, true, "cpu"); }, invalid,
       "The given slot count is too small."},
      {"slot count 8193", [] { build_from_options(8193, false, false, "cpu"); }, invalid,
       "The given slot count is too large."},
      {"bootstrap slot count 32769", [] { build_from_options(32769, true, false, "cpu"); }, invalid,
       "The given slot count is too large."},
      {"tier", [] { config_from_tier("tin", false); }, invalid, "Not supported tier name."},
      {"scheme", [] { config_for_scheme("bgv"); }, invalid, "The given scheme is not supported."},
      {"ordinal count 0", [] { append_ordinal("Add: the", 0, 0); }, invalid,
       "Count must be greater than or equal to 1."},

      // Valid configurations whose parameters cannot be built.
      {"tiny ring log n 3",
       [] {
         // The same config is accepted by validate_parameters (the "tiny ring log n 3" accepted
         // row), so this error can only come from the CKKSParameters constructor.
         validate_and_build(config_with([](CKKSConfig& c) {
           c.scheme_preset = SchemePreset{10};
           c.log_coeff_count = 3;
         }));
       },
       invalid, "CKKS Parameters: unsupported config."},
      {"log n 13 with 16 special primes",
       [] {
         // Sixteen special primes pass validation at the default ring size (the "16 special
         // primes" accepted row); it is only together with log n 13 that the parameters
         // constructor refuses.
         validate_and_build(config_with([](CKKSConfig& c) {
           c.log_coeff_count = 13;
           c.special_prime_count = 16;
         }));
       },
       invalid, "CKKS Parameters: unsupported config."},
      {"multiparty log n 14 with 3 special primes: no level 0", [] {
         // Keeps the default log coefficient count, so only the preset and the special prime count
         // differ from the defaults.
         validate_and_build(config_with([](CKKSConfig& c) {
           c.scheme_preset = SchemePreset::kMultiparty;
           c.special_prime_count = 3;
         }));
       },
       invalid, "CKKS Parameters: unsupported config."},
      {"preset code outside the table", [] {
         // Preset codes outside the table pass validation (code 255 is accepted below), so the
         // failure comes from the parameters constructor.
         validate_and_build(config_with([](CKKSConfig& c) { c.scheme_preset = SchemePreset{4}; }));
       },
       invalid, "CKKS Parameters: unsupported config."},
      {"power-of-two modulus on the iron ring", [] { validate_and_build(config_from_tier("iron", true)); }, invalid,
       "CKKS Parameters: unsupported config."},

      // Lookups outside the parameters' maps.
      {"level above the chain", [] { CKKSParameters(CKKSConfig{}).level_to_index(8); }, Kind::kOutOfRange,
       "map::at"},
      {"level below -1", [] { CKKSParameters(CKKSConfig{}).level_to_index(-2); }, Kind::kOutOfRange, "map::at"},
      {"index past level -1", [] { CKKSParameters(CKKSConfig{}).get_prime_count(9, false); }, Kind::kOutOfRange,
       "map::at"},
      {"rescaled level of index 0", [] { CKKSParameters(CKKSConfig{}).index_to_level(0, true); }, Kind::kOutOfRange,
       "map::at"},
      {"multiparty half step is no level",
       [] { CKKSParameters(multiparty_config_for_max_level(4)).index_to_level(3, false); }, Kind::kOutOfRange,
       "map::at"},
      {"no next index at level -1", [] { CKKSParameters(CKKSConfig{}).next_index(8); }, Kind::kOutOfRange,
       "map::at"},
  };
  // Every row is checked even after an earlier one fails, because expect_rejected reports through
  // non-fatal gtest assertions.
  for (const Rejection& row : rows) expect_rejected(row);
}

// Runs validation alone on each row; no CKKSParameters are built, so configs that the constructor
// would refuse can still appear here.
TEST(ConfigValidationTest, AcceptedConfigurations) {
  struct Accepted {
    std::string name;
    CKKSConfig config;
  };
  // Several rows sit on the accepted side of a boundary rejected above: multiplier 65535 against
  // 65536, 16 special primes against 17, max level 77 against 78, log slots 13 against 14, and log
  // slots 0 against -2.
  const std::vector<Accepted> rows = {
      {"defaults", CKKSConfig{}},
      {"cpu ignores thread count 8", config_with_mode(CKKSConfig{}, "cpu", 8, 0, -1)},
      {"cpu with one thread", config_with([](CKKSConfig& c) { c.thread_count = 1; })},
      {"cpu ignores the CUDA fields", config_with([](CKKSConfig& c) {
         // In cpu mode an empty device list and a zero multiplier are accepted, which shows that
         // the CUDA checks apply only to gpu mode.
         c.cuda_device_ids = {};
         c.cuda_grid_size_multiplier = 0;
       })},
      {"parallel default threads", config_with_mode(CKKSConfig{}, "parallel", 0, 0, -1)},
      {"parallel ignores the CUDA fields", config_with([](CKKSConfig& c) {
         c.mode = EngineMode::kParallel;
         c.thread_count = 1;
         // A negative device id in parallel mode is accepted, because the device id check is
         // limited to gpu mode.
         c.cuda_device_ids = {-4};
       })},
      {"gpu multiplier 65535", config_with_mode(CKKSConfig{}, "gpu", 0, 65535, 0)},
      {"gpu multiplier 1", config_with_mode(CKKSConfig{}, "gpu", 32, 1, 3)},
      {"16 special primes", config_with([](CKKSConfig& c) { c.special_prime_count = 16; })},
      {"max level 77 on bronze", config_with([](CKKSConfig& c) { c.max_level = 77; })},
      {"log slots 13", config_with([](CKKSConfig& c) { c.log_slot_count = 13; })},
      {"log slots 0", config_with([](CKKSConfig& c) { c.log_slot_count = 0; })},
      {"tiny ring log n 3", config_with([](CKKSConfig& c) {
         c.scheme_preset = SchemePreset{10};
         c.log_coeff_count = 3;
       })},
      {"preset code outside the table", config_with([](CKKSConfig& c) { c.scheme_preset = SchemePreset{255}; })},
      {"bootstrap options", config_from_options(std::nullopt, true, false)},
      {"platinum", config_for_max_level(77)},
      {"multiparty platinum", multiparty_config_for_slots_and_max_level(65536, 29)},
  };
  for (const Accepted& row : rows) {
    // EXPECT_NO_THROW is non-fatal, so one rejected row does not hide the results of the rows
    // after it.
    EXPECT_NO_THROW(validate_parameters(row.config)) << row.name;
  }
}

}  // namespace
}  // namespace korvan::fhe
