#pragma once

#include <cstdint>

#include "fhe/math/host_device.h"
#include "fhe/math/montgomery.h"

namespace korvan::fhe {

// Butterflies of the negacyclic NTT. u, v in [0, bound), bound = 2q, w a
// twiddle in Montgomery form in [0, 2q); results stay in [0, 2q).

// Cooley-Tukey: (u, v) -> (u + w*v, u - w*v).
KORVAN_HD void forward_butterfly(std::int64_t& u, std::int64_t& v, std::int64_t w, std::int64_t bound,
                                 std::uint64_t q, std::uint64_t qinv) {
  const std::int64_t t = mont_mul(w, v, q, qinv);
  const std::int64_t a = u;
  u = lazy_add(a, t, bound);
  v = lazy_sub(a, t, bound);
}

// Gentleman-Sande: (u, v) -> (u + v, w*(u - v)).
KORVAN_HD void inverse_butterfly(std::int64_t& u, std::int64_t& v, std::int64_t w, std::int64_t bound,
                                 std::uint64_t q, std::uint64_t qinv) {
  const std::int64_t a = u;
  const std::int64_t b = v;
  u = lazy_add(a, b, bound);
  v = mont_mul(w, lazy_sub(a, b, bound), q, qinv);
}

}  // namespace korvan::fhe
