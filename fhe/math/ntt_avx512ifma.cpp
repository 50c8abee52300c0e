// The AVX-512 path with 52-bit multiply-adds (IFMA), for primes below 2^51:
// the Montgomery product is eight or nine multiply-adds of four cycles each,
// against a 64-bit low product of fifteen and eight 32-bit products with
// their splits. Larger primes and the kernels without products take the
// AVX-512 ones. Its code runs only after the CPU check in ntt_kernels.
#include <tuple>
#include <type_traits>
#include <utility>

#include "fhe/math/limb_kernel_paths.h"
#include "fhe/math/ntt_paths.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include "fhe/math/avx512_intrinsics.h"

#define KORVAN_LANES_TARGET "avx512f,avx512dq,avx512ifma"
#include "fhe/math/lanes_avx512.h"
#include "fhe/math/limb_lanes.h"
#include "fhe/math/ntt_lanes.h"

namespace korvan::fhe {
namespace {

// Primes below 2^MaxPrimeBits.
template <int MaxPrimeBits>
struct Lanes512Madd52 : Lanes512 {
  static constexpr int kMaxPrimeBits = MaxPrimeBits;
  static KORVAN_LANES_INLINE Word zero() { return _mm512_setzero_si512(); }
  static KORVAN_LANES_INLINE Word madd52lo(Word acc, Word a, Word b) { return _mm512_madd52lo_epu64(acc, a, b); }
  static KORVAN_LANES_INLINE Word madd52hi(Word acc, Word a, Word b) { return _mm512_madd52hi_epu64(acc, a, b); }
  static KORVAN_LANES_INLINE Word shift_right_52(Word a) { return _mm512_srli_epi64(a, 52); }
  static KORVAN_LANES_INLINE Word shift_right_10(Word a) { return _mm512_srli_epi64(a, 10); }
  static KORVAN_LANES_INLINE Word shift_left_42(Word a) { return _mm512_slli_epi64(a, 42); }
};

// Primes below 2^42 take the products without their top term.
constexpr int kShortPrimeBits = 42;
using ShortPrimeLanes = Lanes512Madd52<kShortPrimeBits>;
using Madd52PrimeLanes = Lanes512Madd52<kMadd52PrimeBits>;

// The table for prime q: 52-bit products where they fit, else `wider`.
template <class Table>
const Table& for_prime(std::uint64_t q, const Table& short_primes, const Table& madd52_primes, const Table& wider) {
  if (q < std::uint64_t{1} << kShortPrimeBits) return short_primes;
  return q < std::uint64_t{1} << kMadd52PrimeBits ? madd52_primes : wider;
}

// The kernels for this bound and prime: the words must fit the products too.
const NTTKernels& kernels_for(std::int64_t bound, std::uint64_t q) {
  const NTTKernels& wider = *avx512_ntt_kernels();
  return madd52_bound(bound, q) ? for_prime(q, kLaneKernels<ShortPrimeLanes>, kLaneKernels<Madd52PrimeLanes>, wider)
                                : wider;
}

void ntt(const std::int64_t* x, std::uint64_t* y, const std::uint64_t* twiddles, std::int64_t bound, std::uint64_t q,
         std::uint64_t qinv, std::int32_t n, std::int32_t log_n) {
  kernels_for(bound, q).ntt(x, y, twiddles, bound, q, qinv, n, log_n);
}

void intt(const std::int64_t* x, std::uint64_t* y, const std::uint64_t* twiddles, std::uint64_t bound,
          std::uint64_t q, std::uint64_t qinv, std::int32_t n, std::int32_t log_n) {
  kernels_for(static_cast<std::int64_t>(bound), q).intt(x, y, twiddles, bound, q, qinv, n, log_n);
}

template <bool Forward>
void split_stage(const std::int64_t* x, std::int64_t* y, const std::uint64_t* twiddle, std::int64_t bound,
                 std::uint64_t q, std::uint64_t qinv, std::int32_t half, std::int32_t first, std::int32_t last) {
  const NTTKernels& k = kernels_for(bound, q);
  (Forward ? k.split_ntt_stage : k.split_intt_stage)(x, y, twiddle, bound, q, qinv, half, first, last);
}

template <bool Forward>
void unit_stage(const std::int64_t* x, std::int64_t* y, const std::uint64_t* twiddles, std::int64_t bound,
                std::uint64_t q, std::uint64_t qinv, std::int32_t half, std::int32_t groups) {
  const NTTKernels& k = kernels_for(bound, q);
  (Forward ? k.unit_ntt_stage : k.unit_intt_stage)(x, y, twiddles, bound, q, qinv, half, groups);
}

constexpr NTTKernels kKernels{ntt, intt, split_stage<true>, split_stage<false>, unit_stage<true>, unit_stage<false>};

const LimbKernels& limb_kernels_for(std::uint64_t q) {
  return for_prime(q, kLaneLimbKernels<ShortPrimeLanes>, kLaneLimbKernels<Madd52PrimeLanes>, *avx512_limb_kernels());
}

// The limb kernel `Field` of the table for its prime, argument QIndex.
template <auto Field, std::size_t QIndex, class Kernel>
struct ByPrime;

template <auto Field, std::size_t QIndex, class... Args>
struct ByPrime<Field, QIndex, void (*)(Args...)> {
  static void run(Args... args) {
    const auto q = static_cast<std::uint64_t>(std::get<QIndex>(std::tuple<Args...>(args...)));
    (limb_kernels_for(q).*Field)(args...);
  }
};

template <auto Field, std::size_t QIndex>
constexpr auto by_prime = ByPrime<Field, QIndex, std::remove_cvref_t<decltype(std::declval<LimbKernels>().*Field)>>::run;

// A rescale multiplies x - top mod q, below 2q only when the dropped prime is
// at most 2q; else the difference reaches 2^61.
void rescale_by_dropped_prime(const std::int64_t* x, const std::int64_t* top, std::int64_t* y, std::uint64_t c,
                              std::uint64_t dropped, std::uint64_t half, std::uint64_t q, std::uint64_t qinv,
                              std::int64_t n) {
  const LimbKernels& k = dropped <= 2 * q ? limb_kernels_for(q) : *avx512_limb_kernels();
  k.rescale_by_dropped_prime(x, top, y, c, dropped, half, q, qinv, n);
}

// Subtractions that enter Montgomery form meet negative differences below a
// larger prime, and the reduction words of a larger prime: both outside the
// 52-bit products, so those kernels stay on the AVX-512 ones with the rest.
LimbKernels make_limb_kernels() {
  LimbKernels k = *avx512_limb_kernels();
  k.mont_mult = by_prime<&LimbKernels::mont_mult, 3>;
  k.mont_mult_add = by_prime<&LimbKernels::mont_mult_add, 4>;
  k.mont_enter = by_prime<&LimbKernels::mont_enter, 3>;
  k.mont_enter_exit = by_prime<&LimbKernels::mont_enter_exit, 3>;
  k.mont_enter_exit_reduce_2q_to_q = by_prime<&LimbKernels::mont_enter_exit_reduce_2q_to_q, 3>;
  k.mont_enter_add = by_prime<&LimbKernels::mont_enter_add, 4>;
  k.mont_enter_add_reduce_2q_to_q = by_prime<&LimbKernels::mont_enter_add_reduce_2q_to_q, 4>;
  k.rescale_by_dropped_prime = rescale_by_dropped_prime;
  return k;
}

}  // namespace

const NTTKernels* avx512ifma_ntt_kernels() { return avx512_ntt_kernels() != nullptr ? &kKernels : nullptr; }

const LimbKernels* avx512ifma_limb_kernels() {
  static const LimbKernels kernels = make_limb_kernels();
  return avx512_limb_kernels() != nullptr ? &kernels : nullptr;
}

}  // namespace korvan::fhe

#else

namespace korvan::fhe {
const NTTKernels* avx512ifma_ntt_kernels() { return nullptr; }
const LimbKernels* avx512ifma_limb_kernels() { return nullptr; }
}  // namespace korvan::fhe

#endif
