#include "fhe/data/scale_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

namespace korvan::fhe {
namespace {

// The top four bits of the 64-bit significand form the digit before the
// point, then 19 hexadecimal digits follow.
TEST(ScaleTextTest, HexadecimalTextOfTheExtendedScale) {
  struct Case {
    long double scale;
    const char* text;
  };
  const Case cases[] = {
      {std::ldexp(1.0L, 40), "0x8.0000000000000000000p+37"},
      {1.0L, "0x8.0000000000000000000p-3"},
      {1.5L, "0xc.0000000000000000000p-3"},
      {std::ldexp(1.0L, 100), "0x8.0000000000000000000p+97"},
      // The lowest significand bit is the low bit of the 15th digit after the point.
      {std::ldexp(1.0L, 54) + std::ldexp(1.0L, -9), "0x8.0000000000000010000p+51"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string text = scale_to_text(c.scale);
    EXPECT_EQ(text, c.text);
    // Read back exactly, as the container readers do.
    EXPECT_EQ(std::strtold(text.c_str(), nullptr), c.scale);
  }
}

}  // namespace
}  // namespace korvan::fhe
