/*
 * Builds the per-slice tasks of a Montgomery product job. The constructor stores the inputs, the
 * output and the per-limb tables, and split gives split_limbs a builder that turns each (limb,
 * start, count) slice into one MontMultTask.
 */
#include "fhe/parallel/jobs/mont_mult_job.h"

#include "fhe/parallel/limb_split.h"
#include "fhe/parallel/tasks/mont_mult_task.h"

namespace korvan::fhe {

MontMultJob::MontMultJob(const PolynomialBaseInterface<long>* x, const PolynomialBaseInterface<long>* y,
                         PolynomialBaseInterface<long>* out, const std::uint64_t* moduli,
                         const std::uint64_t* montgomery_constants, int limbs, int n, int x_offset, int y_offset)
    : TypeConversionJob({x, y}, out),
      moduli(moduli),
      montgomery_constants(montgomery_constants),
      limbs(limbs),
      n(n),
      x_offset(x_offset),
      y_offset(y_offset) {}

std::vector<std::unique_ptr<Task>> MontMultJob::split(int chunk) const {
  return split_limbs(limbs, n, chunk, [this](int i, int s, int count) {
    // The input limbs are shifted by x_offset and y_offset, but the output and both tables use
    // loop limb i. Adding s to each limb pointer makes the task see only count words, starting at
    // word s.
    return std::make_unique<MontMultTask>(in[0]->get_limb(i + x_offset) + s, in[1]->get_limb(i + y_offset) + s,
                                          out->get_limb(i) + s, moduli[i], montgomery_constants[i], count);
  });
}

}  // namespace korvan::fhe
