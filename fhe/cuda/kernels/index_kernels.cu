// Device unit 12: permutations and layout changes of coefficients. Each
// kernel computes per coefficient what its CPU twin computes, through the
// same element steps.

#include "fhe/cuda/kernels/kernel_support.h"
#include "fhe/math/compression_ops.h"
#include "fhe/math/rotation_ops.h"

#if defined(__CUDACC__)
#include <stdexcept>
#include <string>

#include "fhe/cuda/cuda_error.h"
#include "fhe/cuda/kernels/index_kernels.h"
#endif

namespace korvan::fhe {

// Block l: limb l. Thread t: coefficients t, t + B, ... below n. Input and
// output limbs are distinct (the launchers refuse one table for both).

__global__ void rotate_polynomial_kernel(long** a, long** out, const int* index, const int* sign, int n) {
  const int l = blockIdx.x;
  const long* x = device_limb(a, l, n);
  long* y = device_limb(out, l, n);
  const int* to = device_range(index, n);
  const int* s = device_range(sign, n);
  for (int i = threadIdx.x; i < n; i += blockDim.x) {
    device_expect_index(to[i], n);
    rotate_element(x, y, to, s, i);
  }
}
KORVAN_DEVICE_TWIN(rotate_polynomial_kernel);

__global__ void permute_polynomial_kernel(long** a, long** out, const int* perm, int n) {
  const int l = blockIdx.x;
  const long* x = device_limb(a, l, n);
  long* y = device_limb(out, l, n);
  const int* from = device_range(perm, n);
  for (int i = threadIdx.x; i < n; i += blockDim.x) {
    device_expect_index(from[i], n);
    permute_element(x, y, from, i);
  }
}
KORVAN_DEVICE_TWIN(permute_polynomial_kernel);

__global__ void compress_polynomial_kernel(long** a, long** out, int n, int factor) {
  const int l = blockIdx.x;
  const long* x = device_limb(a, l, static_cast<std::int64_t>(n) * factor);
  long* y = device_limb(out, l, n);
  for (int i = threadIdx.x; i < n; i += blockDim.x) compress_element(x, y, i, factor);
}
KORVAN_DEVICE_TWIN(compress_polynomial_kernel);

__global__ void decompress_polynomial_kernel(long** a, long** out, int n, int factor) {
  const int l = blockIdx.x;
  const long* x = device_limb(a, l, n);
  long* y = device_limb(out, l, static_cast<std::int64_t>(n) * (factor > 1 ? factor : 1));
  for (int i = threadIdx.x; i < n; i += blockDim.x) decompress_element(x, y, i, factor);
}
KORVAN_DEVICE_TWIN(decompress_polynomial_kernel);

#if defined(__CUDACC__)

namespace {

// A kernel of this unit run in place would read words another thread has
// already overwritten.
void refuse_in_place(long** a, long** out, const char* what) {
  if (a == out) throw std::invalid_argument(std::string(what) + ": input and output must be distinct");
}

}  // namespace

void launch_rotate_polynomial_kernel(long** a, long** out, const int* index, const int* sign, int n, int count,
                                     int threads_per_block, cudaStream_t* stream) {
  refuse_in_place(a, out, "rotate_polynomial_kernel");
  rotate_polynomial_kernel<<<count, threads_per_block, 0, *stream>>>(a, out, index, sign, n);
  check_last_cuda_error();
}

void launch_permute_polynomial_kernel(long** a, long** out, const int* perm, int n, int count, int threads_per_block,
                                      cudaStream_t* stream) {
  refuse_in_place(a, out, "permute_polynomial_kernel");
  permute_polynomial_kernel<<<count, threads_per_block, 0, *stream>>>(a, out, perm, n);
  check_last_cuda_error();
}

void launch_compress_polynomial_kernel(long** a, long** out, int n, int factor, int count, int threads_per_block,
                                       cudaStream_t* stream) {
  refuse_in_place(a, out, "compress_polynomial_kernel");
  compress_polynomial_kernel<<<count, threads_per_block, 0, *stream>>>(a, out, n, factor);
  check_last_cuda_error();
}

void launch_decompress_polynomial_kernel(long** a, long** out, int n, int factor, int count, int threads_per_block,
                                         cudaStream_t* stream) {
  refuse_in_place(a, out, "decompress_polynomial_kernel");
  decompress_polynomial_kernel<<<count, threads_per_block, 0, *stream>>>(a, out, n, factor);
  check_last_cuda_error();
}

#endif  // __CUDACC__

}  // namespace korvan::fhe
