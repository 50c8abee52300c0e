/*
 * Builds the per-slice tasks of the limb copy, zero-fill and int64/double conversion jobs. Each
 * slice(i, s, count) points its task at word s of limb i, or of row i of a flat row-major array,
 * and covers count words.
 */
#include "fhe/parallel/jobs/copy_jobs.h"

namespace korvan::fhe {

namespace {

// Word j of row i of a row-major array of rows of n values.
template <class T>
T* row_slice(T* values, int i, int n, int s) {
  // The product is formed in 64 bits so that a large i * n, such as 40000 * 65536, cannot overflow
  // int before the pointer add.
  return values + static_cast<std::int64_t>(i) * n + s;
}

}  // namespace

std::unique_ptr<Task> CopyJob::slice(int i, int s, int count) const {
  return make_limb_task<CopyTask>({limb_slice(in[0], i + x_offset, s)}, limb_slice(out, i + out_offset, s), count);
}

std::unique_ptr<Task> ZeroFillJob::slice(int i, int s, int count) const {
  // The same pointer serves as input and output.
  long* words = limb_slice(out, i + limb_offset, s);
  return make_limb_task<ZeroFillTask>({words}, words, count);
}

std::unique_ptr<Task> CopyToPolynomialJob::slice(int i, int s, int count) const {
  return make_limb_task<CopyTask>({row_slice(in[0], i, n, s)}, limb_slice(out, i, s), count);
}

std::unique_ptr<Task> CastInt64ToDoubleJob::slice(int i, int s, int count) const {
  return std::make_unique<CastInt64ToDoubleTask>(std::vector<const long*>{limb_slice(in[0], i, s)},
                                                 row_slice(out->get_data(), i, n, s), count);
}

std::unique_ptr<Task> RoundJob::slice(int i, int s, int count) const {
  return std::make_unique<RoundTask>(std::vector<const double*>{row_slice(in[0]->get_data(), i, n, s)},
                                     limb_slice(out, i, s), count);
}

}  // namespace korvan::fhe
