#pragma once

// The vector paths of the sampling kernels, written once over a lane type L
// of 32-bit lanes that an instruction-set file (sampling_avx2.cpp,
// sampling_avx512.cpp) supplies. That file defines KORVAN_LANES_TARGET before
// including this header and includes it nowhere else: everything here has
// internal linkage.
//
// L provides: Word (a vector of kCount 32-bit lanes); set1, load and store
// (64-byte aligned), add (modulo 2^32), xor_, rotl<n>; and the sample
// transforms of a whole run (see PerSampleTransforms): uniform_run, Gaussian,
// make_gaussian, gaussian_run.
//
// A run is kCount successive blocks of one state, block k in lane k. Its
// samples are those of the scalar transforms (sample_transforms.h), and blocks
// after the last whole run go to the scalar path, so every word and the final
// state are the scalar path's.

#include <cstdint>

#include "fhe/math/chacha20.h"
#include "fhe/math/lanes_target.h"
#include "fhe/math/sample_transforms.h"
#include "fhe/math/sampling_paths.h"

namespace korvan::fhe {
namespace {

// The transforms of a run of kCount blocks, one sample at a time: from the
// run's words (word i of block k at words[kCount*i + k]) sample j of block k
// to samples[kCount*j + k]. A lane type without transforms of its own takes
// these.
template <int kCount>
struct PerSampleTransforms {
  template <class Make>
  static void each_sample(const std::uint32_t* words, std::int64_t* samples, Make make) {
    std::uint32_t w[4];
    for (int j = 0; j < 4; ++j)
      for (int k = 0; k < kCount; ++k) {
        for (int t = 0; t < 4; ++t) w[t] = words[kCount * (4 * j + t) + k];
        samples[kCount * j + k] = make(w);
      }
  }

  static void uniform_run(const std::uint32_t* words, std::int64_t* samples, std::uint64_t range,
                          std::int64_t offset) {
    each_sample(words, samples, [=](const std::uint32_t* w) { return uniform_sample(w, range, offset); });
  }

  struct Gaussian {
    const std::uint64_t* table;
    std::int32_t entries, levels;
  };

  static Gaussian make_gaussian(const std::uint64_t* table, std::int32_t entries, std::int32_t levels) {
    return {table, entries, levels};
  }

  static void gaussian_run(const std::uint32_t* words, std::int64_t* samples, const Gaussian& g) {
    each_sample(words, samples,
                [&](const std::uint32_t* w) { return discrete_gaussian_sample(w, g.table, g.entries, g.levels); });
  }
};

template <class L>
KORVAN_LANES_INLINE void lane_quarter_round(typename L::Word& a, typename L::Word& b, typename L::Word& c,
                                            typename L::Word& d) {
  a = L::add(a, b);
  d = L::template rotl<16>(L::xor_(d, a));
  c = L::add(c, d);
  b = L::template rotl<12>(L::xor_(b, c));
  a = L::add(a, b);
  d = L::template rotl<8>(L::xor_(d, a));
  c = L::add(c, d);
  b = L::template rotl<7>(L::xor_(b, c));
}

// One run: the blocks at counters c, c + step, ..., c + (kCount - 1)*step (c
// the state's 64-bit counter, each sum modulo 2^64 as the scalar steps carry
// it); word i of block k to words[kCount*i + k]. The counter then moves on by
// kCount*step, where kCount scalar steps leave it.
template <class L>
KORVAN_LANES_INLINE void run_blocks(std::int64_t* state, std::uint32_t* words, std::uint64_t step) {
  using Word = typename L::Word;
  alignas(64) std::uint32_t low[L::kCount], high[L::kCount];
  const std::uint64_t counter = chacha20_counter(state);
  for (int k = 0; k < L::kCount; ++k) {
    const std::uint64_t c = counter + step * static_cast<std::uint64_t>(k);
    low[k] = static_cast<std::uint32_t>(c);
    high[k] = static_cast<std::uint32_t>(c >> 32);
  }
  // Fully unrolled, so that in and x stay in registers.
  Word in[kChaCha20StateWords], x[kChaCha20StateWords];
#pragma GCC unroll 16
  for (int i = 0; i < kChaCha20StateWords; ++i) in[i] = L::set1(static_cast<std::uint32_t>(state[i]));
  in[kChaCha20CounterLow] = L::load(low);
  in[kChaCha20CounterHigh] = L::load(high);
#pragma GCC unroll 16
  for (int i = 0; i < kChaCha20StateWords; ++i) x[i] = in[i];
  for (int round = 0; round < 10; ++round) {
    lane_quarter_round<L>(x[0], x[4], x[8], x[12]);
    lane_quarter_round<L>(x[1], x[5], x[9], x[13]);
    lane_quarter_round<L>(x[2], x[6], x[10], x[14]);
    lane_quarter_round<L>(x[3], x[7], x[11], x[15]);
    lane_quarter_round<L>(x[0], x[5], x[10], x[15]);
    lane_quarter_round<L>(x[1], x[6], x[11], x[12]);
    lane_quarter_round<L>(x[2], x[7], x[8], x[13]);
    lane_quarter_round<L>(x[3], x[4], x[9], x[14]);
  }
#pragma GCC unroll 16
  for (int i = 0; i < kChaCha20StateWords; ++i) L::store(words + L::kCount * i, L::add(x[i], in[i]));
  chacha20_advance_counter(state, step * L::kCount);
}

template <class L>
KORVAN_LANES_FN void lanes_keystream(std::int64_t* state, std::uint32_t* words, std::int64_t blocks,
                                     std::int32_t step) {
  alignas(64) std::uint32_t run[kChaCha20StateWords * L::kCount];
  std::int64_t b = 0;
  for (; b + L::kCount <= blocks; b += L::kCount) {
    run_blocks<L>(state, run, static_cast<std::uint64_t>(step));
    for (int k = 0; k < L::kCount; ++k)
      for (int i = 0; i < kChaCha20StateWords; ++i) words[kChaCha20StateWords * (b + k) + i] = run[L::kCount * i + k];
  }
  sampling_kernels(InstructionSet::scalar)->keystream(state, words + kChaCha20StateWords * b, blocks - b, step);
}

// The whole runs of a sampling call (sampling_kernels.h: ceil(count / (4*step))
// blocks, block b writing out[4*step*b + j] from its group j), each run's
// samples from transform(words, samples) as in PerSampleTransforms; returns
// the samples the runs account for, 4*step per block.
template <class L, class Transform>
KORVAN_LANES_INLINE std::int64_t sample_runs(std::int64_t* state, std::int64_t* out, std::int64_t count,
                                             std::int32_t step, const Transform& transform) {
  const std::int64_t stride = 4 * static_cast<std::int64_t>(step);
  const std::int64_t blocks = count <= 0 ? 0 : (count - 1) / stride + 1;
  const std::int64_t runs = blocks / L::kCount;
  alignas(64) std::uint32_t words[kChaCha20StateWords * L::kCount];
  alignas(64) std::int64_t samples[4 * L::kCount];
  for (std::int64_t r = 0; r < runs; ++r) {
    run_blocks<L>(state, words, static_cast<std::uint64_t>(step));
    transform(words, samples);
    std::int64_t* block_out = out + r * L::kCount * stride;
    for (int k = 0; k < L::kCount; ++k, block_out += stride)
      for (int j = 0; j < 4; ++j) block_out[j] = samples[L::kCount * j + k];
  }
  return runs * L::kCount * stride;
}

// The transforms as sample_runs calls them (functors, not lambdas, so that
// they carry the target and the lane functions inline into them).
template <class L>
struct UniformRun {
  std::uint64_t range;
  std::int64_t offset;
  KORVAN_LANES_INLINE void operator()(const std::uint32_t* words, std::int64_t* samples) const {
    L::uniform_run(words, samples, range, offset);
  }
};

template <class L>
struct GaussianRun {
  typename L::Gaussian tree;
  KORVAN_LANES_INLINE void operator()(const std::uint32_t* words, std::int64_t* samples) const {
    L::gaussian_run(words, samples, tree);
  }
};

template <class L>
KORVAN_LANES_FN void lanes_rand_int(std::int64_t* state, std::int64_t* out, std::uint64_t range, std::int64_t offset,
                                    std::int64_t count, std::int32_t step) {
  const std::int64_t done = sample_runs<L>(state, out, count, step, UniformRun<L>{range, offset});
  sampling_kernels(InstructionSet::scalar)->rand_int(state, out + done, range, offset, count - done, step);
}

template <class L>
KORVAN_LANES_FN void lanes_discrete_gaussian(std::int64_t* state, std::int64_t* out, const std::uint64_t* table,
                                             std::int32_t entries, std::int32_t levels, std::int64_t count,
                                             std::int32_t step) {
  const GaussianRun<L> transform{L::make_gaussian(table, entries, levels)};
  const std::int64_t done = sample_runs<L>(state, out, count, step, transform);
  sampling_kernels(InstructionSet::scalar)
      ->discrete_gaussian(state, out + done, table, entries, levels, count - done, step);
}

template <class L>
constexpr SamplingKernels kLaneSamplingKernels{lanes_keystream<L>, lanes_rand_int<L>, lanes_discrete_gaussian<L>};

}  // namespace
}  // namespace korvan::fhe
