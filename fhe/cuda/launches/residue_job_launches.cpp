// The launches of the reduction and signed/unsigned form jobs: one block per
// limb, except the rounder, which looks at one limb only.

#include "fhe/cuda/kernels/residue_kernels.h"
#include "fhe/cuda/launches/launch_operands.h"
#include "fhe/parallel/jobs/reduction_jobs.h"

namespace korvan::fhe {

// Explicit specialization of a templated job; both tables start at entry 0, so block l maps input
// limb l to output limb l.
template <>
void Reduce2QToQJob::launch(int threads_per_block, int, CudaDeviceContext* context) {
  launch_reduce_2q_to_q_kernel(device_table(in[0]), device_table(out), moduli, n, limb_count, threads_per_block,
                               stream_of(context));
}

template <>
void MakeUnsignedReduce2QToQJob::launch(int threads_per_block, int, CudaDeviceContext* context) {
  launch_make_unsigned_reduce_2q_to_q_kernel(device_table(in[0]), device_table(out), moduli, n, limb_count,
                                             threads_per_block, stream_of(context));
}

// Takes only moduli, like the two launches above; none of these three passes qinv or bounds.
template <>
void NegateMakeUnsignedJob::launch(int threads_per_block, int, CudaDeviceContext* context) {
  launch_negate_make_unsigned_kernel(device_table(in[0]), device_table(out), moduli, n, limb_count, threads_per_block,
                                     stream_of(context));
}

// The only launch in this file that passes half_moduli beside the moduli.
void MakeSignedJob::launch(int threads_per_block, int, CudaDeviceContext* context) {
  launch_make_signed_kernel(device_table(in[0]), device_table(out), moduli, half_moduli, n, limb_count,
                            threads_per_block, stream_of(context));
}

// The tiled kernel reads limb 0 of the table it is given: the source limb.
void TileUnsignedReduce2QToQJob::launch(int threads_per_block, int, CudaDeviceContext* context) {
  // Input starts at source_limb, output at out_offset; the other operands match Reduce2QToQJob.
  launch_tile_unsigned_reduce_2q_to_q_kernel(device_table(in[0], source_limb), device_table(out, out_offset), moduli,
                                             n, limb_count, threads_per_block, stream_of(context));
}

// Two inputs, both from entry 0, into one output table from entry 0.
void ConcatenateTileUnsignedJob::launch(int threads_per_block, int, CudaDeviceContext* context) {
  launch_concatenate_tile_unsigned_kernel(device_table(in[0]), device_table(in[1]), device_table(out), moduli, n,
                                          limb_count, threads_per_block, stream_of(context));
}

// No limb_count goes to this kernel; the input table is advanced to source_limb, the output starts
// at entry 0, and threshold is the one extra operand.
void GetRounderJob::launch(int threads_per_block, int, CudaDeviceContext* context) {
  launch_get_rounder_kernel(device_table(in[0], source_limb), device_table(out), threshold, n, threads_per_block,
                            stream_of(context));
}

}  // namespace korvan::fhe
