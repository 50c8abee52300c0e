// Device unit 0: conversions between residue limbs and double arrays, fills
// and negation. Each conversion computes per element what its CPU twin in
// loop_kernels.cpp computes, through the same inline conversion.

#include <complex>

#include "fhe/cuda/kernels/kernel_support.h"
#include "fhe/math/float_conversion.h"

#if defined(__CUDACC__)
#include "fhe/cuda/cuda_error.h"
#include "fhe/cuda/kernels/double_kernels.h"
#endif

namespace korvan::fhe {

// Block l: limb l, row l of the flat array. Thread t: elements t, t + B, ... below n.

__global__ void cast_int64_to_double_kernel(long** a, double* out, int n) {
  const int l = blockIdx.x;
  const long* x = device_limb(a, l, n);
  double* y = device_range(out + static_cast<std::int64_t>(l) * n, n);
  for (int i = threadIdx.x; i < n; i += blockDim.x) y[i] = int64_to_double(x[i]);
}
KORVAN_DEVICE_TWIN(cast_int64_to_double_kernel);

__global__ void round_kernel(double* in, long** out, int n) {
  const int l = blockIdx.x;
  const double* x = device_range(in + static_cast<std::int64_t>(l) * n, n);
  long* y = device_limb(out, l, n);
  for (int i = threadIdx.x; i < n; i += blockDim.x) y[i] = round_to_int64(x[i]);
}
KORVAN_DEVICE_TWIN(round_kernel);

// One block.
__global__ void fill_double_kernel(double* out, double value, int n) {
  double* y = device_range(out, n);
  for (int i = threadIdx.x; i < n; i += blockDim.x) y[i] = value;
}
KORVAN_DEVICE_TWIN(fill_double_kernel);

// One block. The parts are copied as plain doubles: std::complex's members
// are host functions to nvcc.
__global__ void fill_complex_double_kernel(std::complex<double>* out, std::complex<double> value, int n) {
  double* y = device_range(reinterpret_cast<double*>(out), 2 * static_cast<std::int64_t>(n));
  const double* v = reinterpret_cast<const double*>(&value);
  const double re = v[0], im = v[1];
  for (int i = threadIdx.x; i < n; i += blockDim.x) {
    y[2 * i] = re;
    y[2 * i + 1] = im;
  }
}
KORVAN_DEVICE_TWIN(fill_complex_double_kernel);

// Row b of n words; the negation wraps as two's complement.
__global__ void negate_kernel(long* in, long* out, int n) {
  const std::int64_t row = static_cast<std::int64_t>(blockIdx.x) * n;
  const long* x = device_range(in + row, n);
  long* y = device_range(out + row, n);
  for (int i = threadIdx.x; i < n; i += blockDim.x)
    y[i] = static_cast<long>(0ul - static_cast<unsigned long>(x[i]));
}
KORVAN_DEVICE_TWIN(negate_kernel);

#if defined(__CUDACC__)

void launch_cast_int64_to_double_kernel(long** a, double* out, int n, int count, int threads_per_block,
                                        cudaStream_t* stream) {
  cast_int64_to_double_kernel<<<count, threads_per_block, 0, *stream>>>(a, out, n);
  check_last_cuda_error();
}

void launch_round_kernel(double* in, long** out, int n, int count, int threads_per_block, cudaStream_t* stream) {
  round_kernel<<<count, threads_per_block, 0, *stream>>>(in, out, n);
  check_last_cuda_error();
}

void launch_fill_double_kernel(double* out, double value, int n, int threads_per_block, cudaStream_t* stream) {
  fill_double_kernel<<<1, threads_per_block, 0, *stream>>>(out, value, n);
  check_last_cuda_error();
}

void launch_fill_complex_double_kernel(std::complex<double>* out, std::complex<double> value, int n,
                                       int threads_per_block, cudaStream_t* stream) {
  fill_complex_double_kernel<<<1, threads_per_block, 0, *stream>>>(out, value, n);
  check_last_cuda_error();
}

void launch_negate_kernel(long* in, long* out, int count, int n, int threads_per_block, cudaStream_t* stream) {
  negate_kernel<<<count, threads_per_block, 0, *stream>>>(in, out, n);
  check_last_cuda_error();
}

#endif  // __CUDACC__

}  // namespace korvan::fhe
