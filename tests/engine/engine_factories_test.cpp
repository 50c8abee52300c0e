/*
 * Checks the engine factories: which engine each builds from a mode string, option flags or a
 * scheme name, and the exact exception type and message with which each refuses bad input.
 * expect_refusal runs one factory call and demands one error.
 */
#include "fhe/engine/engine_factories.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "fhe/ckks/ckks_engine_core.h"
#include "fhe/parallel/job_scheduler.h"

namespace korvan::fhe {
namespace {

CKKSConfig small_config() {
  CKKSConfig config;
  config.log_coeff_count = 13;
  return config;
}

// The result goes straight into a unique_ptr, so an engine made by mistake is freed. Only Error is
// caught, so a throw of another type escapes and fails the test instead of passing.
template <class Error>
void expect_refusal(const std::function<CKKSEngine*()>& make, const std::string& message) {
  try {
    std::unique_ptr<CKKSEngine> engine(make());
    ADD_FAILURE() << "made an engine, expected: " << message;
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), message);
  }
}

TEST(EngineFactoriesTest, ModesAndOptions) {
  std::unique_ptr<CKKSEngine> cpu(create_engine_for_mode(small_config(), "cpu", 8, 4, 0));
  EXPECT_EQ(cpu->get_device_name(), "cpu");

  // Thread count 0 means four workers.
  std::unique_ptr<CKKSEngine> parallel(create_engine_for_mode(small_config(), "parallel", 0, 4, 0));
  EXPECT_EQ(parallel->get_device_name(), "parallel");
  EXPECT_EQ(parallel->get_core().get_job_scheduler()->get_thread_count(), 4);

  // The default plain engine of the options: tier bronze, max level 7, 1024 slots asked.
  std::unique_ptr<CKKSEngine> options(create_engine_from_options("cpu", 1000, false, false, 0, 4, 0));
  // Asking for 1000 slots yields 1024, and the options pick a ring of 2^14 coefficients.
  EXPECT_EQ(options->get_slot_count(), 1024);
  EXPECT_EQ(options->get_max_level(), 7);
  EXPECT_EQ(options->get_parameters().get_log_coeff_count(), 14);

  // The scheme name alone gives a CPU engine with 2^13 slots.
  std::unique_ptr<CKKSEngine> scheme(create_engine_for_scheme("CKKS"));
  EXPECT_EQ(scheme->get_device_name(), "cpu");
  EXPECT_EQ(scheme->get_slot_count(), 1 << 13);
}

TEST(EngineFactoriesTest, Refusals) {
  // The mode string "GPU" is refused with std::runtime_error, unlike the other refusals here,
  // which use std::invalid_argument.
  expect_refusal<std::runtime_error>([] { return create_engine_for_mode(small_config(), "GPU", 0, 4, 0); },
                                     "Not supported mode");
  // Both flags are refused before the mode is looked at.
  expect_refusal<std::invalid_argument>([] { return create_engine_from_options("tpu", std::nullopt, true, true, 0, 4, 0); },
                                        "Bootstrap and multiparty cannot be used together yet.");
  // A negative thread count for parallel mode is refused before any engine exists.
  expect_refusal<std::invalid_argument>([] { return create_engine_for_mode(small_config(), "parallel", -3, 4, 0); },
                                        "The given thread count is too small.");
  expect_refusal<std::invalid_argument>([] { return create_engine_from_options("cpu", 1, false, false, 0, 4, 0); },
                                        "The given slot count is too small.");
  expect_refusal<std::invalid_argument>([] { return create_engine_for_scheme("bfv"); },
                                        "The given scheme is not supported.");
  // create_engine itself refuses a config with no special primes.
  CKKSConfig no_special = small_config();
  no_special.special_prime_count = 0;
  expect_refusal<std::invalid_argument>([&] { return create_engine(no_special); },
                                        "The given special prime count is too small.");
}

}  // namespace
}  // namespace korvan::fhe
