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

SerialExecutor::SerialExecutor(std::int32_t n, std::int32_t log_n, std::int32_t m, std::int32_t log_m)
    : n(n), log_n(log_n), m(m), log_m(log_m) {}

void SerialExecutor::mont_enter(const Poly* in, Poly* out, const std::uint64_t* k, const std::uint64_t* q,
                                const std::uint64_t* qinv, int count, int word_count, int in_off, int out_off) const {
  for (int i = 0; i < count; ++i)
    mont_enter_cpu(in->get_limb(in_off + i), out->get_limb(out_off + i), k[i], q[i], qinv[i], word_count);
}

void SerialExecutor::mont_mult(const Poly* x, const Poly* y, Poly* z, const std::uint64_t* q, const std::uint64_t* qinv,
                               int count, int x_off, int y_off) const {
  for (int i = 0; i < count; ++i)
    mont_mult_cpu(x->get_limb(x_off + i), y->get_limb(y_off + i), z->get_limb(i), q[i], qinv[i], n);
}

void SerialExecutor::mont_enter_tiled(const Poly* in, Poly* out, const std::uint64_t* k, const std::uint64_t* q,
                                      const std::uint64_t* qinv, int count, int in_limb, int out_off) const {
  const long* tile = in->get_limb(in_limb);
  for (int i = 0; i < count; ++i) mont_enter_cpu(tile, out->get_limb(out_off + i), k[i], q[i], qinv[i], n);
}

void SerialExecutor::mont_enter_tiled_add(const Poly* in, Poly* out, const std::uint64_t* k, const std::uint64_t* bound,
                                          const std::uint64_t* q, const std::uint64_t* qinv, int count, int in_limb,
                                          int out_off) const {
  const long* tile = in->get_limb(in_limb);
  for (int i = 0; i < count; ++i)
    mont_enter_add_cpu(tile, out->get_limb(out_off + i), k[i], signed_bound(bound[i]), q[i], qinv[i], n);
}

void SerialExecutor::mont_enter_tiled_add_reduce_2q_to_q(const Poly* in, Poly* out, const std::uint64_t* k,
                                                         const std::uint64_t* bound, const std::uint64_t* q,
                                                         const std::uint64_t* qinv, int count, int in_limb,
                                                         int out_off) const {
  const long* tile = in->get_limb(in_limb);
  for (int i = 0; i < count; ++i)
    mont_enter_add_reduce_2q_to_q_cpu(tile, out->get_limb(out_off + i), k[i], signed_bound(bound[i]), q[i], qinv[i], n);
}

void SerialExecutor::mont_mult_add(const Poly* x, const Poly* y, Poly* z, const std::uint64_t* bound,
                                   const std::uint64_t* q, const std::uint64_t* qinv, int count, int x_off,
                                   int y_off) const {
  for (int i = 0; i < count; ++i)
    mont_mult_add_cpu(x->get_limb(x_off + i), y->get_limb(y_off + i), z->get_limb(i), signed_bound(bound[i]), q[i],
                      qinv[i], n);
}

void SerialExecutor::mont_sub_enter_reduce_2q_to_q(const Poly* x, const Poly* y, Poly* z, const std::uint64_t* k,
                                                   const std::uint64_t* bound, const std::uint64_t* q,
                                                   const std::uint64_t* qinv, int count, int x_off, int y_off,
                                                   int z_off) const {
  for (int i = 0; i < count; ++i)
    mont_sub_enter_reduce_2q_to_q_cpu(x->get_limb(x_off + i), y->get_limb(y_off + i), z->get_limb(z_off + i), k[i],
                                      signed_bound(bound[i]), q[i], qinv[i], n);
}

void SerialExecutor::mont_sub_tiled_enter(const Poly* x, const Poly* y, Poly* z, const std::uint64_t* k,
                                          const std::uint64_t* bound, const std::uint64_t* q, const std::uint64_t* qinv,
                                          int count, int x_off, int y_limb, int z_off) const {
  const long* tile = y->get_limb(y_limb);
  for (int i = 0; i < count; ++i)
    mont_sub_enter_cpu(x->get_limb(x_off + i), tile, z->get_limb(z_off + i), k[i], signed_bound(bound[i]), q[i],
                       qinv[i], n);
}

void SerialExecutor::mont_enter_exit(const Poly* in, Poly* out, const std::uint64_t* k, const std::uint64_t* q,
                                     const std::uint64_t* qinv, int count) const {
  for (int i = 0; i < count; ++i) mont_enter_exit_cpu(in->get_limb(i), out->get_limb(i), k[i], q[i], qinv[i], n);
}

void SerialExecutor::mont_enter_exit_reduce_2q_to_q(const Poly* in, Poly* out, const std::uint64_t* k,
                                                    const std::uint64_t* q, const std::uint64_t* qinv,
                                                    int count) const {
  for (int i = 0; i < count; ++i)
    mont_enter_exit_reduce_2q_to_q_cpu(in->get_limb(i), out->get_limb(i), k[i], q[i], qinv[i], n);
}

void SerialExecutor::mont_add(const Poly* x, const Poly* y, Poly* z, const std::uint64_t* bound, int count) const {
  for (int i = 0; i < count; ++i)
    mont_add_cpu(x->get_limb(i), y->get_limb(i), z->get_limb(i), signed_bound(bound[i]), n);
}

void SerialExecutor::add_tiled(const Poly* x, const Poly* y, Poly* z, const std::uint64_t* bound, int count) const {
  const long* tile = y->get_limb(0);
  for (int i = 0; i < count; ++i) mont_add_cpu(x->get_limb(i), tile, z->get_limb(i), signed_bound(bound[i]), n);
}

void SerialExecutor::sub_tiled(const Poly* x, const Poly* y, Poly* z, const std::uint64_t* bound, int count, int x_off,
                               int z_off) const {
  const long* tile = y->get_limb(0);
  for (int i = 0; i < count; ++i)
    mont_sub_cpu(x->get_limb(x_off + i), tile, z->get_limb(z_off + i), signed_bound(bound[i]), n);
}

void SerialExecutor::mont_add_reduce_2q_to_q(const Poly* x, const Poly* y, Poly* z, const std::uint64_t* bound,
                                             const std::uint64_t* q, int count, int x_off, int y_off, int z_off) const {
  for (int i = 0; i < count; ++i)
    mont_add_reduce_2q_to_q_cpu(x->get_limb(x_off + i), y->get_limb(y_off + i), z->get_limb(z_off + i),
                                signed_bound(bound[i]), q[i], n);
}

void SerialExecutor::mont_sub_reduce_2q_to_q(const Poly* x, const Poly* y, Poly* z, const std::uint64_t* bound,
                                             const std::uint64_t* q, int count) const {
  for (int i = 0; i < count; ++i)
    mont_sub_reduce_2q_to_q_cpu(x->get_limb(i), y->get_limb(i), z->get_limb(i), signed_bound(bound[i]), q[i], n);
}

void SerialExecutor::reduce_2q_to_q(const Poly* in, Poly* out, const std::uint64_t* q, int count) const {
  for (int i = 0; i < count; ++i) reduce_2q_to_q_cpu(in->get_limb(i), out->get_limb(i), q[i], n);
}

void SerialExecutor::make_signed(const Poly* in, Poly* out, const std::uint64_t* q, const std::uint64_t* half,
                                 int count, int word_count) const {
  for (int i = 0; i < count; ++i) make_signed_cpu(in->get_limb(i), out->get_limb(i), q[i], half[i], word_count);
}

void SerialExecutor::make_unsigned_reduce_2q_to_q(const Poly* in, Poly* out, const std::uint64_t* q, int count,
                                                  int word_count) const {
  for (int i = 0; i < count; ++i) make_unsigned_reduce_2q_to_q_cpu(in->get_limb(i), out->get_limb(i), q[i], word_count);
}

void SerialExecutor::tile_unsigned_reduce_2q_to_q(const Poly* in, Poly* out, const std::uint64_t* q, int count,
                                                  int word_count, int in_limb, int out_off) const {
  const long* tile = in->get_limb(in_limb);
  for (int i = 0; i < count; ++i) make_unsigned_reduce_2q_to_q_cpu(tile, out->get_limb(out_off + i), q[i], word_count);
}

void SerialExecutor::negate_make_unsigned(const Poly* in, Poly* out, const std::uint64_t* q, int count) const {
  for (int i = 0; i < count; ++i) negate_make_unsigned_cpu(in->get_limb(i), out->get_limb(i), q[i], n);
}

void SerialExecutor::concatenate_tile_unsigned(const Poly* hi, const Poly* lo, Poly* out, const std::uint64_t* q,
                                               int count) const {
  const long* high = hi->get_limb(0);
  const long* low = lo->get_limb(0);
  for (int i = 0; i < count; ++i) concatenate_make_unsigned_cpu(high, low, out->get_limb(i), q[i], n);
}

void SerialExecutor::get_rounder(const Poly* in, Poly* out, std::uint64_t half, int limb) const {
  get_rounder_cpu(in->get_limb(limb), out->get_limb(0), half, n);
}

void SerialExecutor::add_scalar(const Poly* in, Poly* out, const std::int64_t* c, int count) const {
  for (int i = 0; i < count; ++i) add_scalar_cpu(in->get_limb(i), out->get_limb(i), c[i], n);
}

void SerialExecutor::ntt(const Poly* in, Poly* out, const std::uint64_t* twiddles, const std::uint64_t* bound,
                         const std::uint64_t* q, const std::uint64_t* qinv, int count, int in_off, int out_off) const {
  for (int i = 0; i < count; ++i)
    ntt_cpu(in->get_limb(in_off + i), unsigned_words(out->get_limb(out_off + i)),
            twiddles + static_cast<std::int64_t>(i) * (n - 1), signed_bound(bound[i]), q[i], qinv[i], n, log_n);
}

void SerialExecutor::intt(const Poly* in, Poly* out, const std::uint64_t* twiddles, const std::uint64_t* bound,
                          const std::uint64_t* q, const std::uint64_t* qinv, int count, int in_off, int out_off) const {
  for (int i = 0; i < count; ++i)
    intt_cpu(in->get_limb(in_off + i), unsigned_words(out->get_limb(out_off + i)),
             twiddles + static_cast<std::int64_t>(i) * (n - 1), bound[i], q[i], qinv[i], n, log_n);
}

void SerialExecutor::rotate_polynomial(const Poly* in, Poly* out, const std::int32_t* index, const std::int32_t* sign,
                                       int count) const {
  for (int i = 0; i < count; ++i) rotate_polynomial_cpu(in->get_limb(i), out->get_limb(i), index, sign, n);
}

void SerialExecutor::permute_polynomial(const Poly* in, Poly* out, const std::int32_t* permutation, int count) const {
  for (int i = 0; i < count; ++i) permute_polynomial_cpu(in->get_limb(i), out->get_limb(i), permutation, n);
}

void SerialExecutor::zero_fill(Poly* p, int count, int word_count, int first) const {
  if (word_count <= 0) return;
  for (int i = 0; i < count; ++i) std::fill_n(p->get_limb(first + i), word_count, 0L);
}

void SerialExecutor::copy(const Poly* in, Poly* out, int count, int in_off, int out_off) const {
  // memmove: a view may hand the same limb in as source and destination.
  for (int i = 0; i < count; ++i)
    std::memmove(out->get_limb(out_off + i), in->get_limb(in_off + i), sizeof(long) * static_cast<std::size_t>(n));
}

void SerialExecutor::copy_to_polynomial(const std::int64_t* array, Poly* p, int count) const {
  for (int i = 0; i < count; ++i) std::copy_n(array + static_cast<std::int64_t>(i) * n, n, p->get_limb(i));
}

void SerialExecutor::decompress_polynomial(const Poly* in, Poly* out, int count) const {
  for (int i = 0; i < count; ++i) decompress_polynomial_cpu(in->get_limb(i), out->get_limb(i), m, n / m);
}

void SerialExecutor::compress_polynomial(const Poly* in, Poly* out, int count) const {
  for (int i = 0; i < count; ++i) compress_polynomial_cpu(in->get_limb(i), out->get_limb(i), m, n / m);
}

}  // namespace korvan::fhe
