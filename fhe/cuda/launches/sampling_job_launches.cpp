// The launches of the sampling jobs and of the max-absolute reduction: one
// block each. The samplers draw from the sampler's device states, one state
// per thread, so the block is as wide as the job's state count (the engine's
// thread count): a wider block would read states that do not exist.

#include "fhe/cuda/jobs/max_absolute_job.h"
#include "fhe/cuda/kernels/double_kernels.h"
#include "fhe/cuda/kernels/sampling_kernels.h"
#include "fhe/cuda/launches/launch_operands.h"
#include "fhe/parallel/jobs/sampling_jobs.h"

namespace korvan::fhe {

void UniformDistributionJob::launch(int, int, CudaDeviceContext* context) {
  launch_rand_int_kernel(states, device_table(out, limb_index), range, offset, n, state_count, stream_of(context));
}

void DiscreteGaussianJob::launch(int, int, CudaDeviceContext* context) {
  launch_discrete_gaussian_kernel(states, device_table(out), table, entry_count, level_count, n,
                                  state_count, stream_of(context));
}

// The launcher waits for the result: the host double is valid when the
// flush reaches the next job.
void MaxAbsoluteJob::launch(int threads_per_block, int, CudaDeviceContext* context) {
  launch_max_absolute_kernel(in[0]->get_data(), out, count, threads_per_block, stream_of(context));
}

}  // namespace korvan::fhe
