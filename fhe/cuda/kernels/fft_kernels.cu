// Device unit 9: the encoder's complex FFT and the steps around it. Each
// kernel computes per element what fft_passes, bit_reversal_permute_cpu and
// normalize_cpu compute, through the same inline element steps, so the
// results agree bit for bit where the device rounds as the host does.

#include <complex>

#include "fhe/cuda/kernels/kernel_support.h"
#include "fhe/math/encoding_ops.h"

#if defined(__CUDACC__)
#include "fhe/cuda/cuda_error.h"
#include "fhe/cuda/kernels/fft_kernels.h"
#endif

namespace korvan::fhe {

// One pass of butterfly size m over G = grid.x groups: block g treats the
// group starting at g * m, thread t its butterflies k = t, t + B, ... below
// m / 2 with root k * G. Every butterfly has its own two entries, so the pass
// may run in place.
__global__ void fft_cuda_kernel(double2* in, double2* out, double2* roots, int m, int /*threads*/) {
  const std::int64_t groups = gridDim.x;
  const std::int64_t first = static_cast<std::int64_t>(blockIdx.x) * m;
  const double* x = device_range(reinterpret_cast<const double*>(in + first), 2 * static_cast<std::int64_t>(m));
  double* y = device_range(reinterpret_cast<double*>(out + first), 2 * static_cast<std::int64_t>(m));
  const double* w = device_range(reinterpret_cast<const double*>(roots), groups * m);
  const int half = m / 2;
  for (int k = threadIdx.x; k < half; k += blockDim.x) {
    const std::int64_t u = 2 * static_cast<std::int64_t>(k);
    const std::int64_t v = 2 * static_cast<std::int64_t>(k + half);
    const std::int64_t r = 2 * k * groups;
    double ur = x[u], ui = x[u + 1], vr = x[v], vi = x[v + 1];
    fft_butterfly(ur, ui, vr, vi, w[r], w[r + 1]);
    y[u] = ur;
    y[u + 1] = ui;
    y[v] = vr;
    y[v + 1] = vi;
  }
}
KORVAN_DEVICE_TWIN(fft_cuda_kernel);

// One block. The pair (i, r) is swapped by the thread of the larger index
// only, so the permutation runs in place without synchronisation.
__global__ void bit_reversal_permute_cuda_kernel(std::complex<double>* data, int n) {
  double* y = device_range(reinterpret_cast<double*>(data), 2 * static_cast<std::int64_t>(n));
  const int bits = floor_log2(n);
  for (int i = threadIdx.x; i < n; i += blockDim.x) {
    const auto r = static_cast<int>(reverse_low_bits(static_cast<std::uint32_t>(i), bits));
    if (i > r) {
      const std::int64_t a = 2 * static_cast<std::int64_t>(i), b = 2 * static_cast<std::int64_t>(r);
      const double re = y[a], im = y[a + 1];
      y[a] = y[b];
      y[a + 1] = y[b + 1];
      y[b] = re;
      y[b + 1] = im;
    }
  }
}
KORVAN_DEVICE_TWIN(bit_reversal_permute_cuda_kernel);

// One block over the 2n doubles.
__global__ void normalize_kernel(double* in, double* out, int n) {
  const std::int64_t count = 2 * static_cast<std::int64_t>(n);
  const double* x = device_range(in, count);
  double* y = device_range(out, count);
  for (std::int64_t i = threadIdx.x; i < count; i += blockDim.x) y[i] = normalize_element(x[i], n);
}
KORVAN_DEVICE_TWIN(normalize_kernel);

#if defined(__CUDACC__)

void launch_fft_cuda_kernel(double2* in, double2* out, double2* roots, int length, int threads_per_block,
                            cudaStream_t* stream) {
  for (int m = 2; m <= length; m *= 2) {
    fft_cuda_kernel<<<length / m, threads_per_block, 0, *stream>>>(m == 2 ? in : out, out, roots, m,
                                                                   threads_per_block);
    check_last_cuda_error();
  }
}

void launch_bit_reversal_permute_cuda_kernel(std::complex<double>* data, int n, int threads_per_block,
                                             cudaStream_t* stream) {
  bit_reversal_permute_cuda_kernel<<<1, threads_per_block, 0, *stream>>>(data, n);
  check_last_cuda_error();
}

void launch_normalize_kernel(double* in, double* out, int n, int threads_per_block, cudaStream_t* stream) {
  normalize_kernel<<<1, threads_per_block, 0, *stream>>>(in, out, n);
  check_last_cuda_error();
}

#endif  // __CUDACC__

}  // namespace korvan::fhe
