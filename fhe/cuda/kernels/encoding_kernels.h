#pragma once

#include <cuda_runtime_api.h>

#include <complex>
#include <cstdint>

namespace korvan::fhe {

// Launchers of the kernels that move slot values into the encoder's FFT
// vector and back (complex vectors as pairs of doubles, real part first;
// index tables of 64-bit entries, the encoder's slot order). One block of
// threads_per_block threads, no shared memory, the stream read from its cell;
// a failed launch throws "CUDA Error: ...". Input and output are distinct.

// For each slot i < n: (in[i], 0) at complex position p = index[i] of out and
// at its mirror m/2 - 1 - p; m is the length of out in doubles.
void launch_pre_permute_cuda_kernel(double* in, double* out, const std::uint64_t* index, int n, int m,
                                    int threads_per_block, cudaStream_t* stream);
// As above with in[i] at p and its conjugate at the mirror.
void launch_pre_permute_complex_cuda_kernel(std::complex<double>* in, double* out, const std::uint64_t* index, int n,
                                            int m, int threads_per_block, cudaStream_t* stream);
// Complex pairs in, n reals out: out[i] = Re(in_i * e^(i * 2i * angle)) * scale.
void launch_apply_twister_cuda_kernel(double* in, double* out, int n, double angle, double scale,
                                      int threads_per_block, cudaStream_t* stream);
// n reals in, complex pairs out: out_i = in[i] * e^(i * 2i * angle).
void launch_apply_skewer_cuda_kernel(double* in, double* out, int n, double angle, int threads_per_block,
                                     cudaStream_t* stream);
// n complex entries in: entry i goes to slot p = low 32 bits of index[i] when
// p < n / 2, as out[p] = Re in_i * scale; other entries are skipped.
void launch_permute_after_ifft_to_double_kernel(double* in, double* out, const std::uint64_t* index, int n,
                                                double scale, int threads_per_block, cudaStream_t* stream);
// As above with out[p] = in_i * scale, both parts.
void launch_permute_after_ifft_to_complex_double_kernel(double* in, std::complex<double>* out,
                                                        const std::uint64_t* index, int n, double scale,
                                                        int threads_per_block, cudaStream_t* stream);

}  // namespace korvan::fhe
