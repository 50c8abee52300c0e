// Device unit 0: conversions between residue limbs and double arrays, fills,
// negation and the largest absolute value. Each conversion computes per element what its CPU twin in
// loop_kernels.cpp computes, through the same inline conversion.

#include <math.h>

#include <complex>
#include <cstddef>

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

// One block of B threads, B * 8 bytes of shared memory: out[0] = the largest
// |in[i]|, i < n (0.0 for n <= 0); NaN never replaces a value (fmax).
__global__ void max_absolute_kernel(double* in, double* out, int n) {
  KORVAN_DYNAMIC_SHARED(double, local_max_values);
  const unsigned t = threadIdx.x, threads = blockDim.x;
  const unsigned count = n > 0 ? n : 0;
  const double* x = device_range(in, count);
  double m = 0.0;
  for (unsigned i = t; i < count; i += threads) m = fmax(m, fabs(x[i]));
  device_at(local_max_values, t) = m;
  __syncthreads();
  // Fold to at most 32 partials: lane t reads only entries t + k * lanes, so
  // the lanes write disjoint entries. A block of fewer than 32 threads has
  // only B entries: fold over those.
  const unsigned lanes = threads < 32 ? threads : 32;
  if (t < lanes) {
    m = 0.0;
    for (unsigned j = t; j < threads; j += lanes) m = fmax(m, device_at(local_max_values, j));
    device_at(local_max_values, t) = m;
  }
  __syncthreads();
  if (t == 0) {
    m = 0.0;
    for (unsigned j = 0; j < lanes; ++j) m = fmax(m, device_at(local_max_values, j));
    device_at(out, 0) = m;
  }
}
KORVAN_DEVICE_TWIN(max_absolute_kernel);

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

namespace {

// The launcher's scratch: freed on every way out. On the way out of a failed
// launch the launch's own error is the one reported, so the release is not
// checked there; on success it is released and checked explicitly.
class DeviceScratch {
 public:
  DeviceScratch() { check_cuda_error(cudaMalloc(reinterpret_cast<void**>(&p), sizeof(double))); }
  ~DeviceScratch() {
    if (p != nullptr && cudaFree(p) != cudaSuccess) static_cast<void>(cudaGetLastError());
  }
  DeviceScratch(const DeviceScratch&) = delete;
  DeviceScratch& operator=(const DeviceScratch&) = delete;

  double* get() const { return p; }
  void release() {
    double* q = p;
    p = nullptr;
    check_cuda_error(cudaFree(q));
  }

 private:
  double* p = nullptr;
};

}  // namespace

void launch_max_absolute_kernel(double* in, double* host_result, int n, int threads_per_block, cudaStream_t* stream) {
  DeviceScratch scratch;
  max_absolute_kernel<<<1, threads_per_block, sizeof(double) * static_cast<std::size_t>(threads_per_block), *stream>>>(
      in, scratch.get(), n);
  check_cuda_error(cudaGetLastError());
  // On the legacy default stream, which waits for the engine's stream; into
  // pageable memory, so the value is there when the copy returns.
  check_cuda_error(cudaMemcpy(host_result, scratch.get(), sizeof(double), cudaMemcpyDeviceToHost));
  scratch.release();
}

#endif  // __CUDACC__

}  // namespace korvan::fhe
