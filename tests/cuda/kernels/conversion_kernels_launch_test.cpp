// The conversions between doubles and residues and the diagonal extraction,
// launched through their real launchers and run by the stand-in's emulator,
// against their CPU twins, word for word.

#include <gtest/gtest.h>

#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "fhe/ckks/ckks_parameters.h"
#include "fhe/ckks/config_builders.h"
#include "fhe/cuda/kernels/conversion_kernels.h"
#include "fhe/cuda/kernels/diagonal_kernels.h"
#include "fhe/math/big_integer.h"
#include "fhe/math/decode_parameters.h"
#include "fhe/math/diagonal_extraction.h"
#include "fhe/math/rns_conversion.h"
#include "fhe/math/rns_element.h"
#include "tests/cuda/kernels/device_operands.h"
#include "tests/math/test_primes.h"
#include "tests/support/cuda_standin_fixture.h"

namespace korvan::fhe {
namespace {

using testing::DeviceArray;
using testing::DeviceLimbs;
using Limbs = std::vector<std::vector<long>>;
using Complex = std::complex<double>;

class ConversionKernelLaunch : public testing::CudaStandinTest {};

// Rounding edges, the switch to the mantissa path at 2^62, huge magnitudes and
// signed zeros, over limbs behind an offset and several block sizes.
TEST_F(ConversionKernelLaunch, DoubleToRnsEqualsItsCpuTwin) {
  // The first seventeen values are fixed and the rest random; entries 0 to 3 and 8 are read back
  // by the worked checks at the end, so their order must stay as it is.
  std::vector<double> x = {-0.4, 2.5, -2.5, -1.7, 0.0, -0.0, 0.5, -0.5, 0x1p62, -0x1p62, 0x1.fffffffffffffp61,
                           -0x1.fffffffffffffp61, 0x1p63, 0x1.8p100, -0x1.8p1000, 1e15 + 0.5, -(1e15 + 0.5)};
  // A fixed seed makes the random padding, and so any failing coefficient, the same on every run.
  std::mt19937_64 rng(4);
  // Uniform over ±2^70, only about 1 value in 256 lands below 2^62 in magnitude (2^62 / 2^70), so
  // the random values mostly exercise the large-magnitude side.
  std::uniform_real_distribution<double> wide(-0x1p70, 0x1p70);
  while (x.size() < 300) x.push_back(wide(rng));
  // After padding, n is 300.
  const int n = static_cast<int>(x.size());
  const auto& primes = testing::sample_primes();
  const std::vector<std::uint64_t> q(primes.begin(), primes.end());
  // The residues are compared as long while the moduli are unsigned, so both tables are sized from
  // q.
  const int limbs = static_cast<int>(q.size());
  const DeviceArray<double> d_x(x);
  const DeviceArray<std::uint64_t> d_q(q);
  cudaStream_t stream = nullptr;
  ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
  // With first = 2, both the limb table and the moduli are shifted by two, so block l converts
  // limb 2 + l against q[2 + l] and only limbs - 2 limbs are written.
  for (int first : {0, 2}) {
    // 32 does not divide 300, so one block size leaves a partial last block.
    for (int threads : {1, 32, 100}) {
      // Every limb starts at -9, so limbs skipped by the offset must stay -9 in both the device
      // and the host tables for the comparison to pass.
      const DeviceLimbs out(Limbs(q.size(), std::vector<long>(x.size(), -9)));
      launch_double_to_rns_kernel(d_x.at(), out.table(first), d_q.at(first), limbs - first, n, threads, &stream);
      Limbs want(q.size(), std::vector<long>(x.size(), -9));
      std::vector<std::int64_t*> rows;
      for (auto& row : want) rows.push_back(row.data());
      // The host twin gets the same row and modulus offsets, so its skipped rows keep their -9 as
      // well.
      double_to_rns_cpu(x.data(), rows.data() + first, q.data() + first, limbs - first, n, 0, n);
      // The comparison covers whole tables, untouched rows included, so a write to a skipped limb
      // fails here.
      EXPECT_EQ(out.read(), want) << "offset " << first << ", " << threads << " threads";
    }
  }
  // The worked examples: -0.4 -> 0, 2.5 -> 3, -2.5 -> q - 2, -1.7 -> q - 1, 2^62 -> 2^62 mod q.
  const DeviceLimbs out(Limbs(1, std::vector<long>(x.size(), 0)));
  // A single limb against q[4] alone: d_q.at(4) points the kernel at that one modulus.
  launch_double_to_rns_kernel(d_x.at(), out.table(), d_q.at(4), 1, n, 64, &stream);
  // Only one limb was converted, so r is indexed by position in x.
  const auto r = out.read()[0];
  const auto q4 = static_cast<long>(q[4]);
  EXPECT_EQ(r[0], 0);
  EXPECT_EQ(r[1], 3);
  EXPECT_EQ(r[2], q4 - 2);
  EXPECT_EQ(r[3], q4 - 1);
  EXPECT_EQ(r[8], static_cast<long>(testing::shift_mod(1, 62, q[4])));
  EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
}

// Residues of planted values v in [0, Q): zero, one, around Q/2 (the sign
// switch), Q - 1, and random ones; one limb, a few, and as many as the
// bootstrap preset's top level decodes.
TEST_F(ConversionKernelLaunch, RnsToDoubleEqualsItsCpuTwin) {
  // The bootstrap preset supplies a long modulus chain, so the widest case decodes far more limbs
  // than the hand-picked one and three.
  const CKKSParameters bootstrap(bootstrap_config());
  const std::vector<std::uint64_t> chain = bootstrap.get_level_moduli(0);
  const int most = bootstrap.get_top_prime_count();
  // The slice below takes the first limbs primes of the level-0 chain, so it needs at least that
  // many.
  ASSERT_LE(most, static_cast<int>(chain.size()));
  ASSERT_GT(most, 20) << "the bootstrap chain is long";
  cudaStream_t stream = nullptr;
  ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
  std::mt19937_64 rng(8);
  for (int limbs : {1, 3, most}) {
    const std::vector<std::uint64_t> q(chain.begin(), chain.begin() + limbs);
    std::vector<std::uint64_t> qinv;
    for (std::uint64_t p : q) qinv.push_back(testing::reference_qinv(p));
    const std::vector<std::int64_t> primes(q.begin(), q.end());
    // The decoding constants used below (product, half_product, crt_basis, montgomery_constant)
    // all come from this one object, built from the same primes the residues use.
    const DecodeParameters dp(primes.data(), qinv.data(), kMontgomeryRadix, limbs);
    const BigInteger one({1});
    const BigInteger& half = dp.half_product;
    // The planted values occupy coefficients 0 to 7; the expectations below read entries 0, 1, 3
    // and 6 of them.
    std::vector<BigInteger> planted = {BigInteger(),
                                       one,
                                       BigInteger::sub(half, one),
                                       half,
                                       BigInteger::add(half, one),
                                       BigInteger::add(half, BigInteger({2})),
                                       BigInteger::sub(dp.product, one),
                                       BigInteger::sub(dp.product, BigInteger({2}))};
    // Random values below Q: random residues.
    const int n = 200;
    // Residues are limb-major: one row per prime, one column per coefficient.
    Limbs residues(q.size(), std::vector<long>(n));
    for (int k = 0; k < n; ++k) {
      for (std::size_t i = 0; i < q.size(); ++i) {
        // Planted columns take each value mod q[i], so they stand for exactly that integer; the
        // other columns draw each residue independently, which by the Chinese remainder theorem is
        // some value below Q.
        residues[i][k] = k < static_cast<int>(planted.size())
                             ? static_cast<long>(BigInteger::mod_word(planted[k], q[i]))
                             : static_cast<long>(testing::random_words(rng, 1, q[i])[0]);
      }
    }
    // The device copy of the decoding constants, as the engine core uploads them.
    std::vector<std::unique_ptr<DeviceArray<uint128>>> rows;
    std::vector<uint128*> basis;
    std::vector<int> basis_words;
    // Each CRT basis element gets its own device array; rows owns them and must outlive the
    // launch, basis collects their device addresses, and basis_words their word counts.
    for (const BigInteger& e : dp.crt_basis) {
      rows.emplace_back(new DeviceArray<uint128>(std::vector<uint128>(e.data(), e.data() + e.slot_count())));
      basis.push_back(rows.back()->at());
      basis_words.push_back(e.slot_count());
    }
    const DeviceArray<uint128> d_product(
        std::vector<uint128>(dp.product.data(), dp.product.data() + dp.product.slot_count()));
    const DeviceArray<uint128> d_half(std::vector<uint128>(half.data(), half.data() + half.slot_count()));
    // The device table of basis pointers that the kernel indexes by limb.
    const DeviceArray<uint128*> d_basis(basis);
    const DeviceArray<int> d_basis_words(basis_words);
    const DeviceArray<std::uint64_t> d_q(q);
    const DeviceLimbs d_in(residues);

    std::vector<double> want(n);
    std::vector<const std::int64_t*> rows_host;
    for (const auto& row : residues) rows_host.push_back(row.data());
    rns_to_double_cpu(rows_host.data(), want.data(), q.data(), dp.product, half, dp.crt_basis.data(),
                      dp.montgomery_constant, limbs, n, 0, n);
    // These pin the host twin itself before the device is compared with it: the checks on entries
    // 3 and 6 show that values from Q/2 up are read as v - Q, so Q - 1 gives -1.
    EXPECT_EQ(want[0], 0.0);
    EXPECT_EQ(want[1], 1.0);
    EXPECT_LT(want[3], 0.0) << "Q/2 maps to -(Q - Q/2)";
    EXPECT_EQ(want[6], -1.0);
    // 33 does not divide 200, so the last block is partial.
    for (int threads : {1, 64, 33}) {
      // The scratch holds rns_to_double_scratch_cells(limbs) cells for each thread of a block; the
      // next test shows that one cell fewer faults.
      const DeviceArray<uint128> scratch(
          std::vector<uint128>(static_cast<std::size_t>(rns_to_double_scratch_cells(limbs) * threads), 0));
      // Prefilled with 7.0, so a coefficient the kernel skips cannot match the host result.
      const DeviceArray<double> out(std::vector<double>(n, 7.0));
      // limbs is passed twice: once as the number of basis elements and once as the number of
      // residue rows.
      launch_rns_to_double_kernel(d_in.table(), out.at(), d_q.at(), scratch.at(), d_product.at(),
                                  dp.product.slot_count(), d_half.at(), half.slot_count(), d_basis.at(), limbs,
                                  d_basis_words.at(), dp.montgomery_constant, limbs, n, threads, &stream);
      const std::vector<double> got = out.read();
      for (int k = 0; k < n; ++k) {
        // A bitwise comparison tells -0.0 from 0.0 and lets NaN equal NaN; ASSERT stops at the
        // first wrong coefficient.
        ASSERT_EQ(std::memcmp(&got[k], &want[k], sizeof(double)), 0)
            << limbs << " limbs, " << threads << " threads, coefficient " << k << ": " << got[k] << " vs "
            << want[k];
      }
    }
  }
  EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
}

// A scratch one cell short for its block is a device fault, not a silent overrun.
TEST_F(ConversionKernelLaunch, ShortDecodingScratchFaults) {
  const std::vector<std::uint64_t> q = {testing::sample_primes()[4], testing::sample_primes()[5]};
  const std::vector<std::uint64_t> qinv = {testing::reference_qinv(q[0]), testing::reference_qinv(q[1])};
  const std::vector<std::int64_t> primes(q.begin(), q.end());
  // Two limbs, so product and half_product are copied as two words each below.
  const DecodeParameters dp(primes.data(), qinv.data(), kMontgomeryRadix, 2);
  std::vector<uint128*> basis;
  std::vector<std::unique_ptr<DeviceArray<uint128>>> rows;
  for (const BigInteger& e : dp.crt_basis) {
    rows.emplace_back(new DeviceArray<uint128>(std::vector<uint128>(e.data(), e.data() + e.slot_count())));
    basis.push_back(rows.back()->at());
  }
  const DeviceArray<uint128*> d_basis(basis);
  const DeviceArray<int> d_words(std::vector<int>{dp.crt_basis[0].slot_count(), dp.crt_basis[1].slot_count()});
  const DeviceArray<uint128> d_product(std::vector<uint128>(dp.product.data(), dp.product.data() + 2));
  const DeviceArray<uint128> d_half(std::vector<uint128>(dp.half_product.data(), dp.half_product.data() + 2));
  const DeviceArray<std::uint64_t> d_q(q);
  const DeviceLimbs in(Limbs(2, std::vector<long>(8, 1)));
  const DeviceArray<double> out(std::vector<double>(8, 0.0));
  // The launch below uses 4 threads per block, so a full scratch would be
  // rns_to_double_scratch_cells(2) * 4 cells; this one is one cell short.
  const DeviceArray<uint128> scratch(std::vector<uint128>(rns_to_double_scratch_cells(2) * 4 - 1, 0));
  cudaStream_t stream = nullptr;
  ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
  launch_rns_to_double_kernel(in.table(), out.at(), d_q.at(), scratch.at(), d_product.at(), dp.product.slot_count(),
                              d_half.at(), dp.half_product.slot_count(), d_basis.at(), 2, d_words.at(),
                              dp.montgomery_constant, 2, 8, 4, &stream);
  // The emulator's fault message names the kernel that overran.
  EXPECT_NE(testing::device_fault().find("rns_to_double_kernel"), std::string::npos) << testing::device_fault();
  // The fault reaches the host on synchronisation, as an illegal-address error.
  EXPECT_EQ(cudaStreamSynchronize(stream), cudaErrorIllegalAddress);
  EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
}

class DiagonalKernelLaunch : public testing::CudaStandinTest {};

// The worked example (a = b = 2, M[r][c] = 10r + c), then real and complex
// matrices of several shapes against extract_diagonals_cpu, with the grid (a, b).
TEST_F(DiagonalKernelLaunch, DiagonalsEqualTheCpuLayout) {
  cudaStream_t stream = nullptr;
  ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
  {
    // With a = b = 2 the matrix side is a * b = 4, filled row-major with 10r + c.
    std::vector<double> m;
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) m.push_back(10 * r + c);
    const DeviceArray<double> d_m(m), out(std::vector<double>(16, -1));
    testing::clear_calls();
    // 3 threads do not divide the 4 entries of a diagonal.
    launch_extract_double_diagonals_kernel(d_m.at(), out.at(), 2, 2, 3, &stream);
    // Each group of four is one wrapped diagonal M[r][(r + d) mod 4], rotated: 0, 11, 22, 33 is
    // the main diagonal, and 20, 31, 2, 13 is d = 2 starting at row 2.
    EXPECT_EQ(out.read(), (std::vector<double>{20, 31, 2, 13, 23, 30, 1, 12, 0, 11, 22, 33, 3, 10, 21, 32}));
    // Only the launch recorded since clear_calls is read; its grid must be (a, b).
    const auto launch = testing::calls(testing::CudaCall::launch_kernel).at(0);
    EXPECT_EQ(launch.grid.x, 2u);
    EXPECT_EQ(launch.grid.y, 2u);
  }
  struct Case {
    int a, b, threads;
  };
  // Sides run from 1 up to 256, and 5 threads divide none of the larger sides.
  const Case cases[] = {{1, 1, 1}, {4, 8, 32}, {8, 2, 5}, {16, 16, 64}};
  std::mt19937_64 rng(6);
  std::uniform_real_distribution<double> value(-1, 1);
  for (const Case& c : cases) {
    // The matrix side is a * b, so each matrix has (a * b)^2 entries.
    const std::size_t n = static_cast<std::size_t>(c.a * c.b);
    std::vector<double> m(n * n);
    std::vector<Complex> z(n * n);
    for (auto& v : m) v = value(rng);
    for (auto& v : z) v = {value(rng), value(rng)};
    std::vector<double> want(n * n);
    std::vector<Complex> want_z(n * n);
    extract_diagonals_cpu(m.data(), want.data(), c.a, c.b);
    extract_diagonals_cpu(z.data(), want_z.data(), c.a, c.b);
    const DeviceArray<double> d_m(m), out(std::vector<double>(n * n, 0));
    const DeviceArray<Complex> d_z(z), out_z(std::vector<Complex>(n * n));
    launch_extract_double_diagonals_kernel(d_m.at(), out.at(), c.a, c.b, c.threads, &stream);
    launch_extract_complex_double_diagonals_kernel(d_z.at(), out_z.at(), c.a, c.b, c.threads, &stream);
    EXPECT_EQ(out.read(), want) << c.a << " x " << c.b;
    EXPECT_EQ(out_z.read(), want_z) << c.a << " x " << c.b;
  }
  EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
}

}  // namespace
}  // namespace korvan::fhe
