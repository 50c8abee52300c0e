/*
 * Turns each encoding job into tasks. Range jobs get one task for values first .. first + count -
 * 1, and the bit-reversal job gets a single task. Tasks receive either pointers already advanced
 * to first, or the whole arrays together with their range bounds.
 */
#include "fhe/parallel/jobs/encoding_jobs.h"

namespace korvan::fhe {

// For example, first = 10 starts both pointers at double 20, while count stays counted in complex
// values.
std::unique_ptr<Task> NormalizeJob::range(int first, int count) const {
  // Two doubles per value.
  return std::make_unique<NormalizeTask>(std::vector<const double*>{in[0] + 2 * first}, out + 2 * first, count, length);
}

// The task gets the whole arrays plus first and first + count, because index_table can scatter a
// slot to any position of out.
std::unique_ptr<Task> PrePermuteJob::range(int first, int count) const {
  return std::make_unique<PrePermuteTask>(std::vector<const double*>{in[0]->get_data()}, out->get_data(), index_table,
                                          out_length, first, first + count);
}

std::unique_ptr<Task> PrePermuteComplexJob::range(int first, int count) const {
  return std::make_unique<PrePermuteComplexTask>(std::vector<const std::complex<double>*>{in[0]->get_data()},
                                                 out->get_data(), index_table, out_length, first, first + count);
}

// The chunk is ignored: one task permutes all length values, since the permutation pairs positions
// across the whole vector.
std::vector<std::unique_ptr<Task>> BitReversalPermuteJob::split(int) const {
  std::vector<std::unique_ptr<Task>> tasks;
  tasks.push_back(
      std::make_unique<BitReversalPermuteTask>(std::vector<const std::complex<double>*>{in[0]}, out, length));
  return tasks;
}

std::unique_ptr<Task> ApplyTwisterJob::range(int first, int count) const {
  return std::make_unique<ApplyTwisterTask>(std::vector<const double*>{in[0]}, out, count, first, angle_step, scale);
}

std::unique_ptr<Task> ApplySkewerJob::range(int first, int count) const {
  return std::make_unique<ApplySkewerTask>(std::vector<const double*>{in[0]->get_data()}, out->get_data(), count, first,
                                           angle_step);
}

// length / 2 is the slot count M/2 that the task tests each index against.
std::unique_ptr<Task> PermuteAfterIfftToDoubleJob::range(int first, int count) const {
  return std::make_unique<PermuteAfterIfftToDoubleTask>(std::vector<const double*>{in[0]}, out, index_table, length / 2,
                                                        first, first + count, scale);
}

std::unique_ptr<Task> PermuteAfterIfftToComplexDoubleJob::range(int first, int count) const {
  return std::make_unique<PermuteAfterIfftToComplexDoubleTask>(std::vector<const double*>{in[0]}, out, index_table,
                                                               length / 2, first, first + count, scale);
}

}  // namespace korvan::fhe
