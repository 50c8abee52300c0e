/*
 * Stores two input limbs and an output, and run applies mont_add_cpu with the stored bound and
 * count.
 */
#include "fhe/parallel/tasks/mont_add_task.h"

#include "fhe/math/limb_kernels.h"

namespace korvan::fhe {

MontAddTask::MontAddTask(const long* x, const long* y, long* out, std::int64_t bound, int count)
    : TypedTask<long>({x, y}, out), bound(bound), count(count) {}

bool MontAddTask::run() {
  mont_add_cpu(in[0], in[1], out, bound, count);
  return true;
}

}  // namespace korvan::fhe
