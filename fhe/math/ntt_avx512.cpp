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
  __m512i q_low, q_high, qinv, bound, low31, low62;
};

KORVAN_AVX512_INLINE Modulus make_modulus(std::int64_t bound, std::uint64_t q, std::uint64_t qinv) {
  return {_mm512_set1_epi64(static_cast<std::int64_t>(q) & kLow31),
          _mm512_set1_epi64(static_cast<std::int64_t>(q >> 31)),
          _mm512_set1_epi64(static_cast<std::int64_t>(qinv)),
          _mm512_set1_epi64(bound),
          _mm512_set1_epi64(kLow31),
          _mm512_set1_epi64(static_cast<std::int64_t>(kMontgomeryRadixMask))};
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

// mont_mul(w, v) lane by lane for w, v in [0, 2^61): (w*v + f*q) / 2^62 with
// f = (w*v*qinv) mod 2^62, the sum divisible by 2^62. Every factor is split at
// bit 31, x = x_high*2^31 + x_low, so the 32x32-bit lane products give
//   w*v + f*q = hh*2^62 + mid*2^31 + ll
// with hh, mid, ll sums of part products, and the quotient is
//   hh + floor((mid + floor(ll / 2^31)) / 2^31).
// Bounds: w_high, v_high < 2^30, f_high < 2^31, q_high < 2^29, so mid < 2^64
// and ll < 2^63; no lane overflows.
KORVAN_AVX512_INLINE __m512i mont_mul(const Twiddle& w, __m512i v, const Modulus& m) {
  const __m512i f = _mm512_and_si512(_mm512_mullo_epi64(v, w.times_qinv), m.low62);
  const __m512i v_low = _mm512_and_si512(v, m.low31), v_high = _mm512_srli_epi64(v, 31);
  const __m512i f_low = _mm512_and_si512(f, m.low31), f_high = _mm512_srli_epi64(f, 31);
  const __m512i ll = _mm512_add_epi64(_mm512_mul_epu32(w.low, v_low), _mm512_mul_epu32(f_low, m.q_low));
  const __m512i mid = _mm512_add_epi64(
      _mm512_add_epi64(_mm512_mul_epu32(w.low, v_high), _mm512_mul_epu32(w.high, v_low)),
      _mm512_add_epi64(_mm512_mul_epu32(f_low, m.q_high), _mm512_mul_epu32(f_high, m.q_low)));
  const __m512i hh = _mm512_add_epi64(_mm512_mul_epu32(w.high, v_high), _mm512_mul_epu32(f_high, m.q_high));
  return _mm512_add_epi64(hh, _mm512_srli_epi64(_mm512_add_epi64(mid, _mm512_srli_epi64(ll, 31)), 31));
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

template <bool Forward>
KORVAN_AVX512_INLINE void butterfly(__m512i& u, __m512i& v, const Twiddle& w, const Modulus& m) {
  if constexpr (Forward) {
    forward_butterfly(u, v, w, m);
  } else {
    inverse_butterfly(u, v, w, m);
  }
}

// Butterflies k = 0 .. count-1 of one group, (x[k], x[k + h]) -> (y[k], y[k + h]),
// count a multiple of 8.
template <bool Forward>
KORVAN_AVX512_INLINE void wide_group(const std::int64_t* x, std::int64_t* y, const Twiddle& w, const Modulus& m,
                                     std::int64_t h, std::int64_t count) {
  for (std::int64_t k = 0; k < count; k += kLanes) {
    __m512i u = load(x + k), v = load(x + k + h);
    butterfly<Forward>(u, v, w, m);
    store(y + k, u);
    store(y + k + h, v);
  }
}

// Half spans 1, 2 and 4 work on blocks of 16 words held in two vectors (u, v)
// laid out for half span h: lane l of u holds word (l/h)*2h + l%h, lane l of v
// the word h after it, and the twiddle of lane l is that of group l/h. With
// h = 8 this is the natural order (u the low eight words, v the high eight).

// Lane of a word at `position` in the layout of half span h: 0..7 in u, 8..15 in v.
constexpr std::int64_t layout_lane(std::int64_t h, std::int64_t position) {
  const std::int64_t offset = position % (2 * h), lane = position / (2 * h) * h + offset % h;
  return offset < h ? lane : kLanes + lane;
}

// Permutation indices taking a block from the layout of half span `from` to that of `to`.
struct Relayout {
  __m512i to_u, to_v;
};

KORVAN_AVX512_INLINE Relayout make_relayout(std::int64_t from, std::int64_t to) {
  alignas(64) std::int64_t to_u[kLanes], to_v[kLanes];
  for (std::int64_t l = 0; l < kLanes; ++l) {
    const std::int64_t position = l / to * 2 * to + l % to;
    to_u[l] = layout_lane(from, position);
    to_v[l] = layout_lane(from, position + to);
  }
  return {_mm512_load_si512(to_u), _mm512_load_si512(to_v)};
}

KORVAN_AVX512_INLINE void relayout(__m512i& u, __m512i& v, const Relayout& r) {
  const __m512i new_u = _mm512_permutex2var_epi64(u, r.to_u, v);
  v = _mm512_permutex2var_epi64(u, r.to_v, v);
  u = new_u;
}

// One narrow stage within a run of blocks: its half span, the twiddles of its
// first block, the spread of 8/h twiddles over the lanes, and the relayout
// from the previous stage's layout (natural order before the first).
struct NarrowStage {
  const std::uint64_t* twiddles;
  std::int64_t groups_per_block;
  __mmask8 twiddle_lanes;
  __m512i spread;
  Relayout into;
};

KORVAN_AVX512_INLINE NarrowStage make_narrow_stage(const std::uint64_t* twiddles, std::int64_t h,
                                                   std::int64_t previous_h) {
  alignas(64) std::int64_t spread[kLanes];
  for (std::int64_t l = 0; l < kLanes; ++l) spread[l] = l / h;
  return {twiddles, kLanes / h, static_cast<__mmask8>((1u << (kLanes / h)) - 1), _mm512_load_si512(spread),
          make_relayout(previous_h, h)};
}

// Blocks b .. b+J-1 through the stages, interleaved: within one block every
// stage waits on the one before, so independent blocks fill the pipeline.
template <bool Forward, int Count, int J>
KORVAN_AVX512_INLINE void narrow_step(const std::int64_t* x, std::int64_t* y, const NarrowStage* stages,
                                      const Relayout& back, const Modulus& m, std::int64_t b) {
  __m512i u[J], v[J];
#pragma GCC unroll 2
  for (int j = 0; j < J; ++j) {
    u[j] = load(x + 2 * kLanes * (b + j));
    v[j] = load(x + 2 * kLanes * (b + j) + kLanes);
  }
#pragma GCC unroll 3
  for (int i = 0; i < Count; ++i) {
    const NarrowStage& s = stages[i];
  #pragma GCC unroll 2
  for (int j = 0; j < J; ++j) {
      relayout(u[j], v[j], s.into);
      const __m512i ws = _mm512_maskz_loadu_epi64(s.twiddle_lanes, s.twiddles + s.groups_per_block * (b + j));
      butterfly<Forward>(u[j], v[j], make_twiddle(_mm512_permutexvar_epi64(s.spread, ws), m), m);
    }
  }
#pragma GCC unroll 2
  for (int j = 0; j < J; ++j) {
    relayout(u[j], v[j], back);
    store(y + 2 * kLanes * (b + j), u[j]);
    store(y + 2 * kLanes * (b + j) + kLanes, v[j]);
  }
}

// `blocks` blocks of 16 words through Count (1 to 3) consecutive narrow
// stages with half spans halves[0..Count-1], each block loaded and stored once.
template <bool Forward, int Count>
KORVAN_AVX512 void narrow_blocks(const std::int64_t* x, std::int64_t* y, const std::uint64_t* const* twiddles,
                                 const std::int64_t* halves, const Modulus& m, std::int64_t blocks) {
  NarrowStage stages[Count];
  for (int i = 0; i < Count; ++i)
    stages[i] = make_narrow_stage(twiddles[i], halves[i], i == 0 ? kLanes : halves[i - 1]);
  const Relayout back = make_relayout(halves[Count - 1], kLanes);
  std::int64_t b = 0;
  for (; b + 2 <= blocks; b += 2) narrow_step<Forward, Count, 2>(x, y, stages, back, m, b);
  if (b < blocks) narrow_step<Forward, Count, 1>(x, y, stages, back, m, b);
}

// The vector code needs words and twiddles below 2^61 (see mont_mul); wider
// bounds take the scalar kernels.
constexpr std::int64_t kMaxBound = std::int64_t{1} << 61;

// `groups` consecutive groups of half span h from x to y, group g with
// twiddles[g]; words in [0, bound). Pieces the vectors do not cover go to the
// scalar kernels.
template <bool Forward>
KORVAN_AVX512 void groups_of_stage(const std::int64_t* x, std::int64_t* y, const std::uint64_t* twiddles,
                                   std::int64_t bound, std::uint64_t q, std::uint64_t qinv, std::int64_t h,
                                   std::int64_t groups) {
  const NTTKernels& scalar = *ntt_kernels(NTTPath::scalar);
  const auto scalar_groups = Forward ? scalar.unit_ntt_stage : scalar.unit_intt_stage;
  const Modulus m = make_modulus(bound, q, qinv);
  std::int64_t done = 0;
  if (bound < 0 || bound > kMaxBound) {
    // all groups scalar
  } else if (h >= kLanes) {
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
    done = groups;
  } else if (h == 1 || h == 2 || h == 4) {
    const std::int64_t blocks = groups * 2 * h / (2 * kLanes);
    narrow_blocks<Forward, 1>(x, y, &twiddles, &h, m, blocks);
    done = blocks * kLanes / h;
  }
  if (done < groups)
    scalar_groups(x + 2 * h * done, y + 2 * h * done, twiddles + done, bound, q, qinv, static_cast<std::int32_t>(h),
                  static_cast<std::int32_t>(groups - done));
}

// Whole transforms: the stages of half span 8 and up one by one, the last
// three (first three of the inverse) fused in one pass over the limb.
KORVAN_AVX512 void ntt_avx512(const std::int64_t* x, std::uint64_t* y, const std::uint64_t* twiddles,
                              std::int64_t bound, std::uint64_t q, std::uint64_t qinv, std::int32_t n,
                              std::int32_t log_n) {
  if (n < 2 * kLanes || bound < 0 || bound > kMaxBound) {
    ntt_kernels(NTTPath::scalar)->ntt(x, y, twiddles, bound, q, qinv, n, log_n);
    return;
  }
  auto* words = reinterpret_cast<std::int64_t*>(y);
  if (x != words) std::memcpy(words, x, sizeof(std::int64_t) * static_cast<std::size_t>(n));
  for (std::int32_t s = 0; s + 3 < log_n; ++s) {
    const std::int64_t h = static_cast<std::int64_t>(n) >> (s + 1);
    const std::int64_t groups = std::int64_t{1} << s;
    groups_of_stage<true>(words, words, twiddles + (groups - 1), bound, q, qinv, h, groups);
  }
  // Stage of half span h reads the twiddle block from N/(2h) - 1.
  const std::int64_t halves[] = {4, 2, 1};
  const std::uint64_t* blocks[] = {twiddles + n / 8 - 1, twiddles + n / 4 - 1, twiddles + n / 2 - 1};
  narrow_blocks<true, 3>(words, words, blocks, halves, make_modulus(bound, q, qinv), n / (2 * kLanes));
}

KORVAN_AVX512 void intt_avx512(const std::int64_t* x, std::uint64_t* y, const std::uint64_t* twiddles,
                               std::uint64_t bound, std::uint64_t q, std::uint64_t qinv, std::int32_t n,
                               std::int32_t log_n) {
  const auto b = static_cast<std::int64_t>(bound);
  if (n < 2 * kLanes || b < 0 || b > kMaxBound) {
    ntt_kernels(NTTPath::scalar)->intt(x, y, twiddles, bound, q, qinv, n, log_n);
    return;
  }
  auto* words = reinterpret_cast<std::int64_t*>(y);
  if (x != words) std::memcpy(words, x, sizeof(std::int64_t) * static_cast<std::size_t>(n));
  // Stages h = 1, 2, 4 read N/2, N/4 and N/8 twiddles in turn.
  const std::int64_t halves[] = {1, 2, 4};
  const std::uint64_t* blocks[] = {twiddles, twiddles + n / 2, twiddles + n / 2 + n / 4};
  narrow_blocks<false, 3>(words, words, blocks, halves, make_modulus(b, q, qinv), n / (2 * kLanes));
  const std::uint64_t* twiddle = twiddles + n / 2 + n / 4 + n / 8;
  for (std::int32_t s = 3; s < log_n; ++s) {
    const std::int64_t h = std::int64_t{1} << s;
    const std::int64_t groups = static_cast<std::int64_t>(n) / (2 * h);
    groups_of_stage<false>(words, words, twiddle, b, q, qinv, h, groups);
    twiddle += groups;
  }
}

template <bool Forward>
KORVAN_AVX512 void split_stage_avx512(const std::int64_t* x, std::int64_t* y, const std::uint64_t* twiddle,
                                      std::int64_t bound, std::uint64_t q, std::uint64_t qinv, std::int32_t half,
                                      std::int32_t first, std::int32_t last) {
  const std::int64_t count = last - first;
  const std::int64_t wide = bound < 0 || bound > kMaxBound ? 0 : count & ~(kLanes - 1);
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
