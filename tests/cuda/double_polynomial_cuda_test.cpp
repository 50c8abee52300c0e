/*
 * Checks DoublePolynomialCUDA's two ways of holding a row against a recording CUDA runtime set up
 * with two devices. Built from a context, it allocates kN doubles on the context's stream and
 * frees them on that stream when destroyed. Built from a device id, it adopts a row and frees it
 * synchronously on its own device, leaving the caller's current device as it was. A failed
 * allocation throws without any free, and a failed release ends the process.
 */
#include "fhe/cuda/double_polynomial_cuda.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "fhe/cuda/cuda_device_context.h"
#include "fhe/cuda/cuda_error.h"
#include "tests/support/cuda_standin.h"
#include "tests/support/cuda_standin_fixture.h"

namespace korvan::fhe {
namespace {

namespace standin = korvan::fhe::testing;
using standin::CudaCall;

constexpr int kN = 16;

class DoublePolynomialCudaTest : public testing::CudaStandinTest {
 protected:
  void SetUp() override {
    CudaStandinTest::SetUp();
    // Two devices, so the device-id form can be put on device 1 while the caller sits on device 0.
    standin::set_device_count(2);
  }
};

TEST_F(DoublePolynomialCudaTest, ContextFormHoldsOneDeviceRow) {
  CudaDeviceContext context(0);
  standin::clear_calls();
  std::unique_ptr<DoublePolynomial> p(new DoublePolynomialCUDA(kN, &context));

  const auto mallocs = standin::calls(CudaCall::malloc_async);
  ASSERT_EQ(mallocs.size(), 1u);
  EXPECT_EQ(mallocs[0].bytes, kN * sizeof(double));
  EXPECT_EQ(mallocs[0].stream, *context.get_stream());
  EXPECT_EQ(mallocs[0].dst, static_cast<void*>(p->get_data()));
  // The last coefficient lies inside the device block, so the block spans all kN doubles.
  EXPECT_TRUE(standin::is_device_pointer(p->get_data() + kN - 1));
  EXPECT_EQ(p->get_limb_count(), 1);
  EXPECT_EQ(p->get_coefficient_count(), kN);
  EXPECT_EQ(p->get_flags(), 0);
  EXPECT_EQ(p->get_backend_index(), 0);
  EXPECT_EQ(p->get_device_limbs(0), nullptr);
  // nbytes grows by 8 bytes per coefficient: 56 + 8 * 16 = 184 at kN = 16.
  EXPECT_EQ(p->nbytes(), 56u + 8u * kN);
  auto* device_p = static_cast<DoublePolynomialCUDA*>(p.get());
  EXPECT_EQ(device_p->get_context(), &context);
  EXPECT_EQ(device_p->get_device_id(), 0);

  // The row address is kept because p is gone after reset.
  double* row = p->get_data();
  standin::clear_calls();
  p.reset();
  const auto frees = standin::calls(CudaCall::free_async);
  ASSERT_EQ(frees.size(), 1u);
  EXPECT_EQ(frees[0].dst, static_cast<void*>(row));
  EXPECT_EQ(frees[0].stream, *context.get_stream());
}

TEST_F(DoublePolynomialCudaTest, FailedAllocationLeavesNothing) {
  CudaDeviceContext context(0);
  standin::fail_nth(CudaCall::malloc_async, 1, cudaErrorMemoryAllocation);
  try {
    DoublePolynomialCUDA p(kN, &context);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "CUDA Error: stand-in: out of memory");
  }
  // A row that was never allocated is never freed.
  EXPECT_EQ(standin::call_count(CudaCall::free_async), 0u);
}

TEST_F(DoublePolynomialCudaTest, DeviceIdFormReleasesOnItsOwnDevice) {
  cuda_set_device(1);
  void* row = nullptr;
  ASSERT_EQ(cudaMalloc(&row, kN * sizeof(double)), cudaSuccess);
  // Adopts a row made with a raw cudaMalloc while device 1 is current.
  auto p = std::make_unique<DoublePolynomialCUDA>(static_cast<double*>(row), kN, 1);
  EXPECT_EQ(p->get_context(), nullptr);
  EXPECT_EQ(p->get_device_id(), 1);
  EXPECT_EQ(p->get_data(), row);

  // With device 0 current, the destructor must switch to device 1 to free the row, as the recorded
  // device shows, and then switch back to 0.
  cuda_set_device(0);
  standin::clear_calls();
  p.reset();
  const auto frees = standin::calls(CudaCall::free);
  ASSERT_EQ(frees.size(), 1u);
  EXPECT_EQ(frees[0].dst, row);
  EXPECT_EQ(frees[0].device, 1);
  EXPECT_EQ(cuda_get_device(), 0);
}

using DoublePolynomialCudaDeathTest = DoublePolynomialCudaTest;

TEST_F(DoublePolynomialCudaDeathTest, AFailedReleaseEndsTheProcess) {
  // The threadsafe style runs the death statement in a freshly started child process; the
  // runtime's error text must appear on that process's stderr as it ends.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        void* row = nullptr;
        static_cast<void>(cudaMalloc(&row, kN * sizeof(double)));
        auto* p = new DoublePolynomialCUDA(static_cast<double*>(row), kN, 0);
        standin::fail_nth(CudaCall::free, 1, cudaErrorInvalidValue);
        delete p;
      },
      "CUDA Error: stand-in: invalid value");
}

}  // namespace
}  // namespace korvan::fhe
