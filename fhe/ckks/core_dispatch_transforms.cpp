// Dispatch wrappers of the NTT, its inverse and the two automorphisms.

#include "fhe/ckks/ckks_engine_core.h"
#include "fhe/cuda/cuda_job_queue.h"
#include "fhe/parallel/job_scheduler.h"

namespace korvan::fhe {

namespace {

// Reinterprets the signed twiddle table as unsigned words with the same bits.
const std::uint64_t* words(const std::int64_t* table) { return reinterpret_cast<const std::uint64_t*>(table); }

}  // namespace

void CKKSEngineCore::ntt(const Poly* in, Poly* out, LimbWindow w) {
  // Every table, twiddles included, is taken at index + shift, so the limbs transformed belong to
  // the primes from that position on.
  expect_window_reads("ntt", w, kIndexField | kShiftField | kLimbCountField | kXFirstField | kOutFirstField);
  w = resolve(w);
  expect_limbs(in, w.x_first, w.limb_count);
  expect_limbs(out, w.out_first, w.limb_count);
  const TableView t = table_view();
  const std::uint64_t* twiddles = words(t.get_forward_twiddles(w.index, w.shift));
  const std::uint64_t* bound = t.get_twice_moduli(w.index, w.shift);
  const std::uint64_t* q = t.get_moduli(w.index, w.shift);
  const std::uint64_t* qinv = t.get_montgomery_inverses(w.index, w.shift);
  dispatch(
      [&](auto& back_end) { back_end.ntt(in, out, twiddles, bound, q, qinv, w.limb_count, w.x_first, w.out_first); });
}

void CKKSEngineCore::intt(const Poly* in, Poly* out, LimbWindow w) {
  // There is no shift field, so the inverse transform always uses tables starting at the index's
  // first prime.
  expect_window_reads("intt", w, kIndexField | kLimbCountField | kXFirstField | kOutFirstField);
  w = resolve(w);
  expect_limbs(in, w.x_first, w.limb_count);
  expect_limbs(out, w.out_first, w.limb_count);
  const TableView t = table_view();
  const std::uint64_t* twiddles = words(t.get_inverse_twiddles(w.index));
  const std::uint64_t* bound = t.get_twice_moduli(w.index);
  const std::uint64_t* q = t.get_moduli(w.index);
  const std::uint64_t* qinv = t.get_montgomery_inverses(w.index);
  dispatch(
      [&](auto& back_end) { back_end.intt(in, out, twiddles, bound, q, qinv, w.limb_count, w.x_first, w.out_first); });
}

// There are no window checks here; index, sign and c go to the back end as given.
void CKKSEngineCore::rotate_polynomial(const Polynomial* x, Polynomial* y, const std::int32_t* index,
                                       const std::int32_t* sign, int c) {
  dispatch([&](auto& back_end) { back_end.rotate_polynomial(x, y, index, sign, c); });
}

void CKKSEngineCore::permute_polynomial(const Polynomial* x, Polynomial* y, const std::int32_t* permutation, int c) {
  dispatch([&](auto& back_end) { back_end.permute_polynomial(x, y, permutation, c); });
}

}  // namespace korvan::fhe
