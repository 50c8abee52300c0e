// Device unit 8: range and representation changes of residues. Each kernel
// computes per coefficient what its CPU twin in limb_kernels.cpp computes,
// through the same inline arithmetic.

#include "fhe/cuda/kernels/kernel_support.h"
#include "fhe/math/montgomery.h"

#if defined(__CUDACC__)
#include "fhe/cuda/cuda_error.h"
#include "fhe/cuda/kernels/residue_kernels.h"
#endif

namespace korvan::fhe {

// Block l: limb l of every operand (limb 0 of a tiled one), entry l of every
// per-limb table. Thread t: coefficients t, t + B, ... below n.

__global__ void add_tiled_kernel(long** a, long** b, long** out, const std::uint64_t* bound, int /*count*/, int n) {
  const int l = blockIdx.x;
  const long* x = device_limb(a, l, n);
  const long* y = device_limb(b, 0, n);
  long* z = device_limb(out, l, n);
  const auto bl = static_cast<std::int64_t>(device_at(bound, l));
  for (int i = threadIdx.x; i < n; i += blockDim.x) z[i] = lazy_add(x[i], y[i], bl);
}
KORVAN_DEVICE_TWIN(add_tiled_kernel);

__global__ void sub_tiled_kernel(long** a, long** b, long** out, const std::uint64_t* bound, int /*count*/, int n) {
  const int l = blockIdx.x;
  const long* x = device_limb(a, l, n);
  const long* y = device_limb(b, 0, n);
  long* z = device_limb(out, l, n);
  const auto bl = static_cast<std::int64_t>(device_at(bound, l));
  for (int i = threadIdx.x; i < n; i += blockDim.x) z[i] = lift_once(x[i] - y[i], bl);
}
KORVAN_DEVICE_TWIN(sub_tiled_kernel);

__global__ void reduce_2q_to_q_kernel(long** a, long** out, const std::uint64_t* q, int n) {
  const int l = blockIdx.x;
  const long* x = device_limb(a, l, n);
  long* y = device_limb(out, l, n);
  const auto sq = static_cast<std::int64_t>(device_at(q, l));
  for (int i = threadIdx.x; i < n; i += blockDim.x) y[i] = reduce_once(x[i], sq);
}
KORVAN_DEVICE_TWIN(reduce_2q_to_q_kernel);

__global__ void make_signed_kernel(long** a, long** out, const std::uint64_t* q, const std::uint64_t* half, int n) {
  const int l = blockIdx.x;
  const long* x = device_limb(a, l, n);
  long* y = device_limb(out, l, n);
  const std::uint64_t ql = device_at(q, l), hl = device_at(half, l);
  for (int i = threadIdx.x; i < n; i += blockDim.x) y[i] = make_signed(x[i], ql, hl);
}
KORVAN_DEVICE_TWIN(make_signed_kernel);

__global__ void make_unsigned_reduce_2q_to_q_kernel(long** a, long** out, const std::uint64_t* q, int n) {
  const int l = blockIdx.x;
  const long* x = device_limb(a, l, n);
  long* y = device_limb(out, l, n);
  const std::uint64_t ql = device_at(q, l);
  for (int i = threadIdx.x; i < n; i += blockDim.x) y[i] = make_unsigned_reduce(x[i], ql);
}
KORVAN_DEVICE_TWIN(make_unsigned_reduce_2q_to_q_kernel);

__global__ void tile_unsigned_reduce_2q_to_q_kernel(long** a, long** out, const std::uint64_t* q, int n) {
  const int l = blockIdx.x;
  const long* x = device_limb(a, 0, n);
  long* y = device_limb(out, l, n);
  const std::uint64_t ql = device_at(q, l);
  for (int i = threadIdx.x; i < n; i += blockDim.x) y[i] = make_unsigned_reduce(x[i], ql);
}
KORVAN_DEVICE_TWIN(tile_unsigned_reduce_2q_to_q_kernel);

__global__ void negate_make_unsigned_kernel(long** a, long** out, const std::uint64_t* q, int n) {
  const int l = blockIdx.x;
  const long* x = device_limb(a, l, n);
  long* y = device_limb(out, l, n);
  const auto sq = static_cast<std::int64_t>(device_at(q, l));
  for (int i = threadIdx.x; i < n; i += blockDim.x) y[i] = sq - x[i];
}
KORVAN_DEVICE_TWIN(negate_make_unsigned_kernel);

// The 128-bit remainder is the one division of these loops.
__global__ void concatenate_tile_unsigned_kernel(long** a, long** b, long** out, const std::uint64_t* q, int n) {
  const int l = blockIdx.x;
  const long* hi = device_limb(a, 0, n);
  const long* lo = device_limb(b, 0, n);
  long* z = device_limb(out, l, n);
  const std::uint64_t ql = device_at(q, l);
  for (int i = threadIdx.x; i < n; i += blockDim.x) z[i] = concatenate_make_unsigned(hi[i], lo[i], ql);
}
KORVAN_DEVICE_TWIN(concatenate_tile_unsigned_kernel);

// Thread 0 adds the constant to coefficient 0; every thread copies the rest of
// its stride. Nothing is written for n <= 0, as on the CPU.
__global__ void add_scalar_kernel(long** a, long** out, const std::int64_t* c, int /*count*/, int n) {
  const int l = blockIdx.x;
  const long* x = device_limb(a, l, n);
  long* y = device_limb(out, l, n);
  const std::int64_t cl = device_at(c, l);
  int i = threadIdx.x;
  if (i == 0 && n > 0) {
    y[0] = x[0] + cl;
    i += blockDim.x;
  }
  for (; i < n; i += blockDim.x) y[i] = x[i];
}
KORVAN_DEVICE_TWIN(add_scalar_kernel);

__global__ void get_rounder_kernel(long** a, long** out, std::uint64_t half, int n) {
  const long* x = device_limb(a, 0, n);
  long* y = device_limb(out, 0, n);
  for (int i = threadIdx.x; i < n; i += blockDim.x) y[i] = rounder(x[i], half);
}
KORVAN_DEVICE_TWIN(get_rounder_kernel);

#if defined(__CUDACC__)

void launch_add_tiled_kernel(long** a, long** b, long** out, const std::uint64_t* bound, int count, int n,
                             int threads_per_block, cudaStream_t* stream) {
  add_tiled_kernel<<<count, threads_per_block, 0, *stream>>>(a, b, out, bound, count, n);
  check_last_cuda_error();
}

void launch_sub_tiled_kernel(long** a, long** b, long** out, const std::uint64_t* bound, int count, int n,
                             int threads_per_block, cudaStream_t* stream) {
  sub_tiled_kernel<<<count, threads_per_block, 0, *stream>>>(a, b, out, bound, count, n);
  check_last_cuda_error();
}

void launch_reduce_2q_to_q_kernel(long** a, long** out, const std::uint64_t* q, int n, int count,
                                  int threads_per_block, cudaStream_t* stream) {
  reduce_2q_to_q_kernel<<<count, threads_per_block, 0, *stream>>>(a, out, q, n);
  check_last_cuda_error();
}

void launch_make_signed_kernel(long** a, long** out, const std::uint64_t* q, const std::uint64_t* half, int n,
                               int count, int threads_per_block, cudaStream_t* stream) {
  make_signed_kernel<<<count, threads_per_block, 0, *stream>>>(a, out, q, half, n);
  check_last_cuda_error();
}

void launch_make_unsigned_reduce_2q_to_q_kernel(long** a, long** out, const std::uint64_t* q, int n, int count,
                                                int threads_per_block, cudaStream_t* stream) {
  make_unsigned_reduce_2q_to_q_kernel<<<count, threads_per_block, 0, *stream>>>(a, out, q, n);
  check_last_cuda_error();
}

void launch_tile_unsigned_reduce_2q_to_q_kernel(long** a, long** out, const std::uint64_t* q, int n, int count,
                                                int threads_per_block, cudaStream_t* stream) {
  tile_unsigned_reduce_2q_to_q_kernel<<<count, threads_per_block, 0, *stream>>>(a, out, q, n);
  check_last_cuda_error();
}

void launch_negate_make_unsigned_kernel(long** a, long** out, const std::uint64_t* q, int n, int count,
                                        int threads_per_block, cudaStream_t* stream) {
  negate_make_unsigned_kernel<<<count, threads_per_block, 0, *stream>>>(a, out, q, n);
  check_last_cuda_error();
}

void launch_concatenate_tile_unsigned_kernel(long** a, long** b, long** out, const std::uint64_t* q, int n, int count,
                                             int threads_per_block, cudaStream_t* stream) {
  concatenate_tile_unsigned_kernel<<<count, threads_per_block, 0, *stream>>>(a, b, out, q, n);
  check_last_cuda_error();
}

void launch_add_scalar_kernel(long** a, long** out, const std::int64_t* c, int count, int n, int threads_per_block,
                              cudaStream_t* stream) {
  add_scalar_kernel<<<count, threads_per_block, 0, *stream>>>(a, out, c, count, n);
  check_last_cuda_error();
}

void launch_get_rounder_kernel(long** a, long** out, std::uint64_t half, int n, int threads_per_block,
                               cudaStream_t* stream) {
  get_rounder_kernel<<<1, threads_per_block, 0, *stream>>>(a, out, half, n);
  check_last_cuda_error();
}

#endif  // __CUDACC__

}  // namespace korvan::fhe
