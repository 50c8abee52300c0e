// Dispatch wrappers of the Montgomery products and their fused forms. Each
// fetches its per-prime tables at chain position idx + p (device copies in
// "gpu" mode) and hands the primitive to the back end of the mode.

#include "fhe/ckks/ckks_engine_core.h"
#include "fhe/cuda/cuda_job_queue.h"
#include "fhe/parallel/job_scheduler.h"

namespace korvan::fhe {

namespace {

const std::uint64_t* words(const std::int64_t* table) { return reinterpret_cast<const std::uint64_t*>(table); }

}  // namespace

void CKKSEngineCore::mont_enter(const Poly* in, Poly* out, LimbConstants k, int idx, int c, int n, int in_off,
                                int out_off, int p) {
  const std::uint64_t* q = tables.get_moduli(idx, use_cuda, p);
  const std::uint64_t* qinv = tables.get_montgomery_inverses(idx, use_cuda, p);
  const std::uint64_t* factors = k.from(p);
  dispatch([&](auto& back_end) { back_end.mont_enter(in, out, factors, q, qinv, c, n, in_off, out_off); });
}

void CKKSEngineCore::mont_enter(const Poly* in, Poly* out, LimbConstants k, int idx, int c, int in_off, int out_off,
                                int p) {
  mont_enter(in, out, k, idx, c, get_coeff_count(), in_off, out_off, p);
}

void CKKSEngineCore::mont_enter_level(const Poly* in, Poly* out, LimbConstants k, int idx, int in_off) {
  mont_enter(in, out, k, idx, level_prime_count(idx), in_off, 0, 0);
}

void CKKSEngineCore::to_montgomery(const Poly* in, Poly* out, int idx, int c) {
  mont_enter(in, out, tables.get_montgomery_squares(idx, use_cuda), idx, c, 0, 0, 0);
}

void CKKSEngineCore::to_montgomery(const Poly* in, Poly* out, int idx) {
  to_montgomery(in, out, idx, level_prime_count(idx));
}

void CKKSEngineCore::multiply_by_dropped_prime_inverse(const Poly* in, Poly* out, int idx, int c) {
  mont_enter(in, out, tables.get_rescale_prime_inverses(idx, use_cuda), idx, c, 0, 0, 0);
}

void CKKSEngineCore::mont_mult(const Poly* x, const Poly* y, Poly* z, int idx, int c, int x_off, int y_off) {
  const std::uint64_t* q = tables.get_moduli(idx, use_cuda);
  const std::uint64_t* qinv = tables.get_montgomery_inverses(idx, use_cuda);
  dispatch([&](auto& back_end) { back_end.mont_mult(x, y, z, q, qinv, c, x_off, y_off); });
}

void CKKSEngineCore::mont_mult(const Poly* x, const Poly* y, Poly* z, int idx, int x_off, int y_off) {
  mont_mult(x, y, z, idx, level_prime_count(idx), x_off, y_off);
}

void CKKSEngineCore::mont_enter_tiled(const Poly* in, Poly* out, int idx, int p, int c, int in_limb, int out_off) {
  const std::uint64_t* squares = words(tables.get_montgomery_squares(idx, use_cuda, p));
  const std::uint64_t* q = tables.get_moduli(idx, use_cuda, p);
  const std::uint64_t* qinv = tables.get_montgomery_inverses(idx, use_cuda, p);
  dispatch([&](auto& back_end) { back_end.mont_enter_tiled(in, out, squares, q, qinv, c, in_limb, out_off); });
}

void CKKSEngineCore::mont_enter_tiled(const Poly* in, Poly* out, int idx, int c, int in_limb, int out_off) {
  mont_enter_tiled(in, out, idx, 0, c, in_limb, out_off);
}

void CKKSEngineCore::mont_enter_tiled_add(const Poly* in, Poly* out, LimbConstants k, int idx, int p, int c,
                                          int in_limb, int out_off) {
  const std::uint64_t* factors = k.from(p);
  const std::uint64_t* bound = tables.get_twice_moduli(idx, use_cuda, p);
  const std::uint64_t* q = tables.get_moduli(idx, use_cuda, p);
  const std::uint64_t* qinv = tables.get_montgomery_inverses(idx, use_cuda, p);
  dispatch(
      [&](auto& back_end) { back_end.mont_enter_tiled_add(in, out, factors, bound, q, qinv, c, in_limb, out_off); });
}

void CKKSEngineCore::mont_enter_tiled_add(const Poly* in, Poly* out, LimbConstants k, int idx, int c, int in_limb,
                                          int out_off) {
  mont_enter_tiled_add(in, out, k, idx, 0, c, in_limb, out_off);
}

void CKKSEngineCore::mont_enter_tiled_add_reduce_2q_to_q(const Poly* in, Poly* out, LimbConstants k, int idx, int p,
                                                         int c, int in_limb, int out_off) {
  // The callers align k with the first output limb already.
  const std::uint64_t* factors = k.from(0);
  const std::uint64_t* bound = tables.get_twice_moduli(idx, use_cuda, p);
  const std::uint64_t* q = tables.get_moduli(idx, use_cuda, p);
  const std::uint64_t* qinv = tables.get_montgomery_inverses(idx, use_cuda, p);
  dispatch([&](auto& back_end) {
    back_end.mont_enter_tiled_add_reduce_2q_to_q(in, out, factors, bound, q, qinv, c, in_limb, out_off);
  });
}

void CKKSEngineCore::mont_mult_add(const Poly* x, const Poly* y, Poly* z, int idx, int c, int x_off, int y_off) {
  const std::uint64_t* bound = tables.get_twice_moduli(idx, use_cuda);
  const std::uint64_t* q = tables.get_moduli(idx, use_cuda);
  const std::uint64_t* qinv = tables.get_montgomery_inverses(idx, use_cuda);
  dispatch([&](auto& back_end) { back_end.mont_mult_add(x, y, z, bound, q, qinv, c, x_off, y_off); });
}

void CKKSEngineCore::mont_sub_enter_reduce_2q_to_q(const Poly* x, const Poly* y, Poly* z, LimbConstants k, int idx,
                                                   int p, int c, int x_off, int y_off, int z_off) {
  // Like the tiled add-reduce, k is aligned by the caller.
  const std::uint64_t* factors = k.from(0);
  const std::uint64_t* bound = tables.get_twice_moduli(idx, use_cuda, p);
  const std::uint64_t* q = tables.get_moduli(idx, use_cuda, p);
  const std::uint64_t* qinv = tables.get_montgomery_inverses(idx, use_cuda, p);
  dispatch([&](auto& back_end) {
    back_end.mont_sub_enter_reduce_2q_to_q(x, y, z, factors, bound, q, qinv, c, x_off, y_off, z_off);
  });
}

void CKKSEngineCore::mont_sub_tiled_enter(const Poly* x, const Poly* y, Poly* z, LimbConstants k, int idx, int c,
                                          int x_off, int y_limb, int z_off, int p) {
  const std::uint64_t* factors = k.from(p);
  const std::uint64_t* bound = tables.get_twice_moduli(idx, use_cuda, p);
  const std::uint64_t* q = tables.get_moduli(idx, use_cuda, p);
  const std::uint64_t* qinv = tables.get_montgomery_inverses(idx, use_cuda, p);
  dispatch([&](auto& back_end) {
    back_end.mont_sub_tiled_enter(x, y, z, factors, bound, q, qinv, c, x_off, y_limb, z_off);
  });
}

void CKKSEngineCore::mont_enter_exit(const Poly* x, Poly* y, int idx, int c) {
  const std::uint64_t* factors = words(tables.get_inverse_degree_factors(idx, use_cuda));
  const std::uint64_t* q = tables.get_moduli(idx, use_cuda);
  const std::uint64_t* qinv = tables.get_montgomery_inverses(idx, use_cuda);
  dispatch([&](auto& back_end) { back_end.mont_enter_exit(x, y, factors, q, qinv, c); });
}

void CKKSEngineCore::mont_enter_exit(const Poly* x, Poly* y, int idx) {
  mont_enter_exit(x, y, idx, level_prime_count(idx));
}

void CKKSEngineCore::mont_enter_exit_reduce_2q_to_q(const Poly* x, Poly* y, int idx, int c) {
  const std::uint64_t* factors = words(tables.get_inverse_degree_factors(idx, use_cuda));
  const std::uint64_t* q = tables.get_moduli(idx, use_cuda);
  const std::uint64_t* qinv = tables.get_montgomery_inverses(idx, use_cuda);
  dispatch([&](auto& back_end) { back_end.mont_enter_exit_reduce_2q_to_q(x, y, factors, q, qinv, c); });
}

}  // namespace korvan::fhe
