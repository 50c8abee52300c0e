#pragma once

// Which limbs of which operands a core primitive works on, over which primes.
// Filled with designated initialisers, so that a call names what it sets and
// leaves the rest to the defaults:
//   ntt(in, out, {.index = i, .limb_count = 1, .x_first = i - 1});

#include <type_traits>

namespace korvan::fhe {

struct LimbWindow {
  // limb_count's default: every prime of `index` (special primes excluded).
  static constexpr int kLevelPrimes = -1;
  // word_count's default: N.
  static constexpr int kRingDegree = 0;

  // Back-end index whose chain position is the window's first prime.
  int index = 0;
  // Moves the first prime (tables, and the caller's constants unless the
  // primitive says otherwise) `shift` chain positions on.
  int shift = 0;
  int limb_count = kLevelPrimes;
  // First limb read from x (the input) and y, first limb written in the
  // output. Tiled primitives read the one limb x_first (y_first) only.
  int x_first = 0;
  int y_first = 0;
  int out_first = 0;
  // Words per limb.
  int word_count = kRingDegree;
};

// Passed by value like the ints it replaces.
static_assert(std::is_trivially_copyable_v<LimbWindow>);

}  // namespace korvan::fhe
