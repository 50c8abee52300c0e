/*
 * Tests that ComplexDoublePolynomial(n) is one zero-filled row of n complex doubles, with flags
 * and backend index zero, a limb count of one and no device limb. Its reported size is 56 bytes
 * plus 16 per value.
 */
#include "fhe/math/complex_double_polynomial.h"

#include <gtest/gtest.h>

#include <complex>
#include <cstdint>
#include <memory>

namespace korvan::fhe {
namespace {

TEST(ComplexDoublePolynomialTest, OneZeroedRowWithoutLimbEntries) {
  for (int n : {1, 16, 4096}) {
    SCOPED_TRACE(n);
    ComplexDoublePolynomial p(n);
    EXPECT_EQ(p.get_flags(), 0);
    EXPECT_EQ(p.get_backend_index(), 0);
    EXPECT_EQ(p.get_limb_count(), 1);
    EXPECT_EQ(p.get_coefficient_count(), n);
    EXPECT_EQ(p.get_device_limbs(0), nullptr);
    // The fixed part is 56 bytes and each complex double is 16 bytes; n = 16 gives 56 + 256 = 312,
    // which is checked on its own below.
    EXPECT_EQ(p.nbytes(), 56 + 16 * static_cast<std::uint64_t>(n));

    const std::complex<double>* row = p.get_data();
    ASSERT_NE(row, nullptr);
    for (int i = 0; i < n; ++i) ASSERT_EQ(row[i], std::complex<double>(0.0, 0.0)) << "value " << i;
  }
}

TEST(ComplexDoublePolynomialTest, NbytesOfSixteenValues) {
  EXPECT_EQ(ComplexDoublePolynomial(16).nbytes(), 312u);
}

TEST(ComplexDoublePolynomialTest, DeletedThroughTheInterfaceFreesTheRow) {
  // The object is destroyed through the base interface pointer. The write to index 31 touches the
  // last of the 32 values.
  std::unique_ptr<PolynomialBaseInterface<std::complex<double>>> p(new ComplexDoublePolynomial(32));
  p->get_data()[31] = {1.0, -1.0};
}

}  // namespace
}  // namespace korvan::fhe
