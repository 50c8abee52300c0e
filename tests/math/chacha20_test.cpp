/*
 * Tests the ChaCha20 helpers, whose state is sixteen 32-bit words held in signed 64-bit cells. The
 * quarter round is checked against the RFC 8439 vector. The block call writes sixteen output words
 * from the state and then advances the counter by a given step. The counter is words 12 (low) and
 * 13 (high), so a step that carries out of word 12 changes the next block.
 */
#include "fhe/math/chacha20.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace korvan::fhe {
namespace {

TEST(ChaCha20, QuarterRoundMatchesRfc8439) {
  // RFC 8439, 2.1.1.
  std::uint32_t a = 0x11111111u, b = 0x01020304u, c = 0x9b8d6f43u, d = 0x01234567u;
  chacha20_quarter_round(a, b, c, d);
  EXPECT_EQ(a, 0xea2a92f4u);
  EXPECT_EQ(b, 0xcb1cf8ceu);
  EXPECT_EQ(c, 0x4581472eu);
  EXPECT_EQ(d, 0x5881c4bbu);
}

TEST(ChaCha20, BlockMatchesRfc8439AndAdvancesCounter) {
  // RFC 8439, 2.3.2: key 00..1f, nonce 000000090000004a00000000, counter 1.
  std::int64_t state[16] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574, 0x03020100, 0x07060504,
                            0x0b0a0908, 0x0f0e0d0c, 0x13121110, 0x17161514, 0x1b1a1918, 0x1f1e1d1c,
                            0x00000001, 0x09000000, 0x4a000000, 0x00000000};
  // These are the RFC 8439, 2.3.2 output words, the rounds' result with the input state added
  // back; each fits in 32 bits even though out is 64-bit.
  const std::uint64_t expected[16] = {0xe4e7f110, 0x15593bd1, 0x1fdd0f50, 0xc47120a3, 0xc7f4d1c7, 0x0368c033,
                                      0x9aaa2204, 0x4e6cd4c3, 0x466482d2, 0x09aa9f07, 0x05d7c214, 0xa2028bd9,
                                      0xd19c12b5, 0xb94e16de, 0xe883d0cb, 0x4e3c50a2};
  std::int64_t before[16];
  std::copy(state, state + 16, before);
  std::uint64_t out[16];
  // The third argument is the counter step applied after the block: the block uses counter 1 and
  // leaves 1 + 3 = 4 in word 12.
  chacha20_block(state, out, 3);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], expected[i]) << "word " << i;
  // Only the counter moves: 0x09000000'00000001 + 3.
  for (int i = 0; i < 16; ++i) {
    // Word 13 must stay unchanged, because 1 + 3 does not carry out of the low word.
    if (i == 12) continue;
    EXPECT_EQ(state[i], before[i]) << "word " << i;
  }
  EXPECT_EQ(state[12], 4);
}

TEST(ChaCha20, CounterAdvanceCarriesIntoHighWord) {
  struct Case {
    const char* name;
    std::uint32_t low, high;
    std::uint64_t step;
    std::uint32_t next_low, next_high;
  };
  // Each row gives low/high, step and expected low/high. For "carry past zero", 0xfffffffe + 4 =
  // 2^32 + 2, giving low 2 and high 3 + 1 = 4. For "large step", 0x80000000 + 0x80000001 = 2^32 +
  // 1, giving low 1 and high 1.
  const Case cases[] = {
      {"no carry", 5, 7, 4, 9, 7},
      {"carry by one", 0xffffffffu, 0, 1, 0, 1},
      {"carry past zero", 0xfffffffeu, 3, 4, 2, 4},
      {"whole counter wraps", 0xffffffffu, 0xffffffffu, 1, 0, 0},
      {"large step", 0x80000000u, 0, 0x80000001u, 1, 1},
  };
  for (const Case& c : cases) {
    std::int64_t state[16] = {};
    // Counter words are stored as non-negative values below 2^32, not sign-extended, and the
    // checks expect the same after the step.
    state[12] = c.low;
    state[13] = c.high;
    chacha20_advance_counter(state, c.step);
    EXPECT_EQ(state[12], static_cast<std::int64_t>(c.next_low)) << c.name;
    EXPECT_EQ(state[13], static_cast<std::int64_t>(c.next_high)) << c.name;
  }
}

TEST(ChaCha20, CounterWordsAreTheBlockInput) {
  // The block after a carrying step is the block of a state built with the
  // carried counter directly: the high word takes part in the rounds.
  std::int64_t stepped[16] = {};
  for (int i = 0; i < 16; ++i) stepped[i] = 0x01010101 * i;
  stepped[12] = 0xffffffff;
  stepped[13] = 0;
  std::int64_t direct[16];
  std::copy(stepped, stepped + 16, direct);
  direct[12] = 1;
  direct[13] = 1;
  std::uint64_t first[16], second[16], reference[16];
  // This block uses counter (0xffffffff, 0), then steps by 2 to low 1, high 1.
  chacha20_block(stepped, first, 2);
  chacha20_block(stepped, second, 2);
  chacha20_block(direct, reference, 2);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(second[i], reference[i]) << "word " << i;
  // The two blocks came from different counters, so their outputs differ.
  EXPECT_NE(first[0], second[0]);
}

}  // namespace
}  // namespace korvan::fhe
