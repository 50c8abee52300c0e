// Every element-wise residue kernel, launched through its real launcher and
// run by the stand-in's emulator, against its CPU twin, word for word.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "fhe/cuda/kernels/montgomery_kernels.h"
#include "fhe/cuda/kernels/residue_kernels.h"
#include "fhe/math/limb_kernels.h"
#include "tests/cuda/kernels/device_operands.h"
#include "tests/math/test_primes.h"
#include "tests/support/cuda_standin_fixture.h"

namespace korvan::fhe {
namespace {

using testing::CudaCall;
using testing::DeviceArray;
using testing::DeviceLimbs;
using Limbs = std::vector<std::vector<long>>;

// Words per limb. The geometry test also runs 1024 - 37 words, which leaves a partial last block,
// and 0 words.
constexpr int kWords = 1024;  // N
// One limb per prime picked in make_host. With a limb offset of 1 the launched count is 3.
constexpr int kLimbs = 4;

// Host operands: a and b lazy in [0, 2q) with the range edges first, s signed
// words for the kernels that take any word, out an accumulator in [0, 2q).
struct Host {
  Limbs a, b, s, out;
  // Per-limb tables, indexed like the limbs: the prime, its inverse from reference_qinv, the lazy
  // bound 2q, and q / 2, which goes to the signed conversions and get_rounder.
  std::vector<std::uint64_t> q, qinv, bound, half;
  // One scalar per limb, drawn below q, for the enter and add_scalar kernels.
  std::vector<std::int64_t> c;
};

// Mirrors Host field by field and uploads each table once at construction. The geometry test
// builds it from a fresh Host copy before the CPU twin mutates that copy, so device and host start
// from the same words.
struct Device {
  explicit Device(const Host& h)
      : a(h.a), b(h.b), s(h.s), out(h.out), q(h.q), qinv(h.qinv), bound(h.bound), half(h.half), c(h.c) {}
  DeviceLimbs a, b, s, out;
  DeviceArray<std::uint64_t> q, qinv, bound, half;
  DeviceArray<std::int64_t> c;
};

// What each case's launch lambda forwards to its launcher. count and threads become the grid and
// block sizes that the geometry test checks.
struct Launch {
  int first;  // limb offset of every table
  // Limbs from first to the last limb, kLimbs - first in the geometry test: first 1 gives count 3
  // and an expected grid.x of 3.
  int count;
  // Words processed per limb. It may be below kWords or 0, and the words past n must come back
  // unchanged from both sides.
  int n;
  int threads;
  // Passed through untouched. The test compares the recorded launch stream with the stream this
  // points to.
  cudaStream_t* stream;
};

// Four primes, sample_primes indices 1, 2, 4 and 5, one per limb. Each limb gets random lazy
// operands with the range edges written over the first words, so every run covers them whatever
// the seed.
Host make_host(std::mt19937_64& rng) {
  const std::vector<std::uint64_t> primes = {testing::sample_primes()[1], testing::sample_primes()[2],
                                             testing::sample_primes()[4], testing::sample_primes()[5]};
  Host h;
  for (std::uint64_t q : primes) {
    const auto sq = static_cast<long>(q);
    auto a = testing::random_words(rng, kWords, 2 * q), b = testing::random_words(rng, kWords, 2 * q);
    // Drawn in [0, 3q) so that subtracting q below spreads the signed words evenly over [-q, 2q).
    auto s = testing::random_words(rng, kWords, 3 * q);
    for (auto& w : s) w -= sq;  // [-q, 2q)
    const std::vector<long> edges = {0, sq - 1, sq, 2 * sq - 1};
    // Words 0..3 pair the edges in opposite orders, so i = 0 gives a = 0, b = 2q - 1 and i = 3
    // gives a = 2q - 1, b = 0. Words 4..7 pair each edge with itself.
    for (std::size_t i = 0; i < edges.size(); ++i) {
      a[i] = edges[i];
      b[i] = edges[edges.size() - 1 - i];
      b[i + 4] = edges[i];
      a[i + 4] = edges[i];  // equal operands
    }
    // Written over s[0..8] after the shift. ±2^61 lie far outside [-q, 2q) for the kernels that
    // accept any word, and q/2 and q/2 + 1 straddle the half threshold used by make_signed.
    const std::vector<long> signed_edges = {-1, -sq, sq, 2 * sq - 1, sq / 2, sq / 2 + 1, -(1L << 61), 1L << 61, 4096};
    std::copy(signed_edges.begin(), signed_edges.end(), s.begin());
    b[8] = 5;  // with s[8] = 4096 as the high word: V = 5
    h.a.push_back({a.begin(), a.end()});
    h.b.push_back({b.begin(), b.end()});
    h.s.push_back({s.begin(), s.end()});
    // Random accumulator contents, so kernels that add into out start from a nonzero value.
    auto out = testing::random_words(rng, kWords, 2 * q);
    out[0] = 2 * sq - 1;  // accumulator at its top
    h.out.push_back({out.begin(), out.end()});
    h.q.push_back(q);
    h.qinv.push_back(testing::reference_qinv(q));
    // Lazy bound for the add and sub kernels: results are kept in [0, 2q).
    h.bound.push_back(2 * q);
    h.half.push_back(q / 2);
    // A single word drawn below q, so the enter kernels get a reduced constant.
    h.c.push_back(testing::random_words(rng, 1, q)[0]);
  }
  return h;
}

// Pairs one launcher with the CPU function it must match. The geometry test applies cpu to every
// limb from first to the end and compares the whole out table.
struct KernelCase {
  const char* name;
  // Must issue exactly one kernel launch, because the test asserts a single recorded launch per
  // call.
  void (*launch)(const Device& d, const Launch& k);
  // The CPU twin on absolute limb l of a job whose first limb is first.
  void (*cpu)(Host& h, int first, int l, int n);
  bool one_block = false;  // grid 1 on limb first only
};

// Tiled operands read limb 0 of their table, which is limb first.
const KernelCase kCases[] = {
    {"mont_mult",
     [](const Device& d, const Launch& k) {
       // Every device table is passed offset by first, so the kernel's limb 0 is absolute limb
       // first. The CPU twin is therefore indexed by the absolute limb l.
       launch_mont_mult_kernel(d.a.table(k.first), d.b.table(k.first), d.out.table(k.first), d.q.at(k.first),
                               d.qinv.at(k.first), k.n, k.count, k.threads, k.stream);
     },
     [](Host& h, int, int l, int n) { mont_mult_cpu(h.a[l].data(), h.b[l].data(), h.out[l].data(), h.q[l], h.qinv[l], n); }},
    {"mont_enter",
     [](const Device& d, const Launch& k) {
       launch_mont_enter_kernel(d.a.table(k.first), d.out.table(k.first), d.c.at(k.first), d.q.at(k.first),
                                d.qinv.at(k.first), k.n, k.count, k.threads, k.stream);
     },
     [](Host& h, int, int l, int n) { mont_enter_cpu(h.a[l].data(), h.out[l].data(), h.c[l], h.q[l], h.qinv[l], n); }},
    {"mont_enter_tiled",
     [](const Device& d, const Launch& k) {
       // The CPU twin reads a[f] for every output limb, so one input limb is broadcast over all
       // launched limbs while c, q and qinv still vary per limb.
       launch_mont_enter_tiled_kernel(d.a.table(k.first), d.out.table(k.first), d.c.at(k.first), d.q.at(k.first),
                                      d.qinv.at(k.first), k.n, k.count, k.threads, k.stream);
     },
     [](Host& h, int f, int l, int n) { mont_enter_cpu(h.a[f].data(), h.out[l].data(), h.c[l], h.q[l], h.qinv[l], n); }},
    {"mont_enter_tiled_add",
     [](const Device& d, const Launch& k) {
       // Same broadcast of a[f], but the result is added into out under the per-limb bound rather
       // than overwriting it.
       launch_mont_enter_tiled_add_kernel(d.a.table(k.first), d.out.table(k.first), d.c.at(k.first),
                                          d.bound.at(k.first), d.q.at(k.first), d.qinv.at(k.first), k.n, k.count,
                                          k.threads, k.stream);
     },
     [](Host& h, int f, int l, int n) {
       mont_enter_add_cpu(h.a[f].data(), h.out[l].data(), h.c[l], h.bound[l], h.q[l], h.qinv[l], n);
     }},
    {"mont_enter_tiled_add_reduce_2q_to_q",
     [](const Device& d, const Launch& k) {
       launch_mont_enter_tiled_add_reduce_2q_to_q_kernel(d.a.table(k.first), d.out.table(k.first), d.c.at(k.first),
                                                         d.bound.at(k.first), d.q.at(k.first), d.qinv.at(k.first),
                                                         k.n, k.count, k.threads, k.stream);
     },
     [](Host& h, int f, int l, int n) {
       mont_enter_add_reduce_2q_to_q_cpu(h.a[f].data(), h.out[l].data(), h.c[l], h.bound[l], h.q[l], h.qinv[l], n);
     }},
    {"mont_mult_add",
     [](const Device& d, const Launch& k) {
       launch_mont_mult_add_kernel(d.a.table(k.first), d.b.table(k.first), d.out.table(k.first), d.bound.at(k.first),
                                   d.q.at(k.first), d.qinv.at(k.first), k.n, k.count, k.threads, k.stream);
     },
     [](Host& h, int, int l, int n) {
       mont_mult_add_cpu(h.a[l].data(), h.b[l].data(), h.out[l].data(), h.bound[l], h.q[l], h.qinv[l], n);
     }},
    {"mont_enter_exit",
     [](const Device& d, const Launch& k) {
       launch_mont_enter_exit_kernel(d.a.table(k.first), d.out.table(k.first), d.c.at(k.first), d.q.at(k.first),
                                     d.qinv.at(k.first), k.n, k.count, k.threads, k.stream);
     },
     [](Host& h, int, int l, int n) {
       mont_enter_exit_cpu(h.a[l].data(), h.out[l].data(), h.c[l], h.q[l], h.qinv[l], n);
     }},
    {"mont_enter_exit_reduce_2q_to_q",
     [](const Device& d, const Launch& k) {
       launch_mont_enter_exit_reduce_2q_to_q_kernel(d.a.table(k.first), d.out.table(k.first), d.c.at(k.first),
                                                    d.q.at(k.first), d.qinv.at(k.first), k.n, k.count, k.threads,
                                                    k.stream);
     },
     [](Host& h, int, int l, int n) {
       mont_enter_exit_reduce_2q_to_q_cpu(h.a[l].data(), h.out[l].data(), h.c[l], h.q[l], h.qinv[l], n);
     }},
    {"mont_sub_enter_reduce_2q_to_q",
     [](const Device& d, const Launch& k) {
       // This launcher takes count before n, unlike mont_mult's launcher, so the arguments are
       // ordered to match.
       launch_mont_sub_enter_reduce_2q_to_q_kernel(d.a.table(k.first), d.b.table(k.first), d.out.table(k.first),
                                                   d.c.at(k.first), d.bound.at(k.first), d.q.at(k.first),
                                                   d.qinv.at(k.first), k.count, k.n, k.threads, k.stream);
     },
     [](Host& h, int, int l, int n) {
       mont_sub_enter_reduce_2q_to_q_cpu(h.a[l].data(), h.b[l].data(), h.out[l].data(), h.c[l], h.bound[l], h.q[l],
                                         h.qinv[l], n);
     }},
    {"mont_sub_tiled_enter",
     [](const Device& d, const Launch& k) {
       // Here b is the broadcast operand (b[f]) and a varies per limb, the reverse of the
       // enter_tiled cases.
       launch_mont_sub_tiled_enter_kernel(d.a.table(k.first), d.b.table(k.first), d.out.table(k.first),
                                          d.c.at(k.first), d.bound.at(k.first), d.q.at(k.first), d.qinv.at(k.first),
                                          k.count, k.n, k.threads, k.stream);
     },
     [](Host& h, int f, int l, int n) {
       mont_sub_enter_cpu(h.a[l].data(), h.b[f].data(), h.out[l].data(), h.c[l], h.bound[l], h.q[l], h.qinv[l], n);
     }},
    {"mont_add",
     [](const Device& d, const Launch& k) {
       launch_mont_add_kernel(d.a.table(k.first), d.b.table(k.first), d.out.table(k.first), d.bound.at(k.first), k.n,
                              k.count, k.threads, k.stream);
     },
     [](Host& h, int, int l, int n) { mont_add_cpu(h.a[l].data(), h.b[l].data(), h.out[l].data(), h.bound[l], n); }},
    {"mont_add_reduce_2q_to_q",
     [](const Device& d, const Launch& k) {
       launch_mont_add_reduce_2q_to_q_kernel(d.a.table(k.first), d.b.table(k.first), d.out.table(k.first),
                                             d.bound.at(k.first), d.q.at(k.first), k.n, k.count, k.threads, k.stream);
     },
     [](Host& h, int, int l, int n) {
       mont_add_reduce_2q_to_q_cpu(h.a[l].data(), h.b[l].data(), h.out[l].data(), h.bound[l], h.q[l], n);
     }},
    {"mont_sub_reduce_2q_to_q",
     [](const Device& d, const Launch& k) {
       launch_mont_sub_reduce_2q_to_q_kernel(d.a.table(k.first), d.b.table(k.first), d.out.table(k.first),
                                             d.bound.at(k.first), d.q.at(k.first), k.n, k.count, k.threads, k.stream);
     },
     [](Host& h, int, int l, int n) {
       mont_sub_reduce_2q_to_q_cpu(h.a[l].data(), h.b[l].data(), h.out[l].data(), h.bound[l], h.q[l], n);
     }},
    {"add_tiled",
     [](const Device& d, const Launch& k) {
       // Checked with the untiled mont_add_cpu, fed b[f] for every limb, so tiling only changes
       // which b limb is read.
       launch_add_tiled_kernel(d.a.table(k.first), d.b.table(k.first), d.out.table(k.first), d.bound.at(k.first),
                               k.count, k.n, k.threads, k.stream);
     },
     [](Host& h, int f, int l, int n) { mont_add_cpu(h.a[l].data(), h.b[f].data(), h.out[l].data(), h.bound[l], n); }},
    {"sub_tiled",
     [](const Device& d, const Launch& k) {
       launch_sub_tiled_kernel(d.a.table(k.first), d.b.table(k.first), d.out.table(k.first), d.bound.at(k.first),
                               k.count, k.n, k.threads, k.stream);
     },
     [](Host& h, int f, int l, int n) { mont_sub_cpu(h.a[l].data(), h.b[f].data(), h.out[l].data(), h.bound[l], n); }},
    {"reduce_2q_to_q",
     [](const Device& d, const Launch& k) {
       launch_reduce_2q_to_q_kernel(d.a.table(k.first), d.out.table(k.first), d.q.at(k.first), k.n, k.count,
                                    k.threads, k.stream);
     },
     [](Host& h, int, int l, int n) { reduce_2q_to_q_cpu(h.a[l].data(), h.out[l].data(), h.q[l], n); }},
    {"make_signed",
     [](const Device& d, const Launch& k) {
       // Reads the signed table s, whose words 0..8 include values outside [-q, 2q), and passes
       // half per limb.
       launch_make_signed_kernel(d.s.table(k.first), d.out.table(k.first), d.q.at(k.first), d.half.at(k.first), k.n,
                                 k.count, k.threads, k.stream);
     },
     [](Host& h, int, int l, int n) { make_signed_cpu(h.s[l].data(), h.out[l].data(), h.q[l], h.half[l], n); }},
    {"make_unsigned_reduce_2q_to_q",
     [](const Device& d, const Launch& k) {
       launch_make_unsigned_reduce_2q_to_q_kernel(d.s.table(k.first), d.out.table(k.first), d.q.at(k.first), k.n,
                                                  k.count, k.threads, k.stream);
     },
     [](Host& h, int, int l, int n) { make_unsigned_reduce_2q_to_q_cpu(h.s[l].data(), h.out[l].data(), h.q[l], n); }},
    {"tile_unsigned_reduce_2q_to_q",
     [](const Device& d, const Launch& k) {
       // The broadcast counterpart of make_unsigned_reduce_2q_to_q: the CPU twin reads s[f] for
       // each output limb.
       launch_tile_unsigned_reduce_2q_to_q_kernel(d.s.table(k.first), d.out.table(k.first), d.q.at(k.first), k.n,
                                                  k.count, k.threads, k.stream);
     },
     [](Host& h, int f, int l, int n) { make_unsigned_reduce_2q_to_q_cpu(h.s[f].data(), h.out[l].data(), h.q[l], n); }},
    {"negate_make_unsigned",
     [](const Device& d, const Launch& k) {
       launch_negate_make_unsigned_kernel(d.a.table(k.first), d.out.table(k.first), d.q.at(k.first), k.n, k.count,
                                          k.threads, k.stream);
     },
     [](Host& h, int, int l, int n) { negate_make_unsigned_cpu(h.a[l].data(), h.out[l].data(), h.q[l], n); }},
    {"concatenate_tile_unsigned",
     [](const Device& d, const Launch& k) {
       // Both inputs are read at limb first. Word 8 pairs s[8] = 4096 with b[8] = 5, as set up in
       // make_host.
       launch_concatenate_tile_unsigned_kernel(d.s.table(k.first), d.b.table(k.first), d.out.table(k.first),
                                               d.q.at(k.first), k.n, k.count, k.threads, k.stream);
     },
     [](Host& h, int f, int l, int n) {
       concatenate_make_unsigned_cpu(h.s[f].data(), h.b[f].data(), h.out[l].data(), h.q[l], n);
     }},
    {"add_scalar",
     [](const Device& d, const Launch& k) {
       // Takes neither q nor a bound, only the per-limb scalar, and count before n.
       launch_add_scalar_kernel(d.a.table(k.first), d.out.table(k.first), d.c.at(k.first), k.count, k.n, k.threads,
                                k.stream);
     },
     [](Host& h, int, int l, int n) { add_scalar_cpu(h.a[l].data(), h.out[l].data(), h.c[l], n); }},
    {"get_rounder",
     [](const Device& d, const Launch& k) {
       // Takes one host value of half, read back from the device table, and no limb count. This is
       // why the case is marked one_block.
       launch_get_rounder_kernel(d.s.table(k.first), d.out.table(k.first), d.half.read()[k.first], k.n, k.threads,
                                 k.stream);
     },
     [](Host& h, int f, int l, int n) {
       // Only limb first is computed. The other limbs keep their initial out words, which is what
       // the device table holds if the kernel writes limb first alone.
       if (l == f) get_rounder_cpu(h.s[f].data(), h.out[f].data(), h.half[f], n);
     },
     true},
};

// The fixture supplies the emulator whose call log, allocation count and device fault the tests
// query.
class LimbKernelLaunch : public testing::CudaStandinTest {};

// Geometry and results for every threads-per-block value (one not dividing
// N), a full limb and a tail, the whole polynomial and a limb offset.
TEST_F(LimbKernelLaunch, EveryKernelEqualsItsCpuTwinAndKeepsItsGeometry) {
  // Fixed seed, so a failure reproduces with the same operands.
  std::mt19937_64 rng(2024);
  const Host initial = make_host(rng);
  cudaStream_t stream = nullptr;
  ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
  for (const KernelCase& c : kCases) {
    // 100 does not divide 1024, so the last block of a limb is partly idle. 1 and 1024 are the
    // extremes a block allows.
    for (int threads : {1, 32, 256, 1024, 100}) {
      // n = 0 still expects one launch with the full grid and an unchanged out table.
      for (int n : {kWords, kWords - 37, 0}) {
        for (int first : {0, 1}) {
          SCOPED_TRACE(std::string(c.name) + " threads " + std::to_string(threads) + " n " + std::to_string(n) +
                       " first " + std::to_string(first));
          // A fresh copy for each combination, so the previous case's CPU twin output does not
          // leak into this one.
          Host host = initial;
          const Device device(host);
          const Launch k{first, kLimbs - first, n, threads, &stream};
          // Clears the call log so that only this case's launch is counted below.
          testing::clear_calls();
          c.launch(device, k);
          const auto launches = testing::calls(CudaCall::launch_kernel);
          ASSERT_EQ(launches.size(), 1u);
          // The recorded kernel name must contain the case name plus _kernel, which ties each case
          // to the kernel it claims to launch.
          EXPECT_NE(std::string(launches[0].kernel).find(std::string(c.name) + "_kernel"), std::string::npos);
          EXPECT_EQ(launches[0].grid.x, c.one_block ? 1u : static_cast<unsigned>(k.count));
          EXPECT_EQ(launches[0].grid.y, 1u);
          EXPECT_EQ(launches[0].block.x, static_cast<unsigned>(threads));
          EXPECT_EQ(launches[0].block.y, 1u);
          EXPECT_EQ(launches[0].shared_bytes, 0u);
          EXPECT_EQ(launches[0].stream, stream);
          // Limbs before first are left alone on the host too, matching a device that must not
          // touch them.
          for (int l = first; l < kLimbs; ++l) c.cpu(host, first, l, n);
          // Compares every limb and every word, including limbs before first and words past n.
          ASSERT_EQ(device.out.read(), host.out);
          // An empty fault string means the emulator saw no out-of-bounds access during the run.
          ASSERT_EQ(testing::device_fault(), "");
        }
      }
    }
  }
  EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
}

// The accumulation subtracts 2q once: [0, 2q) + [0, 2q) comes back in [0, 2q).
TEST_F(LimbKernelLaunch, TiledAccumulationStaysInTheLazyRange) {
  // Each round adds into the same device accumulator, so four rounds check that the result stays
  // in [0, 2q) and never drifts past it.
  std::mt19937_64 rng(7);
  const Host host = make_host(rng);
  const Device device(host);
  cudaStream_t stream = nullptr;
  ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
  for (int round = 0; round < 4; ++round) {
    // Default table() and at() start at limb 0; all four limbs are launched with 128 threads.
    launch_mont_enter_tiled_add_kernel(device.a.table(), device.out.table(), device.c.at(), device.bound.at(),
                                       device.q.at(), device.qinv.at(), kWords, kLimbs, 128, &stream);
  }
  const Limbs out = device.out.read();
  for (int l = 0; l < kLimbs; ++l) {
    for (long w : out[l]) {
      ASSERT_GE(w, 0);
      // The bound of limb l, 2q, cast to the signed word type for the comparison.
      ASSERT_LT(w, static_cast<long>(2 * host.q[l]));
    }
  }
  EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
}

// A refused launch is reported in the runtime's words; nothing runs.
TEST_F(LimbKernelLaunch, RefusedLaunchBecomesACudaError) {
  std::mt19937_64 rng(3);
  const Host host = make_host(rng);
  const Device device(host);
  cudaStream_t stream = nullptr;
  ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
  struct Case {
    const char* name;
    int count, threads;
    bool inject;
    const char* message;
  };
  // 1025 threads exceeds the 1024-thread block limit, and a zero count or zero threads makes an
  // empty grid or block. Each is refused as an invalid configuration, while the injected failure
  // surfaces as out of memory.
  const Case cases[] = {
      {"1025 threads", kLimbs, 1025, false, "CUDA Error: stand-in: invalid configuration argument"},
      {"no limbs", 0, 32, false, "CUDA Error: stand-in: invalid configuration argument"},
      {"no threads", kLimbs, 0, false, "CUDA Error: stand-in: invalid configuration argument"},
      {"runtime failure", kLimbs, 32, true, "CUDA Error: stand-in: out of memory"},
  };
  for (const Case& c : cases) {
    // Makes the next launch call fail with cudaErrorMemoryAllocation. The other cases rely on the
    // configuration check alone.
    if (c.inject) testing::fail_nth(CudaCall::launch_kernel, 1, cudaErrorMemoryAllocation);
    try {
      launch_mont_add_kernel(device.a.table(), device.b.table(), device.out.table(), device.bound.at(), kWords,
                             c.count, c.threads, &stream);
      // Reached only if the launcher returned without throwing.
      ADD_FAILURE() << c.name << ": no error";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()), c.message) << c.name;
    }
    // A refused launch must leave out exactly as uploaded.
    EXPECT_EQ(device.out.read(), host.out) << c.name;
    // The launcher must consume the error, so later CUDA calls do not see a stale failure.
    EXPECT_EQ(cudaGetLastError(), cudaSuccess) << c.name << ": the error was not cleared";
  }
  EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
}

// A limb table that points outside device memory is a device fault, seen at
// the next synchronisation, not a silent read.
TEST_F(LimbKernelLaunch, StrayLimbFaultsAtTheNextSynchronisation) {
  std::mt19937_64 rng(5);
  const Host host = make_host(rng);
  const Device device(host);
  cudaStream_t stream = nullptr;
  ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
  // n one word longer than the limbs.
  launch_mont_add_kernel(device.a.table(), device.b.table(), device.out.table(), device.bound.at(), kWords + 1,
                         kLimbs, 32, &stream);
  // The fault is recorded at once and names the kernel. The stream reports it as an illegal
  // address only on synchronisation.
  EXPECT_NE(testing::device_fault().find("mont_add_kernel"), std::string::npos) << testing::device_fault();
  EXPECT_EQ(cudaStreamSynchronize(stream), cudaErrorIllegalAddress);
  EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
}

}  // namespace
}  // namespace korvan::fhe
