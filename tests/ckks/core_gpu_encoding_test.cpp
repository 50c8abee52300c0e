// Encoding and decoding through the "gpu" job path, the device half run on the
// host by the CUDA stand-in's emulator: the same slots come back as in "cpu"
// mode, within the round trip's own error.

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "fhe/ckks/ckks_engine_core.h"
#include "fhe/ckks/config_builders.h"
#include "fhe/data/unit_plaintext.h"
#include "tests/ckks/encoding_reference.h"
#include "tests/support/cuda_standin.h"
#include "tests/support/cuda_standin_fixture.h"

namespace korvan::fhe {
namespace {

using testing::Complex;
using testing::Preset;

class CoreGpuEncoding : public testing::CudaStandinTest {};

// Both cores round to the same integers except where the device's lazy
// words or its order of floating-point sums differ, so the two decodings
// differ by less than either one's distance from the input. The bounds are
// those of the "cpu" round trip (core_encoding_test.cpp).
TEST_F(CoreGpuEncoding, RoundTripsEqualTheCpuModes) {
  struct Case {
    Preset preset;
    double bound;
  };
  const Case cases[] = {
      {Preset::kIron, 2e-9},
      {Preset::kIronSparse, 2e-10},
  };
  std::mt19937_64 rng(23);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::preset_name(c.preset));
    const CKKSConfig config = testing::preset_config(c.preset);
    CKKSEngineCore cpu(config);
    CKKSEngineCore gpu(config_with_mode(config, "gpu", 64, 4, 0));
    ASSERT_TRUE(gpu.uses_cuda());
    const int s = gpu.get_slot_count();
    const int top = gpu.get_parameters().get_max_level();
    for (const int level : {top, 0}) {
      SCOPED_TRACE("level " + std::to_string(level));
      const std::vector<double> reals = testing::random_reals(s, 1.0, rng);
      std::unique_ptr<UnitPlaintext> on_gpu(gpu.encode_double_vector(reals, level, false));
      std::unique_ptr<UnitPlaintext> on_cpu(cpu.encode_double_vector(reals, level, false));
      const std::vector<double> from_gpu = gpu.decode_to_double_vector(on_gpu.get());
      EXPECT_LT(testing::worst_error(from_gpu, reals), c.bound);
      EXPECT_LT(testing::worst_error(from_gpu, cpu.decode_to_double_vector(on_cpu.get())), c.bound);
      ASSERT_EQ(testing::device_fault(), "");

      const std::vector<Complex> complexes = testing::random_complexes(s, 1.0, rng);
      std::unique_ptr<UnitPlaintext> complex_on_gpu(gpu.encode_complex_vector(complexes, level, false));
      std::unique_ptr<UnitPlaintext> complex_on_cpu(cpu.encode_complex_vector(complexes, level, false));
      const std::vector<Complex> complex_from_gpu = gpu.decode_to_complex_vector(complex_on_gpu.get());
      EXPECT_LT(testing::worst_error(complex_from_gpu, complexes), c.bound);
      EXPECT_LT(testing::worst_error(complex_from_gpu, cpu.decode_to_complex_vector(complex_on_cpu.get())), c.bound);
      ASSERT_EQ(testing::device_fault(), "");
    }
  }
}

}  // namespace
}  // namespace korvan::fhe
