/*
 * Builds the slice tasks of the coefficient-moving jobs. A slice's start s moves the tables, or
 * the input or output position, so each task covers count entries from s inside one limb.
 */
#include "fhe/parallel/jobs/permutation_jobs.h"

namespace korvan::fhe {

std::unique_ptr<Task> RotatePolynomialJob::slice(int i, int s, int count) const {
  return make_limb_task<RotatePolynomialTask>({limb_slice(in[0], i, s)}, limb_slice(out, i, 0), index_table + s,
                                              sign_table + s, count);
}

std::unique_ptr<Task> PermutePolynomialJob::slice(int i, int s, int count) const {
  return make_limb_task<PermutePolynomialTask>({limb_slice(in[0], i, 0)}, limb_slice(out, i, s), index_table + s,
                                               count);
}

std::unique_ptr<Task> DecompressPolynomialJob::slice(int i, int s, int count) const {
  // The input start s becomes output start s * factor. With factor 4, the slice that begins at
  // input word 8 writes from output word 32.
  return make_limb_task<DecompressPolynomialTask>({limb_slice(in[0], i, s)}, limb_slice(out, i, s * factor), count,
                                                  factor);
}

std::unique_ptr<Task> CompressPolynomialJob::slice(int i, int s, int count) const {
  return make_limb_task<CompressPolynomialTask>({limb_slice(in[0], i, s * factor)}, limb_slice(out, i, s), count,
                                                factor);
}

}  // namespace korvan::fhe
