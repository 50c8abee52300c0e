/*
 * Supplies the element-wise modular kernels that work on one limb, each taking arrays, then
 * per-limb constants, then a word count. Scalar loops in the anonymous namespace build every word
 * from mont_mul, lazy_add, lazy_sub, reduce_once and similar helpers, and kScalarLimbKernels
 * gathers them into one table. active() picks a table once per process: the vector table for the
 * running instruction set if one exists, else the scalar one. Most public *_cpu functions only
 * forward to that table. The sign, negation, rounding, compression and scalar-add kernels always
 * run their own scalar loops, and level_down_by_dropped_prime_cpu chains four dispatched kernels
 * block by block.
 */
#include "fhe/math/limb_kernels.h"

#include "fhe/math/compression_ops.h"
#include "fhe/math/limb_kernel_paths.h"
#include "fhe/math/montgomery.h"

namespace korvan::fhe {

namespace {
// Both casts keep the bit pattern, so a modulus or constant below 2^63 becomes the same value as a
// signed word that can be mixed with the int64 operands.
inline std::int64_t sq(std::uint64_t q) { return static_cast<std::int64_t>(q); }
inline std::int64_t sc(std::uint64_t c) { return static_cast<std::int64_t>(c); }

// The scalar path: the reference the vector paths match word for word.
void mont_mult_scalar(const std::int64_t* x, const std::int64_t* y, std::int64_t* z, std::uint64_t q,
                      std::uint64_t qinv, std::int64_t n) {
  // Each z[i] is written only after x[i] and y[i] are read, so z may be the same array as x or y.
  for (std::int64_t i = 0; i < n; ++i) z[i] = mont_mul(x[i], y[i], q, qinv);
}

// z is read and written at the same index. lazy_add keeps the running sum below bound, so repeated
// calls can accumulate several products into one limb.
void mont_mult_add_scalar(const std::int64_t* x, const std::int64_t* y, std::int64_t* z, std::int64_t bound,
                          std::uint64_t q, std::uint64_t qinv, std::int64_t n) {
  for (std::int64_t i = 0; i < n; ++i) z[i] = lazy_add(z[i], mont_mul(x[i], y[i], q, qinv), bound);
}

// With c = R^2 mod q the product x*c*R^-1 is x*R, which is x in Montgomery form. Any other c
// scales x by c*R^-1.
void mont_enter_scalar(const std::int64_t* x, std::int64_t* y, std::uint64_t c, std::uint64_t q, std::uint64_t qinv,
                       std::int64_t n) {
  for (std::int64_t i = 0; i < n; ++i) y[i] = mont_mul(x[i], sc(c), q, qinv);
}

void mont_enter_exit_scalar(const std::int64_t* x, std::int64_t* y, std::uint64_t c, std::uint64_t q,
                            std::uint64_t qinv, std::int64_t n) {
  // The mont_reduce after the product removes one more factor of R, so the result leaves
  // Montgomery form instead of staying in it.
  for (std::int64_t i = 0; i < n; ++i) y[i] = mont_reduce(mont_mul(sc(c), x[i], q, qinv), q, qinv);
}

void reduce_2q_to_q_scalar(const std::int64_t* x, std::int64_t* y, std::uint64_t q, std::int64_t n) {
  // A single conditional subtraction of q is enough only because inputs are below 2q. For example,
  // with q = 7, an input of 9 gives 2.
  for (std::int64_t i = 0; i < n; ++i) y[i] = reduce_once(x[i], sq(q));
}

void mont_sub_enter_scalar(const std::int64_t* x, const std::int64_t* y, std::int64_t* z, std::uint64_t c,
                           std::int64_t bound, std::uint64_t q, std::uint64_t qinv, std::int64_t n) {
  // The difference is made non-negative below bound before the product, so mont_mul never sees a
  // negative operand.
  for (std::int64_t i = 0; i < n; ++i) z[i] = mont_mul(lazy_sub(x[i], y[i], bound), sc(c), q, qinv);
}

void mont_add_scalar(const std::int64_t* x, const std::int64_t* y, std::int64_t* z, std::int64_t bound,
                     std::int64_t n) {
  for (std::int64_t i = 0; i < n; ++i) z[i] = lazy_add(x[i], y[i], bound);
}

void mont_sub_scalar(const std::int64_t* x, const std::int64_t* y, std::int64_t* z, std::int64_t bound,
                     std::int64_t n) {
  // With x and y in [0, bound), x - y lies in (-bound, bound), and one conditional add of bound is
  // enough. For example, with bound 10, x = 3 and y = 7 give -4, which lifts to 6.
  for (std::int64_t i = 0; i < n; ++i) z[i] = lift_once(x[i] - y[i], bound);
}

void mont_add_reduce_2q_to_q_scalar(const std::int64_t* x, const std::int64_t* y, std::int64_t* z, std::int64_t bound,
                                    std::uint64_t q, std::int64_t n) {
  // The callers pass bound 2q here, so lazy_add leaves [0, 2q) and one more reduce_once lands in
  // [0, q).
  for (std::int64_t i = 0; i < n; ++i) z[i] = reduce_once(lazy_add(x[i], y[i], bound), sq(q));
}

void mont_sub_reduce_2q_to_q_scalar(const std::int64_t* x, const std::int64_t* y, std::int64_t* z, std::int64_t bound,
                                    std::uint64_t q, std::int64_t n) {
  for (std::int64_t i = 0; i < n; ++i) z[i] = reduce_once(lazy_sub(x[i], y[i], bound), sq(q));
}

void make_unsigned_reduce_2q_to_q_scalar(const std::int64_t* x, std::int64_t* y, std::uint64_t q, std::int64_t n) {
  // Unlike reduce_once, make_unsigned_reduce accepts any signed word, including negatives.
  for (std::int64_t i = 0; i < n; ++i) y[i] = make_unsigned_reduce(x[i], q);
}

void mont_enter_exit_reduce_2q_to_q_scalar(const std::int64_t* x, std::int64_t* y, std::uint64_t c, std::uint64_t q,
                                           std::uint64_t qinv, std::int64_t n) {
  for (std::int64_t i = 0; i < n; ++i)
    y[i] = reduce_once(mont_reduce(mont_mul(sc(c), x[i], q, qinv), q, qinv), sq(q));
}

void mont_sub_enter_reduce_2q_to_q_scalar(const std::int64_t* x, const std::int64_t* y, std::int64_t* z,
                                          std::uint64_t c, std::int64_t bound, std::uint64_t q, std::uint64_t qinv,
                                          std::int64_t n) {
  // Both the subtraction and the product stay lazy, and only the final reduce_once brings each
  // word below q.
  for (std::int64_t i = 0; i < n; ++i) z[i] = reduce_once(mont_mul(lazy_sub(x[i], y[i], bound), sc(c), q, qinv), sq(q));
}

void mont_enter_add_scalar(const std::int64_t* x, std::int64_t* y, std::uint64_t c, std::int64_t bound,
                           std::uint64_t q, std::uint64_t qinv, std::int64_t n) {
  // y is both addend and output, so the constant times x is summed into an existing limb in place.
  for (std::int64_t i = 0; i < n; ++i) y[i] = lazy_add(y[i], mont_mul(x[i], sc(c), q, qinv), bound);
}

void mont_enter_add_reduce_2q_to_q_scalar(const std::int64_t* x, std::int64_t* y, std::uint64_t c, std::int64_t bound,
                                          std::uint64_t q, std::uint64_t qinv, std::int64_t n) {
  for (std::int64_t i = 0; i < n; ++i)
    y[i] = reduce_once(lazy_add(y[i], mont_mul(x[i], sc(c), q, qinv), bound), sq(q));
}

// The steps of a rescale one by one: the dropped residue below q, the
// difference times p^-1, the rounding bit.
void rescale_by_dropped_prime_scalar(const std::int64_t* x, const std::int64_t* top, std::int64_t* y, std::uint64_t c,
                                     std::uint64_t /*dropped*/, std::uint64_t half, std::uint64_t q,
                                     std::uint64_t qinv, std::int64_t n) {
  for (std::int64_t i = 0; i < n; ++i) {
    // top is reduced below q before subtracting, and the bound is 2q because x itself may reach
    // 2q.
    const std::int64_t difference = lazy_sub(x[i], make_unsigned_reduce(top[i], q), 2 * sq(q));
    // Multiplying by c, which the header gives as p^-1*R mod q, divides the difference by the
    // dropped prime modulo q.
    const std::int64_t quotient = reduce_once(mont_mul(difference, sc(c), q, qinv), sq(q));
    // rounder adds 0 or 1. If quotient is q - 1 and the bit is 1, the sum is q, and reduce_once
    // turns it into 0.
    y[i] = reduce_once(quotient + rounder(top[i], half), sq(q));
  }
}

// Aggregate initialisation is positional, so these entries must follow LimbKernels' field order.
// The vector tables list their kernels in the same order, and the vector rescale falls back to
// this table's entry for its tails.
constexpr LimbKernels kScalarLimbKernels{mont_mult_scalar,
                                         mont_mult_add_scalar,
                                         mont_enter_scalar,
                                         mont_enter_exit_scalar,
                                         reduce_2q_to_q_scalar,
                                         mont_sub_enter_scalar,
                                         mont_add_scalar,
                                         mont_sub_scalar,
                                         mont_add_reduce_2q_to_q_scalar,
                                         mont_sub_reduce_2q_to_q_scalar,
                                         make_unsigned_reduce_2q_to_q_scalar,
                                         mont_enter_exit_reduce_2q_to_q_scalar,
                                         mont_sub_enter_reduce_2q_to_q_scalar,
                                         mont_enter_add_scalar,
                                         mont_enter_add_reduce_2q_to_q_scalar,
                                         rescale_by_dropped_prime_scalar};

const LimbKernels& active() {
  // A function-local static is initialised once, even under concurrent first calls, so the
  // instruction set is chosen on the first kernel call and kept for the life of the process.
  static const LimbKernels& kernels = [] () -> const LimbKernels& {
    // The process's set; AVX2 has no kernels of its own here.
    const LimbKernels* vector = limb_kernels(active_instruction_set());
    // A null table, as for avx2 or an instruction set the processor cannot run, falls back to the
    // scalar kernels.
    return vector != nullptr ? *vector : kScalarLimbKernels;
  }();
  return kernels;
}

}  // namespace

// The scalar case always returns a table. The other cases return null when no table exists for
// that path or when processor_runs rejects it.
const LimbKernels* limb_kernels(InstructionSet path) {
  switch (path) {
    case InstructionSet::scalar:
      return &kScalarLimbKernels;
    case InstructionSet::avx2:
      return nullptr;
    case InstructionSet::avx512:
      return processor_runs(path) ? avx512_limb_kernels() : nullptr;
    case InstructionSet::avx512ifma:
      return processor_runs(path) ? avx512ifma_limb_kernels() : nullptr;
  }
  // Reached only for a value outside the listed enumerators.
  return nullptr;
}

void mont_mult_cpu(const std::int64_t* x, const std::int64_t* y, std::int64_t* z, std::uint64_t q,
                   std::uint64_t qinv, std::int64_t n) {
  // Like the forwarders below, this adds only the table lookup. The first call through any of them
  // also pays for the selection in active().
  active().mont_mult(x, y, z, q, qinv, n);
}

void mont_enter_cpu(const std::int64_t* x, std::int64_t* y, std::uint64_t c, std::uint64_t q, std::uint64_t qinv,
                    std::int64_t n) {
  active().mont_enter(x, y, c, q, qinv, n);
}

void mont_mult_add_cpu(const std::int64_t* x, const std::int64_t* y, std::int64_t* z, std::int64_t bound,
                       std::uint64_t q, std::uint64_t qinv, std::int64_t n) {
  active().mont_mult_add(x, y, z, bound, q, qinv, n);
}

void mont_enter_exit_cpu(const std::int64_t* x, std::int64_t* y, std::uint64_t c, std::uint64_t q,
                         std::uint64_t qinv, std::int64_t n) {
  active().mont_enter_exit(x, y, c, q, qinv, n);
}

void reduce_2q_to_q_cpu(const std::int64_t* x, std::int64_t* y, std::uint64_t q, std::int64_t n) {
  active().reduce_2q_to_q(x, y, q, n);
}

void mont_sub_enter_cpu(const std::int64_t* x, const std::int64_t* y, std::int64_t* z, std::uint64_t c,
                        std::int64_t bound, std::uint64_t q, std::uint64_t qinv, std::int64_t n) {
  active().mont_sub_enter(x, y, z, c, bound, q, qinv, n);
}

void mont_add_cpu(const std::int64_t* x, const std::int64_t* y, std::int64_t* z, std::int64_t bound,
                  std::int64_t n) {
  active().mont_add(x, y, z, bound, n);
}

void mont_sub_cpu(const std::int64_t* x, const std::int64_t* y, std::int64_t* z, std::int64_t bound,
                  std::int64_t n) {
  active().mont_sub(x, y, z, bound, n);
}

void mont_add_reduce_2q_to_q_cpu(const std::int64_t* x, const std::int64_t* y, std::int64_t* z, std::int64_t bound,
                                 std::uint64_t q, std::int64_t n) {
  active().mont_add_reduce_2q_to_q(x, y, z, bound, q, n);
}

void rescale_by_dropped_prime_cpu(const std::int64_t* x, const std::int64_t* top, std::int64_t* y, std::uint64_t c,
                                  std::uint64_t dropped, std::uint64_t half, std::uint64_t q, std::uint64_t qinv,
                                  std::int64_t n) {
  active().rescale_by_dropped_prime(x, top, y, c, dropped, half, q, qinv, n);
}

void level_down_by_dropped_prime_cpu(const std::int64_t* x, const std::int64_t* x_top, std::int64_t* y,
                                     std::uint64_t c, std::uint64_t c_top, std::uint64_t rescale_constant,
                                     std::uint64_t dropped, std::uint64_t dropped_inverse, std::uint64_t half,
                                     std::uint64_t q, std::uint64_t qinv, std::int64_t n) {
  // Blocks small enough to stay in the first-level cache: the dropped limb's
  // words are made again for every kept limb, which spares a pass over it and
  // lets each kept limb go on its own.
  constexpr std::int64_t kBlock = 512;
  // The scratch buffer holds 512 words, 4 KiB, on the stack. Its 64-byte alignment suits
  // whole-vector loads.
  alignas(64) std::int64_t top[kBlock];
  for (std::int64_t i = 0; i < n; i += kBlock) {
    // The last block may be short. For example, n = 1300 gives blocks of 512, 512 and 276.
    const std::int64_t count = n - i < kBlock ? n - i : kBlock;
    // The dropped limb is multiplied by c_top modulo the dropped prime itself, using that prime's
    // own Montgomery constant rather than q's.
    mont_enter_cpu(x_top + i, top, c_top, dropped, dropped_inverse, count);
    // This reduces top from [0, 2p) to [0, p), the form the rescale's rounding bit is compared in.
    reduce_2q_to_q_cpu(top, top, dropped, count);
    // x times c is written straight into y, and the rescale then works on y in place. This is
    // allowed because each word is read before it is written.
    mont_enter_cpu(x + i, y + i, c, q, qinv, count);
    // top must hold this block's words before this call, so the three steps above have to run
    // first.
    rescale_by_dropped_prime_cpu(y + i, top, y + i, rescale_constant, dropped, half, q, qinv, count);
  }
}

void make_unsigned_reduce_2q_to_q_cpu(const std::int64_t* x, std::int64_t* y, std::uint64_t q, std::int64_t n) {
  active().make_unsigned_reduce_2q_to_q(x, y, q, n);
}

void mont_enter_exit_reduce_2q_to_q_cpu(const std::int64_t* x, std::int64_t* y, std::uint64_t c, std::uint64_t q,
                                        std::uint64_t qinv, std::int64_t n) {
  active().mont_enter_exit_reduce_2q_to_q(x, y, c, q, qinv, n);
}

void mont_enter_add_cpu(const std::int64_t* x, std::int64_t* y, std::uint64_t c, std::int64_t bound,
                        std::uint64_t q, std::uint64_t qinv, std::int64_t n) {
  active().mont_enter_add(x, y, c, bound, q, qinv, n);
}

void mont_enter_add_reduce_2q_to_q_cpu(const std::int64_t* x, std::int64_t* y, std::uint64_t c, std::int64_t bound,
                                       std::uint64_t q, std::uint64_t qinv, std::int64_t n) {
  active().mont_enter_add_reduce_2q_to_q(x, y, c, bound, q, qinv, n);
}

void mont_sub_enter_reduce_2q_to_q_cpu(const std::int64_t* x, const std::int64_t* y, std::int64_t* z,
                                       std::uint64_t c, std::int64_t bound, std::uint64_t q, std::uint64_t qinv,
                                       std::int64_t n) {
  active().mont_sub_enter_reduce_2q_to_q(x, y, z, c, bound, q, qinv, n);
}

void mont_sub_reduce_2q_to_q_cpu(const std::int64_t* x, const std::int64_t* y, std::int64_t* z, std::int64_t bound,
                                 std::uint64_t q, std::int64_t n) {
  active().mont_sub_reduce_2q_to_q(x, y, z, bound, q, n);
}

void make_signed_cpu(const std::int64_t* x, std::int64_t* y, std::uint64_t q, std::uint64_t half, std::int64_t n) {
  // The header maps [0, q) into a range centred on zero, with half = floor(q/2) as the split
  // point.
  for (std::int64_t i = 0; i < n; ++i) y[i] = make_signed(x[i], q, half);
}

void negate_make_unsigned_cpu(const std::int64_t* x, std::int64_t* y, std::uint64_t q, std::int64_t n) {
  // An input of 0 gives q, not 0, so the output range is [0, q] rather than [0, q).
  for (std::int64_t i = 0; i < n; ++i) y[i] = sq(q) - x[i];
}

void get_rounder_cpu(const std::int64_t* x, std::int64_t* y, std::uint64_t half, std::int64_t n) {
  // Each word becomes 0 or 1 depending on how it compares with half.
  for (std::int64_t i = 0; i < n; ++i) y[i] = rounder(x[i], half);
}

void add_scalar_cpu(const std::int64_t* x, std::int64_t* y, std::int64_t c, std::int64_t n) {
  // This return guards y[0] and x[0] when there are no words.
  if (n <= 0) return;
  // Only word 0 takes c, and it is not reduced. Every other word is copied unchanged.
  y[0] = x[0] + c;
  for (std::int64_t i = 1; i < n; ++i) y[i] = x[i];
}

void concatenate_make_unsigned_cpu(const std::int64_t* hi, const std::int64_t* lo, std::int64_t* z, std::uint64_t q,
                                   std::int64_t n) {
  // Each output word combines hi[i] and lo[i] through concatenate_make_unsigned with modulus q.
  for (std::int64_t i = 0; i < n; ++i) z[i] = concatenate_make_unsigned(hi[i], lo[i], q);
}

void decompress_polynomial_cpu(const std::int64_t* x, std::int64_t* y, std::int64_t n, std::int64_t factor) {
  // decompress_element receives the whole arrays and the index, so the output placement is decided
  // there. This is why the header requires x and y to be distinct.
  for (std::int64_t i = 0; i < n; ++i) decompress_element(x, y, i, factor);
}

void compress_polynomial_cpu(const std::int64_t* x, std::int64_t* y, std::int64_t n, std::int64_t stride) {
  // As in decompression, compress_element reads x at a stride from y's index, and the two arrays
  // must not overlap.
  for (std::int64_t i = 0; i < n; ++i) compress_element(x, y, i, stride);
}

}  // namespace korvan::fhe
