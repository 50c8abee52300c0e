// A barrier left out of the engine core ends a checked build at the batch it
// would have made race, with the operation named, instead of racing.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "fhe/data/relinearization_key.h"
#include "fhe/data/secret_key.h"
#include "tests/engine/small_engine.h"

namespace korvan::fhe {
namespace {

// The second stream barrier of a relinearising product in "parallel" mode
// (two workers, N = 2^13) is the one after the key switch's products, whose
// jobs name only their first output as written: without it, the sums of the
// two partial halves share a batch with the products that write them.
TEST(MissingBarrierDeathTest, ARelinearisingProductWithoutItsBarrierFailsNamingTheOperation) {
#ifndef KORVAN_CHECKED
  GTEST_SKIP() << "batches are checked for hazards in the checked builds only";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  CKKSEngine engine(testing::small_config(EngineMode::kParallel));
  std::unique_ptr<SecretKey> secret(engine.create_secret_key_at_default_level());
  std::unique_ptr<RelinearizationKey> relin(engine.create_relinearization_key_at_default_level(secret.get()));
  const std::vector<double> values = {0.5, -1.0, 2.0};
  std::unique_ptr<Ciphertext> a(engine.encrypt_double_vector_with_secret_key_at_default_level(values, secret.get()));
  const auto product = [&](int left_out) {
    engine.get_core().get_job_scheduler()->leave_out_stream_barrier(left_out);
    std::unique_ptr<Ciphertext> p(engine.multiply_ciphertexts_then_relinearize(a.get(), a.get(), relin.get()));
  };
  product(0);
  EXPECT_DEATH(product(2),
               "Multiply Ciphertexts Then Relinearize: a batch runs KeySwitchProductJob and MontAddReduce2QToQJob "
               "at once, and both write one limb \\(a barrier missing\\?\\)");
}

}  // namespace
}  // namespace korvan::fhe
