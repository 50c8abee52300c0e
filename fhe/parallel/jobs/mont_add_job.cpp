/*
 * Cuts a limb-wise Montgomery addition of x and y into tasks by limb and word slice. Each task
 * gets matching word offsets in x, y and out, along with limb i's bound.
 */
#include "fhe/parallel/jobs/mont_add_job.h"

#include "fhe/parallel/limb_split.h"
#include "fhe/parallel/tasks/mont_add_task.h"

namespace korvan::fhe {

MontAddJob::MontAddJob(const PolynomialBaseInterface<long>* x, const PolynomialBaseInterface<long>* y,
                       PolynomialBaseInterface<long>* out, const std::uint64_t* bounds, int limbs, int n)
    : TypeConversionJob({x, y}, out), bounds(bounds), limbs(limbs), n(n) {}

std::vector<std::unique_ptr<Task>> MontAddJob::split(int chunk) const {
  return split_limbs(limbs, n, chunk, [this](int i, int s, int count) {
    return std::make_unique<MontAddTask>(in[0]->get_limb(i) + s, in[1]->get_limb(i) + s, out->get_limb(i) + s,
                                         static_cast<std::int64_t>(bounds[i]), count);
  });
}

}  // namespace korvan::fhe
