#pragma once

#include <cstdint>

namespace korvan::fhe {

// Element-wise CPU kernels over one limb (or a slice of one): arrays first,
// then the per-limb scalars, then the element count n. Constants c are in
// Montgomery form; bound is q or 2q as the caller chooses. Index i of every
// operand is read before it is written, so outputs may alias inputs (except in
// compress/decompress). Ranges are stated per kernel and not checked.

// [0, 2q) -> [0, 2q): z = x*y*R^-1.
void mont_mult_cpu(const std::int64_t* x, const std::int64_t* y, std::int64_t* z, std::uint64_t q,
                   std::uint64_t qinv, std::int64_t n);
// [0, 2q) -> [0, 2q): y = x*c*R^-1 (enters Montgomery form for c = R^2 mod q).
void mont_enter_cpu(const std::int64_t* x, std::int64_t* y, std::uint64_t c, std::uint64_t q, std::uint64_t qinv,
                    std::int64_t n);
// y in [0, bound) -> [0, bound): y += x*c*R^-1.
void mont_enter_add_cpu(const std::int64_t* x, std::int64_t* y, std::uint64_t c, std::int64_t bound,
                        std::uint64_t q, std::uint64_t qinv, std::int64_t n);
// y in [0, 2q), bound 2q -> [0, q).
void mont_enter_add_reduce_2q_to_q_cpu(const std::int64_t* x, std::int64_t* y, std::uint64_t c, std::int64_t bound,
                                       std::uint64_t q, std::uint64_t qinv, std::int64_t n);
// z in [0, bound) -> [0, bound): z += x*y*R^-1.
void mont_mult_add_cpu(const std::int64_t* x, const std::int64_t* y, std::int64_t* z, std::int64_t bound,
                       std::uint64_t q, std::uint64_t qinv, std::int64_t n);
// [0, bound), bound <= 2q -> [0, 2q): z = (x - y)*c*R^-1.
void mont_sub_enter_cpu(const std::int64_t* x, const std::int64_t* y, std::int64_t* z, std::uint64_t c,
                        std::int64_t bound, std::uint64_t q, std::uint64_t qinv, std::int64_t n);
// As mont_sub_enter_cpu, then -> [0, q).
void mont_sub_enter_reduce_2q_to_q_cpu(const std::int64_t* x, const std::int64_t* y, std::int64_t* z,
                                       std::uint64_t c, std::int64_t bound, std::uint64_t q, std::uint64_t qinv,
                                       std::int64_t n);
// One limb of a rescale by the dropped prime p, whose limb is `top`: x in
// [0, 2q) -> [0, q): y = (x - top)*c*R^-1 + [top > half], c = p^-1*R mod q
// and half = floor(p/2), with top reduced modulo q first.
void rescale_by_dropped_prime_cpu(const std::int64_t* x, const std::int64_t* top, std::int64_t* y, std::uint64_t c,
                                  std::uint64_t dropped, std::uint64_t half, std::uint64_t q, std::uint64_t qinv,
                                  std::int64_t n);
// A level down's limb in one pass: x times c and the dropped limb x_top times
// c_top (modulo the dropped prime, whose Montgomery constant is
// dropped_inverse, then below it), then rescale_by_dropped_prime_cpu with
// rescale_constant. x and x_top in [0, 2q) and [0, 2p); y below q.
void level_down_by_dropped_prime_cpu(const std::int64_t* x, const std::int64_t* x_top, std::int64_t* y,
                                     std::uint64_t c, std::uint64_t c_top, std::uint64_t rescale_constant,
                                     std::uint64_t dropped, std::uint64_t dropped_inverse, std::uint64_t half,
                                     std::uint64_t q, std::uint64_t qinv, std::int64_t n);
// [0, 2q) -> [0, q]: y = REDC(x*c*R^-1), multiplies by c and leaves Montgomery form.
void mont_enter_exit_cpu(const std::int64_t* x, std::int64_t* y, std::uint64_t c, std::uint64_t q,
                         std::uint64_t qinv, std::int64_t n);
// As mont_enter_exit_cpu, then -> [0, q).
void mont_enter_exit_reduce_2q_to_q_cpu(const std::int64_t* x, std::int64_t* y, std::uint64_t c, std::uint64_t q,
                                        std::uint64_t qinv, std::int64_t n);
// [0, bound) -> [0, bound).
void mont_add_cpu(const std::int64_t* x, const std::int64_t* y, std::int64_t* z, std::int64_t bound, std::int64_t n);
void mont_sub_cpu(const std::int64_t* x, const std::int64_t* y, std::int64_t* z, std::int64_t bound, std::int64_t n);
// [0, 2q), bound 2q -> [0, q).
void mont_add_reduce_2q_to_q_cpu(const std::int64_t* x, const std::int64_t* y, std::int64_t* z, std::int64_t bound,
                                 std::uint64_t q, std::int64_t n);
void mont_sub_reduce_2q_to_q_cpu(const std::int64_t* x, const std::int64_t* y, std::int64_t* z, std::int64_t bound,
                                 std::uint64_t q, std::int64_t n);
// [0, 2q) -> [0, q).
void reduce_2q_to_q_cpu(const std::int64_t* x, std::int64_t* y, std::uint64_t q, std::int64_t n);
// [0, q) -> [-(q-1)/2, (q-1)/2]; half = floor(q/2).
void make_signed_cpu(const std::int64_t* x, std::int64_t* y, std::uint64_t q, std::uint64_t half, std::int64_t n);
// Any signed word -> [0, q); one conditional step on [-q, 2q).
void make_unsigned_reduce_2q_to_q_cpu(const std::int64_t* x, std::int64_t* y, std::uint64_t q, std::int64_t n);
// [0, q] -> [0, q]: y = q - x.
void negate_make_unsigned_cpu(const std::int64_t* x, std::int64_t* y, std::uint64_t q, std::int64_t n);
// [0, q) -> {0, 1}.
void get_rounder_cpu(const std::int64_t* x, std::int64_t* y, std::uint64_t half, std::int64_t n);
// y[0] = x[0] + c unreduced, the rest copied.
void add_scalar_cpu(const std::int64_t* x, std::int64_t* y, std::int64_t c, std::int64_t n);
// hi, lo in [0, 2^63) -> (0, 2q): wide uniform noise, see concatenate_make_unsigned.
void concatenate_make_unsigned_cpu(const std::int64_t* hi, const std::int64_t* lo, std::int64_t* z, std::uint64_t q,
                                   std::int64_t n);
// n words in, n*factor out: y[i*factor] = x[i], zeros between. x and y distinct.
void decompress_polynomial_cpu(const std::int64_t* x, std::int64_t* y, std::int64_t n, std::int64_t factor);
// n words out: y[i] = x[i*stride]. x and y distinct.
void compress_polynomial_cpu(const std::int64_t* x, std::int64_t* y, std::int64_t n, std::int64_t stride);

}  // namespace korvan::fhe
