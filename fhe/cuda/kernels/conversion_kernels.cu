// Device unit 5: conversions between real coefficients and residues. Each
// kernel computes per coefficient what double_to_rns_cpu and
// rns_to_double_cpu compute, through the same inline routines.

#include "fhe/cuda/kernels/kernel_support.h"
#include "fhe/math/rns_element.h"

#if defined(__CUDACC__)
#include "fhe/cuda/cuda_error.h"
#include "fhe/cuda/kernels/conversion_kernels.h"
#endif

namespace korvan::fhe {

// Block l: limb l and modulus q[l]. Thread t: coefficients t, t + B, ... below n.
__global__ void double_to_rns_kernel(double* in, long** out, const std::uint64_t* q, int /*count*/, int n) {
  const int l = blockIdx.x;
  const double* x = device_range(in, n);
  long* y = device_limb(out, l, n);
  const std::uint64_t ql = device_at(q, l);
  for (int i = threadIdx.x; i < n; i += blockDim.x) y[i] = double_to_rns_element(x[i], ql);
}
KORVAN_DEVICE_TWIN(double_to_rns_kernel);

// One block. Thread t works in its own scratch cells from
// t * rns_to_double_scratch_cells(L) on and treats coefficients t, t + B, ...
__global__ void rns_to_double_kernel(long** in, double* out, const std::uint64_t* q, uint128* scratch,
                                     const uint128* product, int product_words, const uint128* half, int half_words,
                                     const uint128* const* basis, int /*basis_count*/, const int* basis_words,
                                     std::uint64_t mprime, int limb_count, int n) {
  // Every range the shared routine reads, checked once per thread.
  for (int i = 0; i < limb_count; ++i) {
    device_limb(in, i, n);
    device_range(device_at(basis, i), device_at(basis_words, i));
  }
  device_range(q, limb_count);
  device_range(product, product_words);
  device_range(half, half_words);
  const int cells = rns_to_double_scratch_cells(limb_count);
  uint128* own = device_range(scratch + static_cast<std::int64_t>(threadIdx.x) * cells, cells);
  double* y = device_range(out, n);
  for (int k = threadIdx.x; k < n; k += blockDim.x) {
    y[k] = rns_to_double_element(in, k, q, product, product_words, half, half_words, basis, basis_words, mprime,
                                 limb_count, own);
  }
}
KORVAN_DEVICE_TWIN(rns_to_double_kernel);

#if defined(__CUDACC__)

void launch_double_to_rns_kernel(double* in, long** out, const std::uint64_t* q, int count, int n,
                                 int threads_per_block, cudaStream_t* stream) {
  double_to_rns_kernel<<<count, threads_per_block, 0, *stream>>>(in, out, q, count, n);
  check_last_cuda_error();
}

void launch_rns_to_double_kernel(long** in, double* out, const std::uint64_t* q, uint128* scratch,
                                 const uint128* product, int product_words, const uint128* half, int half_words,
                                 const uint128* const* basis, int basis_count, const int* basis_words,
                                 std::uint64_t mprime, int limb_count, int n, int threads_per_block,
                                 cudaStream_t* stream) {
  rns_to_double_kernel<<<1, threads_per_block, 0, *stream>>>(in, out, q, scratch, product, product_words, half,
                                                             half_words, basis, basis_count, basis_words, mprime,
                                                             limb_count, n);
  check_last_cuda_error();
}

#endif  // __CUDACC__

}  // namespace korvan::fhe
