// Device unit 6: slot values into the encoder's FFT vector and back, and the
// twist between the FFT vector and real coefficients. Each kernel computes
// per element what its CPU twin in encoding_kernels.cpp computes, through the
// same inline element steps; the twist's sine and cosine are the device's own.

#include <complex>

#include "fhe/cuda/kernels/kernel_support.h"
#include "fhe/math/encoding_ops.h"

#if defined(__CUDACC__)
#include "fhe/cuda/cuda_error.h"
#include "fhe/cuda/kernels/encoding_kernels.h"
#endif

namespace korvan::fhe {

// One block. Thread t: elements t, t + B, ... below n. The permuting kernels
// write other indices than their own: input and output must be distinct.

// out holds m doubles, m/2 complex positions; index[i] must lie below m/2.
__global__ void pre_permute_cuda_kernel(double* in, double* out, const std::uint64_t* index, int n, int m) {
  const double* x = device_range(in, n);
  double* y = device_range(out, m);
  const std::uint64_t* to = device_range(index, n);
  for (int i = threadIdx.x; i < n; i += blockDim.x) {
    device_expect_index(static_cast<std::int64_t>(to[i]), m / 2);
    pre_permute_real_element(x[i], to[i], y, m);
  }
}
KORVAN_DEVICE_TWIN(pre_permute_cuda_kernel);

__global__ void pre_permute_complex_cuda_kernel(std::complex<double>* in, double* out, const std::uint64_t* index,
                                                int n, int m) {
  const double* x = device_range(reinterpret_cast<const double*>(in), 2 * static_cast<std::int64_t>(n));
  double* y = device_range(out, m);
  const std::uint64_t* to = device_range(index, n);
  for (int i = threadIdx.x; i < n; i += blockDim.x) {
    device_expect_index(static_cast<std::int64_t>(to[i]), m / 2);
    pre_permute_element(x[2 * i], x[2 * i + 1], to[i], y, m);
  }
}
KORVAN_DEVICE_TWIN(pre_permute_complex_cuda_kernel);

__global__ void apply_twister_cuda_kernel(double* in, double* out, int n, double angle, double scale) {
  const double* x = device_range(in, 2 * static_cast<std::int64_t>(n));
  double* y = device_range(out, n);
  for (int i = threadIdx.x; i < n; i += blockDim.x) {
    const std::int64_t k = 2 * static_cast<std::int64_t>(i);
    y[i] = twist_element(x[k], x[k + 1], i, angle, scale);
  }
}
KORVAN_DEVICE_TWIN(apply_twister_cuda_kernel);

__global__ void apply_skewer_cuda_kernel(double* in, double* out, int n, double angle) {
  const double* x = device_range(in, n);
  double* y = device_range(out, 2 * static_cast<std::int64_t>(n));
  for (int i = threadIdx.x; i < n; i += blockDim.x) skew_element(x[i], i, angle, y + 2 * static_cast<std::int64_t>(i));
}
KORVAN_DEVICE_TWIN(apply_skewer_cuda_kernel);

// n complex entries in, n / 2 slots out.
__global__ void permute_after_ifft_to_double_kernel(double* in, double* out, const std::uint64_t* index, int n,
                                                    double scale) {
  const double* x = device_range(in, 2 * static_cast<std::int64_t>(n));
  double* y = device_range(out, n / 2);
  const std::uint64_t* from = device_range(index, n);
  for (int i = threadIdx.x; i < n; i += blockDim.x) {
    if (slot_of_entry(from[i]) < n / 2) device_expect_index(slot_of_entry(from[i]), n / 2);
    permute_after_ifft_real_element(x, y, from[i], i, n / 2, scale);
  }
}
KORVAN_DEVICE_TWIN(permute_after_ifft_to_double_kernel);

__global__ void permute_after_ifft_to_complex_double_kernel(double* in, std::complex<double>* out,
                                                            const std::uint64_t* index, int n, double scale) {
  const double* x = device_range(in, 2 * static_cast<std::int64_t>(n));
  double* y = device_range(reinterpret_cast<double*>(out), 2 * static_cast<std::int64_t>(n / 2));
  const std::uint64_t* from = device_range(index, n);
  for (int i = threadIdx.x; i < n; i += blockDim.x) {
    if (slot_of_entry(from[i]) < n / 2) device_expect_index(slot_of_entry(from[i]), n / 2);
    permute_after_ifft_complex_element(x, y, from[i], i, n / 2, scale);
  }
}
KORVAN_DEVICE_TWIN(permute_after_ifft_to_complex_double_kernel);

#if defined(__CUDACC__)

void launch_pre_permute_cuda_kernel(double* in, double* out, const std::uint64_t* index, int n, int m,
                                    int threads_per_block, cudaStream_t* stream) {
  pre_permute_cuda_kernel<<<1, threads_per_block, 0, *stream>>>(in, out, index, n, m);
  check_last_cuda_error();
}

void launch_pre_permute_complex_cuda_kernel(std::complex<double>* in, double* out, const std::uint64_t* index, int n,
                                            int m, int threads_per_block, cudaStream_t* stream) {
  pre_permute_complex_cuda_kernel<<<1, threads_per_block, 0, *stream>>>(in, out, index, n, m);
  check_last_cuda_error();
}

void launch_apply_twister_cuda_kernel(double* in, double* out, int n, double angle, double scale,
                                      int threads_per_block, cudaStream_t* stream) {
  apply_twister_cuda_kernel<<<1, threads_per_block, 0, *stream>>>(in, out, n, angle, scale);
  check_last_cuda_error();
}

void launch_apply_skewer_cuda_kernel(double* in, double* out, int n, double angle, int threads_per_block,
                                     cudaStream_t* stream) {
  apply_skewer_cuda_kernel<<<1, threads_per_block, 0, *stream>>>(in, out, n, angle);
  check_last_cuda_error();
}

void launch_permute_after_ifft_to_double_kernel(double* in, double* out, const std::uint64_t* index, int n,
                                                double scale, int threads_per_block, cudaStream_t* stream) {
  permute_after_ifft_to_double_kernel<<<1, threads_per_block, 0, *stream>>>(in, out, index, n, scale);
  check_last_cuda_error();
}

void launch_permute_after_ifft_to_complex_double_kernel(double* in, std::complex<double>* out,
                                                        const std::uint64_t* index, int n, double scale,
                                                        int threads_per_block, cudaStream_t* stream) {
  permute_after_ifft_to_complex_double_kernel<<<1, threads_per_block, 0, *stream>>>(in, out, index, n, scale);
  check_last_cuda_error();
}

#endif  // __CUDACC__

}  // namespace korvan::fhe
