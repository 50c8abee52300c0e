#pragma once

#include <cstdint>

#include "fhe/math/host_device.h"

namespace korvan::fhe {

// A ChaCha20 state is 16 signed 64-bit cells, each holding one 32-bit word in
// its low half: constants (0-3), key (4-11), 64-bit block counter (12 low,
// 13 high), nonce (14-15). The CPU samplers and the device kernels share the
// functions below, so both draw the same words from the same state.

constexpr int kChaCha20StateWords = 16;
constexpr int kChaCha20CounterLow = 12;
constexpr int kChaCha20CounterHigh = 13;
constexpr int kChaCha20NonceFirst = 14;
inline constexpr std::uint32_t kChaCha20Constants[4] = {0x61707865u, 0x3320646eu, 0x79622d32u, 0x6b206574u};

KORVAN_HD std::uint32_t chacha20_rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// All arithmetic modulo 2^32.
KORVAN_HD void chacha20_quarter_round(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c, std::uint32_t& d) {
  a += b;
  d = chacha20_rotl(d ^ a, 16);
  c += d;
  b = chacha20_rotl(b ^ c, 12);
  a += b;
  d = chacha20_rotl(d ^ a, 8);
  c += d;
  b = chacha20_rotl(b ^ c, 7);
}

// The block function: 10 double rounds (columns, then diagonals), then the
// input words added back word by word.
KORVAN_HD void chacha20_rounds(const std::uint32_t in[16], std::uint32_t x[16]) {
  for (int i = 0; i < 16; ++i) x[i] = in[i];
  for (int round = 0; round < 10; ++round) {
    chacha20_quarter_round(x[0], x[4], x[8], x[12]);
    chacha20_quarter_round(x[1], x[5], x[9], x[13]);
    chacha20_quarter_round(x[2], x[6], x[10], x[14]);
    chacha20_quarter_round(x[3], x[7], x[11], x[15]);
    chacha20_quarter_round(x[0], x[5], x[10], x[15]);
    chacha20_quarter_round(x[1], x[6], x[11], x[12]);
    chacha20_quarter_round(x[2], x[7], x[8], x[13]);
    chacha20_quarter_round(x[3], x[4], x[9], x[14]);
  }
  for (int i = 0; i < 16; ++i) x[i] += in[i];
}

// The 64-bit block counter of a state: high word * 2^32 + low word.
KORVAN_HD std::uint64_t chacha20_counter(const std::int64_t* state) {
  const std::uint64_t high = static_cast<std::uint32_t>(state[kChaCha20CounterHigh]);
  return (high << 32) | static_cast<std::uint32_t>(state[kChaCha20CounterLow]);
}

// Adds step to the 64-bit counter: the low word wraps, its carry goes into the
// high word (which wraps in turn).
KORVAN_HD void chacha20_advance_counter(std::int64_t* state, std::uint64_t step) {
  const std::uint64_t next = chacha20_counter(state) + step;
  state[kChaCha20CounterLow] = static_cast<std::int64_t>(next & 0xffffffffu);
  state[kChaCha20CounterHigh] = static_cast<std::int64_t>(next >> 32);
}

// One block of the state into x, then the state's counter advances by step.
KORVAN_HD void chacha20_block_words(std::int64_t* state, std::uint32_t x[16], std::uint64_t step) {
  std::uint32_t in[16];
  for (int i = 0; i < 16; ++i) in[i] = static_cast<std::uint32_t>(state[i]);
  chacha20_rounds(in, x);
  chacha20_advance_counter(state, step);
}

// As chacha20_block_words, one output word per 64-bit slot.
KORVAN_HD void chacha20_block(std::int64_t* state, std::uint64_t out[16], std::uint64_t step) {
  std::uint32_t x[16];
  chacha20_block_words(state, x, step);
  for (int i = 0; i < 16; ++i) out[i] = x[i];
}

}  // namespace korvan::fhe
