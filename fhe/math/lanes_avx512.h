#pragma once

// The AVX-512 lane type of the vector paths: eight 64-bit lanes per vector.
// An instruction-set file defines KORVAN_LANES_TARGET (at least
// "avx512f,avx512dq") and includes avx512_intrinsics.h before this header; the
// type has internal linkage, so each file gets its own copy for its target.

#include <cstdint>

#include "fhe/math/lanes_target.h"

namespace korvan::fhe {
namespace {

struct Lanes512 {
  using Word = __m512i;
  static constexpr std::int64_t kCount = 8;

  static KORVAN_LANES_INLINE Word set1(std::int64_t x) { return _mm512_set1_epi64(x); }
  static KORVAN_LANES_INLINE Word add(Word a, Word b) { return _mm512_add_epi64(a, b); }
  static KORVAN_LANES_INLINE Word sub(Word a, Word b) { return _mm512_sub_epi64(a, b); }
  static KORVAN_LANES_INLINE Word and_(Word a, Word b) { return _mm512_and_si512(a, b); }
  static KORVAN_LANES_INLINE Word or_(Word a, Word b) { return _mm512_or_si512(a, b); }
  static KORVAN_LANES_INLINE bool is_zero(Word a) { return _mm512_test_epi64_mask(a, a) == 0; }
  static KORVAN_LANES_INLINE bool all_below_unsigned(Word a, Word bound) {
    return _mm512_cmplt_epu64_mask(a, bound) == 0xFF;
  }
  static KORVAN_LANES_INLINE Word lift_once(Word x, Word bound) {
    return _mm512_mask_add_epi64(x, _mm512_movepi64_mask(x), x, bound);
  }
  static KORVAN_LANES_INLINE Word shift_right_31(Word a) { return _mm512_srli_epi64(a, 31); }
  static KORVAN_LANES_INLINE Word mul32(Word a, Word b) { return _mm512_mul_epu32(a, b); }
  static KORVAN_LANES_INLINE Word mullo(Word a, Word b) { return _mm512_mullo_epi64(a, b); }
  static KORVAN_LANES_INLINE Word reduce_once(Word x, Word bound) {
    return _mm512_mask_sub_epi64(x, _mm512_cmpge_epi64_mask(x, bound), x, bound);
  }
  // reduce_once(a + bound - b, bound) for a, b in [0, bound): a - b where it
  // is not negative, else a - b + bound, the smaller of the two unsigned.
  static KORVAN_LANES_INLINE Word lazy_sub(Word a, Word b, Word bound) {
    const Word d = _mm512_sub_epi64(a, b);
    return _mm512_min_epu64(_mm512_add_epi64(d, bound), d);
  }
  static KORVAN_LANES_INLINE Word load(const std::int64_t* p) { return _mm512_loadu_si512(p); }
  static KORVAN_LANES_INLINE void store(std::int64_t* p, Word v) { _mm512_storeu_si512(p, v); }

  // Layout of half span h: lane l of u holds word (l/h)*2h + l%h of the block,
  // lane l of v the word h after it; the twiddle of lane l is group l/h.
  // Lane of the word at `position` in that layout: 0..7 in u, 8..15 in v.
  static constexpr std::int64_t layout_lane(std::int64_t h, std::int64_t position) {
    const std::int64_t offset = position % (2 * h), lane = position / (2 * h) * h + offset % h;
    return offset < h ? lane : kCount + lane;
  }

  struct Relayout {
    Word to_u, to_v;
  };

  static KORVAN_LANES_INLINE Relayout make_relayout(std::int64_t from, std::int64_t to) {
    alignas(64) std::int64_t to_u[kCount], to_v[kCount];
    for (std::int64_t l = 0; l < kCount; ++l) {
      const std::int64_t position = l / to * 2 * to + l % to;
      to_u[l] = layout_lane(from, position);
      to_v[l] = layout_lane(from, position + to);
    }
    return {_mm512_load_si512(to_u), _mm512_load_si512(to_v)};
  }

  static KORVAN_LANES_INLINE void relayout(Word& u, Word& v, const Relayout& r) {
    const Word new_u = _mm512_permutex2var_epi64(u, r.to_u, v);
    v = _mm512_permutex2var_epi64(u, r.to_v, v);
    u = new_u;
  }

  // The 8/h twiddles of a block, lane l taking group l/h.
  struct Spread {
    Word index;
    __mmask8 present;
  };

  static KORVAN_LANES_INLINE Spread make_spread(std::int64_t h) {
    alignas(64) std::int64_t index[kCount];
    for (std::int64_t l = 0; l < kCount; ++l) index[l] = l / h;
    return {_mm512_load_si512(index), static_cast<__mmask8>((1u << (kCount / h)) - 1)};
  }

  static KORVAN_LANES_INLINE Word spread_twiddles(const Spread& s, const std::uint64_t* twiddles) {
    return _mm512_permutexvar_epi64(s.index, _mm512_maskz_loadu_epi64(s.present, twiddles));
  }
};

}  // namespace
}  // namespace korvan::fhe
