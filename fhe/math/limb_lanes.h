#pragma once

// The vector paths of the element-wise limb kernels, written over the lane
// type of an instruction-set file that has included ntt_lanes.h (whose
// mont_mul they share). L also provides or_, is_zero, all_below_unsigned
// (every lane below the bound's, unsigned) and lift_once (signed
// x < 0 ? x + bound : x).

#include <cstdint>

#include "fhe/math/limb_kernel_paths.h"
#include "fhe/math/montgomery.h"
#include "fhe/math/ntt_lanes.h"

namespace korvan::fhe {
namespace {

// The vector mont_mul needs q < 2^60 and both factors in [0, 2^61); with
// 52-bit multiply-adds, q below 2^kMaxPrimeBits and factors below 2^52.
constexpr std::uint64_t kMaxVectorPrime = std::uint64_t{1} << 60;

template <class L>
constexpr std::uint64_t vector_prime_limit() {
  if constexpr (Madd52Lanes<L>)
    return std::uint64_t{1} << L::kMaxPrimeBits;
  else
    return kMaxVectorPrime;
}

template <class L>
constexpr std::int64_t kProductBound = Madd52Lanes<L> ? kMadd52Bound : kMaxBound;

template <class L>
constexpr std::int64_t kOutsideProductRange = ~(kProductBound<L> - 1);

template <class L>
KORVAN_LANES_INLINE bool in_product_range(typename L::Word words, typename L::Word outside) {
  return L::is_zero(L::and_(words, outside));
}

// Words [i, i + count) of the scalar kernels, for the tails and the lanes the
// vectors do not cover.
KORVAN_LANES_INLINE void scalar_mont_mult(const std::int64_t* x, const std::int64_t* y, std::int64_t* z,
                                          std::uint64_t q, std::uint64_t qinv, std::int64_t i, std::int64_t end) {
  for (; i < end; ++i) z[i] = fhe::mont_mul(x[i], y[i], q, qinv);
}

KORVAN_LANES_INLINE void scalar_mont_mult_add(const std::int64_t* x, const std::int64_t* y, std::int64_t* z,
                                              std::int64_t bound, std::uint64_t q, std::uint64_t qinv,
                                              std::int64_t i, std::int64_t end) {
  for (; i < end; ++i) z[i] = fhe::lazy_add(z[i], fhe::mont_mul(x[i], y[i], q, qinv), bound);
}

KORVAN_LANES_INLINE void scalar_mont_enter(const std::int64_t* x, std::int64_t* y, std::uint64_t c, std::uint64_t q,
                                           std::uint64_t qinv, std::int64_t i, std::int64_t end) {
  for (; i < end; ++i) y[i] = fhe::mont_mul(x[i], static_cast<std::int64_t>(c), q, qinv);
}

KORVAN_LANES_INLINE void scalar_mont_enter_exit(const std::int64_t* x, std::int64_t* y, std::uint64_t c,
                                                std::uint64_t q, std::uint64_t qinv, std::int64_t i,
                                                std::int64_t end) {
  for (; i < end; ++i)
    y[i] = fhe::mont_reduce(fhe::mont_mul(static_cast<std::int64_t>(c), x[i], q, qinv), q, qinv);
}

template <class L>
KORVAN_LANES_FN void lanes_mont_mult(const std::int64_t* x, const std::int64_t* y, std::int64_t* z, std::uint64_t q,
                                     std::uint64_t qinv, std::int64_t n) {
  std::int64_t i = 0;
  if (q < vector_prime_limit<L>()) {
    const auto m = make_modulus<L>(0, q, qinv);
    const auto outside = L::set1(kOutsideProductRange<L>);
    for (; i + L::kCount <= n; i += L::kCount) {
      const auto a = L::load(x + i), b = L::load(y + i);
      if (in_product_range<L>(L::or_(a, b), outside))
        L::store(z + i, mont_mul(make_twiddle(a, m), b, m));
      else
        scalar_mont_mult(x, y, z, q, qinv, i, i + L::kCount);
    }
  }
  scalar_mont_mult(x, y, z, q, qinv, i, n);
}

template <class L>
KORVAN_LANES_FN void lanes_mont_mult_add(const std::int64_t* x, const std::int64_t* y, std::int64_t* z,
                                         std::int64_t bound, std::uint64_t q, std::uint64_t qinv, std::int64_t n) {
  std::int64_t i = 0;
  if (q < vector_prime_limit<L>()) {
    const auto m = make_modulus<L>(bound, q, qinv);
    const auto outside = L::set1(kOutsideProductRange<L>);
    for (; i + L::kCount <= n; i += L::kCount) {
      const auto a = L::load(x + i), b = L::load(y + i);
      if (in_product_range<L>(L::or_(a, b), outside))
        L::store(z + i, L::reduce_once(L::add(L::load(z + i), mont_mul(make_twiddle(a, m), b, m)), m.bound));
      else
        scalar_mont_mult_add(x, y, z, bound, q, qinv, i, i + L::kCount);
    }
  }
  scalar_mont_mult_add(x, y, z, bound, q, qinv, i, n);
}

template <class L>
KORVAN_LANES_FN void lanes_mont_enter(const std::int64_t* x, std::int64_t* y, std::uint64_t c, std::uint64_t q,
                                      std::uint64_t qinv, std::int64_t n) {
  std::int64_t i = 0;
  if (q < vector_prime_limit<L>() && c < static_cast<std::uint64_t>(kProductBound<L>)) {
    const auto m = make_modulus<L>(0, q, qinv);
    const auto outside = L::set1(kOutsideProductRange<L>);
    const auto constant = make_twiddle(L::set1(static_cast<std::int64_t>(c)), m);
    for (; i + L::kCount <= n; i += L::kCount) {
      const auto a = L::load(x + i);
      if (in_product_range<L>(a, outside))
        L::store(y + i, mont_mul(constant, a, m));
      else
        scalar_mont_enter(x, y, c, q, qinv, i, i + L::kCount);
    }
  }
  scalar_mont_enter(x, y, c, q, qinv, i, n);
}

// mont_reduce(t) is mont_mul(t, 1) for t >= 0, and the product lies in
// [0, 2^61): the second product needs no check. Reduce: then -> [0, q), where
// only the residue counts: one product by c*R^-1 gives it.
template <class L, bool Reduce>
KORVAN_LANES_FN void lanes_mont_enter_exit(const std::int64_t* x, std::int64_t* y, std::uint64_t c, std::uint64_t q,
                                           std::uint64_t qinv, std::int64_t n) {
  std::int64_t i = 0;
  const auto sq = static_cast<std::int64_t>(q);
  if (q < vector_prime_limit<L>() && c < static_cast<std::uint64_t>(kProductBound<L>)) {
    const auto m = make_modulus<L>(0, q, qinv);
    const auto outside = L::set1(kOutsideProductRange<L>), modulus = L::set1(sq);
    const auto constant = make_twiddle(L::set1(static_cast<std::int64_t>(c)), m);
    const auto one = make_twiddle(L::set1(1), m);
    const auto exiting = make_twiddle(L::set1(fhe::mont_mul(static_cast<std::int64_t>(c), 1, q, qinv)), m);
    for (; i + L::kCount <= n; i += L::kCount) {
      const auto a = L::load(x + i);
      if (in_product_range<L>(a, outside)) {
        if (Reduce)
          L::store(y + i, L::reduce_once(mont_mul(exiting, a, m), modulus));
        else
          L::store(y + i, mont_mul(one, mont_mul(constant, a, m), m));
      } else {
        scalar_mont_enter_exit(x, y, c, q, qinv, i, i + L::kCount);
        if (Reduce)
          for (std::int64_t k = i; k < i + L::kCount; ++k) y[k] = fhe::reduce_once(y[k], sq);
      }
    }
  }
  const std::int64_t tail = i;
  scalar_mont_enter_exit(x, y, c, q, qinv, i, n);
  if (Reduce)
    for (i = tail; i < n; ++i) y[i] = fhe::reduce_once(y[i], sq);
}

template <class L>
KORVAN_LANES_FN void lanes_reduce_2q_to_q(const std::int64_t* x, std::int64_t* y, std::uint64_t q, std::int64_t n) {
  const auto sq = static_cast<std::int64_t>(q);
  const auto bound = L::set1(sq);
  std::int64_t i = 0;
  for (; i + L::kCount <= n; i += L::kCount) L::store(y + i, L::reduce_once(L::load(x + i), bound));
  for (; i < n; ++i) y[i] = fhe::reduce_once(x[i], sq);
}

KORVAN_LANES_INLINE void scalar_mont_sub_enter(const std::int64_t* x, const std::int64_t* y, std::int64_t* z,
                                               std::uint64_t c, std::int64_t bound, std::uint64_t q,
                                               std::uint64_t qinv, std::int64_t i, std::int64_t end) {
  for (; i < end; ++i) z[i] = fhe::mont_mul(fhe::lazy_sub(x[i], y[i], bound), static_cast<std::int64_t>(c), q, qinv);
}

// Words [i, end) of y, [0, 2q) -> [0, q).
KORVAN_LANES_INLINE void scalar_reduce_2q_to_q(std::int64_t* y, std::int64_t q, std::int64_t i, std::int64_t end) {
  for (; i < end; ++i) y[i] = fhe::reduce_once(y[i], q);
}

// In a mod-down or a digit's raise the tile lies below another, larger prime,
// so d = x + bound - y may be negative (down to -2^60), and the scalar product
// keeps the exact signed quotient. Then mont_mul(d, c) = mont_mul(d + 2^62, c)
// - c: the Montgomery factor depends on d mod 2^62 only. The vector mont_mul
// takes d + 2^62 < 2^62 as well, its twiddle c being below 2^61: the part
// products then stay below 2^62 each and mid below 11 * 2^60. The 52-bit
// products take only d >= 0; vectors with a negative d go scalar. Reduce:
// then -> [0, q).
template <class L, bool Reduce>
KORVAN_LANES_FN void lanes_mont_sub_enter(const std::int64_t* x, const std::int64_t* y, std::int64_t* z,
                                          std::uint64_t c, std::int64_t bound, std::uint64_t q, std::uint64_t qinv,
                                          std::int64_t n) {
  std::int64_t i = 0;
  const auto sq = static_cast<std::int64_t>(q);
  if (q < vector_prime_limit<L>() && c < static_cast<std::uint64_t>(kProductBound<L>)) {
    const auto m = make_modulus<L>(bound, q, qinv);
    const auto radix = L::set1(static_cast<std::int64_t>(kMontgomeryRadix));
    const auto outside =
        L::set1(Madd52Lanes<L> ? kOutsideProductRange<L> : ~static_cast<std::int64_t>(kMontgomeryRadixMask));
    const auto modulus = L::set1(sq);
    const auto constant_word = L::set1(static_cast<std::int64_t>(c)), zero = L::set1(0);
    const auto constant = make_twiddle(constant_word, m);
    for (; i + L::kCount <= n; i += L::kCount) {
      const auto d = L::reduce_once(L::sub(L::add(L::load(x + i), m.bound), L::load(y + i)), m.bound);
      const auto lifted = L::lift_once(d, radix);
      if (in_product_range<L>(lifted, outside)) {
        // 1 in the lanes lifted by 2^62, else 0; those lanes take c off.
        const auto wrapped = L::shift_right_31(L::shift_right_31(L::sub(lifted, d)));
        const auto product = L::sub(mont_mul(constant, lifted, m), L::and_(L::sub(zero, wrapped), constant_word));
        L::store(z + i, Reduce ? L::reduce_once(product, modulus) : product);
      } else {
        scalar_mont_sub_enter(x, y, z, c, bound, q, qinv, i, i + L::kCount);
        if (Reduce) scalar_reduce_2q_to_q(z, sq, i, i + L::kCount);
      }
    }
  }
  const std::int64_t tail = i;
  scalar_mont_sub_enter(x, y, z, c, bound, q, qinv, i, n);
  if (Reduce) scalar_reduce_2q_to_q(z, sq, tail, n);
}

KORVAN_LANES_INLINE void scalar_mont_enter_add(const std::int64_t* x, std::int64_t* y, std::uint64_t c,
                                               std::int64_t bound, std::uint64_t q, std::uint64_t qinv,
                                               std::int64_t i, std::int64_t end) {
  for (; i < end; ++i) y[i] = fhe::lazy_add(y[i], fhe::mont_mul(x[i], static_cast<std::int64_t>(c), q, qinv), bound);
}

// The sums of a basis conversion: one source limb times a constant into each
// target limb. Reduce: then -> [0, q).
template <class L, bool Reduce>
KORVAN_LANES_FN void lanes_mont_enter_add(const std::int64_t* x, std::int64_t* y, std::uint64_t c, std::int64_t bound,
                                          std::uint64_t q, std::uint64_t qinv, std::int64_t n) {
  std::int64_t i = 0;
  const auto sq = static_cast<std::int64_t>(q);
  if (q < vector_prime_limit<L>() && c < static_cast<std::uint64_t>(kProductBound<L>)) {
    const auto m = make_modulus<L>(bound, q, qinv);
    const auto outside = L::set1(kOutsideProductRange<L>), modulus = L::set1(sq);
    const auto constant = make_twiddle(L::set1(static_cast<std::int64_t>(c)), m);
    for (; i + L::kCount <= n; i += L::kCount) {
      const auto a = L::load(x + i);
      if (in_product_range<L>(a, outside)) {
        const auto sum = L::reduce_once(L::add(L::load(y + i), mont_mul(constant, a, m)), m.bound);
        L::store(y + i, Reduce ? L::reduce_once(sum, modulus) : sum);
      } else {
        scalar_mont_enter_add(x, y, c, bound, q, qinv, i, i + L::kCount);
        if (Reduce) scalar_reduce_2q_to_q(y, sq, i, i + L::kCount);
      }
    }
  }
  const std::int64_t tail = i;
  scalar_mont_enter_add(x, y, c, bound, q, qinv, i, n);
  if (Reduce) scalar_reduce_2q_to_q(y, sq, tail, n);
}

template <class L>
KORVAN_LANES_FN void lanes_mont_add(const std::int64_t* x, const std::int64_t* y, std::int64_t* z,
                                    std::int64_t bound, std::int64_t n) {
  const auto b = L::set1(bound);
  std::int64_t i = 0;
  for (; i + L::kCount <= n; i += L::kCount)
    L::store(z + i, L::reduce_once(L::add(L::load(x + i), L::load(y + i)), b));
  for (; i < n; ++i) z[i] = fhe::lazy_add(x[i], y[i], bound);
}

template <class L>
KORVAN_LANES_FN void lanes_mont_sub(const std::int64_t* x, const std::int64_t* y, std::int64_t* z,
                                    std::int64_t bound, std::int64_t n) {
  const auto b = L::set1(bound);
  std::int64_t i = 0;
  for (; i + L::kCount <= n; i += L::kCount) L::store(z + i, L::lift_once(L::sub(L::load(x + i), L::load(y + i)), b));
  for (; i < n; ++i) z[i] = fhe::lift_once(x[i] - y[i], bound);
}

template <class L>
KORVAN_LANES_FN void lanes_mont_add_reduce_2q_to_q(const std::int64_t* x, const std::int64_t* y, std::int64_t* z,
                                                   std::int64_t bound, std::uint64_t q, std::int64_t n) {
  const auto sq = static_cast<std::int64_t>(q);
  const auto b = L::set1(bound), modulus = L::set1(sq);
  std::int64_t i = 0;
  for (; i + L::kCount <= n; i += L::kCount)
    L::store(z + i, L::reduce_once(L::reduce_once(L::add(L::load(x + i), L::load(y + i)), b), modulus));
  for (; i < n; ++i) z[i] = fhe::reduce_once(fhe::lazy_add(x[i], y[i], bound), sq);
}

template <class L>
KORVAN_LANES_FN void lanes_mont_sub_reduce_2q_to_q(const std::int64_t* x, const std::int64_t* y, std::int64_t* z,
                                                   std::int64_t bound, std::uint64_t q, std::int64_t n) {
  const auto sq = static_cast<std::int64_t>(q);
  const auto b = L::set1(bound), modulus = L::set1(sq);
  std::int64_t i = 0;
  for (; i + L::kCount <= n; i += L::kCount) {
    const auto difference = L::reduce_once(L::sub(L::add(L::load(x + i), b), L::load(y + i)), b);
    L::store(z + i, L::reduce_once(difference, modulus));
  }
  for (; i < n; ++i) z[i] = fhe::reduce_once(fhe::lazy_sub(x[i], y[i], bound), sq);
}

// Words in [-q, 2q) shifted by q lie in [0, 3q): two conditional steps give
// make_unsigned_reduce's word; lanes outside take its remainder.
template <class L>
KORVAN_LANES_FN void lanes_make_unsigned_reduce_2q_to_q(const std::int64_t* x, std::int64_t* y, std::uint64_t q,
                                                        std::int64_t n) {
  const auto sq = static_cast<std::int64_t>(q);
  const auto modulus = L::set1(sq), twice = L::set1(2 * sq), thrice = L::set1(3 * sq);
  std::int64_t i = 0;
  if (q < vector_prime_limit<L>()) {
    // Words far above q (the residues of a larger prime) are reduced by a
    // Montgomery product with R mod q instead of a division each: x*R*R^-1,
    // below 2q for x < 2^61, then once more below q.
    const auto m = make_modulus<L>(0, q, negated_inverse_mod_radix(q));
    const auto outside = L::set1(kOutsideProductRange<L>);
    const auto radix = make_twiddle(L::set1(static_cast<std::int64_t>(kMontgomeryRadix % q)), m);
    for (; i + L::kCount <= n; i += L::kCount) {
      const auto words = L::load(x + i);
      const auto shifted = L::add(words, modulus);
      if (L::all_below_unsigned(shifted, thrice)) {
        L::store(y + i, L::reduce_once(L::reduce_once(shifted, twice), modulus));
      } else if (in_product_range<L>(words, outside)) {
        L::store(y + i, L::reduce_once(mont_mul(radix, words, m), modulus));
      } else {
        for (std::int64_t k = i; k < i + L::kCount; ++k) y[k] = fhe::make_unsigned_reduce(x[k], q);
      }
    }
  }
  for (; i < n; ++i) y[i] = fhe::make_unsigned_reduce(x[i], q);
}

// Tops in [0, 2p) (a lazy limb) come below p first, t = top mod p. With p at
// most 2q, x + 2q - t lies in (0, 4q) and comes below 2q; with a larger p and
// m the least multiple of q at or above it, x + (m - t) lies in [0, 2^61)
// while m + 2q <= 2^61. Either is x - t modulo q: one product gives the
// quotient, whatever p's size against q (the 52-bit products only the first
// case). The scalar steps subtract top itself, t + p for the lazy words, so
// those take p*c*R^-1 off as well. The rounding bit and the lazy bit are each
// bit 62 of top plus a constant.
template <class L>
KORVAN_LANES_FN void lanes_rescale_by_dropped_prime(const std::int64_t* x, const std::int64_t* top, std::int64_t* y,
                                                    std::uint64_t c, std::uint64_t dropped, std::uint64_t half,
                                                    std::uint64_t q, std::uint64_t qinv, std::int64_t n) {
  // The scalar kernel over words [i, end): the reference, for tails and stray lanes.
  const auto scalar = [&](std::int64_t i, std::int64_t end) {
    limb_kernels(InstructionSet::scalar)
        ->rescale_by_dropped_prime(x + i, top + i, y + i, c, dropped, half, q, qinv, end - i);
  };
  std::int64_t i = 0;
  const auto sq = static_cast<std::int64_t>(q);
  const bool near = dropped <= 2 * q;
  const std::uint64_t lift = near ? 2 * q : (dropped + q - 1) / q * q;
  if (q < vector_prime_limit<L>() && c < static_cast<std::uint64_t>(kProductBound<L>) && dropped < kMaxVectorPrime &&
      (near || (!Madd52Lanes<L> && lift + 2 * q <= static_cast<std::uint64_t>(kMaxBound)))) {
    const std::int64_t lazy_part = fhe::reduce_once(
        fhe::mont_mul(static_cast<std::int64_t>(dropped % q), static_cast<std::int64_t>(c), q, qinv), sq);
    const auto m = make_modulus<L>(0, q, qinv);
    const auto constant = make_twiddle(L::set1(static_cast<std::int64_t>(c)), m);
    const auto modulus = L::set1(sq), twice = L::set1(2 * sq), zero = L::set1(0);
    const auto prime = L::set1(static_cast<std::int64_t>(dropped));
    const auto twice_prime = L::set1(2 * static_cast<std::int64_t>(dropped));
    const auto lifted = L::set1(static_cast<std::int64_t>(lift));
    const auto above_half = L::set1(static_cast<std::int64_t>(kMontgomeryRadix - half - 1));
    const auto at_least_prime = L::set1(static_cast<std::int64_t>(kMontgomeryRadix - dropped));
    const auto lazy_correction = L::set1(sq - lazy_part);
    for (; i + L::kCount <= n; i += L::kCount) {
      const auto a = L::load(x + i), t = L::load(top + i);
      if (L::all_below_unsigned(a, twice) && L::all_below_unsigned(t, twice_prime)) {
        const auto difference = L::reduce_once(L::add(a, L::sub(lifted, L::reduce_once(t, prime))), twice);
        const auto quotient = L::reduce_once(mont_mul(constant, difference, m), modulus);
        const auto up = L::shift_right_31(L::shift_right_31(L::add(t, above_half)));
        const auto lazy = L::shift_right_31(L::shift_right_31(L::add(t, at_least_prime)));
        const auto sum = L::add(L::add(quotient, up), L::and_(L::sub(zero, lazy), lazy_correction));
        L::store(y + i, L::reduce_once(L::reduce_once(sum, modulus), modulus));
      } else {
        scalar(i, i + L::kCount);
      }
    }
  }
  scalar(i, n);
}

template <class L>
constexpr LimbKernels kLaneLimbKernels{lanes_mont_mult<L>,
                                       lanes_mont_mult_add<L>,
                                       lanes_mont_enter<L>,
                                       lanes_mont_enter_exit<L, false>,
                                       lanes_reduce_2q_to_q<L>,
                                       lanes_mont_sub_enter<L, false>,
                                       lanes_mont_add<L>,
                                       lanes_mont_sub<L>,
                                       lanes_mont_add_reduce_2q_to_q<L>,
                                       lanes_mont_sub_reduce_2q_to_q<L>,
                                       lanes_make_unsigned_reduce_2q_to_q<L>,
                                       lanes_mont_enter_exit<L, true>,
                                       lanes_mont_sub_enter<L, true>,
                                       lanes_mont_enter_add<L, false>,
                                       lanes_mont_enter_add<L, true>,
                                       lanes_rescale_by_dropped_prime<L>};

}  // namespace
}  // namespace korvan::fhe
