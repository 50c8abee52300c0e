// Device unit 4: the random samplers. Each thread draws what the CPU sampler
// in sampling_kernels.cpp draws from the same state, through the same ChaCha20
// block and the same per-group transforms.

#include <cstdint>

#include "fhe/cuda/kernels/kernel_support.h"
#include "fhe/math/chacha20.h"
#include "fhe/math/sample_transforms.h"

#if defined(__CUDACC__)
#include "fhe/cuda/cuda_error.h"
#include "fhe/cuda/kernels/sampling_kernels.h"
#endif

namespace korvan::fhe {

// One block; thread t: state t, blocks for positions 4t, 4t + 4B, ... below n,
// four samples each. A block's counter is stored back before its samples are
// written. Whole groups are written, so the limb must hold n rounded up to 4.
template <class Make>
KORVAN_DEVICE void draw_thread_blocks(long* states, long** out, int n, Make make) {
  const std::int64_t t = threadIdx.x, threads = blockDim.x;
  long* state = device_range(states + kChaCha20StateWords * t, kChaCha20StateWords);
  long* y = device_limb(out, 0, (static_cast<std::int64_t>(n) + 3) / 4 * 4);
  std::uint32_t x[kChaCha20StateWords];
  for (std::int64_t i = 4 * t; i < n; i += 4 * threads) {
    chacha20_block_words(state, x, static_cast<std::uint64_t>(threads));
    for (int j = 0; j < 4; ++j) y[i + j] = make(x + 4 * j);
  }
}

struct UniformGroup {
  unsigned long range;
  long offset;
  KORVAN_DEVICE long operator()(const std::uint32_t* w) const { return uniform_sample(w, range, offset); }
};

struct GaussianGroup {
  const unsigned long* table;
  int entries;
  int levels;
  KORVAN_DEVICE long operator()(const std::uint32_t* w) const {
    return discrete_gaussian_sample(w, table, entries, levels);
  }
};

__global__ void rand_int_kernel(long* states, long** out, unsigned long range, long offset, int n) {
  draw_thread_blocks(states, out, n, UniformGroup{range, offset});
}
KORVAN_DEVICE_TWIN(rand_int_kernel);

// levels <= 0 gives zeros (the counters still advance).
__global__ void discrete_gaussian_kernel(long* states, long** out, const unsigned long* table, int entries, int levels,
                                         int n) {
  const unsigned long* thresholds = device_range(table, 2 * static_cast<std::int64_t>(entries));
  draw_thread_blocks(states, out, n, GaussianGroup{thresholds, entries, levels});
}
KORVAN_DEVICE_TWIN(discrete_gaussian_kernel);

#if defined(__CUDACC__)

void launch_rand_int_kernel(long* states, long** out, unsigned long range, long offset, int n,
                            int threads_per_block, cudaStream_t* stream) {
  rand_int_kernel<<<1, threads_per_block, 0, *stream>>>(states, out, range, offset, n);
  check_last_cuda_error();
}

void launch_discrete_gaussian_kernel(long* states, long** out, const unsigned long* table, int entries, int levels,
                                     int n, int threads_per_block, cudaStream_t* stream) {
  discrete_gaussian_kernel<<<1, threads_per_block, 0, *stream>>>(states, out, table, entries, levels, n);
  check_last_cuda_error();
}

#endif  // __CUDACC__

}  // namespace korvan::fhe
