// Device unit 11: the number-theoretic transforms, one butterfly stage per
// launch. Each butterfly is the inline one ntt_cpu and intt_cpu run, so a
// whole transform equals the CPU's word for word.

#include "fhe/cuda/kernels/kernel_support.h"
#include "fhe/math/montgomery.h"
#include "fhe/math/ntt_butterfly.h"

#if defined(__CUDACC__)
#include "fhe/cuda/cuda_error.h"
#include "fhe/cuda/kernels/ntt_kernels.h"
#endif

namespace korvan::fhe {

// Block (l, y): limb l, butterflies j = y * B + t, then in steps of B * Y
// (Y = grid.y). Butterfly j of a stage of half span h = 2^log_h belongs to
// group j >> log_h and works on words p and p + h. Every butterfly has its
// own two words, so a stage may run in place without synchronisation.

namespace {

KORVAN_DEVICE std::int64_t butterfly_position(int j, int h, int log_h) {
  return 2 * static_cast<std::int64_t>(h) * (j >> log_h) + (j & (h - 1));
}

KORVAN_DEVICE int first_butterfly() { return static_cast<int>(blockIdx.y * blockDim.x + threadIdx.x); }
KORVAN_DEVICE int butterfly_stride() { return static_cast<int>(blockDim.x * gridDim.y); }

// Twiddles of limb l, stride words per limb, count of them read.
KORVAN_DEVICE const std::uint64_t* limb_twiddles(const std::uint64_t* twiddles, int l, std::int64_t stride,
                                                 std::int64_t count) {
  return device_range(twiddles + l * stride, count);
}

// Which twiddle butterfly j of a stage takes.
struct GroupTwiddle {
  int log_h;
  KORVAN_DEVICE int operator()(int j) const { return j >> log_h; }
};
struct RowTwiddle {
  int log_h, width;
  KORVAN_DEVICE int operator()(int j) const { return (j >> log_h) & (width - 1); }
};
struct PositionTwiddle {
  int h;
  KORVAN_DEVICE int operator()(int j) const { return j & (h - 1); }
};

// One stage of `butterflies` butterflies of half span h on limb blockIdx.x;
// the limb's twiddles start stride words apart and count of them are read.
template <bool Forward, class TwiddleOf>
KORVAN_DEVICE void butterfly_stage(long** in, long** out, const std::uint64_t* twiddles, std::int64_t stride,
                                   std::int64_t count, const std::uint64_t* bound, const std::uint64_t* q,
                                   const std::uint64_t* qinv, int h, int log_h, int butterflies,
                                   TwiddleOf twiddle_of) {
  const int l = blockIdx.x;
  const std::int64_t words = 2 * static_cast<std::int64_t>(butterflies);
  const long* x = device_limb(in, l, words);
  long* y = device_limb(out, l, words);
  const std::uint64_t* w = limb_twiddles(twiddles, l, stride, count);
  const auto b = static_cast<std::int64_t>(device_at(bound, l));
  const std::uint64_t ql = device_at(q, l), qinvl = device_at(qinv, l);
  for (int j = first_butterfly(); j < butterflies; j += butterfly_stride()) {
    const std::int64_t p = butterfly_position(j, h, log_h);
    std::int64_t u = x[p], v = x[p + h];
    const auto t = static_cast<std::int64_t>(w[twiddle_of(j)]);
    if constexpr (Forward) {
      forward_butterfly(u, v, t, b, ql, qinvl);
    } else {
      inverse_butterfly(u, v, t, b, ql, qinvl);
    }
    y[p] = u;
    y[p + h] = v;
  }
  __threadfence();
}

}  // namespace

// [0, 2q) -> [0, 2q). Group g takes twiddle g of the stage.
__global__ void ntt_cuda_kernel(long** in, long** out, const std::uint64_t* twiddles, const std::uint64_t* bound,
                                const std::uint64_t* q, const std::uint64_t* qinv, int h, int log_h, int n) {
  butterfly_stage<true>(in, out, twiddles, n - 1, n / (2 * h), bound, q, qinv, h, log_h, n / 2, GroupTwiddle{log_h});
}
KORVAN_DEVICE_TWIN(ntt_cuda_kernel);

__global__ void intt_cuda_kernel(long** in, long** out, const std::uint64_t* twiddles, const std::uint64_t* bound,
                                 const std::uint64_t* q, const std::uint64_t* qinv, int h, int log_h, int /*groups*/,
                                 int n) {
  butterfly_stage<false>(in, out, twiddles, n - 1, n / (2 * h), bound, q, qinv, h, log_h, n / 2, GroupTwiddle{log_h});
}
KORVAN_DEVICE_TWIN(intt_cuda_kernel);

// The two-dimensional split, which no job launches. Width kernels: every row
// of width W takes the same twiddles, index g AND (W - 1); height kernels:
// the butterfly at position k of its group takes twiddle k.

__global__ void width_ntt_cuda_kernel(long** in, long** out, const std::uint64_t* twiddles,
                                      const std::uint64_t* bound, const std::uint64_t* q, const std::uint64_t* qinv,
                                      int h, int log_h, int width, int twiddle_stride, int butterflies) {
  butterfly_stage<true>(in, out, twiddles, twiddle_stride, width, bound, q, qinv, h, log_h, butterflies,
                        RowTwiddle{log_h, width});
}
KORVAN_DEVICE_TWIN(width_ntt_cuda_kernel);

__global__ void width_intt_cuda_kernel(long** in, long** out, const std::uint64_t* twiddles,
                                       const std::uint64_t* bound, const std::uint64_t* q, const std::uint64_t* qinv,
                                       int h, int log_h, int width, int twiddle_stride, int butterflies) {
  butterfly_stage<false>(in, out, twiddles, twiddle_stride, width, bound, q, qinv, h, log_h, butterflies,
                         RowTwiddle{log_h, width});
}
KORVAN_DEVICE_TWIN(width_intt_cuda_kernel);

// The height kernels pair the butterflies the other way round: the inverse
// butterfly transforms, the forward one undoes it.
__global__ void height_ntt_cuda_kernel(long** in, long** out, const std::uint64_t* twiddles,
                                       const std::uint64_t* bound, const std::uint64_t* q, const std::uint64_t* qinv,
                                       int h, int log_h, int /*width*/, int twiddle_stride, int butterflies) {
  butterfly_stage<false>(in, out, twiddles, twiddle_stride, h, bound, q, qinv, h, log_h, butterflies,
                         PositionTwiddle{h});
}
KORVAN_DEVICE_TWIN(height_ntt_cuda_kernel);

__global__ void height_intt_cuda_kernel(long** in, long** out, const std::uint64_t* twiddles,
                                        const std::uint64_t* bound, const std::uint64_t* q,
                                        const std::uint64_t* qinv, int h, int log_h, int /*width*/,
                                        int twiddle_stride, int butterflies) {
  butterfly_stage<true>(in, out, twiddles, twiddle_stride, h, bound, q, qinv, h, log_h, butterflies,
                        PositionTwiddle{h});
}
KORVAN_DEVICE_TWIN(height_intt_cuda_kernel);

// Block l: limb l; thread t: words t, t + B, ... below width * a * c. [0, 2q) -> [0, 2q).
__global__ void mont_mult_complex_kernel(long** in, long** out, const std::uint64_t* table0,
                                         const std::uint64_t* table1, const std::uint64_t* q,
                                         const std::uint64_t* qinv, int a, int width, int c) {
  const int l = blockIdx.x;
  const std::int64_t n = static_cast<std::int64_t>(width) * a * c;
  const long* x = device_limb(in, l, n);
  long* y = device_limb(out, l, n);
  const std::uint64_t* w0 = limb_twiddles(table0, l, width, width);
  const std::uint64_t* w1 = limb_twiddles(table1, l, width, width);
  const std::int64_t second = static_cast<std::int64_t>(width) * a / 2;
  const std::uint64_t ql = device_at(q, l), qinvl = device_at(qinv, l);
  for (std::int64_t i = threadIdx.x; i < n; i += blockDim.x) {
    const std::uint64_t* w = (i & second) == 0 ? w0 : w1;
    y[i] = mont_mul(x[i], static_cast<std::int64_t>(w[i & (width - 1)]), ql, qinvl);
  }
}
KORVAN_DEVICE_TWIN(mont_mult_complex_kernel);

#if defined(__CUDACC__)

namespace {

int log2_of(int n) {
  int bits = 0;
  while ((1 << (bits + 1)) <= n) ++bits;
  return bits;
}

}  // namespace

void launch_ntt_cuda_kernel(long** in, long** out, const std::uint64_t* twiddles, const std::uint64_t* bound,
                            const std::uint64_t* q, const std::uint64_t* qinv, int count, int n, int log_n,
                            int threads_per_block, int grid_size_multiplier, cudaStream_t* stream) {
  const dim3 grid(count, grid_size_multiplier);
  for (int s = 0; s < log_n; ++s) {
    const int log_h = log_n - 1 - s;
    ntt_cuda_kernel<<<grid, threads_per_block, 0, *stream>>>(s == 0 ? in : out, out, twiddles + ((1 << s) - 1),
                                                             bound, q, qinv, 1 << log_h, log_h, n);
    check_last_cuda_error();
  }
}

void launch_intt_cuda_kernel(long** in, long** out, const std::uint64_t* twiddles, const std::uint64_t* bound,
                             const std::uint64_t* q, const std::uint64_t* qinv, int count, int n, int log_n,
                             int threads_per_block, int grid_size_multiplier, cudaStream_t* stream) {
  const dim3 grid(count, grid_size_multiplier);
  const std::uint64_t* stage = twiddles;
  for (int i = 0; i < log_n; ++i) {
    const int groups = n >> (i + 1);
    intt_cuda_kernel<<<grid, threads_per_block, 0, *stream>>>(i == 0 ? in : out, out, stage, bound, q, qinv, 1 << i,
                                                              i, groups, n);
    check_last_cuda_error();
    stage += groups;
  }
}

void launch_width_ntt_cuda_kernel(long** in, long** out, const std::uint64_t* twiddles, const std::uint64_t* bound,
                                  const std::uint64_t* q, const std::uint64_t* qinv, int count, int n, int width,
                                  int twiddle_stride, int threads_per_block, int grid_size_multiplier,
                                  cudaStream_t* stream) {
  const dim3 grid(count, grid_size_multiplier);
  const int stages = log2_of(width);
  for (int j = 0; j < stages; ++j) {
    const int log_h = stages - 1 - j;
    width_ntt_cuda_kernel<<<grid, threads_per_block, 0, *stream>>>(j == 0 ? in : out, out, twiddles + ((1 << j) - 1),
                                                                   bound, q, qinv, 1 << log_h, log_h, width,
                                                                   twiddle_stride, n / 2);
    check_last_cuda_error();
  }
}

void launch_width_intt_cuda_kernel(long** in, long** out, const std::uint64_t* twiddles, const std::uint64_t* bound,
                                   const std::uint64_t* q, const std::uint64_t* qinv, int count, int n, int width,
                                   int twiddle_stride, int threads_per_block, int grid_size_multiplier,
                                   cudaStream_t* stream) {
  const dim3 grid(count, grid_size_multiplier);
  const int stages = log2_of(width);
  for (int i = 0; i < stages; ++i) {
    width_intt_cuda_kernel<<<grid, threads_per_block, 0, *stream>>>(i == 0 ? in : out, out,
                                                                    twiddles + (width - (width >> i)), bound, q, qinv,
                                                                    1 << i, i, width, twiddle_stride, n / 2);
    check_last_cuda_error();
  }
}

void launch_mont_mult_complex_kernel(long** in, long** out, const std::uint64_t* table0, const std::uint64_t* table1,
                                     const std::uint64_t* q, const std::uint64_t* qinv, int a, int width, int c,
                                     int count, int threads_per_block, cudaStream_t* stream) {
  mont_mult_complex_kernel<<<count, threads_per_block, 0, *stream>>>(in, out, table0, table1, q, qinv, a, width, c);
  check_last_cuda_error();
}

void launch_height_ntt_cuda_kernel(long** in, long** out, const std::uint64_t* twiddles, const std::uint64_t* table0,
                                   const std::uint64_t* table1, const std::uint64_t* bound, const std::uint64_t* q,
                                   const std::uint64_t* qinv, int count, int n, int width, int a, int c,
                                   int twiddle_stride, int threads_per_block, int grid_size_multiplier,
                                   cudaStream_t* stream) {
  launch_mont_mult_complex_kernel(in, out, table0, table1, q, qinv, a, width, c, count, threads_per_block, stream);
  const dim3 grid(count, grid_size_multiplier);
  const int stages = log2_of(width);
  for (int i = 0; i < stages; ++i) {
    height_ntt_cuda_kernel<<<grid, threads_per_block, 0, *stream>>>(out, out, twiddles + (width - (width >> i)), bound,
                                                                    q, qinv, 1 << i, i, width, twiddle_stride, n / 2);
    check_last_cuda_error();
  }
}

void launch_height_intt_cuda_kernel(long** in, long** out, const std::uint64_t* twiddles, const std::uint64_t* table0,
                                    const std::uint64_t* table1, const std::uint64_t* bound, const std::uint64_t* q,
                                    const std::uint64_t* qinv, int count, int n, int width, int a, int c,
                                    int twiddle_stride, int threads_per_block, int grid_size_multiplier,
                                    cudaStream_t* stream) {
  const dim3 grid(count, grid_size_multiplier);
  const int stages = log2_of(width);
  for (int k = 0; k < stages; ++k) {
    const int i = stages - 1 - k;
    height_intt_cuda_kernel<<<grid, threads_per_block, 0, *stream>>>(k == 0 ? in : out, out,
                                                                     twiddles + (width - (width >> i)), bound, q, qinv,
                                                                     1 << i, i, width, twiddle_stride, n / 2);
    check_last_cuda_error();
  }
  launch_mont_mult_complex_kernel(stages == 0 ? in : out, out, table0, table1, q, qinv, a, width, c, count,
                                  threads_per_block, stream);
}

#endif  // __CUDACC__

}  // namespace korvan::fhe
