// The launches of the Montgomery and lazy sum jobs: one block per loop limb,
// each operand's table advanced to the job's first limb of it.

#include "fhe/cuda/kernels/montgomery_kernels.h"
#include "fhe/cuda/kernels/residue_kernels.h"
#include "fhe/cuda/launches/launch_operands.h"
#include "fhe/parallel/jobs/montgomery_jobs.h"
#include "fhe/parallel/jobs/sum_jobs.h"

namespace korvan::fhe {

// Each operand table is advanced before the launch: with x_offset 2, block l reads limb 2 + l of
// in[0], while out starts at its entry 0. The unnamed second int is ignored, as in every launch of
// this file.
void MontMultJob::launch(int threads_per_block, int, CudaDeviceContext* context) {
  launch_mont_mult_kernel(device_table(in[0], x_offset), device_table(in[1], y_offset), device_table(out), moduli,
                          qinv, n, limb_count, threads_per_block, stream_of(context));
}

// Same operand layout as MontMultJob; the only difference is that bounds also go to the kernel.
void MontMultAddJob::launch(int threads_per_block, int, CudaDeviceContext* context) {
  launch_mont_mult_add_kernel(device_table(in[0], x_offset), device_table(in[1], y_offset), device_table(out),
                              bounds, moduli, qinv, n, limb_count, threads_per_block, stream_of(context));
}

// An explicit specialization: the job's class is an instance of a template and this body serves
// that instance alone. The source table starts at x_limb, the output at out_offset.
template <>
void MontEnterJob::launch(int threads_per_block, int, CudaDeviceContext* context) {
  // signed_words reinterprets the stored multipliers in place; nothing is converted.
  launch_mont_enter_kernel(device_table(in[0], x_limb), device_table(out, out_offset), signed_words(multipliers),
                           moduli, qinv, n, limb_count, threads_per_block, stream_of(context));
}

// The tiled kernel reads limb 0 of the table it is given: the source limb.
template <>
void MontEnterTiledJob::launch(int threads_per_block, int, CudaDeviceContext* context) {
  launch_mont_enter_tiled_kernel(device_table(in[0], x_limb), device_table(out, out_offset),
                                 signed_words(multipliers), moduli, qinv, n, limb_count, threads_per_block,
                                 stream_of(context));
}

// Neither table is advanced, so output limb l comes from input limb l, both counted from entry 0.
template <>
void MontEnterExitJob::launch(int threads_per_block, int, CudaDeviceContext* context) {
  launch_mont_enter_exit_kernel(device_table(in[0]), device_table(out), signed_words(multipliers), moduli, qinv, n,
                                limb_count, threads_per_block, stream_of(context));
}

// Same operands as MontEnterExitJob, sent to the reduce_2q_to_q variant of the kernel.
template <>
void MontEnterExitReduce2QToQJob::launch(int threads_per_block, int, CudaDeviceContext* context) {
  launch_mont_enter_exit_reduce_2q_to_q_kernel(device_table(in[0]), device_table(out), signed_words(multipliers),
                                               moduli, qinv, n, limb_count, threads_per_block, stream_of(context));
}

// The bounds go along: the sum is brought back below 2q as on the CPU.
template <>
void MontEnterTiledAddJob::launch(int threads_per_block, int, CudaDeviceContext* context) {
  launch_mont_enter_tiled_add_kernel(device_table(in[0], source_limb), device_table(out, out_offset),
                                     signed_words(multipliers), bounds, moduli, qinv, n, limb_count,
                                     threads_per_block, stream_of(context));
}

// The reduce_2q_to_q counterpart of MontEnterTiledAddJob, with identical arguments.
template <>
void MontEnterTiledAddReduce2QToQJob::launch(int threads_per_block, int, CudaDeviceContext* context) {
  launch_mont_enter_tiled_add_reduce_2q_to_q_kernel(device_table(in[0], source_limb), device_table(out, out_offset),
                                                    signed_words(multipliers), bounds, moduli, qinv, n, limb_count,
                                                    threads_per_block, stream_of(context));
}

// Three tables are advanced independently by x_offset, y_offset and out_offset. This launcher
// takes limb_count before n, the reverse of the launches above, so any edit must follow each
// launcher's own order.
void MontSubEnterReduce2QToQJob::launch(int threads_per_block, int, CudaDeviceContext* context) {
  launch_mont_sub_enter_reduce_2q_to_q_kernel(device_table(in[0], x_offset), device_table(in[1], y_offset),
                                              device_table(out, out_offset), signed_words(multipliers), bounds, moduli,
                                              qinv, limb_count, n, threads_per_block, stream_of(context));
}

// The first operand starts at x_offset, the second at tile_limb; limb_count again precedes n.
void MontSubTiledEnterJob::launch(int threads_per_block, int, CudaDeviceContext* context) {
  launch_mont_sub_tiled_enter_kernel(device_table(in[0], x_offset), device_table(in[1], tile_limb),
                                     device_table(out, out_offset), signed_words(multipliers), bounds, moduli, qinv,
                                     limb_count, n, threads_per_block, stream_of(context));
}

// No offsets: all three tables from entry 0. The kernel gets bounds but no moduli or qinv.
void MontAddJob::launch(int threads_per_block, int, CudaDeviceContext* context) {
  launch_mont_add_kernel(device_table(in[0]), device_table(in[1]), device_table(out), bounds, n, limb_count,
                         threads_per_block, stream_of(context));
}

// Like MontAddJob with the tiled kernel; limb_count precedes n.
void AddTiledJob::launch(int threads_per_block, int, CudaDeviceContext* context) {
  launch_add_tiled_kernel(device_table(in[0]), device_table(in[1]), device_table(out), bounds, limb_count, n,
                          threads_per_block, stream_of(context));
}

// Only in[0] and out are advanced; in[1] starts at entry 0.
void SubTiledJob::launch(int threads_per_block, int, CudaDeviceContext* context) {
  launch_sub_tiled_kernel(device_table(in[0], x_offset), device_table(in[1]), device_table(out, out_offset), bounds,
                          limb_count, n, threads_per_block, stream_of(context));
}

// All three tables are advanced; bounds and moduli go along, but no qinv.
void MontAddReduce2QToQJob::launch(int threads_per_block, int, CudaDeviceContext* context) {
  launch_mont_add_reduce_2q_to_q_kernel(device_table(in[0], x_offset), device_table(in[1], y_offset),
                                        device_table(out, out_offset), bounds, moduli, n, limb_count,
                                        threads_per_block, stream_of(context));
}

// No table is advanced; bounds and moduli go along.
void MontSubReduce2QToQJob::launch(int threads_per_block, int, CudaDeviceContext* context) {
  launch_mont_sub_reduce_2q_to_q_kernel(device_table(in[0]), device_table(in[1]), device_table(out), bounds, moduli, n,
                                        limb_count, threads_per_block, stream_of(context));
}

// One input with per-limb scalars, both tables from entry 0; limb_count precedes n.
void AddScalarJob::launch(int threads_per_block, int, CudaDeviceContext* context) {
  launch_add_scalar_kernel(device_table(in[0]), device_table(out), scalars, limb_count, n, threads_per_block,
                           stream_of(context));
}

}  // namespace korvan::fhe
