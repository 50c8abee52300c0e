#include <gtest/gtest.h>

#include <complex>
#include <memory>
#include <vector>

#include "fhe/ckks/config_builders.h"
#include "fhe/data/bootstrap_key.h"
#include "fhe/data/conjugation_key.h"
#include "fhe/data/long_text.h"
#include "fhe/data/relinearization_key.h"
#include "fhe/data/secret_key.h"
#include "fhe/engine/ckks_engine.h"
#include "tests/engine/small_engine.h"
#include "tests/support/cuda_standin.h"

namespace korvan::fhe {
namespace {

using namespace testing;
using Values = std::vector<std::complex<double>>;

// As in the host-mode bootstrapping suite: the polynomial approximation of
// the modular reduction leaves about 5e-5; wrong stages, factors or keys give
// errors of the values' own size.
constexpr double kBootstrapTolerance = 1e-3;

// One whole bootstrap in "gpu" mode on the stand-in, every primitive a kernel
// run by the host emulator: the bootstrap preset (N = 2^16) at 4 slots and one
// stage keeps the plans small. Its tables, keys and temporaries need more
// than the stand-in's default device memory; a few minutes of emulation.
TEST(GpuBootstrappingTest, BootstrapWithBootstrapKeyRestoresValues) {
  reset();
  set_memory_limit(std::size_t{8} << 30);
  {
    CKKSConfig config = bootstrap_config_for_slots(4);
    config.mode = EngineMode::kGpu;
    config.thread_count = mode_thread_count(EngineMode::kGpu);
    CKKSEngine e(config);
    std::unique_ptr<SecretKey> secret(e.create_secret_key_at_default_level());
    std::unique_ptr<RelinearizationKey> relinearization(e.create_relinearization_key_at_default_level(secret.get()));
    std::unique_ptr<ConjugationKey> conjugation(e.create_conjugation_key_at_default_level(secret.get()));
    std::unique_ptr<BootstrapKey> bootstrap(e.create_bootstrap_key(secret.get(), 1, "medium"));

    Values values = test_complex_values(static_cast<std::size_t>(e.get_slot_count()));
    for (auto& v : values) v *= 0.5;
    std::unique_ptr<Ciphertext> x(e.encrypt_complex_double_vector_with_secret_key(values, secret.get(), 3));
    std::unique_ptr<Ciphertext> y(
        e.bootstrap_ciphertext_with_bootstrap_key(x.get(), relinearization.get(), conjugation.get(), bootstrap.get()));
    EXPECT_EQ(y->get_level(), e.get_bootstrap_key_levels(1).second - 1);
    EXPECT_LT(max_error(e.decrypt_to_complex_double_vector(y.get(), secret.get()), values), kBootstrapTolerance);
  }
  EXPECT_EQ(device_fault(), "");
  EXPECT_EQ(live_allocation_count(), 0u) << "device memory leaked";
  reset();
}

}  // namespace
}  // namespace korvan::fhe
