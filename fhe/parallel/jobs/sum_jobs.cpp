/*
 * Cuts each limb-wise sum job into tasks. slice(i, s, count) builds one task over coefficients s
 * to s + count - 1 of loop limb i. It takes the matching slices of both inputs and the output,
 * plus that limb's bound and, for the reducing jobs, its modulus. The tiled jobs read limb 0 of
 * the second input for every i.
 */
#include "fhe/parallel/jobs/sum_jobs.h"

namespace korvan::fhe {

std::unique_ptr<Task> MontAddJob::slice(int i, int s, int count) const {
  return make_limb_task<MontAddTask>({limb_slice(in[0], i, s), limb_slice(in[1], i, s)}, limb_slice(out, i, s),
                                     bounds[i], count);
}

// Every loop limb adds the same tile limb 0; only x and out move with i.
std::unique_ptr<Task> AddTiledJob::slice(int i, int s, int count) const {
  return make_limb_task<MontAddTask>({limb_slice(in[0], i, s), limb_slice(in[1], 0, s)}, limb_slice(out, i, s),
                                     bounds[i], count);
}

// bounds[i] follows the loop limb, not the shifted limb i + x_offset.
std::unique_ptr<Task> SubTiledJob::slice(int i, int s, int count) const {
  return make_limb_task<MontSubtractTask>({limb_slice(in[0], i + x_offset, s), limb_slice(in[1], 0, s)},
                                          limb_slice(out, i + out_offset, s), bounds[i], count);
}

std::unique_ptr<Task> MontAddReduce2QToQJob::slice(int i, int s, int count) const {
  return make_limb_task<MontAddReduce2QToQTask>(
      {limb_slice(in[0], i + x_offset, s), limb_slice(in[1], i + y_offset, s)}, limb_slice(out, i + out_offset, s),
      bounds[i], moduli[i], count);
}

std::unique_ptr<Task> MontSubReduce2QToQJob::slice(int i, int s, int count) const {
  return make_limb_task<MontSubReduce2QToQTask>({limb_slice(in[0], i, s), limb_slice(in[1], i, s)},
                                                limb_slice(out, i, s), bounds[i], moduli[i], count);
}

std::unique_ptr<Task> AddScalarJob::slice(int i, int s, int count) const {
  const long* x = limb_slice(in[0], i, s);
  long* y = limb_slice(out, i, s);
  // Coefficient 0 lies only in the slice at s = 0. With chunk 1024 and n 4096 that gives one
  // AddScalarTask and three CopyTasks, so out is still filled whole.
  if (s == 0) return make_limb_task<AddScalarTask>({x}, y, scalars[i], count);
  return make_limb_task<CopyTask>({x}, y, count);
}

}  // namespace korvan::fhe
