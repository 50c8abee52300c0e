// The host emulator's own cost for a transform and an FFT launched through
// the real launchers: a guard against the emulated suites growing slow. It
// says nothing about device speed, which cannot be measured here.

#include <benchmark/benchmark.h>
#include <cuda_runtime_api.h>

#include <complex>
#include <numbers>
#include <random>
#include <vector>

#include "fhe/cuda/kernels/fft_kernels.h"
#include "fhe/cuda/kernels/ntt_kernels.h"
#include "fhe/math/montgomery.h"
#include "fhe/math/ntt.h"
#include "fhe/math/ntt_primes.h"

namespace korvan::fhe {
namespace {

// Allocates device memory for host.size() elements of T, copies the vector into it and returns the
// device pointer. The caller frees it with cudaFree.
template <class T>
T* upload(const std::vector<T>& host) {
  T* p = nullptr;
  cudaMalloc(reinterpret_cast<void**>(&p), sizeof(T) * host.size());
  cudaMemcpy(p, host.data(), sizeof(T) * host.size(), cudaMemcpyHostToDevice);
  return p;
}

// Arguments: log N, threads per block, grid multiplier; one limb.
void BM_EmulatedNTT(benchmark::State& state) {
  // For example, log_n = 12 gives n = 4096 words in one limb.
  const int log_n = static_cast<int>(state.range(0)), n = 1 << log_n;
  // Uses the first prime that ntt_primes_60 returns for n as the modulus.
  const NTTParameters p(ntt_primes_60(n, 1).front(), kMontgomeryRadix, log_n, n, make_inverse_twiddle_order(n));
  std::mt19937_64 rng(1);
  std::vector<long> words(static_cast<std::size_t>(n));
  // Words are reduced below the modulus, and the fixed seed gives every run the same input.
  for (auto& w : words) w = static_cast<long>(rng() % p.modulus);
  long* limb = upload(words);
  // The kernel takes an array of limb pointers. This one-entry table points at the single limb and
  // is passed as both input and output, so the transform runs in place.
  long** table = upload(std::vector<long*>{limb});
  std::uint64_t* twiddles = upload(p.forward_twiddles);
  // The modulus, its Montgomery inverse and twice the modulus each live in a one-element device
  // buffer.
  std::uint64_t* q = upload(std::vector<std::uint64_t>{p.modulus});
  std::uint64_t* qinv = upload(std::vector<std::uint64_t>{p.montgomery_inverse});
  std::uint64_t* bound = upload(std::vector<std::uint64_t>{p.twice_modulus});
  cudaStream_t stream = nullptr;
  cudaStreamCreate(&stream);
  for (auto _ : state) {
    // range(1) is threads per block and range(2) is the grid multiplier; the literal 1 is the limb
    // count.
    launch_ntt_cuda_kernel(table, table, twiddles, bound, q, qinv, 1, n, log_n, static_cast<int>(state.range(1)),
                           static_cast<int>(state.range(2)), &stream);
    // Synchronising inside the loop makes each iteration cover the whole emulated launch.
    cudaStreamSynchronize(stream);
  }
  cudaStreamDestroy(stream);
  // Frees all six device buffers, including the pointer table.
  for (void* a : {static_cast<void*>(limb), static_cast<void*>(table), static_cast<void*>(twiddles),
                  static_cast<void*>(q), static_cast<void*>(qinv), static_cast<void*>(bound)})
    cudaFree(a);
}
BENCHMARK(BM_EmulatedNTT)->Args({12, 256, 4})->Args({16, 256, 4})->Unit(benchmark::kMillisecond);

// Arguments: log length, threads per block.
void BM_EmulatedFFT(benchmark::State& state) {
  const int length = 1 << state.range(0);
  std::vector<std::complex<double>> roots(static_cast<std::size_t>(length / 2)), values(static_cast<std::size_t>(length));
  // Half-length table of the roots e^(-2*pi*i*j/length).
  for (int j = 0; j < length / 2; ++j) roots[j] = std::polar(1.0, -2 * std::numbers::pi * j / length);
  // Input value j is 1/(j+1) + 0.5i.
  for (int j = 0; j < length; ++j) values[j] = {1.0 / (j + 1), 0.5};
  auto* d_roots = upload(roots);
  auto* d_values = upload(values);
  cudaStream_t stream = nullptr;
  cudaStreamCreate(&stream);
  for (auto _ : state) {
    // Values are both input and output, so the FFT runs in place and each iteration transforms the
    // previous result.
    launch_fft_cuda_kernel(reinterpret_cast<double2*>(d_values), reinterpret_cast<double2*>(d_values),
                           reinterpret_cast<double2*>(d_roots), length, static_cast<int>(state.range(1)), &stream);
    cudaStreamSynchronize(stream);
  }
  cudaStreamDestroy(stream);
  cudaFree(d_roots);
  cudaFree(d_values);
}
BENCHMARK(BM_EmulatedFFT)->Args({12, 32})->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvan::fhe
