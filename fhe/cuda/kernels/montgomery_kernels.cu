// Device unit 7: Montgomery products and the lazy additions and subtractions
// around them. Each kernel computes per coefficient what its CPU twin in
// limb_kernels.cpp computes, through the same inline arithmetic.

#include "fhe/cuda/kernels/kernel_support.h"
#include "fhe/math/montgomery.h"

#if defined(__CUDACC__)
#include "fhe/cuda/cuda_error.h"
#include "fhe/cuda/kernels/montgomery_kernels.h"
#endif

namespace korvan::fhe {

// Block l: limb l of every operand, entry l of every per-limb table, read once
// per thread. Thread t: coefficients t, t + B, ... below n.

__global__ void mont_mult_kernel(long** a, long** b, long** out, const std::uint64_t* q, const std::uint64_t* qinv,
                                 int n) {
  const int l = blockIdx.x;
  const long* x = device_limb(a, l, n);
  const long* y = device_limb(b, l, n);
  long* z = device_limb(out, l, n);
  const std::uint64_t ql = device_at(q, l), qinvl = device_at(qinv, l);
  for (int i = threadIdx.x; i < n; i += blockDim.x) z[i] = mont_mul(x[i], y[i], ql, qinvl);
}
KORVAN_DEVICE_TWIN(mont_mult_kernel);

__global__ void mont_enter_kernel(long** a, long** out, const std::int64_t* c, const std::uint64_t* q,
                                  const std::uint64_t* qinv, int n) {
  const int l = blockIdx.x;
  const long* x = device_limb(a, l, n);
  long* y = device_limb(out, l, n);
  const std::int64_t cl = device_at(c, l);
  const std::uint64_t ql = device_at(q, l), qinvl = device_at(qinv, l);
  for (int i = threadIdx.x; i < n; i += blockDim.x) y[i] = mont_mul(x[i], cl, ql, qinvl);
}
KORVAN_DEVICE_TWIN(mont_enter_kernel);

__global__ void mont_enter_tiled_kernel(long** a, long** out, const std::int64_t* c, const std::uint64_t* q,
                                        const std::uint64_t* qinv, int n) {
  const int l = blockIdx.x;
  const long* x = device_limb(a, 0, n);
  long* y = device_limb(out, l, n);
  const std::int64_t cl = device_at(c, l);
  const std::uint64_t ql = device_at(q, l), qinvl = device_at(qinv, l);
  for (int i = threadIdx.x; i < n; i += blockDim.x) y[i] = mont_mul(x[i], cl, ql, qinvl);
}
KORVAN_DEVICE_TWIN(mont_enter_tiled_kernel);

// Accumulator and product both in [0, 2q): one subtraction of 2q keeps the sum there.
__global__ void mont_enter_tiled_add_kernel(long** a, long** out, const std::int64_t* c, const std::uint64_t* bound,
                                            const std::uint64_t* q, const std::uint64_t* qinv, int n) {
  const int l = blockIdx.x;
  const long* x = device_limb(a, 0, n);
  long* y = device_limb(out, l, n);
  const std::int64_t cl = device_at(c, l);
  const auto bl = static_cast<std::int64_t>(device_at(bound, l));
  const std::uint64_t ql = device_at(q, l), qinvl = device_at(qinv, l);
  for (int i = threadIdx.x; i < n; i += blockDim.x) y[i] = lazy_add(y[i], mont_mul(x[i], cl, ql, qinvl), bl);
}
KORVAN_DEVICE_TWIN(mont_enter_tiled_add_kernel);

__global__ void mont_enter_tiled_add_reduce_2q_to_q_kernel(long** a, long** out, const std::int64_t* c,
                                                           const std::uint64_t* bound, const std::uint64_t* q,
                                                           const std::uint64_t* qinv, int n) {
  const int l = blockIdx.x;
  const long* x = device_limb(a, 0, n);
  long* y = device_limb(out, l, n);
  const std::int64_t cl = device_at(c, l);
  const auto bl = static_cast<std::int64_t>(device_at(bound, l));
  const std::uint64_t ql = device_at(q, l), qinvl = device_at(qinv, l);
  const auto sq = static_cast<std::int64_t>(ql);
  for (int i = threadIdx.x; i < n; i += blockDim.x)
    y[i] = reduce_once(lazy_add(y[i], mont_mul(x[i], cl, ql, qinvl), bl), sq);
}
KORVAN_DEVICE_TWIN(mont_enter_tiled_add_reduce_2q_to_q_kernel);

__global__ void mont_mult_add_kernel(long** a, long** b, long** out, const std::uint64_t* bound,
                                     const std::uint64_t* q, const std::uint64_t* qinv, int n) {
  const int l = blockIdx.x;
  const long* x = device_limb(a, l, n);
  const long* y = device_limb(b, l, n);
  long* z = device_limb(out, l, n);
  const auto bl = static_cast<std::int64_t>(device_at(bound, l));
  const std::uint64_t ql = device_at(q, l), qinvl = device_at(qinv, l);
  for (int i = threadIdx.x; i < n; i += blockDim.x) z[i] = lazy_add(z[i], mont_mul(x[i], y[i], ql, qinvl), bl);
}
KORVAN_DEVICE_TWIN(mont_mult_add_kernel);

__global__ void mont_enter_exit_kernel(long** a, long** out, const std::int64_t* c, const std::uint64_t* q,
                                       const std::uint64_t* qinv, int n) {
  const int l = blockIdx.x;
  const long* x = device_limb(a, l, n);
  long* y = device_limb(out, l, n);
  const std::int64_t cl = device_at(c, l);
  const std::uint64_t ql = device_at(q, l), qinvl = device_at(qinv, l);
  for (int i = threadIdx.x; i < n; i += blockDim.x) y[i] = mont_reduce(mont_mul(cl, x[i], ql, qinvl), ql, qinvl);
}
KORVAN_DEVICE_TWIN(mont_enter_exit_kernel);

__global__ void mont_enter_exit_reduce_2q_to_q_kernel(long** a, long** out, const std::int64_t* c,
                                                      const std::uint64_t* q, const std::uint64_t* qinv, int n) {
  const int l = blockIdx.x;
  const long* x = device_limb(a, l, n);
  long* y = device_limb(out, l, n);
  const std::int64_t cl = device_at(c, l);
  const std::uint64_t ql = device_at(q, l), qinvl = device_at(qinv, l);
  const auto sq = static_cast<std::int64_t>(ql);
  for (int i = threadIdx.x; i < n; i += blockDim.x)
    y[i] = reduce_once(mont_reduce(mont_mul(cl, x[i], ql, qinvl), ql, qinvl), sq);
}
KORVAN_DEVICE_TWIN(mont_enter_exit_reduce_2q_to_q_kernel);

// count is the job's limb count; the grid already says it.
__global__ void mont_sub_enter_reduce_2q_to_q_kernel(long** a, long** b, long** out, const std::int64_t* c,
                                                     const std::uint64_t* bound, const std::uint64_t* q,
                                                     const std::uint64_t* qinv, int /*count*/, int n) {
  const int l = blockIdx.x;
  const long* x = device_limb(a, l, n);
  const long* y = device_limb(b, l, n);
  long* z = device_limb(out, l, n);
  const std::int64_t cl = device_at(c, l);
  const auto bl = static_cast<std::int64_t>(device_at(bound, l));
  const std::uint64_t ql = device_at(q, l), qinvl = device_at(qinv, l);
  const auto sq = static_cast<std::int64_t>(ql);
  for (int i = threadIdx.x; i < n; i += blockDim.x)
    z[i] = reduce_once(mont_mul(lazy_sub(x[i], y[i], bl), cl, ql, qinvl), sq);
}
KORVAN_DEVICE_TWIN(mont_sub_enter_reduce_2q_to_q_kernel);

__global__ void mont_sub_tiled_enter_kernel(long** a, long** b, long** out, const std::int64_t* c,
                                            const std::uint64_t* bound, const std::uint64_t* q,
                                            const std::uint64_t* qinv, int /*count*/, int n) {
  const int l = blockIdx.x;
  const long* x = device_limb(a, l, n);
  const long* y = device_limb(b, 0, n);
  long* z = device_limb(out, l, n);
  const std::int64_t cl = device_at(c, l);
  const auto bl = static_cast<std::int64_t>(device_at(bound, l));
  const std::uint64_t ql = device_at(q, l), qinvl = device_at(qinv, l);
  for (int i = threadIdx.x; i < n; i += blockDim.x) z[i] = mont_mul(lazy_sub(x[i], y[i], bl), cl, ql, qinvl);
}
KORVAN_DEVICE_TWIN(mont_sub_tiled_enter_kernel);

__global__ void mont_add_kernel(long** a, long** b, long** out, const std::uint64_t* bound, int n) {
  const int l = blockIdx.x;
  const long* x = device_limb(a, l, n);
  const long* y = device_limb(b, l, n);
  long* z = device_limb(out, l, n);
  const auto bl = static_cast<std::int64_t>(device_at(bound, l));
  for (int i = threadIdx.x; i < n; i += blockDim.x) z[i] = lazy_add(x[i], y[i], bl);
}
KORVAN_DEVICE_TWIN(mont_add_kernel);

__global__ void mont_add_reduce_2q_to_q_kernel(long** a, long** b, long** out, const std::uint64_t* bound,
                                               const std::uint64_t* q, int n) {
  const int l = blockIdx.x;
  const long* x = device_limb(a, l, n);
  const long* y = device_limb(b, l, n);
  long* z = device_limb(out, l, n);
  const auto bl = static_cast<std::int64_t>(device_at(bound, l));
  const auto sq = static_cast<std::int64_t>(device_at(q, l));
  for (int i = threadIdx.x; i < n; i += blockDim.x) z[i] = reduce_once(lazy_add(x[i], y[i], bl), sq);
}
KORVAN_DEVICE_TWIN(mont_add_reduce_2q_to_q_kernel);

__global__ void mont_sub_reduce_2q_to_q_kernel(long** a, long** b, long** out, const std::uint64_t* bound,
                                               const std::uint64_t* q, int n) {
  const int l = blockIdx.x;
  const long* x = device_limb(a, l, n);
  const long* y = device_limb(b, l, n);
  long* z = device_limb(out, l, n);
  const auto bl = static_cast<std::int64_t>(device_at(bound, l));
  const auto sq = static_cast<std::int64_t>(device_at(q, l));
  for (int i = threadIdx.x; i < n; i += blockDim.x) z[i] = reduce_once(lazy_sub(x[i], y[i], bl), sq);
}
KORVAN_DEVICE_TWIN(mont_sub_reduce_2q_to_q_kernel);

#if defined(__CUDACC__)

// One block per limb, no shared memory; the launch status is checked at once.

void launch_mont_mult_kernel(long** a, long** b, long** out, const std::uint64_t* q, const std::uint64_t* qinv,
                             int n, int count, int threads_per_block, cudaStream_t* stream) {
  mont_mult_kernel<<<count, threads_per_block, 0, *stream>>>(a, b, out, q, qinv, n);
  check_last_cuda_error();
}

void launch_mont_enter_kernel(long** a, long** out, const std::int64_t* c, const std::uint64_t* q,
                              const std::uint64_t* qinv, int n, int count, int threads_per_block,
                              cudaStream_t* stream) {
  mont_enter_kernel<<<count, threads_per_block, 0, *stream>>>(a, out, c, q, qinv, n);
  check_last_cuda_error();
}

void launch_mont_enter_tiled_kernel(long** a, long** out, const std::int64_t* c, const std::uint64_t* q,
                                    const std::uint64_t* qinv, int n, int count, int threads_per_block,
                                    cudaStream_t* stream) {
  mont_enter_tiled_kernel<<<count, threads_per_block, 0, *stream>>>(a, out, c, q, qinv, n);
  check_last_cuda_error();
}

void launch_mont_enter_tiled_add_kernel(long** a, long** out, const std::int64_t* c, const std::uint64_t* bound,
                                        const std::uint64_t* q, const std::uint64_t* qinv, int n, int count,
                                        int threads_per_block, cudaStream_t* stream) {
  mont_enter_tiled_add_kernel<<<count, threads_per_block, 0, *stream>>>(a, out, c, bound, q, qinv, n);
  check_last_cuda_error();
}

void launch_mont_enter_tiled_add_reduce_2q_to_q_kernel(long** a, long** out, const std::int64_t* c,
                                                       const std::uint64_t* bound, const std::uint64_t* q,
                                                       const std::uint64_t* qinv, int n, int count,
                                                       int threads_per_block, cudaStream_t* stream) {
  mont_enter_tiled_add_reduce_2q_to_q_kernel<<<count, threads_per_block, 0, *stream>>>(a, out, c, bound, q, qinv, n);
  check_last_cuda_error();
}

void launch_mont_mult_add_kernel(long** a, long** b, long** out, const std::uint64_t* bound, const std::uint64_t* q,
                                 const std::uint64_t* qinv, int n, int count, int threads_per_block,
                                 cudaStream_t* stream) {
  mont_mult_add_kernel<<<count, threads_per_block, 0, *stream>>>(a, b, out, bound, q, qinv, n);
  check_last_cuda_error();
}

void launch_mont_enter_exit_kernel(long** a, long** out, const std::int64_t* c, const std::uint64_t* q,
                                   const std::uint64_t* qinv, int n, int count, int threads_per_block,
                                   cudaStream_t* stream) {
  mont_enter_exit_kernel<<<count, threads_per_block, 0, *stream>>>(a, out, c, q, qinv, n);
  check_last_cuda_error();
}

void launch_mont_enter_exit_reduce_2q_to_q_kernel(long** a, long** out, const std::int64_t* c,
                                                  const std::uint64_t* q, const std::uint64_t* qinv, int n, int count,
                                                  int threads_per_block, cudaStream_t* stream) {
  mont_enter_exit_reduce_2q_to_q_kernel<<<count, threads_per_block, 0, *stream>>>(a, out, c, q, qinv, n);
  check_last_cuda_error();
}

void launch_mont_sub_enter_reduce_2q_to_q_kernel(long** a, long** b, long** out, const std::int64_t* c,
                                                 const std::uint64_t* bound, const std::uint64_t* q,
                                                 const std::uint64_t* qinv, int count, int n, int threads_per_block,
                                                 cudaStream_t* stream) {
  mont_sub_enter_reduce_2q_to_q_kernel<<<count, threads_per_block, 0, *stream>>>(a, b, out, c, bound, q, qinv, count,
                                                                               n);
  check_last_cuda_error();
}

void launch_mont_sub_tiled_enter_kernel(long** a, long** b, long** out, const std::int64_t* c,
                                        const std::uint64_t* bound, const std::uint64_t* q,
                                        const std::uint64_t* qinv, int count, int n, int threads_per_block,
                                        cudaStream_t* stream) {
  mont_sub_tiled_enter_kernel<<<count, threads_per_block, 0, *stream>>>(a, b, out, c, bound, q, qinv, count, n);
  check_last_cuda_error();
}

void launch_mont_add_kernel(long** a, long** b, long** out, const std::uint64_t* bound, int n, int count,
                            int threads_per_block, cudaStream_t* stream) {
  mont_add_kernel<<<count, threads_per_block, 0, *stream>>>(a, b, out, bound, n);
  check_last_cuda_error();
}

void launch_mont_add_reduce_2q_to_q_kernel(long** a, long** b, long** out, const std::uint64_t* bound,
                                           const std::uint64_t* q, int n, int count, int threads_per_block,
                                           cudaStream_t* stream) {
  mont_add_reduce_2q_to_q_kernel<<<count, threads_per_block, 0, *stream>>>(a, b, out, bound, q, n);
  check_last_cuda_error();
}

void launch_mont_sub_reduce_2q_to_q_kernel(long** a, long** b, long** out, const std::uint64_t* bound,
                                           const std::uint64_t* q, int n, int count, int threads_per_block,
                                           cudaStream_t* stream) {
  mont_sub_reduce_2q_to_q_kernel<<<count, threads_per_block, 0, *stream>>>(a, b, out, bound, q, n);
  check_last_cuda_error();
}

#endif  // __CUDACC__

}  // namespace korvan::fhe
