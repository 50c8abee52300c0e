// The scheduler's builders of the limb-wise arithmetic jobs.

#include "fhe/parallel/job_scheduler.h"
#include "fhe/parallel/jobs/mont_add_job.h"
#include "fhe/parallel/jobs/mont_mult_job.h"

namespace korvan::fhe {

void JobScheduler::mont_mult(const Poly* x, const Poly* y, Poly* out, const std::uint64_t* q,
                             const std::uint64_t* qinv, int limbs, int x_offset, int y_offset) {
  submit(std::make_unique<MontMultJob>(x, y, out, q, qinv, limbs, n, x_offset, y_offset), JobStageType::Arithmetic);
}

void JobScheduler::mont_add(const Poly* x, const Poly* y, Poly* out, const std::uint64_t* bound, int limbs) {
  submit(std::make_unique<MontAddJob>(x, y, out, bound, limbs, n), JobStageType::Arithmetic);
}

}  // namespace korvan::fhe
