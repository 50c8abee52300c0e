// Device unit 10: the generalised diagonals of a square matrix for the
// baby-step giant-step product, each element taken at the index
// extract_diagonals_cpu takes it from (diagonal_source_index).

#include <complex>

#include "fhe/cuda/kernels/kernel_support.h"
#include "fhe/math/diagonal_extraction.h"

#if defined(__CUDACC__)
#include "fhe/cuda/cuda_error.h"
#include "fhe/cuda/kernels/diagonal_kernels.h"
#endif

namespace korvan::fhe {

namespace {

// Block (x, y) of grid (a, b): output row x * b + y, giant-step offset
// (x - a/2) * b, baby step y. Thread t: elements t, t + B, ... below n.
// Elements of `width` doubles (1 real, 2 complex).
KORVAN_DEVICE void extract_row(const double* m, double* out, int n, int width) {
  const std::int64_t size = n;
  const std::int64_t row = static_cast<std::int64_t>(blockIdx.x) * gridDim.y + blockIdx.y;
  const std::int64_t shift = (static_cast<std::int64_t>(blockIdx.x) - gridDim.x / 2) * gridDim.y;
  const std::int64_t baby = blockIdx.y;
  const double* x = device_range(m, size * size * width);
  double* y = device_range(out + row * size * width, size * width);
  for (std::int64_t k = threadIdx.x; k < size; k += blockDim.x) {
    const std::int64_t from = diagonal_source_index(k, shift, baby, size) * width;
    for (int part = 0; part < width; ++part) y[k * width + part] = x[from + part];
  }
}

}  // namespace

__global__ void extract_double_diagonals_kernel(double* m, double* out, int n) { extract_row(m, out, n, 1); }
KORVAN_DEVICE_TWIN(extract_double_diagonals_kernel);

__global__ void extract_complex_double_diagonals_kernel(std::complex<double>* m, std::complex<double>* out, int n) {
  extract_row(reinterpret_cast<const double*>(m), reinterpret_cast<double*>(out), n, 2);
}
KORVAN_DEVICE_TWIN(extract_complex_double_diagonals_kernel);

#if defined(__CUDACC__)

void launch_extract_double_diagonals_kernel(double* m, double* out, int a, int b, int threads_per_block,
                                            cudaStream_t* stream) {
  extract_double_diagonals_kernel<<<dim3(a, b), threads_per_block, 0, *stream>>>(m, out, a * b);
  check_last_cuda_error();
}

void launch_extract_complex_double_diagonals_kernel(std::complex<double>* m, std::complex<double>* out, int a, int b,
                                                    int threads_per_block, cudaStream_t* stream) {
  extract_complex_double_diagonals_kernel<<<dim3(a, b), threads_per_block, 0, *stream>>>(m, out, a * b);
  check_last_cuda_error();
}

#endif  // __CUDACC__

}  // namespace korvan::fhe
