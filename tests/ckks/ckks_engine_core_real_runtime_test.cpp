// Linked against the real static CUDA runtime. Without a driver a "gpu" core
// cannot be built: the runtime's own error comes out as a CUDA error, and
// whatever the constructor had built goes again (the sanitizer build checks
// that no host memory is lost).

#include <cuda_runtime_api.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "fhe/ckks/ckks_engine_core.h"
#include "fhe/ckks/config_builders.h"

namespace korvan::fhe {
namespace {

TEST(CKKSEngineCoreRealRuntimeTest, GpuModeWithoutADriverThrowsACudaError) {
  int devices = 0;
  if (cudaGetDeviceCount(&devices) == cudaSuccess) GTEST_SKIP() << "a CUDA driver is present";
  const CKKSConfig config = config_with_mode(config_for_scheme("ckks"), "gpu", 0, 4, 0);
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      CKKSEngineCore core(config);
      FAIL() << "constructed without a driver";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()).rfind("CUDA Error: ", 0), 0u) << error.what();
    }
  }
}

}  // namespace
}  // namespace korvan::fhe
