// The launches of the transforms: one launch per butterfly stage, queued
// back to back on the job's stream.

#include "fhe/cuda/kernels/fft_kernels.h"
#include "fhe/cuda/kernels/ntt_kernels.h"
#include "fhe/cuda/launches/launch_operands.h"
#include "fhe/parallel/jobs/transform_jobs.h"

namespace korvan::fhe {

namespace {

// A complex value is laid out as the device's pair of doubles.
double2* pairs(const std::complex<double>* values) {
  return reinterpret_cast<double2*>(const_cast<std::complex<double>*>(values));
}

}  // namespace

void NTTJob::launch(int threads_per_block, int grid_size_multiplier, CudaDeviceContext* context) {
  launch_ntt_cuda_kernel(device_table(in[0], x_offset), device_table(out, out_offset), twiddles, bounds, moduli, qinv,
                         limb_count, n, log_n, threads_per_block, grid_size_multiplier, stream_of(context));
}

void INTTJob::launch(int threads_per_block, int grid_size_multiplier, CudaDeviceContext* context) {
  launch_intt_cuda_kernel(device_table(in[0], x_offset), device_table(out, out_offset), twiddles, bounds, moduli,
                          qinv, limb_count, n, log_n, threads_per_block, grid_size_multiplier, stream_of(context));
}

void FFTJob::launch(int threads_per_block, int, CudaDeviceContext* context) {
  launch_fft_cuda_kernel(pairs(in[0]), pairs(out), pairs(roots), length, threads_per_block, stream_of(context));
}

}  // namespace korvan::fhe
