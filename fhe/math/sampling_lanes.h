#pragma once

// The vector paths of the sampling kernels, written once over a lane type L
// of 32-bit lanes that an instruction-set file (sampling_avx2.cpp,
// sampling_avx512.cpp) supplies. That file defines KORVAN_LANES_TARGET before
// including this header and includes it nowhere else: everything here has
// internal linkage.
//
// L provides: Word (a vector of kCount 32-bit lanes); set1, load and store
// (64-byte aligned), add (modulo 2^32), xor_, rotl<n>.
//
// A run is kCount successive blocks of one state, block k in lane k. The
// samples of a block come from its words through the scalar transforms
// (sample_transforms.h), and blocks after the last whole run go to the scalar
// path, so every word and the final state are the scalar path's.

#include <cstdint>

#include "fhe/math/chacha20.h"
#include "fhe/math/lanes_target.h"
#include "fhe/math/sample_transforms.h"
#include "fhe/math/sampling_paths.h"

namespace korvan::fhe {
namespace {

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
  Word in[kChaCha20StateWords], x[kChaCha20StateWords];
  for (int i = 0; i < kChaCha20StateWords; ++i) in[i] = L::set1(static_cast<std::uint32_t>(state[i]));
  in[kChaCha20CounterLow] = L::load(low);
  in[kChaCha20CounterHigh] = L::load(high);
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
  sampling_kernels(NTTPath::scalar)->keystream(state, words + kChaCha20StateWords * b, blocks - b, step);
}

// The whole runs of a sampling call (sampling_kernels.h: ceil(count / (4*step))
// blocks, block b writing out[4*step*b + j] from its group j); returns the
// samples they account for, 4*step per block.
template <class L, class Make>
KORVAN_LANES_INLINE std::int64_t sample_runs(std::int64_t* state, std::int64_t* out, std::int64_t count,
                                             std::int32_t step, const Make& make) {
  const std::int64_t stride = 4 * static_cast<std::int64_t>(step);
  const std::int64_t blocks = count <= 0 ? 0 : (count - 1) / stride + 1;
  const std::int64_t runs = blocks / L::kCount;
  alignas(64) std::uint32_t words[kChaCha20StateWords * L::kCount];
  for (std::int64_t r = 0; r < runs; ++r) {
    run_blocks<L>(state, words, static_cast<std::uint64_t>(step));
    std::int64_t* block_out = out + r * L::kCount * stride;
    for (int k = 0; k < L::kCount; ++k, block_out += stride) {
      for (int j = 0; j < 4; ++j) {
        const std::uint32_t* group = words + L::kCount * 4 * j + k;
        const std::uint32_t w[4] = {group[0], group[L::kCount], group[2 * L::kCount], group[3 * L::kCount]};
        block_out[j] = make(w);
      }
    }
  }
  return runs * L::kCount * stride;
}

template <class L>
KORVAN_LANES_FN void lanes_rand_int(std::int64_t* state, std::int64_t* out, std::uint64_t range, std::int64_t offset,
                                    std::int64_t count, std::int32_t step) {
  const std::int64_t done = sample_runs<L>(state, out, count, step, [=](const std::uint32_t* w) {
    return uniform_sample(w, range, offset);
  });
  sampling_kernels(NTTPath::scalar)->rand_int(state, out + done, range, offset, count - done, step);
}

template <class L>
KORVAN_LANES_FN void lanes_discrete_gaussian(std::int64_t* state, std::int64_t* out, const std::uint64_t* table,
                                             std::int32_t entries, std::int32_t levels, std::int64_t count,
                                             std::int32_t step) {
  const std::int64_t done = sample_runs<L>(state, out, count, step, [=](const std::uint32_t* w) {
    return discrete_gaussian_sample(w, table, entries, levels);
  });
  sampling_kernels(NTTPath::scalar)->discrete_gaussian(state, out + done, table, entries, levels, count - done, step);
}

template <class L>
constexpr SamplingKernels kLaneSamplingKernels{lanes_keystream<L>, lanes_rand_int<L>, lanes_discrete_gaussian<L>};

}  // namespace
}  // namespace korvan::fhe
