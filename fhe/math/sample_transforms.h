#pragma once

#include <cstdint>

#include "fhe/math/host_device.h"
#include "fhe/math/montgomery.h"

namespace korvan::fhe {

// Turn one group of four ChaCha20 output words w[0..3] (words 4j .. 4j+3 of a
// block) into one sample. A block gives four samples; CPU loops and device
// kernels call these per group so both produce the same values.

// R = w2*2^96 + w3*2^64 + w0*2^32 + w1; returns offset + floor(range*R / 2^128),
// the addition wrapping modulo 2^64. The result lies in [offset, offset + range).
KORVAN_HD std::int64_t uniform_sample(const std::uint32_t w[4], std::uint64_t range, std::int64_t offset) {
  const std::uint64_t r_high = (static_cast<std::uint64_t>(w[2]) << 32) | w[3];
  const std::uint64_t r_low = (static_cast<std::uint64_t>(w[0]) << 32) | w[1];
  // range*r_high + carry < 2^128: the high 64 bits of the 192-bit product.
  const uint128 carry = (static_cast<uint128>(range) * r_low) >> 64;
  const uint128 top = static_cast<uint128>(range) * r_high + carry;
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(offset) + static_cast<std::uint64_t>(top >> 64));
}

// V = ((w2*2^32 + w3) >> 1)*2^64 + (w0*2^32 + w1), a 127-bit value; bit 0 of
// w3 is the sign (1 gives +). Walks `levels` levels of the breadth-first
// threshold tree (low words at table[e], high words at table[entries + e]) and
// returns sign * m, m the number of thresholds V reaches (0 .. 2^levels - 1).
// Every level costs the same: the comparison becomes a bit, no branch on V.
KORVAN_HD std::int64_t discrete_gaussian_sample(const std::uint32_t w[4], const std::uint64_t* table, int entries,
                                                int levels) {
  const std::uint64_t v_high = ((static_cast<std::uint64_t>(w[2]) << 32) | w[3]) >> 1;
  const std::uint64_t v_low = (static_cast<std::uint64_t>(w[0]) << 32) | w[1];
  std::int64_t m = 0;
  std::int64_t base = 0;
  std::int64_t width = 1;
  for (int level = 0; level < levels; ++level) {
    const std::int64_t e = base + m;
    const std::uint64_t t_high = table[entries + e];
    const std::uint64_t t_low = table[e];
    const std::int64_t reached = static_cast<std::int64_t>((v_high > t_high) | ((v_high == t_high) & (v_low >= t_low)));
    m = 2 * m + reached;
    base += width;
    width *= 2;
  }
  const std::int64_t sign = 2 * static_cast<std::int64_t>(w[3] & 1u) - 1;
  return sign * m;
}

}  // namespace korvan::fhe
