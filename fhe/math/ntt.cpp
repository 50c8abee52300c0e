/*
 * Builds the per-prime transform tables and runs limb transforms through a kernel table picked
 * once per process. The constructor makes powers of a root and of its inverse by Montgomery steps,
 * bit-reverses them, and drops or reorders entries so each stage reads its twiddles from one
 * contiguous block. It then converts them to Montgomery form. The scalar kernels run the stages
 * group by group with the butterflies of ntt_butterfly.h, and every *_cpu function forwards to the
 * table ntt_kernels returned for the active instruction set.
 */
#include "fhe/math/ntt.h"

#include <cstring>

#include "fhe/math/limb_kernels.h"
#include "fhe/math/montgomery.h"
#include "fhe/math/ntt_butterfly.h"
#include "fhe/math/ntt_paths.h"
#include "fhe/math/number_theory.h"

namespace korvan::fhe {

namespace {

// Works on a copy so `plain` is left unchanged, converts it in place with montgomery_square, then
// widens the words to the unsigned type the twiddle tables hold.
std::vector<std::uint64_t> to_montgomery(const std::vector<std::int64_t>& plain, std::uint64_t square,
                                         std::uint64_t q, std::uint64_t qinv) {
  std::vector<std::int64_t> words(plain);
  mont_enter_cpu(words.data(), words.data(), square, q, qinv, static_cast<std::int64_t>(words.size()));
  return std::vector<std::uint64_t>(words.begin(), words.end());
}

// [1, v, ..., v^(n-1)] mod q in [0, q), the values powers_mod gives, by
// Montgomery steps: a 128-bit division per power made large tables slow to build.
std::vector<std::int64_t> canonical_powers(std::int64_t v, std::uint64_t q, std::uint64_t square, std::uint64_t qinv,
                                           std::int32_t n) {
  // An n below 1 still yields the single entry 1.
  std::vector<std::int64_t> out(static_cast<std::size_t>(n < 1 ? 1 : n));
  const auto sq = static_cast<std::int64_t>(q);
  // mont_mul of v by R^2 mod q gives v*R in [0, 2q), so each later mont_mul by step multiplies by
  // v and leaves no R behind; reduce_once brings each power back to [0, q).
  const std::int64_t step = mont_mul(v % sq, static_cast<std::int64_t>(square), q, qinv);  // v*R, lazy
  out[0] = 1 % sq;
  for (std::size_t k = 1; k < out.size(); ++k) out[k] = reduce_once(mont_mul(out[k - 1], step, q, qinv), sq);
  return out;
}

// Applies one forward stage of half span h to `groups` groups starting at x,
// group g with twiddles[g]; results to the same positions of y.
inline void forward_groups(const std::int64_t* x, std::int64_t* y, const std::uint64_t* twiddles,
                           std::int64_t bound, std::uint64_t q, std::uint64_t qinv, std::int64_t h,
                           std::int64_t groups) {
  // Group g covers the 2h words from 2h*g and pairs word k with k + h: with h = 2 and two groups,
  // group 0 pairs (0,2), (1,3) under twiddles[0] and group 1 pairs (4,6), (5,7) under twiddles[1].
  for (std::int64_t g = 0; g < groups; ++g) {
    const auto w = static_cast<std::int64_t>(twiddles[g]);
    const std::int64_t* xs = x + 2 * h * g;
    std::int64_t* ys = y + 2 * h * g;
    for (std::int64_t k = 0; k < h; ++k) {
      std::int64_t u = xs[k];
      std::int64_t v = xs[k + h];
      forward_butterfly(u, v, w, bound, q, qinv);
      ys[k] = u;
      ys[k + h] = v;
    }
  }
}

inline void inverse_groups(const std::int64_t* x, std::int64_t* y, const std::uint64_t* twiddles,
                           std::int64_t bound, std::uint64_t q, std::uint64_t qinv, std::int64_t h,
                           std::int64_t groups) {
  for (std::int64_t g = 0; g < groups; ++g) {
    const auto w = static_cast<std::int64_t>(twiddles[g]);
    const std::int64_t* xs = x + 2 * h * g;
    std::int64_t* ys = y + 2 * h * g;
    for (std::int64_t k = 0; k < h; ++k) {
      std::int64_t u = xs[k];
      std::int64_t v = xs[k + h];
      inverse_butterfly(u, v, w, bound, q, qinv);
      ys[k] = u;
      ys[k + h] = v;
    }
  }
}

}  // namespace

// twice_modulus is the lazy bound 2q of the [0, 2q) words; half_modulus is the floor(q/2) that
// make_signed and rounder compare against.
NTTParameters::NTTParameters(std::uint64_t q, std::uint64_t radix, std::int32_t log_n_, std::int32_t n_,
                             const std::vector<std::int32_t>& inverse_order)
    : modulus(q),
      montgomery_inverse(static_cast<std::uint64_t>(neg_mod_inverse(static_cast<std::int64_t>(radix),
                                                                    static_cast<std::int64_t>(q)))),
      twice_modulus(2 * q),
      half_modulus(q / 2),
      montgomery_radix(radix),
      montgomery_square(static_cast<std::uint64_t>(mul_mod(radix, radix, static_cast<std::int64_t>(q)))),
      inverse_degree_factor(static_cast<std::uint64_t>(
          mul_mod(static_cast<std::uint64_t>(mod_inverse(n_, static_cast<std::int64_t>(q))), radix,
                  static_cast<std::int64_t>(q)))),
      log_n(log_n_),
      n(n_) {
  const auto sq = static_cast<std::int64_t>(q);
  const std::int64_t psi = find_root_of_unity(sq, n);
  const std::int64_t psi_inv = mod_inverse(psi, sq);
  // After bit_reverse_order, entry i holds psi^br(i): for N = 8 the entries are psi^0, psi^4,
  // psi^2, psi^6, psi^1, psi^5, psi^3, psi^7.
  const auto forward = bit_reverse_order(canonical_powers(psi, q, montgomery_square, montgomery_inverse, n), log_n);
  const auto inverse =
      bit_reverse_order(canonical_powers(psi_inv, q, montgomery_square, montgomery_inverse, n), log_n);

  // Entry 0 (psi^0) is dropped, so forward_twiddles[i - 1] holds psi^br(i), and stage s of the
  // forward transform finds its 2^s twiddles at offset 2^s - 1.
  std::vector<std::int64_t> fwd(forward.begin() + (forward.empty() ? 0 : 1), forward.end());
  std::vector<std::int64_t> inv;
  inv.reserve(inverse_order.size());
  // Each index must lie in [0, N). With the order 4, 5, 6, 7, 2, 3, 1 for N = 8, the table holds
  // four twiddles for the first inverse stage, then two, then one, which is the order intt_scalar
  // consumes.
  for (std::int32_t index : inverse_order) inv.push_back(inverse[static_cast<std::size_t>(index)]);
  forward_twiddles = to_montgomery(fwd, montgomery_square, q, montgomery_inverse);
  inverse_twiddles = to_montgomery(inv, montgomery_square, q, montgomery_inverse);
}

// Swapping ever larger blocks (single bits, pairs, nibbles, bytes, halves) reverses all 32 bits.
// The shift right by 32 - bits keeps the reversed low `bits` of i and drops the rest, so bits = 3
// and i = 3 (011) give 6 (110).
std::int32_t bit_reverse(std::int32_t i, std::int32_t bits) {
  if (bits <= 0) return 0;
  std::uint32_t v = static_cast<std::uint32_t>(i);
  v = ((v >> 1) & 0x55555555u) | ((v & 0x55555555u) << 1);
  v = ((v >> 2) & 0x33333333u) | ((v & 0x33333333u) << 2);
  v = ((v >> 4) & 0x0F0F0F0Fu) | ((v & 0x0F0F0F0Fu) << 4);
  v = ((v >> 8) & 0x00FF00FFu) | ((v & 0x00FF00FFu) << 8);
  v = (v >> 16) | (v << 16);
  return static_cast<std::int32_t>(v >> (32 - bits));
}

// Builds N - 1 indices, from the block N/2 .. N-1 down to the single index 1; below N = 2 there
// are no stages and the order is empty.
std::vector<std::int32_t> make_inverse_twiddle_order(std::int32_t n) {
  std::vector<std::int32_t> order;
  if (n < 2) return order;
  order.reserve(static_cast<std::size_t>(n - 1));
  for (std::int32_t start = n / 2; start >= 1; start /= 2)
    for (std::int32_t i = start; i < 2 * start; ++i) order.push_back(i);
  return order;
}

namespace {

// The scalar path: the reference every vector path reproduces word for word.

void ntt_scalar(const std::int64_t* x, std::uint64_t* y, const std::uint64_t* twiddles, std::int64_t bound,
                std::uint64_t q, std::uint64_t qinv, std::int32_t n, std::int32_t log_n) {
  auto* words = reinterpret_cast<std::int64_t*>(y);
  if (x != words) std::memcpy(words, x, sizeof(std::int64_t) * static_cast<std::size_t>(n));
  // Stage s reads the twiddle block 2^s - 1 .. 2^(s+1) - 2: all N - 1 in order.
  for (std::int32_t s = 0; s < log_n; ++s) {
    // The half span halves and the group count doubles at each stage: for N = 8, stage 0 is one
    // group with h = 4 and twiddle 0, stage 1 is two groups with h = 2 and twiddles 1..2, and
    // stage 2 is four groups with h = 1 and twiddles 3..6.
    const std::int64_t h = static_cast<std::int64_t>(n) >> (s + 1);
    const std::int64_t groups = std::int64_t{1} << s;
    forward_groups(words, words, twiddles + (groups - 1), bound, q, qinv, h, groups);
  }
}

void intt_scalar(const std::int64_t* x, std::uint64_t* y, const std::uint64_t* twiddles, std::uint64_t bound,
                 std::uint64_t q, std::uint64_t qinv, std::int32_t n, std::int32_t log_n) {
  auto* words = reinterpret_cast<std::int64_t*>(y);
  if (x != words) std::memcpy(words, x, sizeof(std::int64_t) * static_cast<std::size_t>(n));
  const std::uint64_t* twiddle = twiddles;
  for (std::int32_t s = 0; s < log_n; ++s) {
    // The stages run the other way: h grows 1, 2, 4 while the group count shrinks as N/2h, and the
    // twiddle pointer advances by each stage's group count.
    const std::int64_t h = std::int64_t{1} << s;
    const std::int64_t groups = static_cast<std::int64_t>(n) / (2 * h);
    inverse_groups(words, words, twiddle, static_cast<std::int64_t>(bound), q, qinv, h, groups);
    twiddle += groups;
  }
}

void split_ntt_stage_scalar(const std::int64_t* x, std::int64_t* y, const std::uint64_t* twiddle, std::int64_t bound,
                            std::uint64_t q, std::uint64_t qinv, std::int32_t half, std::int32_t first,
                            std::int32_t last) {
  // first and last set only the count; word k pairs with k + half, and every butterfly uses the
  // one twiddle of its group.
  const auto w = static_cast<std::int64_t>(*twiddle);
  for (std::int32_t k = 0; k < last - first; ++k) {
    std::int64_t u = x[k];
    std::int64_t v = x[k + half];
    forward_butterfly(u, v, w, bound, q, qinv);
    y[k] = u;
    y[k + half] = v;
  }
}

void split_intt_stage_scalar(const std::int64_t* x, std::int64_t* y, const std::uint64_t* twiddle, std::int64_t bound,
                             std::uint64_t q, std::uint64_t qinv, std::int32_t half, std::int32_t first,
                             std::int32_t last) {
  const auto w = static_cast<std::int64_t>(*twiddle);
  for (std::int32_t k = 0; k < last - first; ++k) {
    std::int64_t u = x[k];
    std::int64_t v = x[k + half];
    inverse_butterfly(u, v, w, bound, q, qinv);
    y[k] = u;
    y[k + half] = v;
  }
}

void unit_ntt_stage_scalar(const std::int64_t* x, std::int64_t* y, const std::uint64_t* twiddles, std::int64_t bound,
                           std::uint64_t q, std::uint64_t qinv, std::int32_t half, std::int32_t groups) {
  forward_groups(x, y, twiddles, bound, q, qinv, half, groups);
}

void unit_intt_stage_scalar(const std::int64_t* x, std::int64_t* y, const std::uint64_t* twiddles, std::int64_t bound,
                            std::uint64_t q, std::uint64_t qinv, std::int32_t half, std::int32_t groups) {
  inverse_groups(x, y, twiddles, bound, q, qinv, half, groups);
}

// Aggregate initialisation is positional, so these entries must follow the member order of
// NTTKernels.
constexpr NTTKernels kScalarKernels{ntt_scalar,
                                    intt_scalar,
                                    split_ntt_stage_scalar,
                                    split_intt_stage_scalar,
                                    unit_ntt_stage_scalar,
                                    unit_intt_stage_scalar};

const NTTKernels& active_kernels() {
  // A function-local static is set once, on the first call, so the instruction set stays fixed for
  // the rest of the process.
  static const NTTKernels& kernels = *ntt_kernels(active_instruction_set());
  return kernels;
}

}  // namespace

const NTTKernels* ntt_kernels(InstructionSet set) {
  // A set the processor cannot run gets nullptr before any vector table is handed out; an AVX2
  // path built for a target other than x86 also returns nullptr.
  if (!processor_runs(set)) return nullptr;
  switch (set) {
    case InstructionSet::scalar:
      return &kScalarKernels;
    case InstructionSet::avx2:
      return avx2_ntt_kernels();
    case InstructionSet::avx512:
      return avx512_ntt_kernels();
    case InstructionSet::avx512ifma:
      return avx512ifma_ntt_kernels();
  }
  return nullptr;
}

int prime_work_percent(std::uint64_t q) {
  // With the IFMA path active, primes of at least 2^kMadd52PrimeBits weigh 133 against 100 for all
  // other primes; every other instruction set weighs every prime at 100.
  const bool slower_prime = q >= std::uint64_t{1} << kMadd52PrimeBits;
  return active_instruction_set() == InstructionSet::avx512ifma && slower_prime ? 133 : 100;
}

void ntt_cpu(const std::int64_t* x, std::uint64_t* y, const std::uint64_t* twiddles, std::int64_t bound,
             std::uint64_t q, std::uint64_t qinv, std::int32_t n, std::int32_t log_n) {
  // Each *_cpu entry forwards its arguments unchanged to the matching member of the active kernel
  // table.
  active_kernels().ntt(x, y, twiddles, bound, q, qinv, n, log_n);
}

void intt_cpu(const std::int64_t* x, std::uint64_t* y, const std::uint64_t* twiddles, std::uint64_t bound,
              std::uint64_t q, std::uint64_t qinv, std::int32_t n, std::int32_t log_n) {
  active_kernels().intt(x, y, twiddles, bound, q, qinv, n, log_n);
}

void split_ntt_stage_cpu(const std::int64_t* x, std::int64_t* y, const std::uint64_t* twiddle, std::int64_t bound,
                         std::uint64_t q, std::uint64_t qinv, std::int32_t half, std::int32_t first,
                         std::int32_t last) {
  active_kernels().split_ntt_stage(x, y, twiddle, bound, q, qinv, half, first, last);
}

void split_intt_stage_cpu(const std::int64_t* x, std::int64_t* y, const std::uint64_t* twiddle, std::int64_t bound,
                          std::uint64_t q, std::uint64_t qinv, std::int32_t half, std::int32_t first,
                          std::int32_t last) {
  active_kernels().split_intt_stage(x, y, twiddle, bound, q, qinv, half, first, last);
}

void unit_ntt_stage_cpu(const std::int64_t* x, std::int64_t* y, const std::uint64_t* twiddles, std::int64_t bound,
                        std::uint64_t q, std::uint64_t qinv, std::int32_t half, std::int32_t groups) {
  active_kernels().unit_ntt_stage(x, y, twiddles, bound, q, qinv, half, groups);
}

void unit_intt_stage_cpu(const std::int64_t* x, std::int64_t* y, const std::uint64_t* twiddles, std::int64_t bound,
                         std::uint64_t q, std::uint64_t qinv, std::int32_t half, std::int32_t groups) {
  active_kernels().unit_intt_stage(x, y, twiddles, bound, q, qinv, half, groups);
}

}  // namespace korvan::fhe
