/*
 * Binds two input slices and an output slice to one Montgomery multiplication kernel call, which a
 * worker runs as a task.
 */
#include "fhe/parallel/tasks/mont_mult_task.h"

#include "fhe/math/limb_kernels.h"

namespace korvan::fhe {

MontMultTask::MontMultTask(const long* x, const long* y, long* out, std::uint64_t q, std::uint64_t k, int count)
    : TypedTask<long>({x, y}, out), q(q), k(k), count(count) {}

bool MontMultTask::run() {
  mont_mult_cpu(in[0], in[1], out, q, k, count);
  return true;
}

}  // namespace korvan::fhe
