/*
 * Builds the slice tasks of the reduction jobs. Each pairs limb slices with the modulus of output
 * loop limb i, or with the threshold, and passes on count.
 */
#include "fhe/parallel/jobs/reduction_jobs.h"

namespace korvan::fhe {

std::unique_ptr<Task> MakeSignedJob::slice(int i, int s, int count) const {
  return make_limb_task<MakeSignedTask>({limb_slice(in[0], i, s)}, limb_slice(out, i, s), moduli[i], half_moduli[i],
                                        count);
}

std::unique_ptr<Task> TileUnsignedReduce2QToQJob::slice(int i, int s, int count) const {
  return make_limb_task<MakeUnsignedReduce2QToQTask>({limb_slice(in[0], source_limb, s)},
                                                     limb_slice(out, i + out_offset, s), moduli[i], count);
}

std::unique_ptr<Task> ConcatenateTileUnsignedJob::slice(int i, int s, int count) const {
  return make_limb_task<ConcatenateMakeUnsignedTask>({limb_slice(in[0], 0, s), limb_slice(in[1], 0, s)},
                                                     limb_slice(out, i, s), moduli[i], count);
}

std::unique_ptr<Task> GetRounderJob::slice(int, int s, int count) const {
  // The limb argument is ignored because the job has a single limb. Each task reads source_limb of
  // x and writes limb 0 of out, both from word s.
  return make_limb_task<GetRounderTask>({limb_slice(in[0], source_limb, s)}, limb_slice(out, 0, s), threshold, count);
}

}  // namespace korvan::fhe
