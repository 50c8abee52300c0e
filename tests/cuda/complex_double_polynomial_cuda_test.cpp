/*
 * Tests ComplexDoublePolynomialCUDA's two ownership forms against the fixture's recorded runtime
 * calls, with two devices available. A polynomial built from a context allocates one row
 * stream-ordered and frees it on that context's stream. One built from a raw pointer and a device
 * id frees its row with a plain free on that device, and the caller's current device is left as it
 * was.
 */
#include "fhe/cuda/complex_double_polynomial_cuda.h"

#include <gtest/gtest.h>

#include <complex>
#include <cstdint>
#include <memory>

#include "fhe/cuda/cuda_device_context.h"
#include "fhe/cuda/cuda_error.h"
#include "tests/support/cuda_standin.h"
#include "tests/support/cuda_standin_fixture.h"

namespace korvan::fhe {
namespace {

namespace standin = korvan::fhe::testing;
using standin::CudaCall;

constexpr int kN = 16;

class ComplexDoublePolynomialCudaTest : public testing::CudaStandinTest {
 protected:
  void SetUp() override {
    CudaStandinTest::SetUp();
    standin::set_device_count(2);
  }
};

TEST_F(ComplexDoublePolynomialCudaTest, ContextFormHoldsOneDeviceRow) {
  CudaDeviceContext context(0);
  standin::clear_calls();
  std::unique_ptr<ComplexDoublePolynomial> p(new ComplexDoublePolynomialCUDA(kN, &context));

  const auto mallocs = standin::calls(CudaCall::malloc_async);
  ASSERT_EQ(mallocs.size(), 1u);
  // One limb of kN complex doubles at 16 bytes each: 16 × 16 = 256 bytes.
  EXPECT_EQ(mallocs[0].bytes, 16u * kN);
  EXPECT_EQ(mallocs[0].dst, static_cast<void*>(p->get_data()));
  EXPECT_EQ(p->get_limb_count(), 1);
  EXPECT_EQ(p->get_coefficient_count(), kN);
  EXPECT_EQ(p->nbytes(), 312u);
  EXPECT_EQ(static_cast<ComplexDoublePolynomialCUDA*>(p.get())->get_context(), &context);

  // The row pointer is kept before reset so the free can still be matched against it after the
  // object is gone.
  std::complex<double>* row = p->get_data();
  standin::clear_calls();
  p.reset();
  const auto frees = standin::calls(CudaCall::free_async);
  ASSERT_EQ(frees.size(), 1u);
  EXPECT_EQ(frees[0].dst, static_cast<void*>(row));
  EXPECT_EQ(frees[0].stream, *context.get_stream());
}

TEST_F(ComplexDoublePolynomialCudaTest, DeviceIdFormReleasesOnItsOwnDevice) {
  cuda_set_device(1);
  void* row = nullptr;
  ASSERT_EQ(cudaMalloc(&row, kN * sizeof(std::complex<double>)), cudaSuccess);
  auto p = std::make_unique<ComplexDoublePolynomialCUDA>(static_cast<std::complex<double>*>(row), kN, 1);
  EXPECT_EQ(p->get_device_id(), 1);

  // Making device 0 current before deletion shows the release still happens on device 1 and that
  // device 0 is current again afterwards.
  cuda_set_device(0);
  standin::clear_calls();
  p.reset();
  const auto frees = standin::calls(CudaCall::free);
  ASSERT_EQ(frees.size(), 1u);
  EXPECT_EQ(frees[0].dst, row);
  EXPECT_EQ(frees[0].device, 1);
  EXPECT_EQ(cuda_get_device(), 0);
}

}  // namespace
}  // namespace korvan::fhe
