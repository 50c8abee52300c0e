// The AVX-512 path of the limb transforms: eight butterflies per vector.
//
// Only the functions below carry the instruction-set attribute, so the shared
// inline arithmetic and everything else in the program stays generic; this
// file compiles in any build and its code runs only after the CPU check in
// ntt_kernels.
#include <cstring>

#include "fhe/math/montgomery.h"
#include "fhe/math/ntt_paths.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// GCC 12's intrinsic headers build "undefined" vectors by self-initialisation,
// which -Wuninitialized reports at every shift and product.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#define KORVAN_AVX512 __attribute__((target("avx512f,avx512dq")))
#define KORVAN_AVX512_INLINE __attribute__((target("avx512f,avx512dq"), always_inline)) inline

namespace korvan::fhe {
namespace {

constexpr std::int64_t kLanes = 8;
constexpr std::int64_t kLow31 = (std::int64_t{1} << 31) - 1;

// The prime's constants in every lane. Words are split at bit 31 so that
// 32x32-bit lane products rebuild the high part of a 122-bit product.
struct Modulus {
  __m512i q_low, q_high, qinv, bound, low31, low62, one;
};

KORVAN_AVX512_INLINE Modulus make_modulus(std::int64_t bound, std::uint64_t q, std::uint64_t qinv) {
  return {_mm512_set1_epi64(static_cast<std::int64_t>(q) & kLow31),
          _mm512_set1_epi64(static_cast<std::int64_t>(q >> 31)),
          _mm512_set1_epi64(static_cast<std::int64_t>(qinv)),
          _mm512_set1_epi64(bound),
          _mm512_set1_epi64(kLow31),
          _mm512_set1_epi64(static_cast<std::int64_t>(kMontgomeryRadixMask)),
          _mm512_set1_epi64(1)};
}

// A twiddle split for the products, with w*qinv mod 2^64 so the Montgomery
// factor m comes from one low product with the data word.
struct Twiddle {
  __m512i low, high, times_qinv;
};

KORVAN_AVX512_INLINE Twiddle make_twiddle(__m512i w, const Modulus& m) {
  return {_mm512_and_si512(w, m.low31), _mm512_srli_epi64(w, 31), _mm512_mullo_epi64(w, m.qinv)};
}

KORVAN_AVX512_INLINE Twiddle broadcast_twiddle(std::uint64_t w, const Modulus& m) {
  return make_twiddle(_mm512_set1_epi64(static_cast<std::int64_t>(w)), m);
}

// floor(a*b / 2^62) for a = a_high*2^31 + a_low, b likewise, all parts below
// 2^31: a_high*b_high + floor((a_high*b_low + a_low*b_high + floor(a_low*b_low / 2^31)) / 2^31),
// the middle sum below 2^63.
KORVAN_AVX512_INLINE __m512i high62(__m512i a_low, __m512i a_high, __m512i b_low, __m512i b_high) {
  const __m512i ll = _mm512_mul_epu32(a_low, b_low);
  const __m512i mid = _mm512_add_epi64(_mm512_mul_epu32(a_low, b_high), _mm512_mul_epu32(a_high, b_low));
  const __m512i carry = _mm512_srli_epi64(_mm512_add_epi64(mid, _mm512_srli_epi64(ll, 31)), 31);
  return _mm512_add_epi64(_mm512_mul_epu32(a_high, b_high), carry);
}

// mont_mul(w, v) lane by lane, w and v in [0, 2^62): (w*v + m*q) / 2^62 with
// m = (w*v*qinv) mod 2^62. The two low halves sum to 0 or 2^62, and to 2^62
// exactly when m != 0, so the quotient is high(w*v) + high(m*q) + (m != 0).
KORVAN_AVX512_INLINE __m512i mont_mul(const Twiddle& w, __m512i v, const Modulus& m) {
  const __m512i f = _mm512_and_si512(_mm512_mullo_epi64(v, w.times_qinv), m.low62);
  const __m512i wv = high62(w.low, w.high, _mm512_and_si512(v, m.low31), _mm512_srli_epi64(v, 31));
  const __m512i fq = high62(_mm512_and_si512(f, m.low31), _mm512_srli_epi64(f, 31), m.q_low, m.q_high);
  const __m512i sum = _mm512_add_epi64(wv, fq);
  return _mm512_mask_add_epi64(sum, _mm512_test_epi64_mask(f, f), sum, m.one);
}

// reduce_once with its signed comparison: x >= bound ? x - bound : x.
KORVAN_AVX512_INLINE __m512i reduce_once(__m512i x, __m512i bound) {
  return _mm512_mask_sub_epi64(x, _mm512_cmpge_epi64_mask(x, bound), x, bound);
}

// forward_butterfly and inverse_butterfly of ntt_butterfly.h, eight at a time.
KORVAN_AVX512_INLINE void forward_butterfly(__m512i& u, __m512i& v, const Twiddle& w, const Modulus& m) {
  const __m512i t = mont_mul(w, v, m);
  v = reduce_once(_mm512_sub_epi64(_mm512_add_epi64(u, m.bound), t), m.bound);
  u = reduce_once(_mm512_add_epi64(u, t), m.bound);
}

KORVAN_AVX512_INLINE void inverse_butterfly(__m512i& u, __m512i& v, const Twiddle& w, const Modulus& m) {
  const __m512i d = reduce_once(_mm512_sub_epi64(_mm512_add_epi64(u, m.bound), v), m.bound);
  u = reduce_once(_mm512_add_epi64(u, v), m.bound);
  v = mont_mul(w, d, m);
}

KORVAN_AVX512_INLINE __m512i load(const std::int64_t* p) { return _mm512_loadu_si512(p); }
KORVAN_AVX512_INLINE void store(std::int64_t* p, __m512i v) { _mm512_storeu_si512(p, v); }

// Butterflies k = 0 .. count-1 of one group, (x[k], x[k + h]) -> (y[k], y[k + h]),
// count a multiple of 8.
template <bool Forward>
KORVAN_AVX512_INLINE void wide_group(const std::int64_t* x, std::int64_t* y, const Twiddle& w, const Modulus& m,
                                     std::int64_t h, std::int64_t count) {
  for (std::int64_t k = 0; k < count; k += kLanes) {
    __m512i u = load(x + k), v = load(x + k + h);
    if constexpr (Forward) {
      forward_butterfly(u, v, w, m);
    } else {
      inverse_butterfly(u, v, w, m);
    }
    store(y + k, u);
    store(y + k + h, v);
  }
}

// Lane shuffles for half spans 1, 2 and 4: a block of 16 words holds 8/h whole
// groups; lane l of u takes word (l/h)*2h + l%h, lane l of v the word h after
// it, and lane l of the twiddle is group l/h.
struct NarrowLayout {
  __m512i take_u, take_v, put_low, put_high, spread;
  __mmask8 twiddle_lanes;
};

KORVAN_AVX512_INLINE NarrowLayout make_layout(std::int64_t h) {
  alignas(64) std::int64_t take_u[kLanes], take_v[kLanes], put[2 * kLanes], spread[kLanes];
  for (std::int64_t l = 0; l < kLanes; ++l) {
    take_u[l] = (l / h) * 2 * h + l % h;
    take_v[l] = take_u[l] + h;
    put[take_u[l]] = l;
    put[take_v[l]] = kLanes + l;
    spread[l] = l / h;
  }
  return {_mm512_load_si512(take_u),
          _mm512_load_si512(take_v),
          _mm512_load_si512(put),
          _mm512_load_si512(put + kLanes),
          _mm512_load_si512(spread),
          static_cast<__mmask8>((1u << (kLanes / h)) - 1)};
}

// `blocks` blocks of 16 words of one stage with half span h < 8.
template <bool Forward>
KORVAN_AVX512 void narrow_groups(const std::int64_t* x, std::int64_t* y, const std::uint64_t* twiddles,
                                 const Modulus& m, std::int64_t h, std::int64_t blocks) {
  const NarrowLayout layout = make_layout(h);
  const std::int64_t groups_per_block = kLanes / h;
  for (std::int64_t b = 0; b < blocks; ++b) {
    const __m512i low = load(x + 2 * kLanes * b), high = load(x + 2 * kLanes * b + kLanes);
    __m512i u = _mm512_permutex2var_epi64(low, layout.take_u, high);
    __m512i v = _mm512_permutex2var_epi64(low, layout.take_v, high);
    const __m512i ws = _mm512_maskz_loadu_epi64(layout.twiddle_lanes, twiddles + groups_per_block * b);
    const Twiddle w = make_twiddle(_mm512_permutexvar_epi64(layout.spread, ws), m);
    if constexpr (Forward) {
      forward_butterfly(u, v, w, m);
    } else {
      inverse_butterfly(u, v, w, m);
    }
    store(y + 2 * kLanes * b, _mm512_permutex2var_epi64(u, layout.put_low, v));
    store(y + 2 * kLanes * b + kLanes, _mm512_permutex2var_epi64(u, layout.put_high, v));
  }
}

// `groups` consecutive groups of half span h from x to y, group g with
// twiddles[g]; words in [0, bound), bound <= 2^62. Pieces the vectors do not
// cover go to the scalar kernels.
template <bool Forward>
KORVAN_AVX512 void groups_of_stage(const std::int64_t* x, std::int64_t* y, const std::uint64_t* twiddles,
                                   std::int64_t bound, std::uint64_t q, std::uint64_t qinv, std::int64_t h,
                                   std::int64_t groups) {
  const NTTKernels& scalar = *ntt_kernels(NTTPath::scalar);
  const auto scalar_groups = Forward ? scalar.unit_ntt_stage : scalar.unit_intt_stage;
  const Modulus m = make_modulus(bound, q, qinv);
  if (h >= kLanes) {
    const std::int64_t wide = h & ~(kLanes - 1);
    for (std::int64_t g = 0; g < groups; ++g) {
      const std::int64_t* xs = x + 2 * h * g;
      std::int64_t* ys = y + 2 * h * g;
      wide_group<Forward>(xs, ys, broadcast_twiddle(twiddles[g], m), m, h, wide);
      if (wide < h) {
        const auto split = Forward ? scalar.split_ntt_stage : scalar.split_intt_stage;
        split(xs + wide, ys + wide, twiddles + g, bound, q, qinv, static_cast<std::int32_t>(h),
              static_cast<std::int32_t>(wide), static_cast<std::int32_t>(h));
      }
    }
    return;
  }
  std::int64_t done = 0;
  if (h == 1 || h == 2 || h == 4) {
    const std::int64_t blocks = groups * 2 * h / (2 * kLanes);
    narrow_groups<Forward>(x, y, twiddles, m, h, blocks);
    done = blocks * kLanes / h;
  }
  if (done < groups)
    scalar_groups(x + 2 * h * done, y + 2 * h * done, twiddles + done, bound, q, qinv, static_cast<std::int32_t>(h),
                  static_cast<std::int32_t>(groups - done));
}

KORVAN_AVX512 void ntt_avx512(const std::int64_t* x, std::uint64_t* y, const std::uint64_t* twiddles,
                              std::int64_t bound, std::uint64_t q, std::uint64_t qinv, std::int32_t n,
                              std::int32_t log_n) {
  auto* words = reinterpret_cast<std::int64_t*>(y);
  if (x != words) std::memcpy(words, x, sizeof(std::int64_t) * static_cast<std::size_t>(n));
  for (std::int32_t s = 0; s < log_n; ++s) {
    const std::int64_t h = static_cast<std::int64_t>(n) >> (s + 1);
    const std::int64_t groups = std::int64_t{1} << s;
    groups_of_stage<true>(words, words, twiddles + (groups - 1), bound, q, qinv, h, groups);
  }
}

KORVAN_AVX512 void intt_avx512(const std::int64_t* x, std::uint64_t* y, const std::uint64_t* twiddles,
                               std::uint64_t bound, std::uint64_t q, std::uint64_t qinv, std::int32_t n,
                               std::int32_t log_n) {
  auto* words = reinterpret_cast<std::int64_t*>(y);
  if (x != words) std::memcpy(words, x, sizeof(std::int64_t) * static_cast<std::size_t>(n));
  const std::uint64_t* twiddle = twiddles;
  for (std::int32_t s = 0; s < log_n; ++s) {
    const std::int64_t h = std::int64_t{1} << s;
    const std::int64_t groups = static_cast<std::int64_t>(n) / (2 * h);
    groups_of_stage<false>(words, words, twiddle, static_cast<std::int64_t>(bound), q, qinv, h, groups);
    twiddle += groups;
  }
}

template <bool Forward>
KORVAN_AVX512 void split_stage_avx512(const std::int64_t* x, std::int64_t* y, const std::uint64_t* twiddle,
                                      std::int64_t bound, std::uint64_t q, std::uint64_t qinv, std::int32_t half,
                                      std::int32_t first, std::int32_t last) {
  const std::int64_t count = last - first, wide = count & ~(kLanes - 1);
  const Modulus m = make_modulus(bound, q, qinv);
  wide_group<Forward>(x, y, broadcast_twiddle(*twiddle, m), m, half, wide);
  if (wide < count) {
    const NTTKernels& scalar = *ntt_kernels(NTTPath::scalar);
    const auto split = Forward ? scalar.split_ntt_stage : scalar.split_intt_stage;
    split(x + wide, y + wide, twiddle, bound, q, qinv, half, static_cast<std::int32_t>(first + wide), last);
  }
}

KORVAN_AVX512 void split_ntt_stage_avx512(const std::int64_t* x, std::int64_t* y, const std::uint64_t* twiddle,
                                          std::int64_t bound, std::uint64_t q, std::uint64_t qinv, std::int32_t half,
                                          std::int32_t first, std::int32_t last) {
  split_stage_avx512<true>(x, y, twiddle, bound, q, qinv, half, first, last);
}

KORVAN_AVX512 void split_intt_stage_avx512(const std::int64_t* x, std::int64_t* y, const std::uint64_t* twiddle,
                                           std::int64_t bound, std::uint64_t q, std::uint64_t qinv,
                                           std::int32_t half, std::int32_t first, std::int32_t last) {
  split_stage_avx512<false>(x, y, twiddle, bound, q, qinv, half, first, last);
}

KORVAN_AVX512 void unit_ntt_stage_avx512(const std::int64_t* x, std::int64_t* y, const std::uint64_t* twiddles,
                                         std::int64_t bound, std::uint64_t q, std::uint64_t qinv, std::int32_t half,
                                         std::int32_t groups) {
  groups_of_stage<true>(x, y, twiddles, bound, q, qinv, half, groups);
}

KORVAN_AVX512 void unit_intt_stage_avx512(const std::int64_t* x, std::int64_t* y, const std::uint64_t* twiddles,
                                          std::int64_t bound, std::uint64_t q, std::uint64_t qinv, std::int32_t half,
                                          std::int32_t groups) {
  groups_of_stage<false>(x, y, twiddles, bound, q, qinv, half, groups);
}

constexpr NTTKernels kAVX512Kernels{ntt_avx512,
                                    intt_avx512,
                                    split_ntt_stage_avx512,
                                    split_intt_stage_avx512,
                                    unit_ntt_stage_avx512,
                                    unit_intt_stage_avx512};

}  // namespace

const NTTKernels* avx512_ntt_kernels() { return &kAVX512Kernels; }

}  // namespace korvan::fhe

#else

namespace korvan::fhe {
const NTTKernels* avx512_ntt_kernels() { return nullptr; }
}  // namespace korvan::fhe

#endif
