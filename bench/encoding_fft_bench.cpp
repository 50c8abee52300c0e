#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <vector>

#include "fhe/math/encoding_fft.h"
#include "fhe/math/encoding_kernels.h"
#include "fhe/math/slot_permutation.h"

namespace korvan::fhe {
namespace {

using Complex = std::complex<double>;

// One FFT vector of M = N complex values (all N/2 slots in use) with the
// tables the encoder would hold.
struct Setup {
  explicit Setup(std::int32_t M) : M(M), input(static_cast<std::size_t>(M)), work(static_cast<std::size_t>(M)) {
    const double theta = -2.0 * M_PI / M;
    for (std::int32_t j = 0; j < M; ++j) {
      const double t = j * theta;
      forward.emplace_back(std::cos(t), std::sin(t));
      inverse.emplace_back(std::cos(t), -std::sin(t));
    }
    const auto galois = make_galois_index_permutation(M);
    const auto shift = make_slot_shift_permutation(M);
    D = conjugating_permutation(galois.data(), shift.data(), M);
    E = inverse_permutation(D.data(), M);
    std::mt19937_64 rng(1);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (auto& z : input) z = {u(rng), u(rng)};
  }
  double* work_pairs() { return reinterpret_cast<double*>(work.data()); }

  std::int32_t M;
  std::vector<Complex> input, work, forward, inverse;
  std::vector<std::uint64_t> D, E;
};

// Time per butterfly (M/2 * log2 M per transform): "1.5n" is 1.5 ns.
void set_butterfly_counter(benchmark::State& state, std::int32_t M) {
  state.counters["per_butterfly"] = benchmark::Counter(
      M / 2.0 * std::log2(M), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The transform of encoding: bit reversal, passes with e^(-2*pi*i*j/M), division by M.
// Each run starts from the same input, so values neither grow nor decay.
void BM_EncodingFFT(benchmark::State& state) {
  Setup s(static_cast<std::int32_t>(state.range(0)));
  for (auto _ : state) {
    bit_reversal_permute_cpu(s.input.data(), s.work.data(), s.M);
    fft_passes(s.work.data(), s.work.data(), s.forward.data(), s.M);
    normalize_cpu(s.work_pairs(), s.work_pairs(), s.M);
    benchmark::DoNotOptimize(s.work.data());
  }
  set_butterfly_counter(state, s.M);
}

// The transform of decoding: bit reversal and passes with e^(+2*pi*i*j/M).
void BM_DecodingFFT(benchmark::State& state) {
  Setup s(static_cast<std::int32_t>(state.range(0)));
  for (auto _ : state) {
    bit_reversal_permute_cpu(s.input.data(), s.work.data(), s.M);
    fft_passes(s.work.data(), s.work.data(), s.inverse.data(), s.M);
    benchmark::DoNotOptimize(s.work.data());
  }
  set_butterfly_counter(state, s.M);
}

// Slots to scaled real coefficients: pre-permutation, the transform, twist.
void BM_EncodeSlots(benchmark::State& state) {
  Setup s(static_cast<std::int32_t>(state.range(0)));
  const std::int32_t S = s.M / 2;
  std::vector<double> coefficients(static_cast<std::size_t>(s.M));
  for (auto _ : state) {
    pre_permute_complex_cpu(s.input.data(), s.work_pairs(), s.E.data(), 2 * s.M, 0, S);
    bit_reversal_permute_cpu(s.work.data(), s.work.data(), s.M);
    fft_passes(s.work.data(), s.work.data(), s.forward.data(), s.M);
    normalize_cpu(s.work_pairs(), s.work_pairs(), s.M);
    apply_twister_cpu(s.work_pairs(), coefficients.data(), s.M, 0, -M_PI / (2.0 * s.M), 0x1p40);
    benchmark::DoNotOptimize(coefficients.data());
  }
}

// Real coefficients back to slots: skew, the transform, slot permutation.
void BM_DecodeSlots(benchmark::State& state) {
  Setup s(static_cast<std::int32_t>(state.range(0)));
  const std::int32_t S = s.M / 2;
  std::vector<double> coefficients(static_cast<std::size_t>(s.M));
  for (std::int32_t k = 0; k < s.M; ++k) coefficients[k] = s.input[k].real() * 0x1p40;
  std::vector<Complex> slots(static_cast<std::size_t>(S));
  for (auto _ : state) {
    apply_skewer_cpu(coefficients.data(), s.work_pairs(), s.M, 0, M_PI / (2.0 * s.M));
    bit_reversal_permute_cpu(s.work.data(), s.work.data(), s.M);
    fft_passes(s.work.data(), s.work.data(), s.inverse.data(), s.M);
    permute_after_ifft_to_complex_double_cpu(s.work_pairs(), slots.data(), s.D.data(), S, 0, s.M, 0x1p-40);
    benchmark::DoNotOptimize(slots.data());
  }
}

BENCHMARK(BM_EncodingFFT)->Arg(1 << 14)->Arg(1 << 16)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodingFFT)->Arg(1 << 14)->Arg(1 << 16)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EncodeSlots)->Arg(1 << 14)->Arg(1 << 16)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeSlots)->Arg(1 << 14)->Arg(1 << 16)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace korvan::fhe
