#pragma once

#include <cstdint>

#include "fhe/math/host_device.h"

namespace korvan::fhe {

// Element steps of compress/decompress, shared with their device twins. Both
// read and write other indices than i, so x and y must be distinct arrays.

// y[i] = x[i*stride].
KORVAN_HD void compress_element(const std::int64_t* x, std::int64_t* y, std::int64_t i, std::int64_t stride) {
  y[i] = x[i * stride];
}

// y[i*factor] = x[i], the factor - 1 words after it zero.
KORVAN_HD void decompress_element(const std::int64_t* x, std::int64_t* y, std::int64_t i, std::int64_t factor) {
  y[i * factor] = x[i];
  for (std::int64_t j = 1; j < factor; ++j) y[i * factor + j] = 0;
}

}  // namespace korvan::fhe
