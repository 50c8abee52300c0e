// Dispatch wrappers of the limb-wise sums, reductions, signed and unsigned
// forms and moves of whole limbs, and the level lookups and window checks
// beside them.

#include "fhe/ckks/ckks_engine_core.h"
#include "fhe/cuda/cuda_job_queue.h"
#include "fhe/math/checked.h"
#include "fhe/parallel/job_scheduler.h"

namespace korvan::fhe {

// These level lookups forward to parameters. All of them except wide_ntt_index_of_level go through
// level_to_index first.
int CKKSEngineCore::level_to_index(int level) const { return parameters.level_to_index(level); }

int CKKSEngineCore::ntt_index_of_level(int level) const { return parameters.ntt_index(level_to_index(level)); }

int CKKSEngineCore::wide_index_of_level(int level) const { return parameters.wide_index(level_to_index(level)); }

// This passes the level itself, not its index, to key_index_of_level.
int CKKSEngineCore::wide_ntt_index_of_level(int level) const { return parameters.key_index_of_level(level); }

int CKKSEngineCore::prime_count_difference(int i, int j) const { return parameters.get_prime_count_difference(i, j); }

// Turns the two sentinels into real counts and checks the window before any back end sees it.
// Every wrapper that calls resolve uses the returned copy from then on.
LimbWindow CKKSEngineCore::resolve(LimbWindow w) const {
  // kLevelPrimes becomes the prime count of w.index's level, so the checks below never see the
  // sentinel.
  if (w.limb_count == LimbWindow::kLevelPrimes) w.limb_count = level_prime_count(w.index);
  if (w.word_count == LimbWindow::kRingDegree) w.word_count = get_coeff_count();
  KORVAN_EXPECT(w.shift >= 0 && w.limb_count >= 0 && w.word_count <= get_coeff_count(),
                "the limb window has a negative shift or limb count, or more words than N");
  // The count here includes the special primes. For example, a shift of 2 with 3 limbs needs at
  // least 5 primes at the index, special primes included.
  KORVAN_EXPECT(w.shift + w.limb_count <= parameters.get_prime_count(w.index, true),
                "the limb window runs past the primes of its index and the special primes");
  return w;
}

// A window of count limbs starting at first must fit in the operand; first 1 with count 3 needs 4
// limbs. count itself is not checked here, because resolve checks it for windows.
void CKKSEngineCore::expect_limbs(const Poly* operand, int first, int count) {
  KORVAN_EXPECT(operand != nullptr && first >= 0 && first + count <= operand->get_limb_count(),
                "the limb window runs past the limbs of an operand");
}

void CKKSEngineCore::make_signed(const Poly* in, Poly* out, LimbWindow w) {
  // Both in and out are read from limb 0, and decoding calls this with in == out. The back end
  // receives the half-moduli table beside the moduli.
  expect_window_reads("make_signed", w, kIndexField | kLimbCountField | kWordCountField);
  w = resolve(w);
  expect_limbs(in, 0, w.limb_count);
  expect_limbs(out, 0, w.limb_count);
  const TableView t = table_view();
  const std::uint64_t* q = t.get_moduli(w.index);
  const std::uint64_t* half = t.get_half_moduli(w.index);
  dispatch([&](auto& back_end) { back_end.make_signed(in, out, q, half, w.limb_count, w.word_count); });
}

void CKKSEngineCore::mont_add(const Poly* x, const Poly* y, Poly* z, LimbWindow w) {
  expect_window_reads("mont_add", w, kIndexField | kLimbCountField);
  w = resolve(w);
  expect_limbs(x, 0, w.limb_count);
  expect_limbs(y, 0, w.limb_count);
  expect_limbs(z, 0, w.limb_count);
  // Only the get_twice_moduli table is passed, with no moduli or Montgomery inverses.
  const std::uint64_t* bound = table_view().get_twice_moduli(w.index);
  dispatch([&](auto& back_end) { back_end.mont_add(x, y, z, bound, w.limb_count); });
}

void CKKSEngineCore::reduce_2q_to_q(const Poly* x, Poly* y, LimbWindow w) {
  expect_window_reads("reduce_2q_to_q", w, kIndexField | kLimbCountField);
  w = resolve(w);
  expect_limbs(x, 0, w.limb_count);
  expect_limbs(y, 0, w.limb_count);
  const std::uint64_t* q = table_view().get_moduli(w.index);
  dispatch([&](auto& back_end) { back_end.reduce_2q_to_q(x, y, q, w.limb_count); });
}

void CKKSEngineCore::get_rounder(const Poly* x, Poly* y, LimbWindow w) {
  // There is no resolve here, so limb_count and word_count are never read. Only limb x_first of x
  // and limb 0 of y must exist.
  expect_window_reads("get_rounder", w, kIndexField | kShiftField | kXFirstField);
  expect_limbs(x, w.x_first, 1);
  expect_limbs(y, 0, 1);
  // One host value, also for the device job.
  const std::uint64_t half = *tables.get_half_moduli(w.index, false, w.shift);
  dispatch([&](auto& back_end) { back_end.get_rounder(x, y, half, w.x_first); });
}

void CKKSEngineCore::add_tiled(const Poly* x, const Poly* y, Poly* z, LimbWindow w) {
  expect_window_reads("add_tiled", w, kIndexField | kLimbCountField);
  w = resolve(w);
  expect_limbs(x, 0, w.limb_count);
  // y needs just one limb, which is combined with each of x's limb_count limbs to produce z.
  expect_limbs(y, 0, 1);
  expect_limbs(z, 0, w.limb_count);
  const std::uint64_t* bound = table_view().get_twice_moduli(w.index);
  dispatch([&](auto& back_end) { back_end.add_tiled(x, y, z, bound, w.limb_count); });
}

void CKKSEngineCore::sub_tiled(const Poly* x, const Poly* y, Poly* z, LimbWindow w) {
  expect_window_reads("sub_tiled", w, kIndexField | kShiftField | kLimbCountField | kXFirstField | kOutFirstField);
  w = resolve(w);
  expect_limbs(x, w.x_first, w.limb_count);
  expect_limbs(y, 0, 1);
  expect_limbs(z, w.out_first, w.limb_count);
  // Unlike add_tiled, the bound table starts at index + shift, and x and z may start at nonzero
  // limbs.
  const std::uint64_t* bound = table_view().get_twice_moduli(w.index, w.shift);
  dispatch([&](auto& back_end) { back_end.sub_tiled(x, y, z, bound, w.limb_count, w.x_first, w.out_first); });
}

void CKKSEngineCore::mont_add_reduce_2q_to_q(const Poly* x, const Poly* y, Poly* z, LimbWindow w) {
  expect_window_reads("mont_add_reduce_2q_to_q", w,
                      kIndexField | kShiftField | kLimbCountField | kXFirstField | kYFirstField | kOutFirstField);
  w = resolve(w);
  expect_limbs(x, w.x_first, w.limb_count);
  expect_limbs(y, w.y_first, w.limb_count);
  expect_limbs(z, w.out_first, w.limb_count);
  const TableView t = table_view();
  // bound and q both start at the shift, so limb i of the window uses the prime at position shift
  // + i of the index.
  const std::uint64_t* bound = t.get_twice_moduli(w.index, w.shift);
  const std::uint64_t* q = t.get_moduli(w.index, w.shift);
  dispatch([&](auto& back_end) {
    back_end.mont_add_reduce_2q_to_q(x, y, z, bound, q, w.limb_count, w.x_first, w.y_first, w.out_first);
  });
}

void CKKSEngineCore::mont_sub_reduce_2q_to_q(const Poly* x, const Poly* y, Poly* z, LimbWindow w) {
  // This is the plain form: there is no shift or offset, and all three operands start at limb 0.
  expect_window_reads("mont_sub_reduce_2q_to_q", w, kIndexField | kLimbCountField);
  w = resolve(w);
  expect_limbs(x, 0, w.limb_count);
  expect_limbs(y, 0, w.limb_count);
  expect_limbs(z, 0, w.limb_count);
  const TableView t = table_view();
  const std::uint64_t* bound = t.get_twice_moduli(w.index);
  const std::uint64_t* q = t.get_moduli(w.index);
  dispatch([&](auto& back_end) { back_end.mont_sub_reduce_2q_to_q(x, y, z, bound, q, w.limb_count); });
}

void CKKSEngineCore::make_unsigned_reduce_2q_to_q(const Poly* x, Poly* y, LimbWindow w) {
  // word_count lets decoding limit the pass to the M compact words when N differs from M.
  expect_window_reads("make_unsigned_reduce_2q_to_q", w, kIndexField | kLimbCountField | kWordCountField);
  w = resolve(w);
  expect_limbs(x, 0, w.limb_count);
  expect_limbs(y, 0, w.limb_count);
  const std::uint64_t* q = table_view().get_moduli(w.index);
  dispatch([&](auto& back_end) { back_end.make_unsigned_reduce_2q_to_q(x, y, q, w.limb_count, w.word_count); });
}

void CKKSEngineCore::tile_unsigned_reduce_2q_to_q(const Poly* x, Poly* y, LimbWindow w) {
  expect_window_reads("tile_unsigned_reduce_2q_to_q", w,
                      kIndexField | kLimbCountField | kWordCountField | kXFirstField | kOutFirstField);
  w = resolve(w);
  // One source limb at x_first is tiled over limb_count output limbs starting at out_first.
  // Encoding uses this to spread one rounded limb over every prime.
  expect_limbs(x, w.x_first, 1);
  expect_limbs(y, w.out_first, w.limb_count);
  const std::uint64_t* q = table_view().get_moduli(w.index);
  dispatch([&](auto& back_end) {
    back_end.tile_unsigned_reduce_2q_to_q(x, y, q, w.limb_count, w.word_count, w.x_first, w.out_first);
  });
}

void CKKSEngineCore::negate_make_unsigned(const Poly* x, Poly* y, LimbWindow w) {
  expect_window_reads("negate_make_unsigned", w, kIndexField | kLimbCountField);
  w = resolve(w);
  expect_limbs(x, 0, w.limb_count);
  expect_limbs(y, 0, w.limb_count);
  const std::uint64_t* q = table_view().get_moduli(w.index);
  dispatch([&](auto& back_end) { back_end.negate_make_unsigned(x, y, q, w.limb_count); });
}

void CKKSEngineCore::concatenate_tile_unsigned(const Poly* x, const Poly* y, Poly* z, LimbWindow w) {
  expect_window_reads("concatenate_tile_unsigned", w, kIndexField | kLimbCountField);
  w = resolve(w);
  // x and y each need one limb, while z needs the whole window.
  expect_limbs(x, 0, 1);
  expect_limbs(y, 0, 1);
  expect_limbs(z, 0, w.limb_count);
  const std::uint64_t* q = table_view().get_moduli(w.index);
  dispatch([&](auto& back_end) { back_end.concatenate_tile_unsigned(x, y, z, q, w.limb_count); });
}

// This is a pass-through: s and c go to the back end unchecked.
void CKKSEngineCore::add_scalar(const Poly* x, Poly* y, const std::int64_t* s, int c) {
  dispatch([&](auto& back_end) { back_end.add_scalar(x, y, s, c); });
}

void CKKSEngineCore::zero_fill(Poly* poly, LimbWindow w) {
  // This skips resolve, so index and shift are not read. That is why kLevelPrimes, which needs an
  // index to resolve, is rejected.
  expect_window_reads("zero_fill", w, kLimbCountField | kWordCountField | kOutFirstField);
  KORVAN_EXPECT(w.limb_count != LimbWindow::kLevelPrimes, "zero_fill needs an explicit limb count");
  // The word-count sentinel is resolved by hand here: kRingDegree becomes N.
  if (w.word_count == LimbWindow::kRingDegree) w.word_count = get_coeff_count();
  expect_limbs(poly, w.out_first, w.limb_count);
  dispatch([&](auto& back_end) { back_end.zero_fill(poly, w.limb_count, w.word_count, w.out_first); });
}

void CKKSEngineCore::copy(const Poly* x, Poly* y, LimbWindow w) {
  // Copies whole limbs, and no word count is read. Like zero_fill, it skips resolve, so the limb
  // count must be explicit.
  expect_window_reads("copy", w, kLimbCountField | kXFirstField | kOutFirstField);
  KORVAN_EXPECT(w.limb_count != LimbWindow::kLevelPrimes, "copy needs an explicit limb count");
  expect_limbs(x, w.x_first, w.limb_count);
  expect_limbs(y, w.out_first, w.limb_count);
  dispatch([&](auto& back_end) { back_end.copy(x, y, w.limb_count, w.x_first, w.out_first); });
}

void CKKSEngineCore::copy_to_polynomial(const std::int64_t* a, Polynomial* poly) {
  // The count passed to the back end is always one limb.
  dispatch([&](auto& back_end) { back_end.copy_to_polynomial(a, poly, 1); });
}

void CKKSEngineCore::compress_polynomial(const Poly* x, Poly* y, int c) {
  // c passes unchecked. Encoding and decoding call these two with a limb count to move between the
  // N-word and M-word layouts.
  dispatch([&](auto& back_end) { back_end.compress_polynomial(x, y, c); });
}

void CKKSEngineCore::decompress_polynomial(const Poly* x, Poly* y, int c) {
  dispatch([&](auto& back_end) { back_end.decompress_polynomial(x, y, c); });
}

}  // namespace korvan::fhe
