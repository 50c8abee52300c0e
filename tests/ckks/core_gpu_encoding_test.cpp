// Encoding and decoding through the "gpu" job path, the device half run on the
// host by the CUDA stand-in's emulator: the same slots come back as in "cpu"
// mode, within the round trip's own error.

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <type_traits>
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

template <class T>
std::unique_ptr<UnitPlaintext> encode(CKKSEngineCore& core, const std::vector<T>& values, int level) {
  if constexpr (std::is_same_v<T, double>) {
    return std::unique_ptr<UnitPlaintext>(core.encode_double_vector(values, level, false));
  } else {
    return std::unique_ptr<UnitPlaintext>(core.encode_complex_vector(values, level, false));
  }
}

template <class T>
std::vector<T> decode(CKKSEngineCore& core, const UnitPlaintext* pt) {
  if constexpr (std::is_same_v<T, double>) {
    return core.decode_to_double_vector(pt);
  } else {
    return core.decode_to_complex_vector(pt);
  }
}

// decode(encode(values)) on the device, against the values within the round
// trip's bound, and against the same round trip on the CPU exactly: the
// emulated kernels share the CPU's arithmetic and the host's sine and cosine
// (a device's own may move the twist by a few ulp, which the bound covers).
template <class T>
void expect_round_trip(CKKSEngineCore& cpu, CKKSEngineCore& gpu, const std::vector<T>& values, int level,
                       double bound) {
  const std::vector<T> from_gpu = decode<T>(gpu, encode(gpu, values, level).get());
  ASSERT_EQ(testing::device_fault(), "");
  EXPECT_LT(testing::worst_error(from_gpu, values), bound);
  EXPECT_EQ(from_gpu, decode<T>(cpu, encode(cpu, values, level).get()));
}

class CoreGpuEncoding : public testing::CudaStandinTest {};

// The bounds are those of the "cpu" round trip (core_encoding_test.cpp); the
// top level and level 0 of a dense and of a sparse ring (compression and
// decompression on the device).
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
      expect_round_trip(cpu, gpu, testing::random_reals(s, 1.0, rng), level, c.bound);
      expect_round_trip(cpu, gpu, testing::random_complexes(s, 1.0, rng), level, c.bound);
    }
  }
}

}  // namespace
}  // namespace korvan::fhe
