#include "fhe/cuda/device_probe.h"

#include "fhe/cuda/cuda_error.h"
#include "fhe/math/montgomery.h"

namespace korvan::fhe {

__global__ void device_probe_kernel(const long* a, const long* b, long* out, std::uint64_t q, std::uint64_t qinv,
                                    int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) out[i] = mont_mul(a[i], b[i], q, qinv);
}

void launch_device_probe_kernel(const long* a, const long* b, long* out, std::uint64_t q, std::uint64_t qinv,
                                int n, int threads_per_block, cudaStream_t* stream) {
  if (n <= 0) return;
  const int blocks = (n + threads_per_block - 1) / threads_per_block;
  device_probe_kernel<<<blocks, threads_per_block, 0, *stream>>>(a, b, out, q, qinv, n);
  check_last_cuda_error();
}

}  // namespace korvan::fhe
