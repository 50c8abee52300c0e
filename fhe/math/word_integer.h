#pragma once

#include <math.h>

#include <cstdint>

#include "fhe/math/host_device.h"
#include "fhe/math/montgomery.h"

namespace korvan::fhe {

// Fixed-capacity unsigned multiword integers for per-coefficient work that a
// CUDA kernel shares: 64-bit words in 128-bit cells (the layout BigInteger
// stores and uploads), least significant first, with an explicit word count.
// Cells at or beyond the count are never read. Every result keeps each cell
// below 2^64 and drops zero top words (a count of 0 means the value 0).

KORVAN_HD int words_significant(const uint128* a, int n) {
  while (n > 0 && a[n - 1] == 0) --n;
  return n;
}

// a >= b.
KORVAN_HD bool words_greater_equal(const uint128* a, int na, const uint128* b, int nb) {
  na = words_significant(a, na);
  nb = words_significant(b, nb);
  if (na != nb) return na > nb;
  for (int i = na - 1; i >= 0; --i)
    if (a[i] != b[i]) return a[i] > b[i];
  return true;
}

// acc += a * w in place; returns the new count. A carry past cap words is
// dropped: callers size acc for their bound.
KORVAN_HD int words_mul_add(uint128* acc, int n, int cap, const uint128* a, int na, std::uint64_t w) {
  constexpr uint128 low = ~std::uint64_t{0};
  uint128 carry = 0;
  int i = 0;
  // acc_i + a_i * w + carry <= (2^64 - 1) * (2^64 + 1) = 2^128 - 1.
  for (; i < na && i < cap; ++i) {
    const uint128 cur = (i < n ? acc[i] : 0) + static_cast<uint128>(static_cast<std::uint64_t>(a[i])) * w + carry;
    acc[i] = cur & low;
    carry = cur >> 64;
  }
  for (; carry != 0 && i < cap; ++i) {
    const uint128 cur = (i < n ? acc[i] : 0) + carry;
    acc[i] = cur & low;
    carry = cur >> 64;
  }
  return words_significant(acc, i > n ? i : n);
}

// a -= b in place for b <= a; returns the new count.
KORVAN_HD int words_sub_in_place(uint128* a, int na, const uint128* b, int nb) {
  uint128 borrow = 0;
  for (int i = 0; i < na; ++i) {
    const uint128 y = (i < nb ? b[i] : 0) + borrow;
    borrow = a[i] < y ? 1 : 0;
    a[i] = a[i] + (borrow << 64) - y;
  }
  return words_significant(a, na);
}

// out = a - b for b <= a (out distinct from both); returns the count.
KORVAN_HD int words_sub(const uint128* a, int na, const uint128* b, int nb, uint128* out) {
  for (int i = 0; i < na; ++i) out[i] = a[i];
  return words_sub_in_place(out, na, b, nb);
}

// a = floor(a / 2^s) in place for 0 < s < 64; returns the new count.
KORVAN_HD int words_shift_right(uint128* a, int n, int s) {
  for (int i = 0; i < n; ++i) {
    const std::uint64_t next = i + 1 < n ? static_cast<std::uint64_t>(a[i + 1]) : 0;
    a[i] = (static_cast<std::uint64_t>(a[i]) >> s) | (next << (64 - s));
  }
  return words_significant(a, n);
}

// Sum of word_k * 2^(64k) in double arithmetic from word 0 upward, as
// BigInteger::to_double: each word rounds once to double, the scaling is exact.
KORVAN_HD double words_to_double(const uint128* a, int n) {
  double sum = 0;
  for (int i = 0; i < n; ++i) sum += ldexp(static_cast<double>(static_cast<std::uint64_t>(a[i])), 64 * i);
  return sum;
}

}  // namespace korvan::fhe
