#pragma once

// Which limbs of which operands a core primitive works on, over which primes.
// Filled with designated initialisers, so that a call names what it sets and
// leaves the rest to the defaults:
//   ntt(in, out, {.index = i, .limb_count = 1, .x_first = i - 1});

#include <cstdio>
#include <cstdlib>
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

// The fields a primitive reads. Every wrapper states its own; in the checked
// builds a window that sets any other field (gives it a value other than its
// default) ends in a sentence naming the wrapper, since the primitive would
// silently ignore it.
enum WindowField : unsigned {
  kIndexField = 1u << 0,
  kShiftField = 1u << 1,
  kLimbCountField = 1u << 2,
  kXFirstField = 1u << 3,
  kYFirstField = 1u << 4,
  kOutFirstField = 1u << 5,
  kWordCountField = 1u << 6,
};

#ifdef KORVAN_CHECKED
inline void expect_window_reads(const char* wrapper, const LimbWindow& w, unsigned reads) {
  const LimbWindow defaults;
  const struct {
    WindowField field;
    const char* name;
    bool set;
  } fields[] = {
      {kIndexField, "index", w.index != defaults.index},
      {kShiftField, "shift", w.shift != defaults.shift},
      {kLimbCountField, "limb_count", w.limb_count != defaults.limb_count},
      {kXFirstField, "x_first", w.x_first != defaults.x_first},
      {kYFirstField, "y_first", w.y_first != defaults.y_first},
      {kOutFirstField, "out_first", w.out_first != defaults.out_first},
      {kWordCountField, "word_count", w.word_count != defaults.word_count},
  };
  for (const auto& f : fields) {
    if (!f.set || (reads & f.field) != 0) continue;
    std::fprintf(stderr, "check failed: %s: the limb window sets %s, which %s does not read\n", wrapper, f.name,
                 wrapper);
    std::fflush(stderr);
    std::abort();
  }
}
#else
inline void expect_window_reads(const char*, const LimbWindow&, unsigned) {}
#endif

}  // namespace korvan::fhe
