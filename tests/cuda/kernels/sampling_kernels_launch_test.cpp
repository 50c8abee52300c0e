// The sampler kernels, launched through their real launchers on a sampler's
// uploaded states and run by the stand-in's emulator, against the CPU
// samplers from the same states; and the keystream kept apart between the
// device copies and every host draw of the same sampler.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "fhe/cuda/cuda_device_context.h"
#include "fhe/cuda/kernels/sampling_kernels.h"
#include "fhe/math/chacha20.h"
#include "fhe/math/random_sampler.h"
#include "fhe/math/sample_transforms.h"
#include "fhe/math/sampling_kernels.h"
#include "tests/cuda/kernels/device_operands.h"
#include "tests/support/cuda_standin_fixture.h"

namespace korvan::fhe {
namespace {

using testing::CudaCall;
using testing::DeviceLimbs;
using States = std::vector<std::int64_t>;
using Block = std::array<std::uint32_t, kChaCha20StateWords>;

const std::uint32_t kKey[8] = {0x9b1c2f01, 0x00000000, 0xffffffff, 0x12345678,
                               0x87654321, 0x0badf00d, 0xdeadbeef, 0x7fffffff};
const std::uint8_t kNonce[2] = {0xa5, 0x3c};
constexpr long kSentinel = 0x5a5a5a5a;

std::uint64_t counter_of(const std::int64_t* state) {
  return (static_cast<std::uint64_t>(state[kChaCha20CounterHigh]) << 32) |
         static_cast<std::uint64_t>(static_cast<std::uint32_t>(state[kChaCha20CounterLow]));
}

// The stand-in's device memory is host memory: the states are read directly.
States read_states(const RandomSampler& sampler) {
  const std::int64_t* d = sampler.get_device_states();
  return States(d, d + kChaCha20StateWords * sampler.get_state_count());
}

enum class Kind { uniform, gaussian };

struct Case {
  std::string name;
  Kind kind;
  int states;  // = threads per block
  int n;
  std::uint64_t range = 0;
  std::int64_t offset = 0;
  int levels = 5;
};

class SamplingKernelLaunch : public testing::CudaStandinTest {
 protected:
  // One launch of the case's kernel on the sampler's device states into limb 0 of out.
  void launch(const Case& c, const RandomSampler& sampler, const DeviceLimbs& out) {
    const DiscreteGaussianTable& table = sampler.get_gaussian_table();
    if (c.kind == Kind::uniform) {
      launch_rand_int_kernel(sampler.get_device_states(), out.table(), c.range, c.offset, c.n, c.states,
                             sampler.get_device_context()->get_stream());
    } else {
      launch_discrete_gaussian_kernel(sampler.get_device_states(), out.table(), sampler.get_device_table(),
                                      table.entry_count, c.levels, c.n, c.states,
                                      sampler.get_device_context()->get_stream());
    }
  }
  // What the CPU sampler writes from these states (advanced in place), state t
  // from position 4t, stepping by the state count.
  static std::vector<long> cpu_draw(const Case& c, const RandomSampler& sampler, States& states) {
    const DiscreteGaussianTable& table = sampler.get_gaussian_table();
    std::vector<long> out(c.n, kSentinel);
    for (int t = 0; t < c.states && 4 * t < c.n; ++t) {
      std::int64_t* state = states.data() + kChaCha20StateWords * t;
      if (c.kind == Kind::uniform) {
        rand_int_cpu(state, out.data() + 4 * t, c.range, c.offset, c.n - 4 * t, c.states);
      } else {
        discrete_gaussian_cpu(state, out.data() + 4 * t, table.thresholds, table.entry_count, c.levels,
                              c.n - 4 * t, c.states);
      }
    }
    return out;
  }
};

TEST_F(SamplingKernelLaunch, KernelsEqualTheCpuSamplersFromTheSameStates) {
  const std::uint64_t q = 0x0fffffffffffc001;  // a 60-bit modulus
  const Case cases[] = {
      {"uniform, one state, two blocks", Kind::uniform, 1, 8, q},
      {"uniform, one block per state", Kind::uniform, 4, 16, q},
      {"uniform, several blocks per state", Kind::uniform, 4, 64, q},
      {"uniform, last round short", Kind::uniform, 3, 20, q},
      {"uniform, 32 states", Kind::uniform, 32, 256, q},
      {"uniform, 1024 states", Kind::uniform, 1024, 8192, q},
      {"uniform, ternary", Kind::uniform, 4, 64, 3, -1},
      {"uniform, range 1", Kind::uniform, 4, 64, 1, 77},
      {"uniform, range 0", Kind::uniform, 4, 64, 0, -5},
      {"uniform, full words", Kind::uniform, 4, 64, std::numeric_limits<std::uint64_t>::max(),
       std::numeric_limits<std::int64_t>::min()},
      {"gaussian, one state", Kind::gaussian, 1, 64},
      {"gaussian, last round short", Kind::gaussian, 3, 20},
      {"gaussian, 64 states", Kind::gaussian, 64, 1024},
      {"gaussian, no levels", Kind::gaussian, 4, 64, 0, 0, 0},
  };
  CudaDeviceContext context(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RandomSampler sampler(c.states, c.n, kKey, kNonce);
    sampler.upload(&context);
    States cpu_states = read_states(sampler);
    const DeviceLimbs out({std::vector<long>(c.n, kSentinel)});
    // A second launch continues the streams where the first left them.
    for (int round = 0; round < 2; ++round) {
      const States before = cpu_states;
      testing::clear_calls();
      launch(c, sampler, out);
      const auto launches = testing::calls(CudaCall::launch_kernel);
      ASSERT_EQ(launches.size(), 1u);
      EXPECT_EQ(launches[0].grid.x, 1u);
      EXPECT_EQ(launches[0].block.x, static_cast<unsigned>(c.states));
      EXPECT_EQ(launches[0].shared_bytes, 0u);
      EXPECT_EQ(launches[0].stream, *context.get_stream());
      context.synchronize();

      const std::vector<long> got = out.read()[0];
      ASSERT_EQ(got, cpu_draw(c, sampler, cpu_states)) << "round " << round;
      ASSERT_EQ(read_states(sampler), cpu_states) << "round " << round;
      // Position p: state p/4 mod S, its (p/4S)-th block from here, word group
      // p mod 4; each state's counter moved by S per block drawn.
      for (int p = 0; p < c.n; ++p) {
        const int t = p / 4 % c.states;
        const int block = p / (4 * c.states);
        std::int64_t state[kChaCha20StateWords];
        std::copy_n(before.data() + kChaCha20StateWords * t, kChaCha20StateWords, state);
        chacha20_advance_counter(state, static_cast<std::uint64_t>(block) * c.states);
        std::uint32_t x[kChaCha20StateWords];
        chacha20_block_words(state, x, 1);
        const std::uint32_t* w = x + 4 * (p % 4);
        const long want = c.kind == Kind::uniform ? uniform_sample(w, c.range, c.offset)
                                                  : discrete_gaussian_sample(w, sampler.get_gaussian_table().thresholds,
                                                                             31, c.levels);
        ASSERT_EQ(got[p], want) << "position " << p;
      }
      for (int t = 0; t < c.states; ++t) {
        const std::uint64_t blocks = t < (c.n + 3) / 4 ? (c.n - 4 * t + 4 * c.states - 1) / (4 * c.states) : 0;
        EXPECT_EQ(counter_of(cpu_states.data() + kChaCha20StateWords * t),
                  counter_of(before.data() + kChaCha20StateWords * t) + blocks * c.states)
            << "state " << t;
      }
      if (c.kind == Kind::uniform) {
        for (long v : got) {
          const std::uint64_t above = static_cast<std::uint64_t>(v) - static_cast<std::uint64_t>(c.offset);
          ASSERT_TRUE(c.range == 0 ? above == 0 : above < c.range) << v;
        }
      } else {
        for (long v : got) ASSERT_LE(std::abs(v), c.levels > 0 ? 31 : 0);
      }
    }
  }
}

// More threads than uploaded states read state words that do not exist: a
// device fault, not a silent draw from neighbouring memory.
TEST_F(SamplingKernelLaunch, ABlockLargerThanTheStateCountFaults) {
  CudaDeviceContext context(0);
  {
    RandomSampler sampler(4, 64, kKey, kNonce);
    sampler.upload(&context);
    const DeviceLimbs out({std::vector<long>(64, kSentinel)});
    launch({"too many threads", Kind::uniform, 5, 64, 3, -1}, sampler, out);
    EXPECT_EQ(cudaStreamSynchronize(*context.get_stream()), cudaErrorIllegalAddress);
    EXPECT_NE(testing::device_fault().find("rand_int_kernel"), std::string::npos) << testing::device_fault();
  }
}

// The blocks a state draws from `before` until its counter reaches `after`'s,
// stepping by step, with before's key and nonce.
void collect_blocks(const std::int64_t* before, const std::int64_t* after, std::uint64_t step,
                    std::set<Block>& blocks) {
  std::int64_t state[kChaCha20StateWords];
  std::copy_n(before, kChaCha20StateWords, state);
  for (int guard = 0; counter_of(state) != counter_of(after); ++guard) {
    ASSERT_LT(guard, 1 << 16) << "counter never reached";
    Block x;
    chacha20_block_words(state, x.data(), step);
    blocks.insert(x);
  }
}

// One sampler's life in "gpu" mode and beyond: host sparse draws, device
// uniform and Gaussian draws, and host draws from the host states. No block
// of keystream is used on both sides.
TEST_F(SamplingKernelLaunch, DeviceAndHostNeverDrawTheSameBlock) {
  constexpr int kStates = 4, kN = 64, kWeight = 10;
  CudaDeviceContext context(0);
  RandomSampler sampler(kStates, kN, kKey, kNonce);
  sampler.upload(&context);
  std::set<Block> device_blocks, host_blocks, device_blocks_under_host_nonce;
  const DeviceLimbs out({std::vector<long>(kN, 0)});
  std::vector<std::int64_t> sparse(kN), scratch(RandomSampler::sparse_ternary_scratch_words(kWeight));

  const auto device_draw = [&](Kind kind) {
    const States before = read_states(sampler);
    launch({"", kind, kStates, kN, 1ul << 40, 0}, sampler, out);
    context.synchronize();
    const States after = read_states(sampler);
    for (int t = 0; t < kStates; ++t) {
      const std::int64_t* b = before.data() + kChaCha20StateWords * t;
      collect_blocks(b, after.data() + kChaCha20StateWords * t, kStates, device_blocks);
      // The same counters under the host's nonce: what the device would have
      // drawn had its copies kept the host words.
      std::int64_t host_words[kChaCha20StateWords];
      std::copy_n(b, kChaCha20StateWords, host_words);
      host_words[kChaCha20NonceFirst] = kNonce[0];
      collect_blocks(host_words, after.data() + kChaCha20StateWords * t, kStates, device_blocks_under_host_nonce);
    }
  };
  const auto host_state0 = [&] { return States(sampler.get_states(), sampler.get_states() + kChaCha20StateWords); };
  const auto sparse_draw = [&] {
    // Host draws of a device-backed sampler run state 0 under the host-only nonce flag.
    States before = host_state0();
    before[kChaCha20NonceFirst] |= std::int64_t{1} << 31;
    std::vector<std::int64_t> want(scratch.size());
    States replay = before;
    rand_int_cpu(replay.data(), want.data(), kN, 0, kWeight + 1, 1);
    sampler.sample_sparse_ternary(sparse.data(), scratch.data(), kWeight);
    ASSERT_EQ(scratch, want) << "the host draw used other blocks than replayed";
    collect_blocks(before.data(), host_state0().data(), 1, host_blocks);
  };
  const auto host_state_draw = [&](Kind kind) {
    // State 0 stepping by the state count, as the host states draw.
    const States before = host_state0();
    std::vector<std::int64_t> values(kN);
    if (kind == Kind::uniform) {
      sampler.sample_uniform(values.data(), 1ul << 40, 0);
    } else {
      sampler.sample_discrete_gaussian();
    }
    collect_blocks(before.data(), host_state0().data(), kStates, host_blocks);
  };

  sparse_draw();
  device_draw(Kind::uniform);
  sparse_draw();
  device_draw(Kind::gaussian);
  device_draw(Kind::uniform);
  host_state_draw(Kind::uniform);
  host_state_draw(Kind::gaussian);
  sparse_draw();

  ASSERT_EQ(device_blocks.size(), 3u * kN / 4);
  ASSERT_FALSE(host_blocks.empty());
  for (const Block& b : device_blocks) EXPECT_EQ(host_blocks.count(b), 0u) << "a device block was drawn on the host";
  // The check has teeth: with the host's nonce the device would repeat host blocks.
  const bool would_collide = std::any_of(device_blocks_under_host_nonce.begin(), device_blocks_under_host_nonce.end(),
                                         [&](const Block& b) { return host_blocks.count(b) != 0; });
  EXPECT_TRUE(would_collide);
}

}  // namespace
}  // namespace korvan::fhe
