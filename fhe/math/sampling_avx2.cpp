// The AVX2 path of the sampling kernels: eight ChaCha20 blocks per run, for
// CPUs without AVX-512. Its code runs only after the CPU check in
// sampling_kernels.
#include "fhe/math/sampling_paths.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>

#define KORVAN_LANES_TARGET "avx2"
#include "fhe/math/sampling_lanes.h"

namespace korvan::fhe {
namespace {

struct ChaChaLanes256 : PerSampleTransforms<8> {
  using Word = __m256i;
  static constexpr int kCount = 8;

  static KORVAN_LANES_INLINE Word set1(std::uint32_t x) { return _mm256_set1_epi32(static_cast<int>(x)); }
  static KORVAN_LANES_INLINE Word load(const std::uint32_t* p) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
  }
  static KORVAN_LANES_INLINE void store(std::uint32_t* p, Word v) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(p), v);
  }
  static KORVAN_LANES_INLINE Word add(Word a, Word b) { return _mm256_add_epi32(a, b); }
  static KORVAN_LANES_INLINE Word xor_(Word a, Word b) { return _mm256_xor_si256(a, b); }
  // Rotations by whole bytes are one byte shuffle within each 32-bit lane.
  template <int N>
  static KORVAN_LANES_INLINE Word rotl(Word a) {
    if constexpr (N == 16) {
      return _mm256_shuffle_epi8(a, _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2, 3, 0,
                                                     1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13));
    } else if constexpr (N == 8) {
      return _mm256_shuffle_epi8(a, _mm256_setr_epi8(3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14, 3, 0, 1,
                                                     2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14));
    } else {
      return _mm256_or_si256(_mm256_slli_epi32(a, N), _mm256_srli_epi32(a, 32 - N));
    }
  }
};

}  // namespace

const SamplingKernels* avx2_sampling_kernels() { return &kLaneSamplingKernels<ChaChaLanes256>; }

}  // namespace korvan::fhe

#else

namespace korvan::fhe {
const SamplingKernels* avx2_sampling_kernels() { return nullptr; }
}  // namespace korvan::fhe

#endif
