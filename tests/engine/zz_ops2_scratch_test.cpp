/*
 * Times, in CPU mode only, each step of the joint-key workflow on the shared fixture's engine and
 * keys: making an individual relinearization key and an individual rotation key, joint encryption,
 * joint decryption and one ciphertext squaring. Each step's wall time goes to standard output;
 * nothing is asserted.
 */
#include <gtest/gtest.h>
#include <chrono>
#include <iostream>
#include "fhe/data/relinearization_key.h"
#include "fhe/data/rotation_key.h"
#include "tests/engine/encrypted_values.h"
namespace korvan::fhe { namespace {
using namespace testing;
struct T : JointValuesTest {};
double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }
TEST_P(T, Time) {
  double t = now();
  // Prints the milliseconds since the previous lap and restarts the clock, so each figure covers
  // only the step just before it.
  auto lap = [&](const char* what) { double n = now(); std::cout << what << " " << (n - t) * 1000 << " ms\n"; t = n; };
  const int level = engine->get_default_key_level();
  std::unique_ptr<RelinearizationKey> r1(engine->create_individual_relinearization_key(secret_key.get(), public_key.get(), level));
  lap("individual relin");
  std::unique_ptr<RotationKey> k1(engine->create_individual_rotation_key(secret_key.get(), public_key.get(), level));
  lap("individual rotation");
  auto ct = encrypt_jointly(values(1, 2));
  lap("encrypt");
  decrypt_jointly(ct.get());
  lap("decrypt jointly");
  std::unique_ptr<Ciphertext> p(engine->multiply_ciphertexts(ct.get(), ct.get()));
  lap("multiply");
}
INSTANTIATE_TEST_SUITE_P(M, T, ::testing::Values(EngineMode::kCpu));
}}
