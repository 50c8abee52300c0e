// The AVX-512 path of the sampling kernels: sixteen ChaCha20 blocks per run.
// Its code runs only after the CPU check in sampling_kernels.
#include "fhe/math/sampling_paths.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include "fhe/math/avx512_intrinsics.h"

#define KORVAN_LANES_TARGET "avx512f"
#include "fhe/math/sampling_lanes.h"

namespace korvan::fhe {
namespace {

struct ChaChaLanes512 {
  using Word = __m512i;
  static constexpr int kCount = 16;

  static KORVAN_LANES_INLINE Word set1(std::uint32_t x) { return _mm512_set1_epi32(static_cast<int>(x)); }
  static KORVAN_LANES_INLINE Word load(const std::uint32_t* p) { return _mm512_load_si512(p); }
  static KORVAN_LANES_INLINE void store(std::uint32_t* p, Word v) { _mm512_store_si512(p, v); }
  static KORVAN_LANES_INLINE Word add(Word a, Word b) { return _mm512_add_epi32(a, b); }
  static KORVAN_LANES_INLINE Word xor_(Word a, Word b) { return _mm512_xor_si512(a, b); }
  template <int N>
  static KORVAN_LANES_INLINE Word rotl(Word a) {
    return _mm512_rol_epi32(a, N);
  }

  // The sample transforms eight blocks at a time, one per 64-bit lane.

  // Word t of group j of blocks 8*half .. 8*half + 7 of the run.
  static KORVAN_LANES_INLINE __m512i group_word(const std::uint32_t* words, int j, int t, int half) {
    const auto* p = words + kCount * (4 * j + t) + 8 * half;
    return _mm512_cvtepu32_epi64(_mm256_load_si256(reinterpret_cast<const __m256i*>(p)));
  }

  // uniform_sample: floor(range*R / 2^128) by schoolbook multiplication on
  // 32-bit limbs, R's limbs from least significant w1, w0, w3, w2. Each step
  // adds a limb product and two words below 2^32: at most
  // (2^32 - 1)^2 + 2*(2^32 - 1) = 2^64 - 1, so no lane overflows.
  static KORVAN_LANES_INLINE void uniform_run(const std::uint32_t* words, std::int64_t* samples, std::uint64_t range,
                                              std::int64_t offset) {
    const __m512i a0 = _mm512_set1_epi64(static_cast<std::int64_t>(range & 0xffffffffu));
    const __m512i a1 = _mm512_set1_epi64(static_cast<std::int64_t>(range >> 32));
    const __m512i low32 = _mm512_set1_epi64(0xffffffff);
    const __m512i base = _mm512_set1_epi64(offset);
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
#pragma GCC unroll 2
      for (int half = 0; half < 2; ++half) {
        const __m512i r[4] = {group_word(words, j, 1, half), group_word(words, j, 0, half),
                              group_word(words, j, 3, half), group_word(words, j, 2, half)};
        // Row a0: limbs 1 .. 3 of the product so far in p[0 .. 2], limb 4 in p[3].
        __m512i p[4];
        __m512i t = _mm512_mul_epu32(a0, r[0]);
#pragma GCC unroll 3
        for (int i = 1; i < 4; ++i) {
          t = _mm512_add_epi64(_mm512_mul_epu32(a0, r[i]), _mm512_srli_epi64(t, 32));
          p[i - 1] = _mm512_and_si512(t, low32);
        }
        p[3] = _mm512_srli_epi64(t, 32);
        // Row a1 from limb 1 on: its last sum is limbs 4 and 5, the quotient.
        t = _mm512_add_epi64(_mm512_mul_epu32(a1, r[0]), p[0]);
#pragma GCC unroll 3
        for (int i = 1; i < 4; ++i)
          t = _mm512_add_epi64(_mm512_add_epi64(_mm512_mul_epu32(a1, r[i]), p[i]), _mm512_srli_epi64(t, 32));
        _mm512_store_si512(samples + kCount * j + 8 * half, _mm512_add_epi64(base, t));
      }
    }
  }

  // The threshold tree in registers, level by level: the 2^l entries of level
  // l < 4 in one vector (low words in low[l], high words in high[l]), the 16
  // of level 4 in two (index 4 and 5). Deeper trees take the scalar walk.
  static constexpr int kVectorLevels = 5;
  struct Gaussian {
    PerSampleTransforms<kCount>::Gaussian tree;
    __m512i low[kVectorLevels + 1], high[kVectorLevels + 1];
  };

  static KORVAN_LANES_INLINE Gaussian make_gaussian(const std::uint64_t* table, std::int32_t entries,
                                                    std::int32_t levels) {
    Gaussian g{{table, entries, levels}, {}, {}};
    if (levels > kVectorLevels) return g;
    // Level l holds entries 2^l - 1 .. 2^(l+1) - 2, all below entries.
    for (int l = 0; l < levels; ++l) {
      const int first = (1 << l) - 1, width = 1 << l;
      for (int v = 0; v * 8 < width; ++v) {
        const auto present = static_cast<__mmask8>(width >= 8 ? 0xff : (1u << width) - 1);
        g.low[l + v] = _mm512_maskz_loadu_epi64(present, table + first + 8 * v);
        g.high[l + v] = _mm512_maskz_loadu_epi64(present, table + entries + first + 8 * v);
      }
    }
    return g;
  }

  // discrete_gaussian_sample: at each level the lane's node m picks its
  // thresholds by a permutation of the level's vector(s); the comparison is a
  // mask, m = 2m + reached.
  static KORVAN_LANES_INLINE void gaussian_run(const std::uint32_t* words, std::int64_t* samples,
                                               const Gaussian& g) {
    if (g.tree.levels > kVectorLevels) {
      PerSampleTransforms<kCount>::gaussian_run(words, samples, g.tree);
      return;
    }
    const __m512i one = _mm512_set1_epi64(1), zero = _mm512_setzero_si512();
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
#pragma GCC unroll 2
      for (int half = 0; half < 2; ++half) {
        const __m512i w3 = group_word(words, j, 3, half);
        const __m512i v_high =
            _mm512_srli_epi64(_mm512_or_si512(_mm512_slli_epi64(group_word(words, j, 2, half), 32), w3), 1);
        const __m512i v_low =
            _mm512_or_si512(_mm512_slli_epi64(group_word(words, j, 0, half), 32), group_word(words, j, 1, half));
        __m512i m = zero;
#pragma GCC unroll 5
        for (int l = 0; l < g.tree.levels; ++l) {
          const __m512i t_low = l < 4 ? _mm512_permutexvar_epi64(m, g.low[l])
                                      : _mm512_permutex2var_epi64(g.low[4], m, g.low[5]);
          const __m512i t_high = l < 4 ? _mm512_permutexvar_epi64(m, g.high[l])
                                       : _mm512_permutex2var_epi64(g.high[4], m, g.high[5]);
          const __mmask8 reached =
              _mm512_cmpgt_epu64_mask(v_high, t_high) |
              (_mm512_cmpeq_epu64_mask(v_high, t_high) & _mm512_cmpge_epu64_mask(v_low, t_low));
          m = _mm512_add_epi64(m, m);
          m = _mm512_mask_add_epi64(m, reached, m, one);
        }
        // Bit 0 of w3 clear: negative.
        const __mmask8 negative = _mm512_testn_epi64_mask(w3, one);
        _mm512_store_si512(samples + kCount * j + 8 * half, _mm512_mask_sub_epi64(m, negative, zero, m));
      }
    }
  }
};

}  // namespace

const SamplingKernels* avx512_sampling_kernels() { return &kLaneSamplingKernels<ChaChaLanes512>; }

}  // namespace korvan::fhe

#else

namespace korvan::fhe {
const SamplingKernels* avx512_sampling_kernels() { return nullptr; }
}  // namespace korvan::fhe

#endif
