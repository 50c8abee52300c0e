#pragma once

#include <cmath>
#include <cstdint>

#include "fhe/math/host_device.h"

namespace korvan::fhe {

// Conversions between integer words and doubles, shared with the device.

// Nearest integer, halves away from zero. The value must fit in 64 bits.
KORVAN_HD std::int64_t round_to_int64(double x) { return static_cast<std::int64_t>(llround(x)); }

// Round to nearest even where the word has more than 53 significant bits.
KORVAN_HD double int64_to_double(std::int64_t x) { return static_cast<double>(x); }

}  // namespace korvan::fhe
