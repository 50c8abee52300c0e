/*
 * Checks a non-owning view that skips leading limbs of a device polynomial. The fixture builds a
 * four-limb source on a context, and each view must carry the source's metadata, move its limb and
 * table accessors skip entries along, and release no device memory when it is destroyed.
 */
#include "fhe/cuda/polynomial_view_cuda.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "fhe/cuda/cuda_device_context.h"
#include "fhe/cuda/polynomial_cuda.h"
#include "tests/support/cuda_standin.h"
#include "tests/support/cuda_standin_fixture.h"

namespace korvan::fhe {
namespace {

namespace standin = korvan::fhe::testing;

constexpr int kLimbs = 4;
constexpr int kN = 8;

class PolynomialViewCudaTest : public testing::CudaStandinTest {
 protected:
  void SetUp() override {
    CudaStandinTest::SetUp();
    context = std::make_unique<CudaDeviceContext>(0);
    long* block = context->allocate<long>(kLimbs * kN);
    std::vector<long*> addresses;
    for (int i = 0; i < kLimbs; ++i) addresses.push_back(block + i * kN);
    // The flags and backend index are values the views must report unchanged.
    source = std::make_unique<PolynomialCUDA>(addresses, 2 | 32, 7, kN, context.get());
  }
  void TearDown() override {
    // The source releases through the context's stream, so it must go before the context.
    source.reset();
    context.reset();
    CudaStandinTest::TearDown();
  }

  std::unique_ptr<CudaDeviceContext> context;
  std::unique_ptr<PolynomialCUDA> source;
};

TEST_F(PolynomialViewCudaTest, SkippedLimbsAdvanceTheBorrowedTable) {
  // skip runs to kLimbs inclusive, so the last view has no limbs but still reports the source's
  // table address plus four.
  for (int skip = 0; skip <= kLimbs; ++skip) {
    SCOPED_TRACE(skip);
    PolynomialViewCUDA view(*source, skip);
    EXPECT_EQ(view.get_limb_count(), kLimbs - skip);
    EXPECT_EQ(view.get_data(), source->get_data());
    EXPECT_EQ(view.get_flags(), 2 | 32);
    EXPECT_EQ(view.get_backend_index(), 7);
    EXPECT_EQ(view.get_coefficient_count(), kN);
    // Example: skip 1 makes the view's entry 0 the source's entry 1, the table address moved on by
    // one pointer.
    EXPECT_EQ(view.get_device_limbs(0), source->get_device_limbs(skip));
    for (int i = 0; i < kLimbs - skip; ++i) {
      EXPECT_EQ(view.get_limb(i), source->get_limb(skip + i));
      EXPECT_EQ(view.get_device_limbs(i), source->get_device_limbs(skip + i));
      // What a kernel finds at the view's entry i is the source's limb skip + i.
      long* entry = nullptr;
      context->copy_to_host<long*>(view.get_device_limbs(i), &entry, 1);
      EXPECT_EQ(entry, source->get_limb(skip + i));
    }
  }
}

TEST_F(PolynomialViewCudaTest, DeletingAViewReleasesNoDeviceMemory) {
  const std::size_t live = standin::live_allocation_count();
  standin::clear_calls();
  // Deleted through either base type, the view makes no runtime call and leaves the live
  // allocation count unchanged, because its table belongs to the source.
  std::unique_ptr<PolynomialView> as_view(new PolynomialViewCUDA(*source, 1));
  as_view.reset();
  std::unique_ptr<PolynomialBaseInterface<long>> as_interface(new PolynomialViewCUDA(*source, 2));
  as_interface.reset();
  EXPECT_TRUE(standin::calls().empty());
  EXPECT_EQ(standin::live_allocation_count(), live);
}

}  // namespace
}  // namespace korvan::fhe
