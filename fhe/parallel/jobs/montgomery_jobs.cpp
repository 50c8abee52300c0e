/*
 * Defines the slice builders of the Montgomery jobs whose slice is declared out of line. Each one
 * passes limb slices of its inputs and output, the table entries for loop limb i, and count to
 * make_limb_task, which yields one task covering words s .. s + count - 1.
 */
#include "fhe/parallel/jobs/montgomery_jobs.h"

namespace korvan::fhe {

std::unique_ptr<Task> MontMultJob::slice(int i, int s, int count) const {
  return make_limb_task<MontMultTask>({limb_slice(in[0], i + x_offset, s), limb_slice(in[1], i + y_offset, s)},
                                      limb_slice(out, i, s), moduli[i], qinv[i], count);
}

std::unique_ptr<Task> MontMultAddJob::slice(int i, int s, int count) const {
  return make_limb_task<MontMultAddTask>({limb_slice(in[0], i + x_offset, s), limb_slice(in[1], i + y_offset, s)},
                                         limb_slice(out, i, s), bounds[i], moduli[i], qinv[i], count);
}

std::unique_ptr<Task> MontSubEnterReduce2QToQJob::slice(int i, int s, int count) const {
  // Only the output position moves by out_offset, while the tables stay at loop limb i. With
  // out_offset 2, for example, the constants of entry 0 are applied to output limb 2.
  return make_limb_task<MontSubEnterReduce2QToQTask>(
      {limb_slice(in[0], i + x_offset, s), limb_slice(in[1], i + y_offset, s)}, limb_slice(out, i + out_offset, s),
      multipliers[i], bounds[i], moduli[i], qinv[i], count);
}

std::unique_ptr<Task> RescaleByDroppedPrimeJob::slice(int i, int s, int count) const {
  // Limb 0 of x is read by every task alongside input limb 1 + i. So output limb i pairs with
  // input limb i + 1, while moduli, qinv and multipliers are indexed by i.
  return make_limb_task<RescaleByDroppedPrimeTask>({limb_slice(in[0], 1 + i, s), limb_slice(in[0], 0, s)},
                                                   limb_slice(out, i, s), multipliers[i], dropped, half, moduli[i],
                                                   qinv[i], count);
}

std::unique_ptr<Task> LevelDownByDroppedPrimeJob::slice(int i, int s, int count) const {
  return make_limb_task<LevelDownByDroppedPrimeTask>(
      {limb_slice(in[0], x_first + i, s), limb_slice(in[0], 0, s)}, limb_slice(out, i, s),
      multipliers[x_first + i], multipliers[0], constants[i], dropped, dropped_inverse, half, moduli[i], qinv[i],
      count);
}

std::unique_ptr<Task> MontSubTiledEnterJob::slice(int i, int s, int count) const {
  return make_limb_task<MontSubEnterTask>({limb_slice(in[0], i + x_offset, s), limb_slice(in[1], tile_limb, s)},
                                          limb_slice(out, i + out_offset, s), multipliers[i], bounds[i], moduli[i],
                                          qinv[i], count);
}

}  // namespace korvan::fhe
