// The launches of the encoder's steps, the conversions between doubles and
// residues, and the CUDA-only jobs on raw device arrays.

#include "fhe/cuda/jobs/extract_diagonals_jobs.h"
#include "fhe/cuda/jobs/fill_jobs.h"
#include "fhe/cuda/jobs/rns_to_double_job_cuda.h"
#include "fhe/cuda/kernels/conversion_kernels.h"
#include "fhe/cuda/kernels/diagonal_kernels.h"
#include "fhe/cuda/kernels/double_kernels.h"
#include "fhe/cuda/kernels/encoding_kernels.h"
#include "fhe/cuda/kernels/fft_kernels.h"
#include "fhe/cuda/launches/launch_operands.h"
#include "fhe/parallel/jobs/encoding_jobs.h"
#include "fhe/parallel/jobs/rns_conversion_jobs.h"

namespace korvan::fhe {

// Slot counts: length is a quarter of the output's doubles.
void PrePermuteJob::launch(int threads_per_block, int, CudaDeviceContext* context) {
  // The grid multiplier goes unused here and in every launch below. Example: 16 output doubles are
  // 8 complex positions, and length = 4 slots fill them in pairs, so a slot at p = 1 is also
  // written at its mirror 6.
  launch_pre_permute_cuda_kernel(in[0]->get_data(), out->get_data(), index_table, length, out_length,
                                 threads_per_block, stream_of(context));
}

void PrePermuteComplexJob::launch(int threads_per_block, int, CudaDeviceContext* context) {
  // Same placement as above, but the mirror receives the conjugate of each complex slot value.
  launch_pre_permute_complex_cuda_kernel(in[0]->get_data(), out->get_data(), index_table, length, out_length,
                                         threads_per_block, stream_of(context));
}

void BitReversalPermuteJob::launch(int threads_per_block, int, CudaDeviceContext* context) {
  // Works in place on out alone, so the data must already sit in out when the job runs.
  launch_bit_reversal_permute_cuda_kernel(out, length, threads_per_block, stream_of(context));
}

void NormalizeJob::launch(int threads_per_block, int, CudaDeviceContext* context) {
  // Divides all 2 * length doubles by length; with length 8, 16 doubles are each divided by 8.
  launch_normalize_kernel(kernel_pointer(in[0]), out, length, threads_per_block, stream_of(context));
}

void ApplyTwisterJob::launch(int threads_per_block, int, CudaDeviceContext* context) {
  // Reads complex pairs and writes length reals, each the real part of the twisted value times
  // scale.
  launch_apply_twister_cuda_kernel(kernel_pointer(in[0]), out, length, angle_step, scale, threads_per_block,
                                   stream_of(context));
}

void ApplySkewerJob::launch(int threads_per_block, int, CudaDeviceContext* context) {
  // The reverse direction: length reals in, complex pairs out, with no scaling.
  launch_apply_skewer_cuda_kernel(in[0]->get_data(), out->get_data(), length, angle_step, threads_per_block,
                                  stream_of(context));
}

void PermuteAfterIfftToDoubleJob::launch(int threads_per_block, int, CudaDeviceContext* context) {
  // Only entries whose index maps below length / 2 are written; with length 8, slots 0 to 3.
  launch_permute_after_ifft_to_double_kernel(kernel_pointer(in[0]), out, index_table, length, scale,
                                             threads_per_block, stream_of(context));
}

void PermuteAfterIfftToComplexDoubleJob::launch(int threads_per_block, int, CudaDeviceContext* context) {
  launch_permute_after_ifft_to_complex_double_kernel(kernel_pointer(in[0]), out, index_table, length, scale,
                                                     threads_per_block, stream_of(context));
}

void DoubleToRNSJob::launch(int threads_per_block, int, CudaDeviceContext* context) {
  launch_double_to_rns_kernel(kernel_pointer(in[0]), device_table(out, first_limb), moduli, limb_count, length,
                              threads_per_block, stream_of(context));
}

void RnsToDoubleJobCUDA::launch(int threads_per_block, int, CudaDeviceContext* context) {
  // A single block, so the scratch must cover rns_to_double_scratch_cells(limb_count) cells for
  // each of threads_per_block threads.
  launch_rns_to_double_kernel(device_table(in[0]), out, moduli, scratch, product, product_count, half_product,
                              half_product_count, crt_basis, crt_basis_count, crt_basis_word_counts,
                              montgomery_constant, limb_count, fft_length, threads_per_block, stream_of(context));
}

void FillDoubleJob::launch(int threads_per_block, int, CudaDeviceContext* context) {
  // Shifting the pointer by offset lets the kernel fill from index 0; offset 4 and count 3 write
  // elements 4, 5 and 6.
  launch_fill_double_kernel(out + offset, value, count, threads_per_block, stream_of(context));
}

void FillComplexDoubleJob::launch(int threads_per_block, int, CudaDeviceContext* context) {
  // The two parts are packed into one complex fill value.
  launch_fill_complex_double_kernel(out + offset, {real, imaginary}, count, threads_per_block, stream_of(context));
}

void ExtractDoubleDiagonalsJob::launch(int threads_per_block, int, CudaDeviceContext* context) {
  // Grid (a, b); with a = 2 and b = 4, n = 8 and out must hold 64 doubles.
  launch_extract_double_diagonals_kernel(kernel_pointer(in[0]), out, a, b, threads_per_block, stream_of(context));
}

void ExtractComplexDoubleDiagonalsJob::launch(int threads_per_block, int, CudaDeviceContext* context) {
  launch_extract_complex_double_diagonals_kernel(kernel_pointer(in[0]), out, a, b, threads_per_block,
                                                 stream_of(context));
}

}  // namespace korvan::fhe
