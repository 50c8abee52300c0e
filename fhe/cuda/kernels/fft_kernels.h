#pragma once

#include <cuda_runtime_api.h>

#include <complex>

namespace korvan::fhe {

// Launchers of the encoder's FFT steps on complex vectors (pairs of doubles,
// real part first): threads_per_block threads, no shared memory, the stream
// read from its cell; a failed launch throws "CUDA Error: ...".

// The butterfly passes of fft_passes, one launch per butterfly size m = 2, 4,
// ..., length with grid length / m; the input in bit-reversed order, the
// output in natural order, no scaling. roots holds length / 2 roots w^j. The
// first pass reads in and writes out, the later ones work in place on out.
// length < 2 launches nothing.
void launch_fft_cuda_kernel(double2* in, double2* out, double2* roots, int length, int threads_per_block,
                            cudaStream_t* stream);
// One block: swaps entries i and rev(i) of data in place, rev reversing the
// low log2(n) bits.
void launch_bit_reversal_permute_cuda_kernel(std::complex<double>* data, int n, int threads_per_block,
                                             cudaStream_t* stream);
// One block: the 2n doubles of n complex entries divided by n. in may equal out.
void launch_normalize_kernel(double* in, double* out, int n, int threads_per_block, cudaStream_t* stream);

}  // namespace korvan::fhe
