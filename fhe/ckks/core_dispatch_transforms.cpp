// Dispatch wrappers of the NTT, its inverse and the two automorphisms.

#include "fhe/ckks/ckks_engine_core.h"
#include "fhe/cuda/cuda_job_queue.h"
#include "fhe/parallel/job_scheduler.h"

namespace korvan::fhe {

namespace {

const std::uint64_t* words(const std::int64_t* table) { return reinterpret_cast<const std::uint64_t*>(table); }

}  // namespace

void CKKSEngineCore::ntt(const Poly* in, Poly* out, int idx, int p, int c, int in_off, int out_off) {
  const std::uint64_t* twiddles = words(tables.get_forward_twiddles(idx, use_cuda, p));
  const std::uint64_t* bound = tables.get_twice_moduli(idx, use_cuda, p);
  const std::uint64_t* q = tables.get_moduli(idx, use_cuda, p);
  const std::uint64_t* qinv = tables.get_montgomery_inverses(idx, use_cuda, p);
  dispatch([&](auto& back_end) { back_end.ntt(in, out, twiddles, bound, q, qinv, c, in_off, out_off); });
}

void CKKSEngineCore::ntt(const Poly* in, Poly* out, int idx, int c, int in_off, int out_off) {
  ntt(in, out, idx, 0, c, in_off, out_off);
}

void CKKSEngineCore::ntt(const Poly* in, Poly* out, int idx) { ntt(in, out, idx, 0, level_prime_count(idx), 0, 0); }

void CKKSEngineCore::intt(const Poly* in, Poly* out, int idx, int c, int in_off, int out_off) {
  const std::uint64_t* twiddles = words(tables.get_inverse_twiddles(idx, use_cuda));
  const std::uint64_t* bound = tables.get_twice_moduli(idx, use_cuda);
  const std::uint64_t* q = tables.get_moduli(idx, use_cuda);
  const std::uint64_t* qinv = tables.get_montgomery_inverses(idx, use_cuda);
  dispatch([&](auto& back_end) { back_end.intt(in, out, twiddles, bound, q, qinv, c, in_off, out_off); });
}

void CKKSEngineCore::intt(const Poly* in, Poly* out, int idx) { intt(in, out, idx, level_prime_count(idx), 0, 0); }

void CKKSEngineCore::rotate_polynomial(const Polynomial* x, Polynomial* y, const std::int32_t* index,
                                       const std::int32_t* sign, int c) {
  dispatch([&](auto& back_end) { back_end.rotate_polynomial(x, y, index, sign, c); });
}

void CKKSEngineCore::permute_polynomial(const Polynomial* x, Polynomial* y, const std::int32_t* permutation, int c) {
  dispatch([&](auto& back_end) { back_end.permute_polynomial(x, y, permutation, c); });
}

}  // namespace korvan::fhe
