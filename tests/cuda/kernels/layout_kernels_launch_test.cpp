// The index, layout and double-array kernels, launched through their real
// launchers and run by the stand-in's emulator, against their CPU twins.

#include <gtest/gtest.h>

#include <complex>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "fhe/cuda/kernels/double_kernels.h"
#include "fhe/cuda/kernels/index_kernels.h"
#include "fhe/math/limb_kernels.h"
#include "fhe/math/rotation_permutation.h"
#include "fhe/parallel/tasks/loop_kernels.h"
#include "tests/cuda/kernels/device_operands.h"
#include "tests/support/cuda_standin_fixture.h"

namespace korvan::fhe {
namespace {

using testing::CudaCall;
using testing::DeviceArray;
using testing::DeviceLimbs;
using Limbs = std::vector<std::vector<long>>;

// Coefficients per limb; the rotation and compression cases use 256 or fewer of them.
constexpr int kWords = 256;
// Each row kernel launches one block per limb, so the expected grid is 3.
constexpr int kLimbs = 3;
// 1024 exceeds kWords and 100 divides neither 256 nor 128, so oversized and partial blocks are
// both covered.
const int kThreads[] = {1, 32, 256, 1024, 100};

// Shifting right by 4 keeps every word non-negative and below 2^60.
Limbs random_limbs(std::mt19937_64& rng, int limbs, int words) {
  Limbs out(limbs, std::vector<long>(words));
  for (auto& limb : out)
    for (auto& w : limb) w = static_cast<long>(rng() >> 4);
  return out;
}

// The base fixture supplies stream, which expect_geometry requires the launch to carry.
class LayoutKernelLaunch : public testing::CudaStandinStreamTest {
 protected:
  // The one launch since the last clear has this grid and block, no shared memory, our stream.
  void expect_geometry(unsigned grid, int threads) {
    const auto launches = testing::calls(CudaCall::launch_kernel);
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].grid.x, grid);
    EXPECT_EQ(launches[0].grid.y, 1u);
    EXPECT_EQ(launches[0].block.x, static_cast<unsigned>(threads));
    EXPECT_EQ(launches[0].shared_bytes, 0u);
    EXPECT_EQ(launches[0].stream, stream);
    // Clearing here lets each check see only the launch that came just before it.
    testing::clear_calls();
  }
  // Google Test builds a new fixture for each test, so every test starts from seed 11.
  std::mt19937_64 rng{11};
};

TEST_F(LayoutKernelLaunch, RotationAndPermutationEqualTheirCpuTwins) {
  // With n = 128 only half of each 256-word limb is in play, and the words past n must keep their
  // before values.
  for (int n : {kWords, kWords / 2}) {
    for (int delta : {1, 3, -1}) {
      std::vector<std::int32_t> index(n), sign(n), perm(n);
      // The host builds the index, sign and permutation tables once, and both the kernel and its
      // host twin read the same tables.
      make_rotation_index_table(index.data(), sign.data(), n, delta);
      make_ntt_rotation_permutation(perm.data(), n, delta);
      // Outputs start as before rather than zero, so a word the kernel should leave alone but
      // writes shows up as a mismatch.
      const Limbs in = random_limbs(rng, kLimbs, kWords), before = random_limbs(rng, kLimbs, kWords);
      for (int threads : kThreads) {
        SCOPED_TRACE("n " + std::to_string(n) + " delta " + std::to_string(delta) + " threads " +
                     std::to_string(threads));
        // Fresh device copies for each block size, so one run's output cannot carry into the next.
        const DeviceLimbs x(in), rotated(before), permuted(before);
        const DeviceArray<int> d_index(index), d_sign(sign), d_perm(perm);
        launch_rotate_polynomial_kernel(x.table(), rotated.table(), d_index.at(), d_sign.at(), n, kLimbs, threads,
                                        &stream);
        expect_geometry(kLimbs, threads);
        launch_permute_polynomial_kernel(x.table(), permuted.table(), d_perm.at(), n, kLimbs, threads, &stream);
        expect_geometry(kLimbs, threads);
        Limbs want_rotated = before, want_permuted = before;
        for (int l = 0; l < kLimbs; ++l) {
          rotate_polynomial_cpu(in[l].data(), want_rotated[l].data(), index.data(), sign.data(), n);
          permute_polynomial_cpu(in[l].data(), want_permuted[l].data(), perm.data(), n);
        }
        ASSERT_EQ(rotated.read(), want_rotated);
        ASSERT_EQ(permuted.read(), want_permuted);
      }
    }
  }
}

TEST_F(LayoutKernelLaunch, CompressionEqualsItsCpuTwin) {
  for (int factor : {1, 2, 4}) {
    // factor 1, 2 and 4 give n = 256, 128 and 64: compression goes from 256 words to n,
    // decompression from n back to 256.
    const int n = kWords / factor;
    const Limbs wide = random_limbs(rng, kLimbs, kWords), narrow = random_limbs(rng, kLimbs, n);
    for (int threads : kThreads) {
      SCOPED_TRACE("factor " + std::to_string(factor) + " threads " + std::to_string(threads));
      // The compressed and decompressed outputs start as other random limbs of the right widths,
      // so every word left unwritten must still match.
      const DeviceLimbs d_wide(wide), d_narrow(narrow), compressed(narrow), decompressed(wide);
      launch_compress_polynomial_kernel(d_wide.table(), compressed.table(), n, factor, kLimbs, threads, &stream);
      expect_geometry(kLimbs, threads);
      launch_decompress_polynomial_kernel(d_narrow.table(), decompressed.table(), n, factor, kLimbs, threads, &stream);
      expect_geometry(kLimbs, threads);
      Limbs want_compressed = narrow, want_decompressed = wide;
      for (int l = 0; l < kLimbs; ++l) {
        compress_polynomial_cpu(wide[l].data(), want_compressed[l].data(), n, factor);
        decompress_polynomial_cpu(narrow[l].data(), want_decompressed[l].data(), n, factor);
      }
      ASSERT_EQ(compressed.read(), want_compressed);
      ASSERT_EQ(decompressed.read(), want_decompressed);
    }
  }
}

// These kernels read other coefficients than they write.
TEST_F(LayoutKernelLaunch, InPlaceIndexKernelsAreRefused) {
  // Passing the same table as input and output is the in-place case each launcher refuses.
  const DeviceLimbs x(random_limbs(rng, kLimbs, kWords));
  const DeviceArray<int> table(std::vector<int>(kWords, 0));
  EXPECT_THROW(launch_compress_polynomial_kernel(x.table(), x.table(), kWords / 2, 2, kLimbs, 32, &stream),
               std::invalid_argument);
  EXPECT_THROW(launch_decompress_polynomial_kernel(x.table(), x.table(), kWords / 2, 2, kLimbs, 32, &stream),
               std::invalid_argument);
  EXPECT_THROW(launch_rotate_polynomial_kernel(x.table(), x.table(), table.at(), table.at(), kWords, kLimbs, 32,
                                               &stream),
               std::invalid_argument);
  EXPECT_THROW(launch_permute_polynomial_kernel(x.table(), x.table(), table.at(), kWords, kLimbs, 32, &stream),
               std::invalid_argument);
  // The refusals happen before any launch is recorded.
  EXPECT_EQ(testing::call_count(CudaCall::launch_kernel), 0u);
}

// Integer words to doubles and back, with the rounding edges, and the fills.
TEST_F(LayoutKernelLaunch, DoubleKernelsEqualTheirCpuTwins) {
  Limbs words = random_limbs(rng, kLimbs, kWords);
  // 2^53 + 1 lies halfway between 2^53 and 2^53 + 2, so round-to-even gives 2^53.
  words[0][0] = (1L << 53) + 1;  // rounds to even as a double
  words[0][1] = -(1L << 62);
  std::vector<double> reals(kLimbs * kWords);
  // rng() >> 11 keeps 53 bits; scaled by 2^-20 that is below about 8.6e9, and minus 4e9 gives
  // values from about -4e9 to 4.6e9 with 20 fractional bits.
  for (std::size_t i = 0; i < reals.size(); ++i) reals[i] = std::ldexp(static_cast<double>(rng() >> 11), -20) - 4e9;
  // 0.49999999999999994 is the largest double below 0.5, and 4503599627370497 is 2^52 + 1, where
  // the spacing of doubles is 1 and there is no fraction left to round.
  const double edges[] = {2.5, -2.5, 2.4999, 0.49999999999999994, -0.5, 4503599627370497.0, 0.0, -0.0};
  std::copy(std::begin(edges), std::end(edges), reals.begin());
  for (int threads : kThreads) {
    // With n = 251 rows are read at stride 251 rather than kWords, and the last five words of each
    // limb keep their values.
    for (int n : {kWords, kWords - 5}) {
      SCOPED_TRACE("threads " + std::to_string(threads) + " n " + std::to_string(n));
      const DeviceLimbs d_words(words), rounded(words);
      const std::vector<double> doubles_before(kLimbs * n, 7.0);
      const DeviceArray<double> d_reals(reals), cast(doubles_before), filled(doubles_before);
      // One extra entry, which must still read (7, 7) after filling n.
      const DeviceArray<std::complex<double>> filled_complex(std::vector<std::complex<double>>(n + 1, {7.0, 7.0}));
      launch_cast_int64_to_double_kernel(d_words.table(), cast.at(), n, kLimbs, threads, &stream);
      expect_geometry(kLimbs, threads);
      // The rounding reads rows of n doubles: the first kLimbs * n of reals.
      launch_round_kernel(d_reals.at(), rounded.table(), n, kLimbs, threads, &stream);
      expect_geometry(kLimbs, threads);
      // The fill starts at entry 1 for n - 1 entries, so entry 0 keeps its 7.0 and so does
      // everything from n on.
      launch_fill_double_kernel(filled.at(1), -1.5, n - 1, threads, &stream);
      expect_geometry(1, threads);
      launch_fill_complex_double_kernel(filled_complex.at(), {0.25, -3.0}, n, threads, &stream);
      expect_geometry(1, threads);

      std::vector<double> want_cast(kLimbs * n);
      Limbs want_rounded = words;
      for (int l = 0; l < kLimbs; ++l) {
        // The cast output is packed at stride n, one row per limb.
        cast_int64_to_double_cpu(words[l].data(), want_cast.data() + l * n, n);
        round_to_int64_cpu(reals.data() + l * n, want_rounded[l].data(), n);
      }
      ASSERT_EQ(cast.read(), want_cast);
      ASSERT_EQ(rounded.read(), want_rounded);
      std::vector<double> want_filled(kLimbs * n, 7.0);
      std::fill(want_filled.begin() + 1, want_filled.begin() + n, -1.5);
      ASSERT_EQ(filled.read(), want_filled);
      std::vector<std::complex<double>> want_complex(n + 1, {7.0, 7.0});
      std::fill(want_complex.begin(), want_complex.begin() + n, std::complex<double>(0.25, -3.0));
      ASSERT_EQ(filled_complex.read(), want_complex);
    }
  }
}

TEST_F(LayoutKernelLaunch, NegateWrapsAsTwosComplement) {
  // 1UL << 63 cast to long is the most negative value, whose negation wraps back to itself, as the
  // expected value shows.
  std::vector<long> in = {0, 1, -1, 1L << 62, static_cast<long>(1UL << 63), 5, 6, 7};
  const DeviceArray<long> d_in(in), out(std::vector<long>(in.size(), 9));
  // The grid has 2 blocks of 3 threads, and all 8 = 2 * 4 entries are negated.
  launch_negate_kernel(d_in.at(), out.at(), 2, 4, 3, &stream);
  expect_geometry(2, 3);
  const std::vector<long> want = {0, -1, 1, -(1L << 62), static_cast<long>(1UL << 63), -5, -6, -7};
  EXPECT_EQ(out.read(), want);
}

}  // namespace
}  // namespace korvan::fhe
