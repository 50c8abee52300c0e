// The AVX2 path of the limb transforms: four butterflies per vector, for
// CPUs without AVX-512. Its code runs only after the CPU check in ntt_kernels.
#include "fhe/math/ntt_paths.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>

#define KORVAN_LANES_TARGET "avx2"
#include "fhe/math/ntt_lanes.h"

namespace korvan::fhe {
namespace {

struct Lanes256 {
  using Word = __m256i;
  static constexpr std::int64_t kCount = 4;

  static KORVAN_LANES_INLINE Word set1(std::int64_t x) { return _mm256_set1_epi64x(x); }
  static KORVAN_LANES_INLINE Word add(Word a, Word b) { return _mm256_add_epi64(a, b); }
  static KORVAN_LANES_INLINE Word sub(Word a, Word b) { return _mm256_sub_epi64(a, b); }
  static KORVAN_LANES_INLINE Word and_(Word a, Word b) { return _mm256_and_si256(a, b); }
  static KORVAN_LANES_INLINE Word shift_right_31(Word a) { return _mm256_srli_epi64(a, 31); }
  static KORVAN_LANES_INLINE Word mul32(Word a, Word b) { return _mm256_mul_epu32(a, b); }
  // No 64-bit low product in AVX2: a*b mod 2^64 from three 32-bit ones.
  static KORVAN_LANES_INLINE Word mullo(Word a, Word b) {
    const Word cross =
        _mm256_add_epi64(_mm256_mul_epu32(_mm256_srli_epi64(a, 32), b), _mm256_mul_epu32(a, _mm256_srli_epi64(b, 32)));
    return _mm256_add_epi64(_mm256_mul_epu32(a, b), _mm256_slli_epi64(cross, 32));
  }
  static KORVAN_LANES_INLINE Word reduce_once(Word x, Word bound) {
    return _mm256_sub_epi64(x, _mm256_andnot_si256(_mm256_cmpgt_epi64(bound, x), bound));
  }
  // reduce_once(a + bound - b, bound) for a, b in [0, bound): a - b, plus
  // bound where that is negative.
  static KORVAN_LANES_INLINE Word lazy_sub(Word a, Word b, Word bound) {
    const Word d = _mm256_sub_epi64(a, b);
    return _mm256_add_epi64(d, _mm256_and_si256(_mm256_cmpgt_epi64(_mm256_setzero_si256(), d), bound));
  }
  static KORVAN_LANES_INLINE Word load(const std::int64_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  static KORVAN_LANES_INLINE void store(std::int64_t* p, Word v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
  }

  // Layouts of a block x0..x7: half span 4 is natural; half span 2 holds
  // u = (x0, x1, x4, x5), v = (x2, x3, x6, x7); half span 1 holds
  // u = (x0, x4, x2, x6), v = (x1, x5, x3, x7), groups (0, 2, 1, 3).
  struct Relayout {
    std::int64_t from, to;
  };

  static KORVAN_LANES_INLINE Relayout make_relayout(std::int64_t from, std::int64_t to) { return {from, to}; }

  static KORVAN_LANES_INLINE void relayout(Word& u, Word& v, const Relayout& r) {
    Word low = u, high = v;
    if (r.from == 2) {
      low = _mm256_permute2x128_si256(u, v, 0x20);
      high = _mm256_permute2x128_si256(u, v, 0x31);
    } else if (r.from == 1) {
      low = _mm256_unpacklo_epi64(u, v);
      high = _mm256_unpackhi_epi64(u, v);
    }
    u = low;
    v = high;
    if (r.to == 2) {
      u = _mm256_permute2x128_si256(low, high, 0x20);
      v = _mm256_permute2x128_si256(low, high, 0x31);
    } else if (r.to == 1) {
      u = _mm256_unpacklo_epi64(low, high);
      v = _mm256_unpackhi_epi64(low, high);
    }
  }

  struct Spread {
    std::int64_t h;
  };

  static KORVAN_LANES_INLINE Spread make_spread(std::int64_t h) { return {h}; }

  static KORVAN_LANES_INLINE Word spread_twiddles(const Spread& s, const std::uint64_t* twiddles) {
    const auto* w = reinterpret_cast<const std::int64_t*>(twiddles);
    return s.h == 2 ? _mm256_set_epi64x(w[1], w[1], w[0], w[0]) : _mm256_set_epi64x(w[3], w[1], w[2], w[0]);
  }
};

}  // namespace

const NTTKernels* avx2_ntt_kernels() { return &kLaneKernels<Lanes256>; }

}  // namespace korvan::fhe

#else

namespace korvan::fhe {
const NTTKernels* avx2_ntt_kernels() { return nullptr; }
}  // namespace korvan::fhe

#endif
