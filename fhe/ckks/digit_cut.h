#pragma once

// Where a "parallel" key switch cuts its digits into two ranges. Each range
// makes one task per output limb (its digits' transforms and products for
// that limb), and the special limb has one task of every digit plus its
// inverse transforms. The threads claim the tasks heaviest first; ranges of
// equal length leave the last claims as long as the first, so the threads
// end far apart. A short range gives short tasks that fill the gaps the long
// ones leave.

#include <vector>

namespace korvan::fhe {

struct DigitCutShape {
  // The output limbs cut into ranges (the special limb's aside).
  int limbs = 0;
  // Digit d's own limb, or -1: its task for that limb has only the products
  // (the limb is in NTT form already).
  std::vector<int> own_limbs{};
  // Whether the special limb's task runs beside the others.
  bool special_task = false;
  // The threads that claim the tasks.
  int threads = 1;
};

// The first digit of the second range, in [1, digits - 1] (digits >= 2): the
// cut whose tasks end soonest when claimed heaviest first, the middle one
// among equals.
int cut_digits(const DigitCutShape& shape);

// When the last of the threads ends, in transforms, for the cut (exposed for
// tests).
double cut_finish_time(const DigitCutShape& shape, int cut);

}  // namespace korvan::fhe
