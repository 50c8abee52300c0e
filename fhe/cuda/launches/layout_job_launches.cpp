// The launches of the jobs that move words between limbs, indices and rows:
// the index kernels, the casts, and the copies and zero fills, which need no
// kernel of their own.

#include "fhe/cuda/kernels/double_kernels.h"
#include "fhe/cuda/kernels/index_kernels.h"
#include "fhe/cuda/launches/launch_operands.h"
#include "fhe/cuda/limb_copies.h"
#include "fhe/parallel/jobs/copy_jobs.h"
#include "fhe/parallel/jobs/permutation_jobs.h"

namespace korvan::fhe {

void RotatePolynomialJob::launch(int threads_per_block, int, CudaDeviceContext* context) {
  launch_rotate_polynomial_kernel(device_table(in[0]), device_table(out), index_table, sign_table, n, limb_count,
                                  threads_per_block, stream_of(context));
}

void PermutePolynomialJob::launch(int threads_per_block, int, CudaDeviceContext* context) {
  launch_permute_polynomial_kernel(device_table(in[0]), device_table(out), index_table, n, limb_count,
                                   threads_per_block, stream_of(context));
}

void CompressPolynomialJob::launch(int threads_per_block, int, CudaDeviceContext* context) {
  launch_compress_polynomial_kernel(device_table(in[0]), device_table(out), n, factor, limb_count, threads_per_block,
                                    stream_of(context));
}

void DecompressPolynomialJob::launch(int threads_per_block, int, CudaDeviceContext* context) {
  launch_decompress_polynomial_kernel(device_table(in[0]), device_table(out), n, factor, limb_count,
                                      threads_per_block, stream_of(context));
}

void CastInt64ToDoubleJob::launch(int threads_per_block, int, CudaDeviceContext* context) {
  launch_cast_int64_to_double_kernel(device_table(in[0]), out->get_data(), n, limb_count, threads_per_block,
                                     stream_of(context));
}

void RoundJob::launch(int threads_per_block, int, CudaDeviceContext* context) {
  launch_round_kernel(in[0]->get_data(), device_table(out), n, limb_count, threads_per_block,
                      stream_of(context));
}

void CopyJob::launch(int, int, CudaDeviceContext* context) {
  copy_limbs_on_device(device_table(in[0], x_offset), device_table(out, out_offset), limb_count, n,
                       stream_of(context));
}

void CopyToPolynomialJob::launch(int, int, CudaDeviceContext* context) {
  copy_host_rows_to_limbs(in[0], device_table(out), limb_count, n, stream_of(context));
}

// Each limb's address is read back from its table entry (which waits for the
// stream), then its n words are cleared on the stream.
void ZeroFillJob::launch(int, int, CudaDeviceContext* context) {
  long** entries = device_table(out, limb_offset);
  for (int i = 0; i < limb_count; ++i) {
    long* limb = nullptr;
    context->copy_to_host<long*>(entries + i, &limb, 1);
    context->memset(limb, 0, n);
  }
}

}  // namespace korvan::fhe
