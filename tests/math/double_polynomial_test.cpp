/*
 * Tests that DoublePolynomial(n) is one row of n doubles, with flags and backend index zero, a
 * limb count of one and no device limb. Its reported size is 56 bytes plus 8 per value, and a
 * negative length throws std::bad_alloc.
 */
#include "fhe/math/double_polynomial.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <new>

namespace korvan::fhe {
namespace {

TEST(DoublePolynomialTest, OneRowWithoutLimbEntries) {
  for (int n : {1, 16, 4096}) {
    SCOPED_TRACE(n);
    DoublePolynomial p(n);
    EXPECT_EQ(p.get_flags(), 0);
    EXPECT_EQ(p.get_backend_index(), 0);
    EXPECT_EQ(p.get_limb_count(), 1);
    EXPECT_EQ(p.get_coefficient_count(), n);
    EXPECT_EQ(p.get_device_limbs(0), nullptr);
    // The fixed part is 56 bytes and each double is 8 bytes; n = 4096 gives 32824.
    EXPECT_EQ(p.nbytes(), 56 + 8 * static_cast<std::uint64_t>(n));

    // The whole row is writable through get_data (ASan flags a short one).
    double* row = p.get_data();
    ASSERT_NE(row, nullptr);
    for (int i = 0; i < n; ++i) row[i] = 0.5 * i;
    for (int i = 0; i < n; ++i) ASSERT_EQ(row[i], 0.5 * i);
  }
}

TEST(DoublePolynomialTest, NegativeLengthIsABadAlloc) {
  // A length of -1 must surface as std::bad_alloc rather than as any other exception.
  EXPECT_THROW(DoublePolynomial(-1), std::bad_alloc);
}

TEST(DoublePolynomialTest, DeletedThroughTheInterfaceFreesTheRow) {
  // The object is destroyed through the base interface pointer; the write touches the last of the
  // 32 cells.
  std::unique_ptr<PolynomialBaseInterface<double>> p(new DoublePolynomial(32));
  p->get_data()[31] = 1.0;
}

}  // namespace
}  // namespace korvan::fhe
