/*
 * Checks the vector sampling paths that sampling_kernels offers against the scalar path, comparing
 * every output word and the state each call leaves, and checks every available path's keystream
 * against a known block. The state helper and the start counters place runs where the 64-bit block
 * counter carries from its low word into its high word, or wraps to zero, part way through. Tests
 * that need a vector path skip when none is offered, while the scalar path must be present.
 */
#include "fhe/math/sampling_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "fhe/math/chacha20.h"
#include "fhe/math/discrete_gaussian_table.h"

namespace korvan::fhe {
namespace {

// The vector paths are checked word for word against the scalar path, which
// chacha20_test.cpp and sampling_kernels_test.cpp check against RFC 8439 and
// reference arithmetic; the keystream of every path also against RFC 8439.

std::vector<InstructionSet> vector_paths() {
  // Only instruction sets for which sampling_kernels returns a table are listed; an empty list
  // makes the comparison tests skip.
  std::vector<InstructionSet> paths;
  for (InstructionSet p : {InstructionSet::avx2, InstructionSet::avx512})
    if (sampling_kernels(p) != nullptr) paths.push_back(p);
  return paths;
}

// A state with recognisable key and nonce words and the given counter.
std::vector<std::int64_t> make_state(std::uint32_t low, std::uint32_t high) {
  std::vector<std::int64_t> state(16);
  // Every word, the leading four too, gets a masked 32-bit value; the counter words are then
  // overwritten.
  for (int i = 0; i < 16; ++i) state[i] = 0x9e3779b9u * (i + 1) & 0xffffffffu;
  state[kChaCha20CounterLow] = low;
  state[kChaCha20CounterHigh] = high;
  return state;
}

// A named starting counter, split into its low and high 32-bit words.
struct Start {
  const char* name;
  std::uint32_t low, high;
};

// Counters where a run's lanes carry into the high word, or wrap the whole
// 64-bit counter, part way through.
const Start kStarts[] = {
    {"counter 0", 0, 0},
    {"low word carries mid-run", 0xfffffffau, 0},
    {"high word wraps mid-run", 0xfffffff0u, 0xffffffffu},
};

// The scalar table is the reference for every other test, so its absence fails here rather than
// skipping.
TEST(SamplingPaths, ScalarIsAlwaysThere) { EXPECT_NE(sampling_kernels(InstructionSet::scalar), nullptr); }

TEST(SamplingPaths, KeystreamMatchesRfc8439) {
  // RFC 8439, 2.3.2: key 00..1f, nonce 000000090000004a00000000, counter 1.
  const std::int64_t rfc_state[16] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574, 0x03020100, 0x07060504,
                                      0x0b0a0908, 0x0f0e0d0c, 0x13121110, 0x17161514, 0x1b1a1918, 0x1f1e1d1c,
                                      0x00000001, 0x09000000, 0x4a000000, 0x00000000};
  const std::uint32_t expected[16] = {0xe4e7f110, 0x15593bd1, 0x1fdd0f50, 0xc47120a3, 0xc7f4d1c7, 0x0368c033,
                                      0x9aaa2204, 0x4e6cd4c3, 0x466482d2, 0x09aa9f07, 0x05d7c214, 0xa2028bd9,
                                      0xd19c12b5, 0xb94e16de, 0xe883d0cb, 0x4e3c50a2};
  for (InstructionSet p : {InstructionSet::scalar, InstructionSet::avx2, InstructionSet::avx512}) {
    const SamplingKernels* kernels = sampling_kernels(p);
    if (kernels == nullptr) continue;
    // The RFC's block first in a run, then lane 0 of a later run that starts
    // 16 blocks before its counter 0x09000000'00000001 (so with a carry).
    const std::uint64_t rfc_counter = chacha20_counter(rfc_state);
    for (int first : {0, 16}) {
      std::vector<std::int64_t> state(rfc_state, rfc_state + 16);
      // start is first blocks before the test counter, so block index first of the output carries
      // the test block.
      const std::uint64_t start = rfc_counter - static_cast<std::uint64_t>(first);
      state[kChaCha20CounterLow] = static_cast<std::uint32_t>(start);
      state[kChaCha20CounterHigh] = static_cast<std::uint32_t>(start >> 32);
      std::vector<std::uint32_t> words(16 * 40);
      // The last argument is the counter step; with step 1 the blocks have consecutive counters.
      kernels->keystream(state.data(), words.data(), 40, 1);
      for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(words[16 * first + i], expected[i]) << instruction_set_name(p) << " word " << i;
      }
      // The state's counter must move past all 40 blocks, to start + 40.
      EXPECT_EQ(chacha20_counter(state.data()), start + 40) << instruction_set_name(p);
    }
  }
}

TEST(SamplingPaths, KeystreamGivesTheScalarBlocks) {
  const auto paths = vector_paths();
  if (paths.empty()) GTEST_SKIP() << "no vector sampling kernels on this CPU";
  const SamplingKernels& scalar = *sampling_kernels(InstructionSet::scalar);
  // Steps 0x40000001 and INT32_MAX move the counter by about 2^30 and 2^31 per block, so the low
  // word carries within a few blocks even from counter 0; steps 1 and 5 cover small strides.
  const std::int32_t steps[] = {1, 5, 0x40000001, std::numeric_limits<std::int32_t>::max()};
  for (InstructionSet p : paths) {
    for (const Start& start : kStarts) {
      for (std::int32_t step : steps) {
        // Zero blocks must write nothing and leave the state as it was.
        for (std::int64_t blocks : {0, 7, 16, 35}) {
          const std::string label = std::string(instruction_set_name(p)) + ", " + start.name + ", step " +
                                    std::to_string(step) + ", " + std::to_string(blocks) + " blocks";
          std::vector<std::int64_t> want_state = make_state(start.low, start.high), got_state = want_state;
          // The buffer reaches one word past the largest run and starts filled with 7, so any
          // write past the blocks asked for shows as a difference.
          std::vector<std::uint32_t> want(16 * 35 + 1, 7), got = want;
          scalar.keystream(want_state.data(), want.data(), blocks, step);
          sampling_kernels(p)->keystream(got_state.data(), got.data(), blocks, step);
          EXPECT_EQ(got, want) << label;
          // The state comparison checks that every path advances the counter by the same amount.
          EXPECT_EQ(got_state, want_state) << label;
        }
      }
    }
  }
}

// Both samplers, counts that leave partial groups, blocks and runs (and none
// at all), with every word the call writes or leaves compared.
TEST(SamplingPaths, SamplersGiveTheScalarWordsAndState) {
  const auto paths = vector_paths();
  if (paths.empty()) GTEST_SKIP() << "no vector sampling kernels on this CPU";
  const SamplingKernels& scalar = *sampling_kernels(InstructionSet::scalar);
  DiscreteGaussianTable table;
  make_default_gaussian_table(table);
  struct Draw {
    std::int64_t count;
    std::int32_t step;
  };
  // Counts 0 and -9 write nothing; 63, 64, 65 and 130 straddle multiples of 64 samples; larger
  // steps spread one task's groups far apart.
  const Draw draws[] = {{0, 1}, {-9, 1}, {1, 1}, {63, 1}, {64, 1}, {65, 1}, {130, 1}, {1000, 1},
                        {1000, 3}, {4 * 7 * 16 - 4 * 7 + 1, 7}, {4 * 16 * 16 * 2, 16}};
  struct Uniform {
    std::uint64_t range;
    std::int64_t offset;
  };
  // Ranges 0 and 1 give the offset alone, 3 with -1 gives values in -1..1, ~0 uses the full 64
  // bits, and range 4 at INT64_MAX makes the offset addition wrap.
  const Uniform uniforms[] = {{0, -7}, {1, 5}, {3, -1}, {1152921504606584833ULL, 0}, {~std::uint64_t{0}, 0},
                              {4, std::numeric_limits<std::int64_t>::max()}};
  for (InstructionSet p : paths) {
    const SamplingKernels& vector = *sampling_kernels(p);
    for (const Start& start : kStarts) {
      for (const Draw& d : draws) {
        const std::string label = std::string(instruction_set_name(p)) + ", " + start.name + ", count " +
                                  std::to_string(d.count) + ", step " + std::to_string(d.step);
        // Negative counts are clamped to 0; the extra 4 * step words leave room for whole groups
        // written past count, and their -99 fill is compared too.
        const std::size_t size = static_cast<std::size_t>(std::max<std::int64_t>(d.count, 0)) + 4 * d.step;
        for (const Uniform& u : uniforms) {
          std::vector<std::int64_t> want_state = make_state(start.low, start.high), got_state = want_state;
          std::vector<std::int64_t> want(size, -99), got = want;
          scalar.rand_int(want_state.data(), want.data(), u.range, u.offset, d.count, d.step);
          vector.rand_int(got_state.data(), got.data(), u.range, u.offset, d.count, d.step);
          EXPECT_EQ(got, want) << label << ", range " << u.range;
          EXPECT_EQ(got_state, want_state) << label << ", range " << u.range;
        }
        // The full level count, two levels, and zero levels, which gives magnitude 0 for every
        // draw.
        for (int levels : {table.level_count, 2, 0}) {
          std::vector<std::int64_t> want_state = make_state(start.low, start.high), got_state = want_state;
          std::vector<std::int64_t> want(size, -99), got = want;
          scalar.discrete_gaussian(want_state.data(), want.data(), table.thresholds, table.entry_count, levels,
                                   d.count, d.step);
          vector.discrete_gaussian(got_state.data(), got.data(), table.thresholds, table.entry_count, levels,
                                   d.count, d.step);
          EXPECT_EQ(got, want) << label << ", Gaussian, " << levels << " levels";
          EXPECT_EQ(got_state, want_state) << label << ", Gaussian, " << levels << " levels";
        }
      }
    }
  }
}

// A one-entry tree whose threshold is a drawn value V itself, or V with its
// low word one above or below: the comparison's equal-high-word edge, which
// random draws never reach.
TEST(SamplingPaths, GaussianThresholdAtADrawnValue) {
  const auto paths = vector_paths();
  if (paths.empty()) GTEST_SKIP() << "no vector sampling kernels on this CPU";
  const SamplingKernels& scalar = *sampling_kernels(InstructionSet::scalar);
  // Counter 3 makes block 5 of the run use counter 8.
  const std::vector<std::int64_t> initial = make_state(3, 0);
  // Sample 2 of block 5: words 8 .. 11 of that block.
  std::vector<std::int64_t> state = initial;
  std::vector<std::uint32_t> blocks(16 * 6);
  // The scalar keystream gives the raw words of the first six blocks, so V can be read from block
  // 5 without any sampler.
  scalar.keystream(state.data(), blocks.data(), 6, 1);
  const std::uint32_t* w = blocks.data() + 16 * 5 + 8;
  // Same packing as reference_gaussian: w2 and w3 joined with the sign bit in w3's bit 0 dropped,
  // over w0 and w1.
  const std::uint64_t v_high = ((std::uint64_t{w[2]} << 32) | w[3]) >> 1;
  const std::uint64_t v_low = (std::uint64_t{w[0]} << 32) | w[1];
  for (std::int64_t shift : {0, 1, -1}) {
    // A one-entry tree stores the low word first and the high word second; the shift changes only
    // the low word.
    const std::uint64_t tree[2] = {v_low + static_cast<std::uint64_t>(shift), v_high};
    for (InstructionSet p : paths) {
      std::vector<std::int64_t> want_state = initial, got_state = initial;
      std::vector<std::int64_t> want(64), got(64);
      // 64 samples cover 16 blocks from counter 3 with step 1, one entry and one level; sample 4 *
      // 5 + 2 is group 2 of block 5.
      scalar.discrete_gaussian(want_state.data(), want.data(), tree, 1, 1, 64, 1);
      sampling_kernels(p)->discrete_gaussian(got_state.data(), got.data(), tree, 1, 1, 64, 1);
      EXPECT_EQ(got, want) << instruction_set_name(p) << ", threshold V + " << shift;
      // With one level the magnitude is 1 exactly when the threshold is at or below V, so shifts 0
      // and -1 give 1 and shift 1 gives 0.
      EXPECT_EQ(std::abs(want[4 * 5 + 2]), shift <= 0 ? 1 : 0) << "threshold V + " << shift;
    }
  }
}

}  // namespace
}  // namespace korvan::fhe
