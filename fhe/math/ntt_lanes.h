#pragma once

// The vector paths of the limb transforms, written once over a lane type L
// that an instruction-set file (ntt_avx2.cpp, ntt_avx512.cpp) supplies. That
// file defines KORVAN_LANES_TARGET, the GCC target string, before including
// this header, and includes it nowhere else: everything here has internal
// linkage and carries the target, so the program's shared inline functions
// stay generic and run on any x86-64.
//
// L provides: Word (a vector of kCount 64-bit lanes); set1, add, sub, and_,
// shift_right_31, mul32 (low 32 bits of each lane times low 32 bits, 64-bit
// result), mullo (64-bit low product), reduce_once (signed x >= bound ?
// x - bound : x), lazy_sub (the scalar lazy_sub, for a, b in [0, bound)),
// load, store; and the layouts of the narrow stages (see NarrowStage):
// Relayout, make_relayout, relayout, Spread, make_spread, spread_twiddles.
// A lane type with 52-bit multiply-adds (Madd52Lanes) also provides zero,
// madd52lo and madd52hi (acc + the low or high 52 bits of the product of the
// factors' low 52 bits), shift_right_52, shift_right_10, shift_left_42 and
// kMaxPrimeBits; its products need words and twiddles below 2^52
// (kMadd52Bound) and primes below 2^kMaxPrimeBits.

#include <cstdint>

#include "fhe/math/lanes_target.h"
#include "fhe/math/montgomery.h"
#include "fhe/math/ntt_paths.h"


namespace korvan::fhe {
namespace {

constexpr std::int64_t kLow31 = (std::int64_t{1} << 31) - 1;

// The vector code needs words and twiddles below 2^61 (see mont_mul); wider
// bounds take the scalar kernels.
constexpr std::int64_t kMaxBound = std::int64_t{1} << 61;

constexpr bool vector_bound(std::int64_t bound) { return bound >= 0 && bound <= kMaxBound; }

template <class L>
concept Madd52Lanes = requires(typename L::Word a) { L::madd52hi(a, a, a); };

// The 52-bit products' limit on words and twiddles: bounds up to it.
constexpr std::int64_t kMadd52Bound = std::int64_t{1} << 52;

constexpr bool madd52_bound(std::int64_t bound, std::uint64_t q) {
  return bound >= 0 && bound <= kMadd52Bound && q < std::uint64_t{1} << kMadd52PrimeBits;
}

// The prime's constants in every lane, q split at bit 31 for mont_mul.
template <class L>
struct Modulus {
  typename L::Word q, q_low, q_high, qinv, bound, low10, low31, low62;
};

template <class L>
KORVAN_LANES_INLINE Modulus<L> make_modulus(std::int64_t bound, std::uint64_t q, std::uint64_t qinv) {
  return {L::set1(static_cast<std::int64_t>(q)),
          L::set1(static_cast<std::int64_t>(q) & kLow31),
          L::set1(static_cast<std::int64_t>(q >> 31)),
          L::set1(static_cast<std::int64_t>(qinv)),
          L::set1(bound),
          L::set1(1023),
          L::set1(kLow31),
          L::set1(static_cast<std::int64_t>(kMontgomeryRadixMask))};
}

// A twiddle w with w' = w*qinv mod 2^64, so the Montgomery factor f comes
// from the data word and w' alone. The 32-bit products read w split at bit
// 31 (low, high), the 52-bit ones w' >> 52 (times_qinv_high); each path
// fills the fields it reads.
template <class L>
struct Twiddle {
  typename L::Word word, low, high, times_qinv, times_qinv_high;
};

template <class L>
KORVAN_LANES_INLINE Twiddle<L> make_twiddle(typename L::Word w, const Modulus<L>& m) {
  const auto times_qinv = L::mullo(w, m.qinv), unused = L::set1(0);
  if constexpr (Madd52Lanes<L>)
    return {w, unused, unused, times_qinv, L::shift_right_52(times_qinv)};
  else
    return {w, L::and_(w, m.low31), L::shift_right_31(w), times_qinv, unused};
}

// One twiddle in every lane.
template <class L>
KORVAN_LANES_INLINE Twiddle<L> splat_twiddle(std::uint64_t w, const Modulus<L>& m) {
  return make_twiddle(L::set1(static_cast<std::int64_t>(w)), m);
}

// mont_mul(w, v) lane by lane for w, v in [0, 2^61): (w*v + f*q) / 2^62 with
// f = (w*v*qinv) mod 2^62, the sum divisible by 2^62. Every factor is split at
// bit 31, x = x_high*2^31 + x_low, so the 32x32-bit lane products give
//   w*v + f*q = hh*2^62 + mid*2^31 + ll
// with hh, mid, ll sums of part products, and the quotient is
//   hh + floor((mid + floor(ll / 2^31)) / 2^31).
// This is the integer quotient the scalar mont_mul takes, hence the same word.
// Bounds: the low parts are below 2^31, w_high, v_high < 2^30, f_high < 2^31,
// q_high < 2^29, so ll < 2^63, mid < 2^63.2 and hh < 2^61; no lane overflows.
//
// With 52-bit multiply-adds and w, v, q below 2^52 the same quotient takes
// 52-bit halves of each product, lo() and hi(). f = f_high*2^52 + f_low with
// f_low = lo(v*w') and f_high = (hi(v*w') + lo(v*(w' >> 52))) mod 2^10, the
// multiply-adds reading only the low 52 bits of w'; then
//   w*v + f*q = top*2^104 + high*2^52 + low,
// low = lo(w*v) + lo(f_low*q) < 2^53, high = hi(w*v) + hi(f_low*q) +
// lo(f_high*q) < 3*2^52, top = hi(f_high*q) < 2^10, and the quotient is
//   top*2^42 + floor((high + floor(low / 2^52)) / 2^10).
// Every step is a multiply-add of four cycles; the 64-bit low product takes
// fifteen, which keeps too few butterflies in flight.
template <class L>
KORVAN_LANES_INLINE typename L::Word mont_mul(const Twiddle<L>& w, typename L::Word v, const Modulus<L>& m) {
  if constexpr (Madd52Lanes<L>) {
    const auto zero = L::zero();
    const auto f_low = L::madd52lo(zero, v, w.times_qinv);
    const auto f_high = L::and_(L::madd52lo(L::madd52hi(zero, v, w.times_qinv), v, w.times_qinv_high), m.low10);
    const auto low = L::madd52lo(L::madd52lo(zero, w.word, v), f_low, m.q);
    const auto high =
        L::add(L::madd52hi(L::madd52hi(zero, w.word, v), f_low, m.q), L::madd52lo(zero, f_high, m.q));
    const auto quotient = L::shift_right_10(L::add(high, L::shift_right_52(low)));
    if constexpr (L::kMaxPrimeBits <= 42) return quotient;  // f_high*q < 2^52: top = 0
    else return L::add(quotient, L::shift_left_42(L::madd52hi(zero, f_high, m.q)));
  } else {
    const auto f = L::and_(L::mullo(v, w.times_qinv), m.low62);
    const auto v_low = L::and_(v, m.low31), v_high = L::shift_right_31(v);
    const auto f_low = L::and_(f, m.low31), f_high = L::shift_right_31(f);
    const auto ll = L::add(L::mul32(w.low, v_low), L::mul32(f_low, m.q_low));
    const auto mid = L::add(L::add(L::mul32(w.low, v_high), L::mul32(w.high, v_low)),
                            L::add(L::mul32(f_low, m.q_high), L::mul32(f_high, m.q_low)));
    const auto hh = L::add(L::mul32(w.high, v_high), L::mul32(f_high, m.q_high));
    return L::add(hh, L::shift_right_31(L::add(mid, L::shift_right_31(ll))));
  }
}

// forward_butterfly and inverse_butterfly of ntt_butterfly.h, kCount at a time.
template <class L, bool Forward>
KORVAN_LANES_INLINE void butterfly(typename L::Word& u, typename L::Word& v, const Twiddle<L>& w, const Modulus<L>& m) {
  if constexpr (Forward) {
    const auto t = mont_mul(w, v, m);
    v = L::lazy_sub(u, t, m.bound);
    u = L::reduce_once(L::add(u, t), m.bound);
  } else {
    const auto d = L::lazy_sub(u, v, m.bound);
    u = L::reduce_once(L::add(u, v), m.bound);
    v = mont_mul(w, d, m);
  }
}

// Butterflies k = 0 .. count-1 of one group, (x[k], x[k + h]) -> (y[k], y[k + h]),
// count a multiple of kCount.
template <class L, bool Forward>
KORVAN_LANES_INLINE void wide_group(const std::int64_t* x, std::int64_t* y, const Twiddle<L>& w, const Modulus<L>& m,
                                    std::int64_t h, std::int64_t count) {
  for (std::int64_t k = 0; k < count; k += L::kCount) {
    auto u = L::load(x + k), v = L::load(x + k + h);
    butterfly<L, Forward>(u, v, w, m);
    L::store(y + k, u);
    L::store(y + k + h, v);
  }
}

// Two consecutive wide stages over one span of 4*quarter words, each vector
// loaded and stored once: the forward transform's group (half span
// 2*quarter, twiddle w) and then its two halves (w0, w1); the inverse
// transform's two groups of half span quarter (w0, w1) and then the group
// they form (w). The same butterflies as stage after stage, so the same
// words, with half the passes over a limb that has left L1.
template <class L, bool Forward>
KORVAN_LANES_INLINE void wide_pair(const std::int64_t* x, std::int64_t* y, const Twiddle<L>& w,
                                   const Twiddle<L>& w0, const Twiddle<L>& w1, const Modulus<L>& m,
                                   std::int64_t quarter) {
  for (std::int64_t k = 0; k < quarter; k += L::kCount) {
    auto a = L::load(x + k), b = L::load(x + k + quarter);
    auto c = L::load(x + k + 2 * quarter), d = L::load(x + k + 3 * quarter);
    if constexpr (Forward) {
      butterfly<L, true>(a, c, w, m);
      butterfly<L, true>(b, d, w, m);
      butterfly<L, true>(a, b, w0, m);
      butterfly<L, true>(c, d, w1, m);
    } else {
      butterfly<L, false>(a, b, w0, m);
      butterfly<L, false>(c, d, w1, m);
      butterfly<L, false>(a, c, w, m);
      butterfly<L, false>(b, d, w, m);
    }
    L::store(y + k, a);
    L::store(y + k + quarter, b);
    L::store(y + k + 2 * quarter, c);
    L::store(y + k + 3 * quarter, d);
  }
}

// Whether whole transforms take their wide stages in pairs: measured faster
// with 52-bit products and for the inverse with 64-bit ones on 512-bit
// lanes; the 64-bit products' forward butterflies and the 256-bit lanes run
// short of registers for three twiddles and came out slower.
template <class L, bool Forward>
constexpr bool kPairedWideStages = Madd52Lanes<L> || (!Forward && L::kCount == 8);

// Half spans below kCount work on blocks of 2*kCount words held in two
// vectors (u, v) laid out for the stage's half span h: u holds the first
// halves of the block's 2*kCount/(2h) groups, v the second halves, lane for
// lane, and the lane twiddles follow from L::spread_twiddles. Half span kCount
// is the natural order (u the low words, v the high ones).
template <class L>
struct NarrowStage {
  const std::uint64_t* twiddles;  // of the first block
  std::int64_t groups_per_block;
  typename L::Spread spread;
  typename L::Relayout into;  // from the previous stage's layout
};

// Blocks b .. b+J-1 through the stages, interleaved: within one block every
// stage waits on the one before (a product's latency each), so independent
// blocks fill the pipeline; four of them keep it full.
template <class L, bool Forward, int Count, int J>
KORVAN_LANES_INLINE void narrow_step(const std::int64_t* x, std::int64_t* y, const NarrowStage<L>* stages,
                                     const typename L::Relayout& back, const Modulus<L>& m, std::int64_t b) {
  constexpr std::int64_t kBlock = 2 * L::kCount;
  typename L::Word u[J], v[J];
#pragma GCC unroll 4
  for (int j = 0; j < J; ++j) {
    u[j] = L::load(x + kBlock * (b + j));
    v[j] = L::load(x + kBlock * (b + j) + L::kCount);
  }
#pragma GCC unroll 3
  for (int i = 0; i < Count; ++i) {
    const NarrowStage<L>& s = stages[i];
#pragma GCC unroll 4
    for (int j = 0; j < J; ++j) {
      L::relayout(u[j], v[j], s.into);
      const auto w = L::spread_twiddles(s.spread, s.twiddles + s.groups_per_block * (b + j));
      butterfly<L, Forward>(u[j], v[j], make_twiddle(w, m), m);
    }
  }
#pragma GCC unroll 4
  for (int j = 0; j < J; ++j) {
    L::relayout(u[j], v[j], back);
    L::store(y + kBlock * (b + j), u[j]);
    L::store(y + kBlock * (b + j) + L::kCount, v[j]);
  }
}

// `blocks` blocks of 2*kCount words through Count consecutive narrow stages
// with half spans halves[i] and twiddle blocks twiddles[i], each block loaded
// and stored once.
template <class L, bool Forward, int Count>
KORVAN_LANES_FN void narrow_blocks(const std::int64_t* x, std::int64_t* y, const std::uint64_t* const* twiddles,
                                   const std::int64_t* halves, const Modulus<L>& m, std::int64_t blocks) {
  NarrowStage<L> stages[Count];
  for (int i = 0; i < Count; ++i)
    stages[i] = {twiddles[i], L::kCount / halves[i], L::make_spread(halves[i]),
                 L::make_relayout(i == 0 ? L::kCount : halves[i - 1], halves[i])};
  const auto back = L::make_relayout(halves[Count - 1], L::kCount);
  std::int64_t b = 0;
  for (; b + 4 <= blocks; b += 4) narrow_step<L, Forward, Count, 4>(x, y, stages, back, m, b);
  for (; b < blocks; ++b) narrow_step<L, Forward, Count, 1>(x, y, stages, back, m, b);
}

// `groups` consecutive groups of half span h from x to y, group g with
// twiddles[g]; words in [0, bound). Pieces the vectors do not cover go to the
// scalar kernels.
template <class L, bool Forward>
KORVAN_LANES_FN void groups_of_stage(const std::int64_t* x, std::int64_t* y, const std::uint64_t* twiddles,
                                     std::int64_t bound, std::uint64_t q, std::uint64_t qinv, std::int64_t h,
                                     std::int64_t groups) {
  const NTTKernels& scalar = *ntt_kernels(InstructionSet::scalar);
  const auto m = make_modulus<L>(bound, q, qinv);
  std::int64_t done = 0;
  if (!vector_bound(bound)) {
    // all groups scalar
  } else if (h >= L::kCount) {
    const std::int64_t wide = h & ~(L::kCount - 1);
    for (std::int64_t g = 0; g < groups; ++g) {
      const std::int64_t* xs = x + 2 * h * g;
      std::int64_t* ys = y + 2 * h * g;
      wide_group<L, Forward>(xs, ys, splat_twiddle(twiddles[g], m), m, h, wide);
      if (wide < h) {
        const auto split = Forward ? scalar.split_ntt_stage : scalar.split_intt_stage;
        split(xs + wide, ys + wide, twiddles + g, bound, q, qinv, static_cast<std::int32_t>(h),
              static_cast<std::int32_t>(wide), static_cast<std::int32_t>(h));
      }
    }
    done = groups;
  } else if ((h & (h - 1)) == 0) {
    const std::int64_t blocks = groups * 2 * h / (2 * L::kCount);
    narrow_blocks<L, Forward, 1>(x, y, &twiddles, &h, m, blocks);
    done = blocks * L::kCount / h;
  }
  if (done < groups) {
    const auto rest = Forward ? scalar.unit_ntt_stage : scalar.unit_intt_stage;
    rest(x + 2 * h * done, y + 2 * h * done, twiddles + done, bound, q, qinv, static_cast<std::int32_t>(h),
         static_cast<std::int32_t>(groups - done));
  }
}

// log2(kCount): the narrow stages a whole transform fuses.
template <class L>
constexpr int kNarrowStages = L::kCount == 8   ? 3
                              : L::kCount == 4 ? 2
                                               : 1;

// Whole transforms: the wide stages one by one, the narrow ones (the last of
// the forward transform, the first of the inverse) fused in one pass.
template <class L>
KORVAN_LANES_FN void lanes_ntt(const std::int64_t* x, std::uint64_t* y, const std::uint64_t* twiddles,
                               std::int64_t bound, std::uint64_t q, std::uint64_t qinv, std::int32_t n,
                               std::int32_t log_n) {
  constexpr int kNarrow = kNarrowStages<L>;
  if (n < 2 * L::kCount || !vector_bound(bound)) {
    ntt_kernels(InstructionSet::scalar)->ntt(x, y, twiddles, bound, q, qinv, n, log_n);
    return;
  }
  // The first stage reads x (a separate source is not copied first), the
  // others work in place; n >= 2*kCount leaves at least one wide stage.
  auto* words = reinterpret_cast<std::int64_t*>(y);
  const std::int64_t* source = x;
  const auto m = make_modulus<L>(bound, q, qinv);
  std::int32_t s = 0;
  // Stage s has 2^s groups of half span N/2^(s+1), group g with twiddle
  // 2^s - 1 + g; the wide stages go in pairs while both are wide.
  for (; kPairedWideStages<L, true> && s + 1 + kNarrow < log_n; s += 2) {
    const std::int64_t quarter = static_cast<std::int64_t>(n) >> (s + 2);
    const std::int64_t groups = std::int64_t{1} << s;
    const std::uint64_t* outer = twiddles + (groups - 1);
    const std::uint64_t* inner = twiddles + (2 * groups - 1);
    for (std::int64_t g = 0; g < groups; ++g) {
      wide_pair<L, true>(source + 4 * quarter * g, words + 4 * quarter * g, splat_twiddle(outer[g], m),
                         splat_twiddle(inner[2 * g], m), splat_twiddle(inner[2 * g + 1], m), m, quarter);
    }
    source = words;
  }
  for (; s + kNarrow < log_n; ++s) {
    const std::int64_t h = static_cast<std::int64_t>(n) >> (s + 1);
    const std::int64_t groups = std::int64_t{1} << s;
    groups_of_stage<L, true>(source, words, twiddles + (groups - 1), bound, q, qinv, h, groups);
    source = words;
  }
  // The stage of half span h reads its N/(2h) twiddles from N/(2h) - 1.
  std::int64_t halves[kNarrow];
  const std::uint64_t* blocks[kNarrow];
  for (int i = 0; i < kNarrow; ++i) {
    halves[i] = L::kCount >> (i + 1);
    blocks[i] = twiddles + n / (2 * halves[i]) - 1;
  }
  narrow_blocks<L, true, kNarrow>(words, words, blocks, halves, m, n / (2 * L::kCount));
}

template <class L>
KORVAN_LANES_FN void lanes_intt(const std::int64_t* x, std::uint64_t* y, const std::uint64_t* twiddles,
                                std::uint64_t bound, std::uint64_t q, std::uint64_t qinv, std::int32_t n,
                                std::int32_t log_n) {
  constexpr int kNarrow = kNarrowStages<L>;
  const auto b = static_cast<std::int64_t>(bound);
  if (n < 2 * L::kCount || !vector_bound(b)) {
    ntt_kernels(InstructionSet::scalar)->intt(x, y, twiddles, bound, q, qinv, n, log_n);
    return;
  }
  // The narrow stages read x, a separate source or y itself.
  auto* words = reinterpret_cast<std::int64_t*>(y);
  // Stage s reads N/2^(s+1) twiddles after those of the stages before it.
  std::int64_t halves[kNarrow];
  const std::uint64_t* blocks[kNarrow];
  const std::uint64_t* twiddle = twiddles;
  for (int i = 0; i < kNarrow; ++i) {
    halves[i] = std::int64_t{1} << i;
    blocks[i] = twiddle;
    twiddle += n / (2 * halves[i]);
  }
  const auto m = make_modulus<L>(b, q, qinv);
  narrow_blocks<L, false, kNarrow>(x, words, blocks, halves, m, n / (2 * L::kCount));
  // Stage s has N/2^(s+1) groups of half span 2^s; the wide stages go in
  // pairs while two are left.
  std::int32_t s = kNarrow;
  for (; kPairedWideStages<L, false> && s + 1 < log_n; s += 2) {
    const std::int64_t quarter = std::int64_t{1} << s;
    const std::int64_t groups = static_cast<std::int64_t>(n) / (4 * quarter);
    const std::uint64_t* inner = twiddle;
    const std::uint64_t* outer = twiddle + 2 * groups;
    for (std::int64_t g = 0; g < groups; ++g) {
      wide_pair<L, false>(words + 4 * quarter * g, words + 4 * quarter * g, splat_twiddle(outer[g], m),
                          splat_twiddle(inner[2 * g], m), splat_twiddle(inner[2 * g + 1], m), m, quarter);
    }
    twiddle += 3 * groups;
  }
  for (; s < log_n; ++s) {
    const std::int64_t h = std::int64_t{1} << s;
    const std::int64_t groups = static_cast<std::int64_t>(n) / (2 * h);
    groups_of_stage<L, false>(words, words, twiddle, b, q, qinv, h, groups);
    twiddle += groups;
  }
}

template <class L, bool Forward>
KORVAN_LANES_FN void lanes_split_stage(const std::int64_t* x, std::int64_t* y, const std::uint64_t* twiddle,
                                       std::int64_t bound, std::uint64_t q, std::uint64_t qinv, std::int32_t half,
                                       std::int32_t first, std::int32_t last) {
  const std::int64_t count = last - first;
  const std::int64_t wide = vector_bound(bound) ? count & ~(L::kCount - 1) : 0;
  const auto m = make_modulus<L>(bound, q, qinv);
  wide_group<L, Forward>(x, y, splat_twiddle(*twiddle, m), m, half, wide);
  if (wide < count) {
    const NTTKernels& scalar = *ntt_kernels(InstructionSet::scalar);
    const auto split = Forward ? scalar.split_ntt_stage : scalar.split_intt_stage;
    split(x + wide, y + wide, twiddle, bound, q, qinv, half, static_cast<std::int32_t>(first + wide), last);
  }
}

template <class L, bool Forward>
KORVAN_LANES_FN void lanes_unit_stage(const std::int64_t* x, std::int64_t* y, const std::uint64_t* twiddles,
                                      std::int64_t bound, std::uint64_t q, std::uint64_t qinv, std::int32_t half,
                                      std::int32_t groups) {
  groups_of_stage<L, Forward>(x, y, twiddles, bound, q, qinv, half, groups);
}

template <class L>
constexpr NTTKernels kLaneKernels{lanes_ntt<L>,
                                  lanes_intt<L>,
                                  lanes_split_stage<L, true>,
                                  lanes_split_stage<L, false>,
                                  lanes_unit_stage<L, true>,
                                  lanes_unit_stage<L, false>};

}  // namespace
}  // namespace korvan::fhe
