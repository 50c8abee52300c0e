// The AVX-512 path of the sampling kernels: sixteen ChaCha20 blocks per run.
// Its code runs only after the CPU check in sampling_kernels.
#include "fhe/math/sampling_paths.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// GCC 12's intrinsic headers build "undefined" vectors by self-initialisation,
// which -Wuninitialized reports.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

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
};

}  // namespace

const SamplingKernels* avx512_sampling_kernels() { return &kLaneSamplingKernels<ChaChaLanes512>; }

}  // namespace korvan::fhe

#else

namespace korvan::fhe {
const SamplingKernels* avx512_sampling_kernels() { return nullptr; }
}  // namespace korvan::fhe

#endif
