/*
 * Runs each limb-wise polynomial operation on the calling thread by looping over limbs and calling
 * the matching *_cpu kernel on each limb's words. The per-limb tables (q, qinv, constants, bound)
 * are indexed by the loop counter, while x_first, y_first, out_first and source_limb only choose
 * which limbs of the Poly are read or written. The tiled variants reuse one source limb against
 * many output limbs. A limb is n words unless a word_count is given. mod_down_steps alone walks
 * the words in runs across all limbs, rather than limb by limb. The object holds only the sizes
 * given to its constructor, so every method is const.
 */
#include "fhe/math/serial_executor.h"

#include <algorithm>
#include <cstring>

#include "fhe/math/limb_kernels.h"
#include "fhe/math/ntt.h"
#include "fhe/math/rotation_permutation.h"

namespace korvan::fhe {

namespace {

// Bounds come from the tables as unsigned words (2q < 2^61); the kernels
// compare them with signed residues.
std::int64_t signed_bound(std::uint64_t bound) { return static_cast<std::int64_t>(bound); }

// The transforms write their limb through an unsigned view of the same words.
std::uint64_t* unsigned_words(long* limb) { return reinterpret_cast<std::uint64_t*>(limb); }

}  // namespace

// n is the number of words in a limb and log_n is passed to the transforms with it. m and the
// integer quotient n / m are passed to compress and decompress.
SerialExecutor::SerialExecutor(std::int32_t n, std::int32_t log_n, std::int32_t m, std::int32_t log_m)
    : n(n), log_n(log_n), m(m), log_m(log_m) {}

void SerialExecutor::mont_enter(const Poly* x, Poly* out, const std::uint64_t* constants, const std::uint64_t* q,
                                const std::uint64_t* qinv, int limb_count, int word_count, int x_first,
                                int out_first) const {
  // Only word_count words of each limb are processed, not n, so a prefix of the limbs can be
  // entered.
  for (int i = 0; i < limb_count; ++i)
    mont_enter_cpu(x->get_limb(x_first + i), out->get_limb(out_first + i), constants[i], q[i], qinv[i], word_count);
}

void SerialExecutor::mont_mult(const Poly* x, const Poly* y, Poly* out, const std::uint64_t* q,
                               const std::uint64_t* qinv, int limb_count, int x_first, int y_first) const {
  // The output limbs are always 0..limb_count-1, whatever x_first and y_first are, and tables are
  // read at i.
  for (int i = 0; i < limb_count; ++i)
    mont_mult_cpu(x->get_limb(x_first + i), y->get_limb(y_first + i), out->get_limb(i), q[i], qinv[i], n);
}

void SerialExecutor::mont_enter_tiled(const Poly* x, Poly* out, const std::uint64_t* constants, const std::uint64_t* q,
                                      const std::uint64_t* qinv, int limb_count, int source_limb,
                                      int out_first) const {
  // The same source limb goes into every output limb, each time with its own constants[i], q[i]
  // and qinv[i].
  const long* tile = x->get_limb(source_limb);
  for (int i = 0; i < limb_count; ++i)
    mont_enter_cpu(tile, out->get_limb(out_first + i), constants[i], q[i], qinv[i], n);
}

void SerialExecutor::mont_enter_tiled_add(const Poly* x, Poly* out, const std::uint64_t* constants,
                                          const std::uint64_t* bound, const std::uint64_t* q,
                                          const std::uint64_t* qinv, int limb_count, int source_limb,
                                          int out_first) const {
  const long* tile = x->get_limb(source_limb);
  // This is the same broadcast as mont_enter_tiled, except that the kernel also takes limb i's
  // bound.
  for (int i = 0; i < limb_count; ++i)
    mont_enter_add_cpu(tile, out->get_limb(out_first + i), constants[i], signed_bound(bound[i]), q[i], qinv[i], n);
}

void SerialExecutor::mont_enter_tiled_add_reduce_2q_to_q(const Poly* x, Poly* out, const std::uint64_t* constants,
                                                         const std::uint64_t* bound, const std::uint64_t* q,
                                                         const std::uint64_t* qinv, int limb_count, int source_limb,
                                                         int out_first) const {
  const long* tile = x->get_limb(source_limb);
  // The same broadcast again, through the kernel whose name adds a reduction from 2q to q.
  for (int i = 0; i < limb_count; ++i)
    mont_enter_add_reduce_2q_to_q_cpu(tile, out->get_limb(out_first + i), constants[i], signed_bound(bound[i]), q[i],
                                      qinv[i], n);
}

void SerialExecutor::mont_mult_add(const Poly* x, const Poly* y, Poly* out, const std::uint64_t* bound,
                                   const std::uint64_t* q, const std::uint64_t* qinv, int limb_count, int x_first,
                                   int y_first) const {
  // As in mont_mult, the output limbs start at 0 while the inputs start at x_first and y_first.
  for (int i = 0; i < limb_count; ++i)
    mont_mult_add_cpu(x->get_limb(x_first + i), y->get_limb(y_first + i), out->get_limb(i), signed_bound(bound[i]),
                      q[i], qinv[i], n);
}

void SerialExecutor::mont_sub_enter_reduce_2q_to_q(const Poly* x, const Poly* y, Poly* out,
                                                   const std::uint64_t* constants, const std::uint64_t* bound,
                                                   const std::uint64_t* q, const std::uint64_t* qinv, int limb_count,
                                                   int x_first, int y_first, int out_first) const {
  // All three limb ranges are shifted independently, and the tables stay indexed by i.
  for (int i = 0; i < limb_count; ++i)
    mont_sub_enter_reduce_2q_to_q_cpu(x->get_limb(x_first + i), y->get_limb(y_first + i),
                                      out->get_limb(out_first + i), constants[i], signed_bound(bound[i]), q[i],
                                      qinv[i], n);
}

void SerialExecutor::mont_sub_tiled_enter(const Poly* x, const Poly* tile, Poly* out, const std::uint64_t* constants,
                                          const std::uint64_t* bound, const std::uint64_t* q,
                                          const std::uint64_t* qinv, int limb_count, int x_first, int tile_limb,
                                          int out_first) const {
  // A single limb of tile is the second operand for every x limb.
  const long* tile_words = tile->get_limb(tile_limb);
  for (int i = 0; i < limb_count; ++i)
    mont_sub_enter_cpu(x->get_limb(x_first + i), tile_words, out->get_limb(out_first + i), constants[i],
                       signed_bound(bound[i]), q[i], qinv[i], n);
}

void SerialExecutor::mod_down_steps(Poly* x, Poly* out, const std::uint64_t* const* constants,
                                    const std::uint64_t* bound, const std::uint64_t* q, const std::uint64_t* qinv,
                                    int top, int steps) const {
  // Every word takes its steps on its own; a run of this many words of every
  // limb of a bootstrapping text fits in a core's second-level cache.
  constexpr int kRun = 1024;
  // kept is the number of limbs below those removed. For example, top = 5 and steps = 2 give kept
  // = 4, so limbs 0..3 reach out.
  const int kept = top - steps + 1;
  // The last run is shorter when n is not a multiple of kRun. For example, n = 2500 gives runs of
  // 1024, 1024 and 452 words.
  for (int first = 0; first < n; first += kRun) {
    const int count = std::min(kRun, n - first);
    // Step j removes limb top - j from every limb below it, in place in x. The steps must stay in
    // order, because limb top - j has already been changed by every earlier step in this run. In
    // the example, step 0 subtracts limb 5 from limbs 0..4, and then step 1 subtracts the updated
    // limb 4 from limbs 0..3.
    for (int j = 0; j < steps; ++j) {
      const int tile = top - j;
      const long* tile_words = x->get_limb(tile) + first;
      for (int l = 0; l < tile; ++l) {
        long* words = x->get_limb(l) + first;
        // Source and destination are the same words. constants is indexed by step and then by
        // limb, while bound, q and qinv are indexed by limb.
        mont_sub_enter_cpu(words, tile_words, words, constants[j][l], signed_bound(bound[l]), q[l], qinv[l], count);
      }
    }
    // Only the kept limbs of this run are brought into out. Limbs at or above kept stay in x with
    // whatever the steps left there.
    for (int l = 0; l < kept; ++l)
      make_unsigned_reduce_2q_to_q_cpu(x->get_limb(l) + first, out->get_limb(l) + first, q[l], count);
  }
}

void SerialExecutor::mont_enter_exit(const Poly* x, Poly* out, const std::uint64_t* constants, const std::uint64_t* q,
                                     const std::uint64_t* qinv, int limb_count) const {
  // This always works over limbs 0..limb_count-1 of both polynomials, across n words.
  for (int i = 0; i < limb_count; ++i)
    mont_enter_exit_cpu(x->get_limb(i), out->get_limb(i), constants[i], q[i], qinv[i], n);
}

void SerialExecutor::mont_enter_exit_reduce_2q_to_q(const Poly* x, Poly* out, const std::uint64_t* constants,
                                                    const std::uint64_t* q, const std::uint64_t* qinv,
                                                    int limb_count) const {
  for (int i = 0; i < limb_count; ++i)
    mont_enter_exit_reduce_2q_to_q_cpu(x->get_limb(i), out->get_limb(i), constants[i], q[i], qinv[i], n);
}

void SerialExecutor::mont_add(const Poly* x, const Poly* y, Poly* out, const std::uint64_t* bound,
                              int limb_count) const {
  // Limb i of x and limb i of y are combined against bound[i], and no modulus is passed.
  for (int i = 0; i < limb_count; ++i)
    mont_add_cpu(x->get_limb(i), y->get_limb(i), out->get_limb(i), signed_bound(bound[i]), n);
}

void SerialExecutor::add_tiled(const Poly* x, const Poly* tile, Poly* out, const std::uint64_t* bound,
                               int limb_count) const {
  // Limb 0 of tile is added to every x limb.
  const long* tile_words = tile->get_limb(0);
  for (int i = 0; i < limb_count; ++i)
    mont_add_cpu(x->get_limb(i), tile_words, out->get_limb(i), signed_bound(bound[i]), n);
}

void SerialExecutor::sub_tiled(const Poly* x, const Poly* tile, Poly* out, const std::uint64_t* bound, int limb_count,
                               int x_first, int out_first) const {
  // Limb 0 of tile is subtracted from x limbs starting at x_first, and the results go to out limbs
  // starting at out_first.
  const long* tile_words = tile->get_limb(0);
  for (int i = 0; i < limb_count; ++i)
    mont_sub_cpu(x->get_limb(x_first + i), tile_words, out->get_limb(out_first + i), signed_bound(bound[i]), n);
}

void SerialExecutor::mont_add_reduce_2q_to_q(const Poly* x, const Poly* y, Poly* out, const std::uint64_t* bound,
                                             const std::uint64_t* q, int limb_count, int x_first, int y_first,
                                             int out_first) const {
  // Unlike mont_sub_reduce_2q_to_q, each of the three limb ranges has its own starting offset.
  for (int i = 0; i < limb_count; ++i)
    mont_add_reduce_2q_to_q_cpu(x->get_limb(x_first + i), y->get_limb(y_first + i), out->get_limb(out_first + i),
                                signed_bound(bound[i]), q[i], n);
}

void SerialExecutor::mont_sub_reduce_2q_to_q(const Poly* x, const Poly* y, Poly* out, const std::uint64_t* bound,
                                             const std::uint64_t* q, int limb_count) const {
  for (int i = 0; i < limb_count; ++i)
    mont_sub_reduce_2q_to_q_cpu(x->get_limb(i), y->get_limb(i), out->get_limb(i), signed_bound(bound[i]), q[i], n);
}

void SerialExecutor::reduce_2q_to_q(const Poly* x, Poly* out, const std::uint64_t* q, int limb_count) const {
  for (int i = 0; i < limb_count; ++i) reduce_2q_to_q_cpu(x->get_limb(i), out->get_limb(i), q[i], n);
}

void SerialExecutor::make_signed(const Poly* x, Poly* out, const std::uint64_t* q, const std::uint64_t* half,
                                 int limb_count, int word_count) const {
  // Each limb uses its own q[i] and half[i] over word_count words.
  for (int i = 0; i < limb_count; ++i) make_signed_cpu(x->get_limb(i), out->get_limb(i), q[i], half[i], word_count);
}

void SerialExecutor::make_unsigned_reduce_2q_to_q(const Poly* x, Poly* out, const std::uint64_t* q, int limb_count,
                                                  int word_count) const {
  for (int i = 0; i < limb_count; ++i)
    make_unsigned_reduce_2q_to_q_cpu(x->get_limb(i), out->get_limb(i), q[i], word_count);
}

void SerialExecutor::tile_unsigned_reduce_2q_to_q(const Poly* x, Poly* out, const std::uint64_t* q, int limb_count,
                                                  int word_count, int source_limb, int out_first) const {
  // One source limb is reduced under each q[i] into successive output limbs, over word_count
  // words.
  const long* tile = x->get_limb(source_limb);
  for (int i = 0; i < limb_count; ++i)
    make_unsigned_reduce_2q_to_q_cpu(tile, out->get_limb(out_first + i), q[i], word_count);
}

void SerialExecutor::negate_make_unsigned(const Poly* x, Poly* out, const std::uint64_t* q, int limb_count) const {
  for (int i = 0; i < limb_count; ++i) negate_make_unsigned_cpu(x->get_limb(i), out->get_limb(i), q[i], n);
}

void SerialExecutor::concatenate_tile_unsigned(const Poly* high, const Poly* low, Poly* out, const std::uint64_t* q,
                                               int limb_count) const {
  // Limb 0 of high and limb 0 of low form every output limb, each under its own q[i].
  const long* high_words = high->get_limb(0);
  const long* low_words = low->get_limb(0);
  for (int i = 0; i < limb_count; ++i)
    concatenate_make_unsigned_cpu(high_words, low_words, out->get_limb(i), q[i], n);
}

void SerialExecutor::get_rounder(const Poly* x, Poly* out, std::uint64_t threshold, int source_limb) const {
  // Exactly one limb is read and one written: source_limb of x to limb 0 of out.
  get_rounder_cpu(x->get_limb(source_limb), out->get_limb(0), threshold, n);
}

void SerialExecutor::rescale_by_dropped_prime(const Poly* x, Poly* out, const std::uint64_t* constants,
                                              std::uint64_t dropped, std::uint64_t half, const std::uint64_t* q,
                                              const std::uint64_t* qinv, int limb_count) const {
  // Limb 0 of x is passed as top with dropped and half, and the other limbs shift down by one: x
  // limb 1 + i goes to out limb i with table entry i.
  const long* top = x->get_limb(0);
  for (int i = 0; i < limb_count; ++i)
    rescale_by_dropped_prime_cpu(x->get_limb(1 + i), top, out->get_limb(i), constants[i], dropped, half, q[i],
                                 qinv[i], n);
}

void SerialExecutor::level_down_by_dropped_prime(const Poly* x, Poly* out, const std::uint64_t* multipliers,
                                                 const std::uint64_t* constants, std::uint64_t dropped,
                                                 std::uint64_t dropped_inverse, std::uint64_t half,
                                                 const std::uint64_t* q, const std::uint64_t* qinv, int limb_count,
                                                 int x_first) const {
  const long* top = x->get_limb(0);
  // multipliers is indexed by x limb, at x_first + i and at 0 for top, while constants, q and qinv
  // are indexed by output limb i.
  for (int i = 0; i < limb_count; ++i)
    level_down_by_dropped_prime_cpu(x->get_limb(x_first + i), top, out->get_limb(i), multipliers[x_first + i],
                                    multipliers[0], constants[i], dropped, dropped_inverse, half, q[i], qinv[i], n);
}

void SerialExecutor::add_scalar(const Poly* x, Poly* out, const std::int64_t* scalars, int limb_count) const {
  // Each limb adds its own scalars[i], so scalars needs limb_count entries.
  for (int i = 0; i < limb_count; ++i) add_scalar_cpu(x->get_limb(i), out->get_limb(i), scalars[i], n);
}

void SerialExecutor::ntt(const Poly* x, Poly* out, const std::uint64_t* twiddles, const std::uint64_t* bound,
                         const std::uint64_t* q, const std::uint64_t* qinv, int limb_count, int x_first,
                         int out_first) const {
  // Each limb has n - 1 twiddles, and limb i's start at twiddles + i*(n - 1). The 64-bit cast
  // keeps that product from overflowing int.
  for (int i = 0; i < limb_count; ++i)
    ntt_cpu(x->get_limb(x_first + i), unsigned_words(out->get_limb(out_first + i)),
            twiddles + static_cast<std::int64_t>(i) * (n - 1), signed_bound(bound[i]), q[i], qinv[i], n, log_n);
}

void SerialExecutor::intt(const Poly* x, Poly* out, const std::uint64_t* twiddles, const std::uint64_t* bound,
                          const std::uint64_t* q, const std::uint64_t* qinv, int limb_count, int x_first,
                          int out_first) const {
  // Unlike ntt, the bound is passed here as the unsigned table word.
  for (int i = 0; i < limb_count; ++i)
    intt_cpu(x->get_limb(x_first + i), unsigned_words(out->get_limb(out_first + i)),
             twiddles + static_cast<std::int64_t>(i) * (n - 1), bound[i], q[i], qinv[i], n, log_n);
}

void SerialExecutor::rotate_polynomial(const Poly* x, Poly* out, const std::int32_t* index, const std::int32_t* sign,
                                       int limb_count) const {
  // index and sign are shared by every limb, and each holds the n entries the kernel reads.
  for (int i = 0; i < limb_count; ++i) rotate_polynomial_cpu(x->get_limb(i), out->get_limb(i), index, sign, n);
}

void SerialExecutor::permute_polynomial(const Poly* x, Poly* out, const std::int32_t* index, int limb_count) const {
  for (int i = 0; i < limb_count; ++i) permute_polynomial_cpu(x->get_limb(i), out->get_limb(i), index, n);
}

void SerialExecutor::zero_fill(Poly* out, int limb_count, int word_count, int out_first) const {
  if (word_count <= 0) return;
  // When limb_count is zero or negative, nothing is filled.
  for (int i = 0; i < limb_count; ++i) std::fill_n(out->get_limb(out_first + i), word_count, 0L);
}

void SerialExecutor::copy(const Poly* x, Poly* out, int limb_count, int x_first, int out_first) const {
  // memmove: a view may hand the same limb in as source and destination.
  for (int i = 0; i < limb_count; ++i)
    std::memmove(out->get_limb(out_first + i), x->get_limb(x_first + i), sizeof(long) * static_cast<std::size_t>(n));
}

void SerialExecutor::copy_to_polynomial(const std::int64_t* source, Poly* out, int limb_count) const {
  // source holds limb_count limbs back to back, limb i's n words at source + i*n.
  for (int i = 0; i < limb_count; ++i) std::copy_n(source + static_cast<std::int64_t>(i) * n, n, out->get_limb(i));
}

void SerialExecutor::decompress_polynomial(const Poly* x, Poly* out, int limb_count) const {
  // Every limb uses the same m and integer quotient n / m.
  for (int i = 0; i < limb_count; ++i) decompress_polynomial_cpu(x->get_limb(i), out->get_limb(i), m, n / m);
}

void SerialExecutor::compress_polynomial(const Poly* x, Poly* out, int limb_count) const {
  // This is the counterpart of decompress_polynomial with the same arguments per limb.
  for (int i = 0; i < limb_count; ++i) compress_polynomial_cpu(x->get_limb(i), out->get_limb(i), m, n / m);
}

}  // namespace korvan::fhe
