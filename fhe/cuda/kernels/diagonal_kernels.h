#pragma once

#include <cuda_runtime_api.h>

#include <complex>

namespace korvan::fhe {

// Launchers of the diagonal extraction of a row-major n x n matrix, n = a * b
// (a giant steps of b baby steps): grid (a, b), block (x, y) writing output
// row x * b + y, the diagonal of offset (x - a/2) * b + y rotated by y, as
// extract_diagonals_cpu(m, out, a, b) lays it out. threads_per_block threads,
// no shared memory, the stream read from its cell; a failed launch throws
// "CUDA Error: ...". out holds n * n elements, distinct from m. Sizes and
// indices are 64-bit: n * n exceeds 2^31 at n = 2^16.
void launch_extract_double_diagonals_kernel(double* m, double* out, int a, int b, int threads_per_block,
                                            cudaStream_t* stream);
void launch_extract_complex_double_diagonals_kernel(std::complex<double>* m, std::complex<double>* out, int a, int b,
                                                    int threads_per_block, cudaStream_t* stream);

}  // namespace korvan::fhe
