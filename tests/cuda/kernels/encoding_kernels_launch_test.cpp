// The encoder's device steps (slot permutations, bit reversal, FFT passes,
// normalisation, twist and skew), launched through their real launchers and
// run by the stand-in's emulator, against their CPU twins: each step on the
// same input as its twin, exactly, except the twist and the skew, whose sine
// and cosine a device computes with its own libm.

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "fhe/cuda/kernels/encoding_kernels.h"
#include "fhe/cuda/kernels/fft_kernels.h"
#include "fhe/math/encoding_fft.h"
#include "fhe/math/encoding_kernels.h"
#include "tests/cuda/kernels/device_operands.h"
#include "tests/support/cuda_standin_fixture.h"

namespace korvan::fhe {
namespace {

using testing::CudaCall;
using testing::DeviceArray;
using Complex = std::complex<double>;

double2* pairs(const DeviceArray<Complex>& a) { return reinterpret_cast<double2*>(a.at()); }
double* doubles(const DeviceArray<Complex>& a) { return reinterpret_cast<double*>(a.at()); }
double* doubles(std::vector<Complex>& v) { return reinterpret_cast<double*>(v.data()); }

// Bits equal, so that -0 and +0 differ and NaN equals itself.
template <class T>
void expect_exact(const std::vector<T>& got, const std::vector<T>& want, const std::string& step) {
  ASSERT_EQ(got.size(), want.size()) << step;
  for (std::size_t i = 0; i < got.size(); ++i)
    ASSERT_EQ(std::memcmp(&got[i], &want[i], sizeof(T)), 0) << step << ", element " << i;
}

// A device sine or cosine within a few ulp of the host's moves a twisted value
// by at most that many ulp of the magnitude it multiplies: 8 ulp of |z| * scale.
void expect_twist_close(const std::vector<double>& got, const std::vector<double>& want,
                        const std::vector<double>& magnitude, const std::string& step) {
  ASSERT_EQ(got.size(), want.size()) << step;
  for (std::size_t i = 0; i < got.size(); ++i)
    ASSERT_NEAR(got[i], want[i], 8 * DBL_EPSILON * magnitude[i]) << step << ", element " << i;
}

std::vector<Complex> roots(int m, double sign) {
  std::vector<Complex> r(static_cast<std::size_t>(m / 2));
  for (int j = 0; j < m / 2; ++j) r[j] = std::polar(1.0, sign * 2 * std::numbers::pi * j / m);
  return r;
}

class EncodingKernelLaunch : public testing::CudaStandinTest {};

// Encoding and decoding of real and complex slots, step by step, for several
// slot counts and block sizes (one that divides nothing among them).
TEST_F(EncodingKernelLaunch, EveryStepEqualsItsCpuTwin) {
  struct Case {
    int log_slots, threads;
    bool complex_slots;
  };
  // The FFT runs length / m blocks per pass: large vectors with small blocks keep emulation quick.
  const Case cases[] = {{1, 1, false}, {3, 7, true}, {6, 1024, false}, {9, 32, true}, {11, 5, false}};
  std::mt19937_64 rng(17);
  std::uniform_real_distribution<double> value(-1e3, 1e3);
  cudaStream_t stream = nullptr;
  ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
  for (const Case& c : cases) {
    const int slots = 1 << c.log_slots, m = 2 * slots;
    const std::string name = std::to_string(slots) + " slots" + (c.complex_slots ? ", complex" : "");
    const double step = std::numbers::pi / (2 * m), scale = 0x1p40;
    // Slot i at position order[i] < M/2 (its mirror in the upper half);
    // decoded entry i back to slot back[i], entries from M/2 on to none, with
    // garbage above the low 32 bits.
    std::vector<std::uint64_t> order(static_cast<std::size_t>(slots)), back(static_cast<std::size_t>(m));
    for (int i = 0; i < slots; ++i) order[i] = static_cast<std::uint64_t>(i);
    std::shuffle(order.begin(), order.end(), rng);
    for (int i = 0; i < m; ++i) back[i] = static_cast<std::uint64_t>(i) | (std::uint64_t{0xABCD} << 32);
    std::shuffle(back.begin(), back.end(), rng);
    std::vector<Complex> slot_values(static_cast<std::size_t>(slots));
    for (auto& z : slot_values) z = {value(rng), c.complex_slots ? value(rng) : 0.0};
    slot_values[0] = {0.0, 0.0};  // conjugated to (0, -0)
    std::vector<double> real_values;
    for (const auto& z : slot_values) real_values.push_back(z.real());

    const DeviceArray<std::uint64_t> d_order(order), d_back(back);
    const DeviceArray<Complex> d_forward(roots(m, -1)), d_backward(roots(m, 1)), d_slots(slot_values);
    const DeviceArray<double> d_reals(real_values);
    const DeviceArray<Complex> vec(std::vector<Complex>(static_cast<std::size_t>(m), {7.0, 7.0}));
    const DeviceArray<double> coefficients(std::vector<double>(static_cast<std::size_t>(m), 0.0));
    std::vector<Complex> host = vec.read();

    // Encoding.
    if (c.complex_slots) {
      launch_pre_permute_complex_cuda_kernel(d_slots.at(), doubles(vec), d_order.at(), slots, 2 * m, c.threads,
                                             &stream);
      pre_permute_complex_cpu(slot_values.data(), doubles(host), order.data(), 2 * m, 0, slots);
    } else {
      launch_pre_permute_cuda_kernel(d_reals.at(), doubles(vec), d_order.at(), slots, 2 * m, c.threads, &stream);
      pre_permute_cpu(real_values.data(), doubles(host), order.data(), 2 * m, 0, slots);
    }
    expect_exact(vec.read(), host, name + ": pre-permute");
    launch_bit_reversal_permute_cuda_kernel(vec.at(), m, c.threads, &stream);
    bit_reversal_permute_cpu(host.data(), host.data(), m);
    expect_exact(vec.read(), host, name + ": bit reversal");
    launch_fft_cuda_kernel(pairs(vec), pairs(vec), pairs(d_forward), m, c.threads, &stream);
    fft_passes(host.data(), host.data(), roots(m, -1).data(), m);
    expect_exact(vec.read(), host, name + ": fft");
    launch_normalize_kernel(doubles(vec), doubles(vec), m, c.threads, &stream);
    normalize_cpu(doubles(host), doubles(host), m);
    expect_exact(vec.read(), host, name + ": normalize");
    launch_apply_twister_cuda_kernel(doubles(vec), coefficients.at(), m, -step, scale, c.threads, &stream);
    std::vector<double> twisted(static_cast<std::size_t>(m));
    apply_twister_cpu(doubles(host), twisted.data(), m, 0, -step, scale);
    std::vector<double> magnitude;
    for (const auto& z : host) magnitude.push_back((std::abs(z.real()) + std::abs(z.imag())) * scale);
    expect_twist_close(coefficients.read(), twisted, magnitude, name + ": twister");

    // Decoding, from the device's coefficients.
    const std::vector<double> coeffs = coefficients.read();
    launch_apply_skewer_cuda_kernel(coefficients.at(), doubles(vec), m, step, c.threads, &stream);
    apply_skewer_cpu(coeffs.data(), doubles(host), m, 0, step);
    magnitude.clear();
    for (double x : coeffs) magnitude.insert(magnitude.end(), 2, std::abs(x));
    std::vector<Complex> skewed = vec.read();
    expect_twist_close(std::vector<double>(doubles(skewed), doubles(skewed) + 2 * m),
                       std::vector<double>(doubles(host), doubles(host) + 2 * m), magnitude, name + ": skewer");
    host = skewed;
    launch_bit_reversal_permute_cuda_kernel(vec.at(), m, c.threads, &stream);
    bit_reversal_permute_cpu(host.data(), host.data(), m);
    launch_fft_cuda_kernel(pairs(vec), pairs(vec), pairs(d_backward), m, c.threads, &stream);
    fft_passes(host.data(), host.data(), roots(m, 1).data(), m);
    expect_exact(vec.read(), host, name + ": inverse fft");
    if (c.complex_slots) {
      const DeviceArray<Complex> out(std::vector<Complex>(static_cast<std::size_t>(slots), {5.0, 5.0}));
      std::vector<Complex> want = out.read();
      launch_permute_after_ifft_to_complex_double_kernel(doubles(vec), out.at(), d_back.at(), m, 1 / scale, c.threads,
                                                         &stream);
      permute_after_ifft_to_complex_double_cpu(doubles(host), want.data(), back.data(), slots, 0, m, 1 / scale);
      expect_exact(out.read(), want, name + ": permute after ifft");
    } else {
      const DeviceArray<double> out(std::vector<double>(static_cast<std::size_t>(slots), 5.0));
      std::vector<double> want = out.read();
      launch_permute_after_ifft_to_double_kernel(doubles(vec), out.at(), d_back.at(), m, 1 / scale, c.threads,
                                                 &stream);
      permute_after_ifft_to_double_cpu(doubles(host), want.data(), back.data(), slots, 0, m, 1 / scale);
      expect_exact(out.read(), want, name + ": permute after ifft");
    }
  }
  EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
}

// The fixed examples of the exact steps.
TEST_F(EncodingKernelLaunch, ExactStepsOnKnownValues) {
  cudaStream_t stream = nullptr;
  ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
  // n = 8 swaps 1 and 4, 3 and 6, and leaves 0, 2, 5, 7.
  std::vector<Complex> eight;
  for (int i = 0; i < 8; ++i) eight.push_back({double(i), -double(i)});
  const DeviceArray<Complex> d_eight(eight);
  launch_bit_reversal_permute_cuda_kernel(d_eight.at(), 8, 3, &stream);
  const std::vector<int> reversed = {0, 4, 2, 6, 1, 5, 3, 7};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(d_eight.read()[i], eight[reversed[i]]) << i;
  // Normalising 4 entries divides all eight doubles by 4.
  const std::vector<double> four = {4, -8, 1, 2, 0.5, 1e300, -3, 12};
  const DeviceArray<double> d_four(four), d_quarter(std::vector<double>(8, 0.0));
  launch_normalize_kernel(d_four.at(), d_quarter.at(), 4, 2, &stream);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(d_quarter.read()[i], four[i] / 4) << i;
  // An FFT of length 8 is three launches with grids 4, 2, 1; of length 1 none.
  const DeviceArray<Complex> d_roots(roots(8, -1));
  testing::clear_calls();
  launch_fft_cuda_kernel(pairs(d_eight), pairs(d_eight), pairs(d_roots), 1, 32, &stream);
  EXPECT_EQ(testing::call_count(CudaCall::launch_kernel), 0u);
  launch_fft_cuda_kernel(pairs(d_eight), pairs(d_eight), pairs(d_roots), 8, 32, &stream);
  const auto launches = testing::calls(CudaCall::launch_kernel);
  ASSERT_EQ(launches.size(), 3u);
  for (std::size_t s = 0; s < 3; ++s) {
    EXPECT_EQ(launches[s].grid.x, 4u >> s);
    EXPECT_EQ(launches[s].block.x, 32u);
  }
  // Every single-block step runs on one block.
  testing::clear_calls();
  launch_normalize_kernel(d_four.at(), d_quarter.at(), 4, 64, &stream);
  EXPECT_EQ(testing::calls(CudaCall::launch_kernel).at(0).grid.x, 1u);
  EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
}

// A position table that points past the FFT vector is a device fault, not a
// silent write.
TEST_F(EncodingKernelLaunch, StrayPositionFaults) {
  const DeviceArray<double> in(std::vector<double>(4, 1.0)), out(std::vector<double>(16, 0.0));
  const DeviceArray<std::uint64_t> index(std::vector<std::uint64_t>{0, 1, 2, 8});
  cudaStream_t stream = nullptr;
  ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
  launch_pre_permute_cuda_kernel(in.at(), out.at(), index.at(), 4, 16, 4, &stream);
  EXPECT_NE(testing::device_fault().find("pre_permute_cuda_kernel"), std::string::npos) << testing::device_fault();
  EXPECT_EQ(cudaStreamSynchronize(stream), cudaErrorIllegalAddress);
  EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
}

}  // namespace
}  // namespace korvan::fhe
