#pragma once

// Reference arithmetic for the key tests: plain 128-bit residue loops over
// host limbs and sparse negacyclic products, nothing shared with the library
// except reading its polynomials.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "fhe/ckks/ckks_engine_core.h"
#include "fhe/data/data.h"
#include "fhe/math/polynomial.h"

namespace korvan::fhe::testing {

using u128 = unsigned __int128;
using i128 = __int128;

// A signed integer polynomial held as its N coefficients.
using IntPoly = std::vector<std::int64_t>;
// Residues: limb l, coefficient j.
using Limbs = std::vector<std::vector<std::int64_t>>;

inline std::int64_t mod_of(i128 v, std::uint64_t q) {
  i128 r = v % static_cast<i128>(q);
  if (r < 0) r += q;
  return static_cast<std::int64_t>(r);
}

inline std::int64_t centered(std::int64_t v, std::uint64_t q) {
  const std::int64_t r = mod_of(v, q);
  return static_cast<std::uint64_t>(r) > q / 2 ? r - static_cast<std::int64_t>(q) : r;
}

inline std::uint64_t mul_ref(std::uint64_t a, std::uint64_t b, std::uint64_t q) {
  return static_cast<std::uint64_t>(static_cast<u128>(a % q) * (b % q) % q);
}

// The moduli of an index, special primes included.
inline std::vector<std::uint64_t> moduli_of(const CKKSEngineCore& core, int index) {
  const int count = core.get_parameters().get_prime_count(index, true);
  const std::uint64_t* q = core.get_tables().get_moduli(index, false);
  return std::vector<std::uint64_t>(q, q + count);
}

// P, the product of the special primes, modulo q.
inline std::uint64_t special_product_mod(const CKKSEngineCore& core, std::uint64_t q) {
  const std::vector<std::uint64_t> all = moduli_of(core, 0);
  std::uint64_t p = 1 % q;
  const int k = core.get_parameters().get_special_prime_count();
  for (std::size_t i = all.size() - static_cast<std::size_t>(k); i < all.size(); ++i) p = mul_ref(p, all[i], q);
  return p;
}

inline Limbs read_limbs(const PolynomialBaseInterface<long>* poly, int count, int n) {
  Limbs limbs(static_cast<std::size_t>(count));
  for (int l = 0; l < count; ++l) limbs[static_cast<std::size_t>(l)].assign(poly->get_limb(l), poly->get_limb(l) + n);
  return limbs;
}

// Coefficient form of an NTT-form polynomial at `index` (first `count` limbs),
// through the core's inverse transform; canonical residues.
inline Limbs coefficient_limbs(CKKSEngineCore& core, const PolynomialBaseInterface<long>* poly, int index, int count) {
  const int n = core.get_coeff_count();
  std::unique_ptr<Polynomial> out(core.new_polynomial(index, count, DataFlags{}));
  core.intt_polynomial(poly, out.get(), index);
  core.flush();
  Limbs limbs = read_limbs(out.get(), count, n);
  const std::vector<std::uint64_t> q = moduli_of(core, index);
  for (int l = 0; l < count; ++l)
    for (auto& v : limbs[static_cast<std::size_t>(l)]) v = mod_of(v, q[static_cast<std::size_t>(l)]);
  return limbs;
}

// The small integer every limb agrees on, or nothing when they disagree or it
// exceeds the bound.
inline bool common_small_integers(const Limbs& limbs, const std::vector<std::uint64_t>& q, std::int64_t bound,
                                  IntPoly* out = nullptr) {
  const std::size_t n = limbs.front().size();
  IntPoly values(n);
  for (std::size_t j = 0; j < n; ++j) {
    const std::int64_t v = centered(limbs[0][j], q[0]);
    if (v > bound || v < -bound) return false;
    for (std::size_t l = 1; l < limbs.size(); ++l)
      if (centered(limbs[l][j], q[l]) != v) return false;
    values[j] = v;
  }
  if (out != nullptr) *out = std::move(values);
  return true;
}

// x * s modulo (X^N + 1, q) for a sparse s.
inline std::vector<std::int64_t> sparse_product(const std::vector<std::int64_t>& x, const IntPoly& s,
                                                std::uint64_t q) {
  const std::size_t n = x.size();
  std::vector<i128> acc(n, 0);
  for (std::size_t j = 0; j < n; ++j) {
    if (s[j] == 0) continue;
    for (std::size_t i = 0; i < n; ++i) {
      const i128 term = static_cast<i128>(x[i]) * s[j];
      const std::size_t k = i + j;
      if (k < n) {
        acc[k] += term;
      } else {
        acc[k - n] -= term;
      }
    }
  }
  std::vector<std::int64_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = mod_of(acc[i], q);
  return out;
}

// A ternary polynomial with exactly h non-zero coefficients.
inline IntPoly sparse_ternary(int n, int h, std::mt19937_64& rng) {
  IntPoly s(static_cast<std::size_t>(n), 0);
  int placed = 0;
  while (placed < h) {
    const std::size_t j = rng() % static_cast<std::size_t>(n);
    if (s[j] != 0) continue;
    s[j] = (rng() & 1) ? 1 : -1;
    ++placed;
  }
  return s;
}

// Uniform residues of one polynomial, limb by limb.
inline Limbs uniform_limbs(const std::vector<std::uint64_t>& q, int count, int n, std::mt19937_64& rng) {
  Limbs limbs(static_cast<std::size_t>(count), std::vector<std::int64_t>(static_cast<std::size_t>(n)));
  for (int l = 0; l < count; ++l)
    for (auto& v : limbs[static_cast<std::size_t>(l)]) v = static_cast<std::int64_t>(rng() % q[static_cast<std::size_t>(l)]);
  return limbs;
}

inline void write_limbs(const Limbs& limbs, Polynomial* poly) {
  for (std::size_t l = 0; l < limbs.size(); ++l)
    std::copy(limbs[l].begin(), limbs[l].end(), poly->get_limb(static_cast<int>(l)));
}

}  // namespace korvan::fhe::testing
