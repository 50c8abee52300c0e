// Dispatch wrappers of the limb-wise sums, reductions, signed and unsigned
// forms and moves of whole limbs, and the level lookups beside them.

#include "fhe/ckks/ckks_engine_core.h"
#include "fhe/cuda/cuda_job_queue.h"
#include "fhe/parallel/job_scheduler.h"

namespace korvan::fhe {

int CKKSEngineCore::level_to_index(int level) const { return parameters.level_to_index(level); }

int CKKSEngineCore::ntt_index_of_level(int level) const { return parameters.ntt_index(level_to_index(level)); }

int CKKSEngineCore::wide_index_of_level(int level) const { return parameters.wide_index(level_to_index(level)); }

int CKKSEngineCore::wide_ntt_index_of_level(int level) const {
  return parameters.ntt_index(wide_index_of_level(level));
}

int CKKSEngineCore::prime_count_difference(int i, int j) const { return parameters.get_prime_count_difference(i, j); }

void CKKSEngineCore::make_signed(const Poly* in, Poly* out, int idx, int n) {
  const std::uint64_t* q = tables.get_moduli(idx, use_cuda);
  const std::uint64_t* half = tables.get_half_moduli(idx, use_cuda);
  const int c = level_prime_count(idx);
  dispatch([&](auto& back_end) { back_end.make_signed(in, out, q, half, c, n); });
}

void CKKSEngineCore::make_signed(const Poly* in, Poly* out, int idx) { make_signed(in, out, idx, get_coeff_count()); }

void CKKSEngineCore::mont_add(const Poly* x, const Poly* y, Poly* z, int idx, int c) {
  const std::uint64_t* bound = tables.get_twice_moduli(idx, use_cuda);
  dispatch([&](auto& back_end) { back_end.mont_add(x, y, z, bound, c); });
}

void CKKSEngineCore::reduce_2q_to_q(const Poly* x, Poly* y, int idx, int c) {
  const std::uint64_t* q = tables.get_moduli(idx, use_cuda);
  dispatch([&](auto& back_end) { back_end.reduce_2q_to_q(x, y, q, c); });
}

void CKKSEngineCore::reduce_2q_to_q(const Poly* x, Poly* y, int idx) {
  reduce_2q_to_q(x, y, idx, level_prime_count(idx));
}

void CKKSEngineCore::get_rounder(const Poly* x, Poly* y, int idx, int limb, int p) {
  // One host value, also for the device job.
  const std::uint64_t half = *tables.get_half_moduli(idx, false, p);
  dispatch([&](auto& back_end) { back_end.get_rounder(x, y, half, limb); });
}

void CKKSEngineCore::add_tiled(const Poly* x, const Poly* y, Poly* z, int idx, int c) {
  const std::uint64_t* bound = tables.get_twice_moduli(idx, use_cuda);
  dispatch([&](auto& back_end) { back_end.add_tiled(x, y, z, bound, c); });
}

void CKKSEngineCore::sub_tiled(const Poly* x, const Poly* y, Poly* z, int idx, int c, int x_off, int z_off, int p) {
  const std::uint64_t* bound = tables.get_twice_moduli(idx, use_cuda, p);
  dispatch([&](auto& back_end) { back_end.sub_tiled(x, y, z, bound, c, x_off, z_off); });
}

void CKKSEngineCore::mont_add_reduce_2q_to_q(const Poly* x, const Poly* y, Poly* z, int idx, int p, int c, int x_off,
                                             int y_off, int z_off) {
  const std::uint64_t* bound = tables.get_twice_moduli(idx, use_cuda, p);
  const std::uint64_t* q = tables.get_moduli(idx, use_cuda, p);
  dispatch([&](auto& back_end) { back_end.mont_add_reduce_2q_to_q(x, y, z, bound, q, c, x_off, y_off, z_off); });
}

void CKKSEngineCore::mont_add_reduce_2q_to_q(const Poly* x, const Poly* y, Poly* z, int idx, int c, int x_off,
                                             int y_off, int z_off) {
  mont_add_reduce_2q_to_q(x, y, z, idx, 0, c, x_off, y_off, z_off);
}

void CKKSEngineCore::mont_add_reduce_2q_to_q(const Poly* x, const Poly* y, Poly* z, int idx) {
  mont_add_reduce_2q_to_q(x, y, z, idx, 0, level_prime_count(idx), 0, 0, 0);
}

void CKKSEngineCore::mont_sub_reduce_2q_to_q(const Poly* x, const Poly* y, Poly* z, int idx, int c) {
  const std::uint64_t* bound = tables.get_twice_moduli(idx, use_cuda);
  const std::uint64_t* q = tables.get_moduli(idx, use_cuda);
  dispatch([&](auto& back_end) { back_end.mont_sub_reduce_2q_to_q(x, y, z, bound, q, c); });
}

void CKKSEngineCore::mont_sub_reduce_2q_to_q(const Poly* x, const Poly* y, Poly* z, int idx) {
  mont_sub_reduce_2q_to_q(x, y, z, idx, level_prime_count(idx));
}

void CKKSEngineCore::make_unsigned_reduce_2q_to_q(const Poly* x, Poly* y, int idx, int c, int n) {
  const std::uint64_t* q = tables.get_moduli(idx, use_cuda);
  dispatch([&](auto& back_end) { back_end.make_unsigned_reduce_2q_to_q(x, y, q, c, n); });
}

void CKKSEngineCore::make_unsigned_reduce_2q_to_q(const Poly* x, Poly* y, int idx, int c) {
  make_unsigned_reduce_2q_to_q(x, y, idx, c, get_coeff_count());
}

void CKKSEngineCore::make_unsigned_reduce_2q_to_q(const Poly* x, Poly* y, int idx) {
  make_unsigned_reduce_2q_to_q(x, y, idx, level_prime_count(idx), get_coeff_count());
}

void CKKSEngineCore::tile_unsigned_reduce_2q_to_q(const Poly* x, Poly* y, int idx, int c, int n, int in_limb,
                                                  int out_off) {
  const std::uint64_t* q = tables.get_moduli(idx, use_cuda);
  dispatch([&](auto& back_end) { back_end.tile_unsigned_reduce_2q_to_q(x, y, q, c, n, in_limb, out_off); });
}

void CKKSEngineCore::tile_unsigned_reduce_2q_to_q(const Poly* x, Poly* y, int idx, int c, int in_limb, int out_off) {
  tile_unsigned_reduce_2q_to_q(x, y, idx, c, get_coeff_count(), in_limb, out_off);
}

void CKKSEngineCore::tile_unsigned_reduce_2q_to_q(const Poly* x, Poly* y, int idx) {
  tile_unsigned_reduce_2q_to_q(x, y, idx, level_prime_count(idx), get_coeff_count(), 0, 0);
}

void CKKSEngineCore::negate_make_unsigned(const Poly* x, Poly* y, int idx) {
  const std::uint64_t* q = tables.get_moduli(idx, use_cuda);
  const int c = level_prime_count(idx);
  dispatch([&](auto& back_end) { back_end.negate_make_unsigned(x, y, q, c); });
}

void CKKSEngineCore::concatenate_tile_unsigned(const Poly* x, const Poly* y, Poly* z, int idx) {
  const std::uint64_t* q = tables.get_moduli(idx, use_cuda);
  const int c = level_prime_count(idx);
  dispatch([&](auto& back_end) { back_end.concatenate_tile_unsigned(x, y, z, q, c); });
}

void CKKSEngineCore::add_scalar(const Poly* x, Poly* y, const std::int64_t* s, int c) {
  dispatch([&](auto& back_end) { back_end.add_scalar(x, y, s, c); });
}

void CKKSEngineCore::zero_fill(Poly* poly, int c, int n, int first) {
  dispatch([&](auto& back_end) { back_end.zero_fill(poly, c, n, first); });
}

void CKKSEngineCore::zero_fill(Poly* poly, int c, int first) { zero_fill(poly, c, get_coeff_count(), first); }

void CKKSEngineCore::copy(const Poly* x, Poly* y, int c, int x_off, int y_off) {
  dispatch([&](auto& back_end) { back_end.copy(x, y, c, x_off, y_off); });
}

void CKKSEngineCore::copy_to_polynomial(const std::int64_t* a, Polynomial* poly) {
  dispatch([&](auto& back_end) { back_end.copy_to_polynomial(a, poly, 1); });
}

void CKKSEngineCore::compress_polynomial(const Poly* x, Poly* y, int c) {
  dispatch([&](auto& back_end) { back_end.compress_polynomial(x, y, c); });
}

void CKKSEngineCore::decompress_polynomial(const Poly* x, Poly* y, int c) {
  dispatch([&](auto& back_end) { back_end.decompress_polynomial(x, y, c); });
}

}  // namespace korvan::fhe
