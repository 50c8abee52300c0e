// The transforms launched stage by stage through their real launchers and run
// by the stand-in's emulator, against the CPU transforms, word for word.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "fhe/cuda/kernels/ntt_kernels.h"
#include "fhe/math/montgomery.h"
#include "fhe/math/ntt.h"
#include "fhe/math/ntt_butterfly.h"
#include "tests/cuda/kernels/device_operands.h"
#include "tests/math/test_primes.h"
#include "tests/support/cuda_standin_fixture.h"

namespace korvan::fhe {
namespace {

using testing::CudaCall;
using testing::DeviceArray;
using testing::DeviceLimbs;
using Limbs = std::vector<std::vector<long>>;

// A chain of `limbs` primes that all support N up to 2^16 (q = 1 mod 2^17),
// with every per-limb table the launchers read, twiddles N - 1 words per limb.
struct Chain {
  // Limb l uses sample prime 2 + l % 3, so four limbs use primes 2, 3, 4 and 2 again. Each limb's
  // twiddles are appended after the previous limb's, so limb l's table starts at l * (N - 1).
  Chain(int log_n, int limbs) : n(1 << log_n) {
    const auto& primes = testing::sample_primes();
    for (int l = 0; l < limbs; ++l) {
      const std::uint64_t p = primes[2 + l % 3];
      const NTTParameters t(p, kMontgomeryRadix, log_n, n, make_inverse_twiddle_order(n));
      q.push_back(p);
      // Taken from the NTT parameters rather than recomputed, so the CPU and device transforms use
      // the same inverse.
      qinv.push_back(t.montgomery_inverse);
      bound.push_back(2 * p);
      forward.insert(forward.end(), t.forward_twiddles.begin(), t.forward_twiddles.end());
      inverse.insert(inverse.end(), t.inverse_twiddles.begin(), t.inverse_twiddles.end());
    }
  }
  int n;
  std::vector<std::uint64_t> q, qinv, bound, forward, inverse;
};

struct DeviceChain {
  explicit DeviceChain(const Chain& c)
      : q(c.q), qinv(c.qinv), bound(c.bound), forward(c.forward), inverse(c.inverse) {}
  DeviceArray<std::uint64_t> q, qinv, bound, forward, inverse;
};

// Random words in [0, 2q) with word 0 at the top of the lazy range and word 1 at zero. Every N in
// the tests is at least 8, so word 1 is always set.
Limbs random_limbs(std::mt19937_64& rng, const Chain& c) {
  Limbs limbs;
  for (std::uint64_t q : c.q) {
    auto words = testing::random_words(rng, static_cast<std::size_t>(c.n), 2 * q);
    words[0] = static_cast<long>(2 * q - 1);  // lazy-range edges
    if (c.n > 2) words[1] = 0;
    limbs.push_back({words.begin(), words.end()});
  }
  return limbs;
}

// The CPU transforms of limbs first .. end, limb by limb.
Limbs cpu_transform(Limbs limbs, const Chain& c, int log_n, int first, bool forward) {
  // Matches the Chain layout of N - 1 twiddle words per limb, so limb l's twiddles start at l *
  // stride.
  const std::size_t stride = static_cast<std::size_t>(c.n - 1);
  for (std::size_t l = static_cast<std::size_t>(first); l < limbs.size(); ++l) {
    // The same storage is viewed as unsigned, so the CPU transform writes its output over its
    // input in place.
    auto* words = reinterpret_cast<std::uint64_t*>(limbs[l].data());
    if (forward) {
      ntt_cpu(limbs[l].data(), words, c.forward.data() + l * stride, static_cast<std::int64_t>(c.bound[l]), c.q[l],
              c.qinv[l], c.n, log_n);
    } else {
      intt_cpu(limbs[l].data(), words, c.inverse.data() + l * stride, c.bound[l], c.q[l], c.qinv[l], c.n, log_n);
    }
  }
  return limbs;
}

class NttKernelLaunch : public testing::CudaStandinTest {};

// Every size from 2^3 to 2^16 (the largest once, one limb), limb counts 1 to
// 4 behind a limb offset, block sizes and grid multipliers that divide the
// work and ones that do not, out of place and in place.
TEST_F(NttKernelLaunch, TransformsEqualTheCpuTransformsWordForWord) {
  // first is the limb offset, threads the block size and multiplier the grid's y extent, as
  // StagesAreSeparateLaunches checks.
  struct Case {
    int log_n, limbs, first, threads, multiplier;
    bool in_place;
  };
  // Threads 3, 100, 96 and 1000 and multipliers 3, 5 and 7 do not divide the work evenly. Offsets
  // up to 2 leave untouched limbs in front.
  const Case cases[] = {
      {3, 3, 1, 1, 1, false},    {4, 2, 0, 32, 4, true},    {5, 4, 2, 3, 3, false},
      {6, 1, 0, 64, 1, false},   {7, 3, 1, 128, 4, true},   {8, 2, 1, 100, 7, false},
      {9, 2, 0, 256, 4, false},  {10, 4, 2, 1024, 1, true}, {11, 2, 1, 96, 5, false},
      {12, 2, 0, 512, 4, false}, {13, 1, 0, 1000, 3, true}, {14, 2, 1, 256, 4, false},
      {15, 1, 0, 512, 3, false}, {16, 1, 0, 256, 4, false},
  };
  std::mt19937_64 rng(11);
  cudaStream_t stream = nullptr;
  ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
  for (const Case& c : cases) {
    const std::string name = "N = 2^" + std::to_string(c.log_n);
    const Chain chain(c.log_n, c.limbs);
    const DeviceChain tables(chain);
    const Limbs host = random_limbs(rng, chain);
    const std::size_t f = static_cast<std::size_t>(c.first);
    // Twiddle words to skip for the offset, for example first 2 at N = 32 skips 2 * 31 = 62 words.
    const std::size_t skip = f * static_cast<std::size_t>(chain.n - 1);
    const int count = c.limbs - c.first;

    const DeviceLimbs in(host);
    const DeviceLimbs out(Limbs(host.size(), std::vector<long>(static_cast<std::size_t>(chain.n), 0)));
    // In place, the transform reads and writes the same limbs.
    const DeviceLimbs& target = c.in_place ? in : out;
    launch_ntt_cuda_kernel(in.table(f), target.table(f), tables.forward.at(skip), tables.bound.at(f), tables.q.at(f),
                           tables.qinv.at(f), count, chain.n, c.log_n, c.threads, c.multiplier, &stream);
    // The CPU works on a copy of host, which stays the original input for the checks below.
    const Limbs forward = cpu_transform(host, chain, c.log_n, c.first, true);
    Limbs got = target.read();
    for (std::size_t l = f; l < host.size(); ++l) ASSERT_EQ(got[l], forward[l]) << name << ", forward limb " << l;

    // Back through the inverse, in place on the transformed limbs.
    launch_intt_cuda_kernel(target.table(f), target.table(f), tables.inverse.at(skip), tables.bound.at(f),
                            tables.q.at(f), tables.qinv.at(f), count, chain.n, c.log_n, c.threads, c.multiplier,
                            &stream);
    // The expected inverse starts from the CPU forward result, which the device result was just
    // shown to equal, so this check tests the inverse alone.
    const Limbs inverse = cpu_transform(forward, chain, c.log_n, c.first, false);
    got = target.read();
    for (std::size_t l = f; l < host.size(); ++l) {
      ASSERT_EQ(got[l], inverse[l]) << name << ", inverse limb " << l;
      // N * x mod q, in [0, 2q).
      const std::uint64_t q = chain.q[l];
      // Every 97th word: the inverse leaves the input scaled by N, so for example N = 8 and x = 3
      // give a word congruent to 24 mod q.
      for (std::size_t i = 0; i < got[l].size(); i += 97) {
        ASSERT_EQ(static_cast<std::uint64_t>(got[l][i]) % q,
                  testing::mul_mod_ref(static_cast<std::uint64_t>(host[l][i]) % q, chain.n, q))
            << name << ", limb " << l << ", word " << i;
      }
    }
    // Limbs before the offset are not touched.
    for (std::size_t l = 0; l < f; ++l) ASSERT_EQ(target.read()[l], c.in_place ? host[l] : out.read()[l]) << name;
  }
  EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
}

// One launch per stage with grid (count, multiplier): the first reads the
// input table, the others the output table; log N = 0 launches nothing.
TEST_F(NttKernelLaunch, StagesAreSeparateLaunches) {
  // N = 8 (log N = 3) with two limbs, so the forward and inverse each have three stages.
  const Chain chain(3, 2);
  const DeviceChain tables(chain);
  std::mt19937_64 rng(2);
  const DeviceLimbs in(random_limbs(rng, chain)), out(random_limbs(rng, chain));
  cudaStream_t stream = nullptr;
  ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
  testing::clear_calls();
  // log N = 0, with count 2, N = 8, 32 threads and multiplier 4: neither transform may launch
  // anything.
  launch_ntt_cuda_kernel(in.table(), out.table(), tables.forward.at(), tables.bound.at(), tables.q.at(),
                         tables.qinv.at(), 2, 8, 0, 32, 4, &stream);
  launch_intt_cuda_kernel(in.table(), out.table(), tables.inverse.at(), tables.bound.at(), tables.q.at(),
                          tables.qinv.at(), 2, 8, 0, 32, 4, &stream);
  EXPECT_EQ(testing::call_count(CudaCall::launch_kernel), 0u);
  for (bool forward : {true, false}) {
    testing::clear_calls();
    if (forward) {
      launch_ntt_cuda_kernel(in.table(), out.table(), tables.forward.at(), tables.bound.at(), tables.q.at(),
                             tables.qinv.at(), 2, 8, 3, 32, 4, &stream);
    } else {
      launch_intt_cuda_kernel(in.table(), out.table(), tables.inverse.at(), tables.bound.at(), tables.q.at(),
                              tables.qinv.at(), 2, 8, 3, 32, 4, &stream);
    }
    const auto launches = testing::calls(CudaCall::launch_kernel);
    ASSERT_EQ(launches.size(), 3u);
    for (const auto& launch : launches) {
      EXPECT_EQ(launch.grid.x, 2u);
      EXPECT_EQ(launch.grid.y, 4u);
      EXPECT_EQ(launch.block.x, 32u);
      EXPECT_EQ(launch.shared_bytes, 0u);
      EXPECT_EQ(launch.stream, stream);
    }
  }
  // A refused stage throws before the next is queued.
  testing::clear_calls();
  try {
    // A multiplier of 70000 exceeds the 65535 limit on a grid's y extent, so the first stage is
    // refused.
    launch_ntt_cuda_kernel(in.table(), out.table(), tables.forward.at(), tables.bound.at(), tables.q.at(),
                           tables.qinv.at(), 2, 8, 3, 32, 70000, &stream);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), "CUDA Error: stand-in: invalid configuration argument");
  }
  // The refused launch is recorded, and no later stage was attempted.
  EXPECT_EQ(testing::call_count(CudaCall::launch_kernel), 1u);
  EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
}

// The two-dimensional variants, which no job launches, against the formulas
// they implement, written out on the host with the same butterflies.
TEST_F(NttKernelLaunch, TwoDimensionalVariantsFollowTheirFormulas) {
  // 8 * 2 * 4 = 64, so the width, a and c split N exactly. The stride is twice the width, which
  // sets the twiddle table at 16 words.
  constexpr int kN = 64, kWidth = 8, kStride = 2 * kWidth, kA = 2, kC = 4;  // width * a * c = N
  const std::uint64_t q = testing::sample_primes()[4];
  const std::uint64_t qinv = testing::reference_qinv(q);
  const auto b = static_cast<std::int64_t>(2 * q);
  std::mt19937_64 rng(9);
  const auto to_long = [](const std::vector<std::int64_t>& v) { return std::vector<long>(v.begin(), v.end()); };
  const std::vector<long> x = to_long(testing::random_words(rng, kN, 2 * q));
  std::vector<std::uint64_t> twiddles, table0, table1;
  for (auto w : testing::random_words(rng, kStride, 2 * q)) twiddles.push_back(static_cast<std::uint64_t>(w));
  for (auto w : testing::random_words(rng, kWidth, 2 * q)) table0.push_back(static_cast<std::uint64_t>(w));
  for (auto w : testing::random_words(rng, kWidth, 2 * q)) table1.push_back(static_cast<std::uint64_t>(w));

  // Host forms: one stage of half span h with the twiddle of butterfly j.
  using Twiddle = std::int64_t (*)(const std::vector<std::uint64_t>&, int offset, int j, int h);
  // Butterfly j pairs p and p + h with p = 2h * (j / h) + j % h, so for h = 2, j = 5 it pairs
  // words 9 and 11. It covers all N / 2 pairs once per stage.
  const auto stage = [&](std::vector<long>& v, int offset, int h, bool forward, Twiddle twiddle) {
    for (int j = 0; j < kN / 2; ++j) {
      const int p = 2 * h * (j / h) + j % h;
      std::int64_t u = v[p], w = v[p + h];
      const std::int64_t t = twiddle(twiddles, offset, j, h);
      if (forward) forward_butterfly(u, w, t, b, q, qinv);
      else inverse_butterfly(u, w, t, b, q, qinv);
      v[p] = u;
      v[p + h] = w;
    }
  };
  // The twiddle is chosen by the butterfly's block number j / h, taken modulo the width.
  const Twiddle by_row = [](const std::vector<std::uint64_t>& t, int offset, int j, int h) {
    return static_cast<std::int64_t>(t[static_cast<std::size_t>(offset + ((j / h) & (kWidth - 1)))]);
  };
  // The twiddle is chosen by the position within the block, j mod h, which the mask gives because
  // h is a power of two.
  const Twiddle by_position = [](const std::vector<std::uint64_t>& t, int offset, int j, int h) {
    return static_cast<std::int64_t>(t[static_cast<std::size_t>(offset + (j & (h - 1)))]);
  };
  // Multiplies word i by entry i mod 8 of table0 or table1, picked by bit 8 of i. For example, i =
  // 13 uses table1 entry 5.
  const auto twist = [&](std::vector<long>& v) {
    for (int i = 0; i < kN; ++i) {
      const auto& t = (i & (kWidth * kA / 2)) == 0 ? table0 : table1;
      v[i] = mont_mul(v[i], static_cast<std::int64_t>(t[i & (kWidth - 1)]), q, qinv);
    }
  };
  std::vector<long> width_forward = x, width_inverse = x, height_forward = x, height_inverse = x;
  // Forward stages with twiddle offsets 0, 1, 3 and half spans 4, 2, 1.
  for (int j = 0; j < 3; ++j) stage(width_forward, (1 << j) - 1, kWidth >> (j + 1), true, by_row);
  // Inverse stages with offsets 0, 4, 6 and half spans 1, 2, 4.
  for (int i = 0; i < 3; ++i) stage(width_inverse, kWidth - (kWidth >> i), 1 << i, false, by_row);
  // The twist comes before the stages here, while the inverse below applies it last.
  twist(height_forward);
  for (int i = 0; i < 3; ++i) stage(height_forward, kWidth - (kWidth >> i), 1 << i, false, by_position);
  // The same offsets and spans as the forward height form, taken in reverse order with forward
  // butterflies, followed by the twist.
  for (int i = 2; i >= 0; --i) stage(height_inverse, kWidth - (kWidth >> i), 1 << i, true, by_position);
  twist(height_inverse);

  // Single-limb device tables, since every variant is launched with a count of 1.
  const DeviceArray<std::uint64_t> dq(std::vector<std::uint64_t>{q}), dqinv(std::vector<std::uint64_t>{qinv}),
      dbound(std::vector<std::uint64_t>{2 * q}), dtw(twiddles), dt0(table0), dt1(table1);
  cudaStream_t stream = nullptr;
  ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
  struct Variant {
    const char* name;
    const std::vector<long>& expected;
  };
  const Variant variants[] = {{"width ntt", width_forward},
                              {"width intt", width_inverse},
                              {"height ntt", height_forward},
                              {"height intt", height_inverse}};
  for (int v = 0; v < 4; ++v) {
    // Fresh input and zeroed output for each variant, so no variant sees another's result.
    const DeviceLimbs in({x}), out({std::vector<long>(kN, 0)});
    switch (v) {
      case 0:
        launch_width_ntt_cuda_kernel(in.table(), out.table(), dtw.at(), dbound.at(), dq.at(), dqinv.at(), 1, kN, kWidth,
                                     kStride, 5, 3, &stream);
        break;
      case 1:
        launch_width_intt_cuda_kernel(in.table(), out.table(), dtw.at(), dbound.at(), dq.at(), dqinv.at(), 1, kN,
                                      kWidth, kStride, 5, 3, &stream);
        break;
      case 2:
        launch_height_ntt_cuda_kernel(in.table(), out.table(), dtw.at(), dt0.at(), dt1.at(), dbound.at(), dq.at(),
                                      dqinv.at(), 1, kN, kWidth, kA, kC, kStride, 7, 2, &stream);
        break;
      default:
        launch_height_intt_cuda_kernel(in.table(), out.table(), dtw.at(), dt0.at(), dt1.at(), dbound.at(), dq.at(),
                                       dqinv.at(), 1, kN, kWidth, kA, kC, kStride, 7, 2, &stream);
    }
    // Only limb 0 exists. The whole 64-word result must match the host formula word for word.
    EXPECT_EQ(out.read()[0], variants[v].expected) << variants[v].name;
  }
  EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
}

}  // namespace
}  // namespace korvan::fhe
