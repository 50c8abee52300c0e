// The AVX2 path of the limb transforms: four butterflies per vector, for
// CPUs without AVX-512. As in ntt_avx512.cpp only the functions below carry
// the instruction-set attribute; their code runs after the CPU check in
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

#define KORVAN_AVX2 __attribute__((target("avx2")))
#define KORVAN_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

namespace korvan::fhe {
namespace {

constexpr std::int64_t kLanes = 4;
constexpr std::int64_t kLow31 = (std::int64_t{1} << 31) - 1;

struct Modulus {
  __m256i q_low, q_high, qinv, bound, low31, low62;
};

KORVAN_AVX2_INLINE Modulus make_modulus(std::int64_t bound, std::uint64_t q, std::uint64_t qinv) {
  return {_mm256_set1_epi64x(static_cast<std::int64_t>(q) & kLow31),
          _mm256_set1_epi64x(static_cast<std::int64_t>(q >> 31)),
          _mm256_set1_epi64x(static_cast<std::int64_t>(qinv)),
          _mm256_set1_epi64x(bound),
          _mm256_set1_epi64x(kLow31),
          _mm256_set1_epi64x(static_cast<std::int64_t>(kMontgomeryRadixMask))};
}

// a*b mod 2^64 from 32-bit lane products (AVX2 has no 64-bit low product).
KORVAN_AVX2_INLINE __m256i mullo64(__m256i a, __m256i b) {
  const __m256i cross = _mm256_add_epi64(_mm256_mul_epu32(_mm256_srli_epi64(a, 32), b),
                                         _mm256_mul_epu32(a, _mm256_srli_epi64(b, 32)));
  return _mm256_add_epi64(_mm256_mul_epu32(a, b), _mm256_slli_epi64(cross, 32));
}

struct Twiddle {
  __m256i low, high, times_qinv;
};

KORVAN_AVX2_INLINE Twiddle make_twiddle(__m256i w, const Modulus& m) {
  return {_mm256_and_si256(w, m.low31), _mm256_srli_epi64(w, 31), mullo64(w, m.qinv)};
}

// mont_mul(w, v) for w, v in [0, 2^61): the quotient (w*v + f*q) / 2^62 from
// 32x32-bit lane products of parts split at bit 31 (bounds argued in
// ntt_avx512.cpp).
KORVAN_AVX2_INLINE __m256i mont_mul(const Twiddle& w, __m256i v, const Modulus& m) {
  const __m256i f = _mm256_and_si256(mullo64(v, w.times_qinv), m.low62);
  const __m256i v_low = _mm256_and_si256(v, m.low31), v_high = _mm256_srli_epi64(v, 31);
  const __m256i f_low = _mm256_and_si256(f, m.low31), f_high = _mm256_srli_epi64(f, 31);
  const __m256i ll = _mm256_add_epi64(_mm256_mul_epu32(w.low, v_low), _mm256_mul_epu32(f_low, m.q_low));
  const __m256i mid = _mm256_add_epi64(
      _mm256_add_epi64(_mm256_mul_epu32(w.low, v_high), _mm256_mul_epu32(w.high, v_low)),
      _mm256_add_epi64(_mm256_mul_epu32(f_low, m.q_high), _mm256_mul_epu32(f_high, m.q_low)));
  const __m256i hh = _mm256_add_epi64(_mm256_mul_epu32(w.high, v_high), _mm256_mul_epu32(f_high, m.q_high));
  return _mm256_add_epi64(hh, _mm256_srli_epi64(_mm256_add_epi64(mid, _mm256_srli_epi64(ll, 31)), 31));
}

// reduce_once: x >= bound ? x - bound : x, with the signed comparison.
KORVAN_AVX2_INLINE __m256i reduce_once(__m256i x, __m256i bound) {
  return _mm256_sub_epi64(x, _mm256_andnot_si256(_mm256_cmpgt_epi64(bound, x), bound));
}

KORVAN_AVX2_INLINE void forward_butterfly(__m256i& u, __m256i& v, const Twiddle& w, const Modulus& m) {
  const __m256i t = mont_mul(w, v, m);
  v = reduce_once(_mm256_sub_epi64(_mm256_add_epi64(u, m.bound), t), m.bound);
  u = reduce_once(_mm256_add_epi64(u, t), m.bound);
}

KORVAN_AVX2_INLINE void inverse_butterfly(__m256i& u, __m256i& v, const Twiddle& w, const Modulus& m) {
  const __m256i d = reduce_once(_mm256_sub_epi64(_mm256_add_epi64(u, m.bound), v), m.bound);
  u = reduce_once(_mm256_add_epi64(u, v), m.bound);
  v = mont_mul(w, d, m);
}

KORVAN_AVX2_INLINE __m256i load(const std::int64_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
KORVAN_AVX2_INLINE void store(std::int64_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

template <bool Forward>
KORVAN_AVX2_INLINE void butterfly(__m256i& u, __m256i& v, const Twiddle& w, const Modulus& m) {
  if constexpr (Forward) {
    forward_butterfly(u, v, w, m);
  } else {
    inverse_butterfly(u, v, w, m);
  }
}

// Butterflies k = 0 .. count-1 of one group, count a multiple of 4.
template <bool Forward>
KORVAN_AVX2_INLINE void wide_group(const std::int64_t* x, std::int64_t* y, const Twiddle& w, const Modulus& m,
                                   std::int64_t h, std::int64_t count) {
  for (std::int64_t k = 0; k < count; k += kLanes) {
    __m256i u = load(x + k), v = load(x + k + h);
    butterfly<Forward>(u, v, w, m);
    store(y + k, u);
    store(y + k + h, v);
  }
}

// Blocks of 8 words with half span 2 (two groups) or 1 (four groups).
template <bool Forward>
KORVAN_AVX2 void narrow_groups(const std::int64_t* x, std::int64_t* y, const std::uint64_t* twiddles,
                               const Modulus& m, std::int64_t h, std::int64_t blocks) {
  for (std::int64_t b = 0; b < blocks; ++b) {
    const __m256i low = load(x + 8 * b), high = load(x + 8 * b + 4);
    if (h == 2) {
      const auto* w = reinterpret_cast<const std::int64_t*>(twiddles + 2 * b);
      __m256i u = _mm256_permute2x128_si256(low, high, 0x20), v = _mm256_permute2x128_si256(low, high, 0x31);
      butterfly<Forward>(u, v, make_twiddle(_mm256_set_epi64x(w[1], w[1], w[0], w[0]), m), m);
      store(y + 8 * b, _mm256_permute2x128_si256(u, v, 0x20));
      store(y + 8 * b + 4, _mm256_permute2x128_si256(u, v, 0x31));
    } else {
      // u = (x0, x4, x2, x6) from groups (0, 2, 1, 3).
      const auto* w = reinterpret_cast<const std::int64_t*>(twiddles + 4 * b);
      __m256i u = _mm256_unpacklo_epi64(low, high), v = _mm256_unpackhi_epi64(low, high);
      butterfly<Forward>(u, v, make_twiddle(_mm256_set_epi64x(w[3], w[1], w[2], w[0]), m), m);
      store(y + 8 * b, _mm256_unpacklo_epi64(u, v));
      store(y + 8 * b + 4, _mm256_unpackhi_epi64(u, v));
    }
  }
}

// As groups_of_stage in ntt_avx512.cpp, four lanes wide.
// Words and twiddles below 2^61 only (see mont_mul); wider bounds take the
// scalar kernels.
constexpr std::int64_t kMaxBound = std::int64_t{1} << 61;

template <bool Forward>
KORVAN_AVX2 void groups_of_stage(const std::int64_t* x, std::int64_t* y, const std::uint64_t* twiddles,
                                 std::int64_t bound, std::uint64_t q, std::uint64_t qinv, std::int64_t h,
                                 std::int64_t groups) {
  const NTTKernels& scalar = *ntt_kernels(NTTPath::scalar);
  const Modulus m = make_modulus(bound, q, qinv);
  std::int64_t done = 0;
  if (bound < 0 || bound > kMaxBound) {
    // all groups scalar
  } else if (h >= kLanes) {
    const std::int64_t wide = h & ~(kLanes - 1);
    for (std::int64_t g = 0; g < groups; ++g) {
      const std::int64_t* xs = x + 2 * h * g;
      std::int64_t* ys = y + 2 * h * g;
      wide_group<Forward>(xs, ys, make_twiddle(_mm256_set1_epi64x(static_cast<std::int64_t>(twiddles[g])), m), m, h,
                          wide);
      if (wide < h) {
        const auto split = Forward ? scalar.split_ntt_stage : scalar.split_intt_stage;
        split(xs + wide, ys + wide, twiddles + g, bound, q, qinv, static_cast<std::int32_t>(h),
              static_cast<std::int32_t>(wide), static_cast<std::int32_t>(h));
      }
    }
    done = groups;
  } else if (h == 1 || h == 2) {
    const std::int64_t blocks = groups * 2 * h / (2 * kLanes);
    narrow_groups<Forward>(x, y, twiddles, m, h, blocks);
    done = blocks * kLanes / h;
  }
  if (done < groups) {
    const auto scalar_groups = Forward ? scalar.unit_ntt_stage : scalar.unit_intt_stage;
    scalar_groups(x + 2 * h * done, y + 2 * h * done, twiddles + done, bound, q, qinv, static_cast<std::int32_t>(h),
                  static_cast<std::int32_t>(groups - done));
  }
}

KORVAN_AVX2 void ntt_avx2(const std::int64_t* x, std::uint64_t* y, const std::uint64_t* twiddles, std::int64_t bound,
                          std::uint64_t q, std::uint64_t qinv, std::int32_t n, std::int32_t log_n) {
  auto* words = reinterpret_cast<std::int64_t*>(y);
  if (x != words) std::memcpy(words, x, sizeof(std::int64_t) * static_cast<std::size_t>(n));
  for (std::int32_t s = 0; s < log_n; ++s) {
    const std::int64_t h = static_cast<std::int64_t>(n) >> (s + 1);
    const std::int64_t groups = std::int64_t{1} << s;
    groups_of_stage<true>(words, words, twiddles + (groups - 1), bound, q, qinv, h, groups);
  }
}

KORVAN_AVX2 void intt_avx2(const std::int64_t* x, std::uint64_t* y, const std::uint64_t* twiddles,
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
KORVAN_AVX2 void split_stage_avx2(const std::int64_t* x, std::int64_t* y, const std::uint64_t* twiddle,
                                  std::int64_t bound, std::uint64_t q, std::uint64_t qinv, std::int32_t half,
                                  std::int32_t first, std::int32_t last) {
  const std::int64_t count = last - first;
  const std::int64_t wide = bound < 0 || bound > kMaxBound ? 0 : count & ~(kLanes - 1);
  const Modulus m = make_modulus(bound, q, qinv);
  wide_group<Forward>(x, y, make_twiddle(_mm256_set1_epi64x(static_cast<std::int64_t>(*twiddle)), m), m, half, wide);
  if (wide < count) {
    const NTTKernels& scalar = *ntt_kernels(NTTPath::scalar);
    const auto split = Forward ? scalar.split_ntt_stage : scalar.split_intt_stage;
    split(x + wide, y + wide, twiddle, bound, q, qinv, half, static_cast<std::int32_t>(first + wide), last);
  }
}

KORVAN_AVX2 void split_ntt_stage_avx2(const std::int64_t* x, std::int64_t* y, const std::uint64_t* twiddle,
                                      std::int64_t bound, std::uint64_t q, std::uint64_t qinv, std::int32_t half,
                                      std::int32_t first, std::int32_t last) {
  split_stage_avx2<true>(x, y, twiddle, bound, q, qinv, half, first, last);
}

KORVAN_AVX2 void split_intt_stage_avx2(const std::int64_t* x, std::int64_t* y, const std::uint64_t* twiddle,
                                       std::int64_t bound, std::uint64_t q, std::uint64_t qinv, std::int32_t half,
                                       std::int32_t first, std::int32_t last) {
  split_stage_avx2<false>(x, y, twiddle, bound, q, qinv, half, first, last);
}

KORVAN_AVX2 void unit_ntt_stage_avx2(const std::int64_t* x, std::int64_t* y, const std::uint64_t* twiddles,
                                     std::int64_t bound, std::uint64_t q, std::uint64_t qinv, std::int32_t half,
                                     std::int32_t groups) {
  groups_of_stage<true>(x, y, twiddles, bound, q, qinv, half, groups);
}

KORVAN_AVX2 void unit_intt_stage_avx2(const std::int64_t* x, std::int64_t* y, const std::uint64_t* twiddles,
                                      std::int64_t bound, std::uint64_t q, std::uint64_t qinv, std::int32_t half,
                                      std::int32_t groups) {
  groups_of_stage<false>(x, y, twiddles, bound, q, qinv, half, groups);
}

constexpr NTTKernels kAVX2Kernels{ntt_avx2,           intt_avx2,           split_ntt_stage_avx2,
                                  split_intt_stage_avx2, unit_ntt_stage_avx2, unit_intt_stage_avx2};

}  // namespace

const NTTKernels* avx2_ntt_kernels() { return &kAVX2Kernels; }

}  // namespace korvan::fhe

#else

namespace korvan::fhe {
const NTTKernels* avx2_ntt_kernels() { return nullptr; }
}  // namespace korvan::fhe

#endif
