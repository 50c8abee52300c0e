/*
 * Tests PolynomialView as a non-owning window over a Polynomial's limbs. The fixture fills five
 * limbs of eight coefficients with 100 * limb + index, so each word read through a view names its
 * source limb and position. Views are built either by skipping leading limbs or from an explicit
 * limb list with its own identity, flags and backend index. The tests check that limbs alias the
 * source, that writes land there and that deleting a view leaves the source intact.
 */
#include "fhe/math/polynomial_view.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "fhe/math/polynomial.h"

namespace korvan::fhe {
namespace {

constexpr int kLimbs = 5;
constexpr int kN = 8;

class PolynomialViewTest : public ::testing::Test {
 protected:
  // Flags 2 | 32 and backend index 3 are nonzero, so a view that copies them can be told apart
  // from one left at 0.
  PolynomialViewTest() : source(kLimbs, 2 | 32, 3, kN) {
    for (int l = 0; l < kLimbs; ++l) {
      for (int i = 0; i < kN; ++i) source.get_limb(l)[i] = 100 * l + i;
    }
  }

  Polynomial source;
};

TEST_F(PolynomialViewTest, SkippingLeadingLimbsKeepsTheSourceIdentity) {
  // skip runs to kLimbs inclusive, so an empty view is covered; get_data stays the source's limb 0
  // even when that limb is skipped.
  for (int skip = 0; skip <= kLimbs; ++skip) {
    SCOPED_TRACE(skip);
    PolynomialView view(source, skip);
    EXPECT_EQ(view.get_limb_count(), kLimbs - skip);
    EXPECT_EQ(view.get_data(), source.get_data());
    EXPECT_EQ(view.get_data(), source.get_limb(0));
    EXPECT_EQ(view.get_flags(), source.get_flags());
    EXPECT_EQ(view.get_backend_index(), source.get_backend_index());
    EXPECT_EQ(view.get_coefficient_count(), kN);
    EXPECT_EQ(view.get_device_limbs(0), nullptr);
    for (int i = 0; i < kLimbs - skip; ++i) EXPECT_EQ(view.get_limb(i), source.get_limb(skip + i));
  }
}

TEST_F(PolynomialViewTest, WritesThroughTheViewReachTheSource) {
  PolynomialView view(source, 2);
  view.get_limb(0)[kN - 1] = -7;
  EXPECT_EQ(source.get_limb(2)[kN - 1], -7);
  // View limb 2 is source limb 4, whose word 0 holds 100 * 4 + 0 = 400.
  EXPECT_EQ(view.get_limb(2)[0], 400);
}

TEST_F(PolynomialViewTest, SkippingMoreLimbsThanTheSourceHasThrows) {
  // Skipping all kLimbs limbs gives an empty view above; one more must throw length_error.
  EXPECT_THROW(PolynomialView(source, kLimbs + 1), std::length_error);
}

TEST_F(PolynomialViewTest, LimbListWithAGapTakesItsOwnIndex) {
  // The first two limbs followed by the limbs after a gap of two.
  const std::vector<long*> limbs = {source.get_limb(0), source.get_limb(1), source.get_limb(4)};
  PolynomialView view(source.get_data(), limbs, source.get_flags(), 9, kN);
  EXPECT_EQ(view.get_limb_count(), 3);
  EXPECT_EQ(view.get_backend_index(), 9);
  EXPECT_EQ(view.get_flags(), 2 | 32);
  EXPECT_EQ(view.get_data(), source.get_data());
  // View limb 2 is source limb 4, so word 3 reads 100 * 4 + 3 = 403.
  EXPECT_EQ(view.get_limb(2)[3], 403);
}

TEST_F(PolynomialViewTest, DataIsReturnedAsStored) {
  // No fallback to limb 0: a view names whatever identity it was given.
  PolynomialView empty(source.get_data(), {}, 0, 0, kN);
  EXPECT_EQ(empty.get_limb_count(), 0);
  EXPECT_EQ(empty.get_data(), source.get_data());
  PolynomialView unnamed(nullptr, {source.get_limb(1)}, 0, 0, kN);
  EXPECT_EQ(unnamed.get_data(), nullptr);
}

TEST_F(PolynomialViewTest, DeletingAViewLeavesTheSourceIntact) {
  // Deleted through the interface, as a release job does; the source keeps
  // its limbs (ASan flags a freed limb or a leaked limb list).
  std::unique_ptr<PolynomialBaseInterface<long>> view(new PolynomialView(source, 1));
  view.reset();
  std::unique_ptr<PolynomialView> direct(new PolynomialView(source, 3));
  direct.reset();
  for (int l = 0; l < kLimbs; ++l) EXPECT_EQ(source.get_limb(l)[kN - 1], 100 * l + kN - 1);
}

}  // namespace
}  // namespace korvan::fhe
