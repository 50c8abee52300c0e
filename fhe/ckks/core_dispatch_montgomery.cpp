// Dispatch wrappers of the Montgomery products and their fused forms. Each
// fetches its per-prime tables at chain position index + shift (device copies
// in "gpu" mode) and hands the primitive to the back end of the mode.

#include "fhe/ckks/ckks_engine_core.h"
#include "fhe/cuda/cuda_job_queue.h"
#include "fhe/math/checked.h"
#include "fhe/parallel/job_scheduler.h"

namespace korvan::fhe {

namespace {

// Reinterprets the table with the same bits as unsigned, because the back ends take unsigned
// tables while these getters return int64 ones.
const std::uint64_t* words(const std::int64_t* table) { return reinterpret_cast<const std::uint64_t*>(table); }

// What a one-pass rescale by the prime of index a's limb 0 reads: that
// prime, and the tables of w.index's primes from w.shift on (host copies).
struct DroppedPrimeTables {
  // The rescale prime inverses of w.index, starting at w.shift.
  const std::uint64_t* constants;
  // The modulus of index a's limb 0, taken from the host tables.
  std::uint64_t dropped;
  // The Montgomery inverse of that same prime, from index a's table. Only
  // level_down_by_dropped_prime passes it on.
  std::uint64_t dropped_inverse;
  // Half of index a's limb-0 modulus, taken at shift 0.
  std::uint64_t half;
  // The moduli and Montgomery inverses of w.index, both starting at w.shift.
  const std::uint64_t* q;
  const std::uint64_t* qinv;
};

// Draws from two sources: the limb-0 modulus and its half come from tables directly, and the rest
// through the view t. Index a and w.index may differ.
DroppedPrimeTables dropped_prime_tables(const CKKSTables& tables, const TableView& t, int a, const LimbWindow& w) {
  return {LimbConstants(t.get_rescale_prime_inverses(w.index)).from(w.shift),
          *tables.get_moduli(a, false),
          *t.get_montgomery_inverses(a),
          *tables.get_half_moduli(a, false, 0),
          t.get_moduli(w.index, w.shift),
          t.get_montgomery_inverses(w.index, w.shift)};
}

}  // namespace

// Every window field is read. factors, moduli and inverses are all advanced by w.shift, so k must
// be laid out from the index's first prime, just like the tables.
void CKKSEngineCore::mont_enter(const Poly* in, Poly* out, LimbConstants k, LimbWindow w) {
  expect_window_reads("mont_enter", w,
                      kIndexField | kShiftField | kLimbCountField | kWordCountField | kXFirstField | kOutFirstField);
  w = resolve(w);
  expect_limbs(in, w.x_first, w.limb_count);
  expect_limbs(out, w.out_first, w.limb_count);
  const TableView t = table_view();
  const std::uint64_t* q = t.get_moduli(w.index, w.shift);
  const std::uint64_t* qinv = t.get_montgomery_inverses(w.index, w.shift);
  const std::uint64_t* factors = k.from(w.shift);
  dispatch([&](auto& back_end) {
    back_end.mont_enter(in, out, factors, q, qinv, w.limb_count, w.word_count, w.x_first, w.out_first);
  });
}

// The next two are mont_enter with a table of their own, and read what it reads.
void CKKSEngineCore::to_montgomery(const Poly* in, Poly* out, LimbWindow w) {
  mont_enter(in, out, table_view().get_montgomery_squares(w.index), w);
}

void CKKSEngineCore::multiply_by_dropped_prime_inverse(const Poly* in, Poly* out, LimbWindow w) {
  mont_enter(in, out, table_view().get_rescale_prime_inverses(w.index), w);
}

void CKKSEngineCore::rescale_by_dropped_prime(const Poly* in, Poly* out, int a, LimbWindow w) {
  expect_window_reads("rescale_by_dropped_prime", w, kIndexField | kShiftField | kLimbCountField);
  // This check comes before resolve, so gpu mode fails before any table is read.
  KORVAN_EXPECT(!use_cuda, "the one-pass rescale has no device form");
  w = resolve(w);
  // in carries one limb beyond the window. For example, limb_count 3 needs 4 limbs in in and 3 in
  // out.
  expect_limbs(in, 0, w.limb_count + 1);
  expect_limbs(out, 0, w.limb_count);
  const DroppedPrimeTables d = dropped_prime_tables(tables, table_view(), a, w);
  dispatch([&](auto& back_end) {
    back_end.rescale_by_dropped_prime(in, out, d.constants, d.dropped, d.half, d.q, d.qinv, w.limb_count);
  });
}

void CKKSEngineCore::level_down_by_dropped_prime(const Poly* in, Poly* out, LimbConstants multipliers, int a,
                                                 LimbWindow w) {
  expect_window_reads("level_down_by_dropped_prime", w, kIndexField | kShiftField | kLimbCountField);
  KORVAN_EXPECT(!use_cuda, "the one-pass level down has no device form");
  w = resolve(w);
  // Here the kept limbs start after 1 + shift limbs. A shift of 2 with limb_count 3 needs 6 input
  // limbs, and the back end is told to start at limb 3.
  expect_limbs(in, 0, 1 + w.shift + w.limb_count);
  expect_limbs(out, 0, w.limb_count);
  const DroppedPrimeTables d = dropped_prime_tables(tables, table_view(), a, w);
  dispatch([&](auto& back_end) {
    // multipliers are taken from their first entry, unlike the shifted tables beside them.
    back_end.level_down_by_dropped_prime(in, out, multipliers.from(0), d.constants, d.dropped, d.dropped_inverse,
                                         d.half, d.q, d.qinv, w.limb_count, 1 + w.shift);
  });
}

void CKKSEngineCore::mont_mult(const Poly* x, const Poly* y, Poly* z, LimbWindow w) {
  // There is no shift, so the tables start at the index's first prime and z is always written from
  // limb 0.
  expect_window_reads("mont_mult", w, kIndexField | kLimbCountField | kXFirstField | kYFirstField);
  w = resolve(w);
  expect_limbs(x, w.x_first, w.limb_count);
  expect_limbs(y, w.y_first, w.limb_count);
  expect_limbs(z, 0, w.limb_count);
  const TableView t = table_view();
  const std::uint64_t* q = t.get_moduli(w.index);
  const std::uint64_t* qinv = t.get_montgomery_inverses(w.index);
  dispatch([&](auto& back_end) { back_end.mont_mult(x, y, z, q, qinv, w.limb_count, w.x_first, w.y_first); });
}

void CKKSEngineCore::mont_enter_tiled(const Poly* in, Poly* out, LimbWindow w) {
  expect_window_reads("mont_enter_tiled", w,
                      kIndexField | kShiftField | kLimbCountField | kXFirstField | kOutFirstField);
  w = resolve(w);
  // One input limb at x_first is spread over limb_count output limbs starting at out_first. This
  // uses the Montgomery squares table at index + shift.
  expect_limbs(in, w.x_first, 1);
  expect_limbs(out, w.out_first, w.limb_count);
  const TableView t = table_view();
  const std::uint64_t* squares = words(t.get_montgomery_squares(w.index, w.shift));
  const std::uint64_t* q = t.get_moduli(w.index, w.shift);
  const std::uint64_t* qinv = t.get_montgomery_inverses(w.index, w.shift);
  dispatch([&](auto& back_end) {
    back_end.mont_enter_tiled(in, out, squares, q, qinv, w.limb_count, w.x_first, w.out_first);
  });
}

void CKKSEngineCore::mont_enter_tiled_add(const Poly* in, Poly* out, LimbConstants k, LimbWindow w) {
  expect_window_reads("mont_enter_tiled_add", w,
                      kIndexField | kShiftField | kLimbCountField | kXFirstField | kOutFirstField);
  w = resolve(w);
  expect_limbs(in, w.x_first, 1);
  expect_limbs(out, w.out_first, w.limb_count);
  const TableView t = table_view();
  // Unlike the reduce_2q_to_q form below, k is advanced by w.shift here.
  const std::uint64_t* factors = k.from(w.shift);
  const std::uint64_t* bound = t.get_twice_moduli(w.index, w.shift);
  const std::uint64_t* q = t.get_moduli(w.index, w.shift);
  const std::uint64_t* qinv = t.get_montgomery_inverses(w.index, w.shift);
  dispatch([&](auto& back_end) {
    back_end.mont_enter_tiled_add(in, out, factors, bound, q, qinv, w.limb_count, w.x_first, w.out_first);
  });
}

void CKKSEngineCore::mont_enter_tiled_add_reduce_2q_to_q(const Poly* in, Poly* out, LimbConstants k, LimbWindow w) {
  expect_window_reads("mont_enter_tiled_add_reduce_2q_to_q", w,
                      kIndexField | kShiftField | kLimbCountField | kXFirstField | kOutFirstField);
  w = resolve(w);
  expect_limbs(in, w.x_first, 1);
  expect_limbs(out, w.out_first, w.limb_count);
  const TableView t = table_view();
  // The callers align k with the first output limb already.
  const std::uint64_t* factors = k.from(0);
  // The shift still applies to bound, q and qinv, just not to k.
  const std::uint64_t* bound = t.get_twice_moduli(w.index, w.shift);
  const std::uint64_t* q = t.get_moduli(w.index, w.shift);
  const std::uint64_t* qinv = t.get_montgomery_inverses(w.index, w.shift);
  dispatch([&](auto& back_end) {
    back_end.mont_enter_tiled_add_reduce_2q_to_q(in, out, factors, bound, q, qinv, w.limb_count, w.x_first,
                                                 w.out_first);
  });
}

void CKKSEngineCore::mont_mult_add(const Poly* x, const Poly* y, Poly* z, LimbWindow w) {
  expect_window_reads("mont_mult_add", w, kIndexField | kLimbCountField | kXFirstField | kYFirstField);
  w = resolve(w);
  expect_limbs(x, w.x_first, w.limb_count);
  expect_limbs(y, w.y_first, w.limb_count);
  // z has no offset and must hold limb_count limbs starting at limb 0.
  expect_limbs(z, 0, w.limb_count);
  const TableView t = table_view();
  const std::uint64_t* bound = t.get_twice_moduli(w.index);
  const std::uint64_t* q = t.get_moduli(w.index);
  const std::uint64_t* qinv = t.get_montgomery_inverses(w.index);
  dispatch(
      [&](auto& back_end) { back_end.mont_mult_add(x, y, z, bound, q, qinv, w.limb_count, w.x_first, w.y_first); });
}

void CKKSEngineCore::mont_sub_enter_reduce_2q_to_q(const Poly* x, const Poly* y, Poly* z, LimbConstants k,
                                                   LimbWindow w) {
  expect_window_reads("mont_sub_enter_reduce_2q_to_q", w,
                      kIndexField | kShiftField | kLimbCountField | kXFirstField | kYFirstField | kOutFirstField);
  w = resolve(w);
  // x, y and z each have their own first limb, all checked against the same limb count.
  expect_limbs(x, w.x_first, w.limb_count);
  expect_limbs(y, w.y_first, w.limb_count);
  expect_limbs(z, w.out_first, w.limb_count);
  const TableView t = table_view();
  // Like the tiled add-reduce, k is aligned by the caller.
  const std::uint64_t* factors = k.from(0);
  const std::uint64_t* bound = t.get_twice_moduli(w.index, w.shift);
  const std::uint64_t* q = t.get_moduli(w.index, w.shift);
  const std::uint64_t* qinv = t.get_montgomery_inverses(w.index, w.shift);
  dispatch([&](auto& back_end) {
    back_end.mont_sub_enter_reduce_2q_to_q(x, y, z, factors, bound, q, qinv, w.limb_count, w.x_first, w.y_first,
                                           w.out_first);
  });
}

void CKKSEngineCore::mont_sub_tiled_enter(const Poly* x, const Poly* y, Poly* z, LimbConstants k, LimbWindow w) {
  expect_window_reads("mont_sub_tiled_enter", w,
                      kIndexField | kShiftField | kLimbCountField | kXFirstField | kYFirstField | kOutFirstField);
  w = resolve(w);
  expect_limbs(x, w.x_first, w.limb_count);
  // y needs only one limb, at y_first, while x and z need the full window.
  expect_limbs(y, w.y_first, 1);
  expect_limbs(z, w.out_first, w.limb_count);
  const TableView t = table_view();
  // Here k advances by the shift, as it does in mont_enter.
  const std::uint64_t* factors = k.from(w.shift);
  const std::uint64_t* bound = t.get_twice_moduli(w.index, w.shift);
  const std::uint64_t* q = t.get_moduli(w.index, w.shift);
  const std::uint64_t* qinv = t.get_montgomery_inverses(w.index, w.shift);
  dispatch([&](auto& back_end) {
    back_end.mont_sub_tiled_enter(x, y, z, factors, bound, q, qinv, w.limb_count, w.x_first, w.y_first, w.out_first);
  });
}

void CKKSEngineCore::mont_enter_exit(const Poly* x, Poly* y, LimbWindow w) {
  // There is no shift or offset. The factor table from get_inverse_degree_factors of w.index is
  // reinterpreted as unsigned words.
  expect_window_reads("mont_enter_exit", w, kIndexField | kLimbCountField);
  w = resolve(w);
  expect_limbs(x, 0, w.limb_count);
  expect_limbs(y, 0, w.limb_count);
  const TableView t = table_view();
  const std::uint64_t* factors = words(t.get_inverse_degree_factors(w.index));
  const std::uint64_t* q = t.get_moduli(w.index);
  const std::uint64_t* qinv = t.get_montgomery_inverses(w.index);
  dispatch([&](auto& back_end) { back_end.mont_enter_exit(x, y, factors, q, qinv, w.limb_count); });
}

void CKKSEngineCore::mont_enter_exit_reduce_2q_to_q(const Poly* x, Poly* y, LimbWindow w) {
  // This reads the same tables as mont_enter_exit; only the back-end call differs.
  expect_window_reads("mont_enter_exit_reduce_2q_to_q", w, kIndexField | kLimbCountField);
  w = resolve(w);
  expect_limbs(x, 0, w.limb_count);
  expect_limbs(y, 0, w.limb_count);
  const TableView t = table_view();
  const std::uint64_t* factors = words(t.get_inverse_degree_factors(w.index));
  const std::uint64_t* q = t.get_moduli(w.index);
  const std::uint64_t* qinv = t.get_montgomery_inverses(w.index);
  dispatch([&](auto& back_end) { back_end.mont_enter_exit_reduce_2q_to_q(x, y, factors, q, qinv, w.limb_count); });
}

}  // namespace korvan::fhe
