#pragma once

#include <cstdint>

#include "fhe/math/host_device.h"

namespace korvan::fhe {

// Element steps of the automorphism kernels, shared with their device twins.
// Words are taken as they are: a negated word is brought back into [0, q) by
// the caller.

// Coefficient form: coefficient i of a(X) lands at index[i] of a(X^g), negated
// when the exponent i*g wrapped past n (X^n = -1).
KORVAN_HD void rotate_element(const std::int64_t* x, std::int64_t* y, const std::int32_t* index,
                              const std::int32_t* sign, std::int64_t i) {
  y[index[i]] = static_cast<std::int64_t>(sign[i]) * x[i];
}

// NTT form: the automorphism only moves evaluation points, so it is a gather.
KORVAN_HD void permute_element(const std::int64_t* x, std::int64_t* y, const std::int32_t* table, std::int64_t i) {
  y[i] = x[table[i]];
}

}  // namespace korvan::fhe
