// The submit operations of the limb-wise primitives: each builds its job with
// the scheduler's N (or M) and places it in an Arithmetic stage.

#include <utility>

#include "fhe/parallel/job_scheduler.h"
#include "fhe/parallel/jobs/copy_jobs.h"
#include "fhe/parallel/jobs/encoding_jobs.h"
#include "fhe/parallel/jobs/montgomery_jobs.h"
#include "fhe/parallel/jobs/permutation_jobs.h"
#include "fhe/parallel/jobs/reduction_jobs.h"
#include "fhe/parallel/jobs/sum_jobs.h"

namespace korvan::fhe {

namespace {

// Builds J from the forwarded arguments and passes it to submit as an Arithmetic job, so the
// scheduler owns it from then on. Each wrapper below is one call to this helper, so its argument
// list must follow J's constructor order exactly.
template <class J, class... Args>
void arithmetic(JobScheduler& scheduler, Args&&... args) {
  scheduler.submit(std::make_unique<J>(std::forward<Args>(args)...), JobStageType::Arithmetic);
}

}  // namespace

void JobScheduler::mont_mult(const Poly* x, const Poly* y, Poly* out, Moduli q, Moduli qinv, int limbs, int x_offset,
                             int y_offset) {
  // N is inserted after limbs, so the job spans the scheduler's full coefficient count. The
  // offsets follow it.
  arithmetic<MontMultJob>(*this, x, y, out, q, qinv, limbs, n, x_offset, y_offset);
}

void JobScheduler::mont_enter(const Poly* x, Poly* out, Moduli c, Moduli q, Moduli qinv, int limbs, int count,
                              int x_offset, int out_offset) {
  // The length is the caller's count, not N.
  arithmetic<MontEnterJob>(*this, x, out, c, q, qinv, limbs, count, x_offset, out_offset);
}

// Here too the caller's count is passed instead of N.
void JobScheduler::make_signed(const Poly* x, Poly* out, Moduli q, Moduli half, int limbs, int count) {
  arithmetic<MakeSignedJob>(*this, x, out, q, half, limbs, count);
}

void JobScheduler::mont_add(const Poly* x, const Poly* y, Poly* out, Moduli bound, int limbs) {
  // bound and limbs precede N. No modulus pair is passed.
  arithmetic<MontAddJob>(*this, x, y, out, bound, limbs, n);
}

void JobScheduler::reduce_2q_to_q(const Poly* x, Poly* out, Moduli q, int limbs) {
  arithmetic<Reduce2QToQJob>(*this, x, out, q, limbs, n);
}

void JobScheduler::add_tiled(const Poly* x, const Poly* tile, Poly* out, Moduli bound, int limbs) {
  arithmetic<AddTiledJob>(*this, x, tile, out, bound, limbs, n);
}

void JobScheduler::sub_tiled(const Poly* x, const Poly* tile, Poly* out, Moduli bound, int limbs, int x_offset,
                             int out_offset) {
  arithmetic<SubTiledJob>(*this, x, tile, out, bound, limbs, n, x_offset, out_offset);
}

// No limb count is given. The job reads the one source_limb of x, and threshold is passed before
// N.
void JobScheduler::get_rounder(const Poly* x, Poly* out, std::uint64_t threshold, int source_limb) {
  arithmetic<GetRounderJob>(*this, x, out, threshold, n, source_limb);
}

void JobScheduler::mont_enter_tiled(const Poly* x, Poly* out, Moduli c, Moduli q, Moduli qinv, int limbs,
                                    int source_limb, int out_offset) {
  // Tiled variants take source_limb as a single limb index of x, followed by out_offset.
  arithmetic<MontEnterTiledJob>(*this, x, out, c, q, qinv, limbs, n, source_limb, out_offset);
}

void JobScheduler::mont_enter_tiled_add(const Poly* x, Poly* out, Moduli c, Moduli bound, Moduli q, Moduli qinv,
                                        int limbs, int source_limb, int out_offset) {
  arithmetic<MontEnterTiledAddJob>(*this, x, out, c, bound, q, qinv, limbs, n, source_limb, out_offset);
}

void JobScheduler::mont_enter_tiled_add_reduce_2q_to_q(const Poly* x, Poly* out, Moduli c, Moduli bound, Moduli q,
                                                       Moduli qinv, int limbs, int source_limb, int out_offset) {
  arithmetic<MontEnterTiledAddReduce2QToQJob>(*this, x, out, c, bound, q, qinv, limbs, n, source_limb, out_offset);
}

void JobScheduler::mont_mult_add(const Poly* x, const Poly* y, Poly* out, Moduli bound, Moduli q, Moduli qinv,
                                 int limbs, int x_offset, int y_offset) {
  arithmetic<MontMultAddJob>(*this, x, y, out, bound, q, qinv, limbs, n, x_offset, y_offset);
}

void JobScheduler::mont_sub_enter_reduce_2q_to_q(const Poly* x, const Poly* y, Poly* out, Moduli c, Moduli bound,
                                                 Moduli q, Moduli qinv, int limbs, int x_offset, int y_offset,
                                                 int out_offset) {
  // The longest list: the three offsets come after N, in x, y, out order.
  arithmetic<MontSubEnterReduce2QToQJob>(*this, x, y, out, c, bound, q, qinv, limbs, n, x_offset, y_offset, out_offset);
}

void JobScheduler::mont_sub_tiled_enter(const Poly* x, const Poly* tile, Poly* out, Moduli c, Moduli bound, Moduli q,
                                        Moduli qinv, int limbs, int x_offset, int tile_limb, int out_offset) {
  arithmetic<MontSubTiledEnterJob>(*this, x, tile, out, c, bound, q, qinv, limbs, n, x_offset, tile_limb, out_offset);
}

void JobScheduler::mont_enter_exit(const Poly* x, Poly* out, Moduli c, Moduli q, Moduli qinv, int limbs) {
  arithmetic<MontEnterExitJob>(*this, x, out, c, q, qinv, limbs, n);
}

void JobScheduler::mont_enter_exit_reduce_2q_to_q(const Poly* x, Poly* out, Moduli c, Moduli q, Moduli qinv,
                                                  int limbs) {
  arithmetic<MontEnterExitReduce2QToQJob>(*this, x, out, c, q, qinv, limbs, n);
}

void JobScheduler::mont_add_reduce_2q_to_q(const Poly* x, const Poly* y, Poly* out, Moduli bound, Moduli q, int limbs,
                                           int x_offset, int y_offset, int out_offset) {
  arithmetic<MontAddReduce2QToQJob>(*this, x, y, out, bound, q, limbs, n, x_offset, y_offset, out_offset);
}

void JobScheduler::mont_sub_reduce_2q_to_q(const Poly* x, const Poly* y, Poly* out, Moduli bound, Moduli q, int limbs) {
  arithmetic<MontSubReduce2QToQJob>(*this, x, y, out, bound, q, limbs, n);
}

void JobScheduler::make_unsigned_reduce_2q_to_q(const Poly* x, Poly* out, Moduli q, int limbs, int count) {
  // The caller's count replaces N, as in make_signed.
  arithmetic<MakeUnsignedReduce2QToQJob>(*this, x, out, q, limbs, count);
}

void JobScheduler::tile_unsigned_reduce_2q_to_q(const Poly* x, Poly* out, Moduli q, int limbs, int count,
                                                int source_limb, int out_offset) {
  // The caller's count again replaces N, with source_limb and out_offset after it.
  arithmetic<TileUnsignedReduce2QToQJob>(*this, x, out, q, limbs, count, source_limb, out_offset);
}

// The length given is M, the value count of the encoding stages, not N.
void JobScheduler::normalize(const Complex* x, Complex* out) {
  // Complex values are (re, im) pairs of doubles.
  arithmetic<NormalizeJob>(*this, reinterpret_cast<const double*>(x), reinterpret_cast<double*>(out), m);
}

void JobScheduler::rotate_polynomial(const Polynomial* x, Polynomial* out, const std::int32_t* index,
                                     const std::int32_t* sign, int limbs) {
  // Takes the same arguments as permute_polynomial plus a sign table. Both wrappers pass N.
  arithmetic<RotatePolynomialJob>(*this, x, out, index, sign, limbs, n);
}

void JobScheduler::permute_polynomial(const Polynomial* x, Polynomial* out, const std::int32_t* index, int limbs) {
  arithmetic<PermutePolynomialJob>(*this, x, out, index, limbs, n);
}

void JobScheduler::add_scalar(const Poly* x, Poly* out, const std::int64_t* scalars, int limbs) {
  arithmetic<AddScalarJob>(*this, x, out, scalars, limbs, n);
}

void JobScheduler::copy(const Poly* x, Poly* out, int limbs, int x_offset, int out_offset) {
  // The offsets come after N, as in mont_mult.
  arithmetic<CopyJob>(*this, x, out, limbs, n, x_offset, out_offset);
}

void JobScheduler::decompress_polynomial(const Poly* x, Poly* out, int limbs) {
  // Gets M and the integer quotient N / M. With N = 4096 and M = 2048, the quotient is 2.
  arithmetic<DecompressPolynomialJob>(*this, x, out, limbs, m, n / m);
}

void JobScheduler::compress_polynomial(const Poly* x, Poly* out, int limbs) {
  // Receives the same M and N / M pair as decompress_polynomial.
  arithmetic<CompressPolynomialJob>(*this, x, out, limbs, m, n / m);
}

void JobScheduler::copy_to_polynomial(const std::int64_t* source, Polynomial* out, int limbs) {
  // Reads from raw 64-bit integers rather than from a polynomial, over N coefficients per limb.
  arithmetic<CopyToPolynomialJob>(*this, source, out, limbs, n);
}

void JobScheduler::negate_make_unsigned(const Poly* x, Poly* out, Moduli q, int limbs) {
  arithmetic<NegateMakeUnsignedJob>(*this, x, out, q, limbs, n);
}

void JobScheduler::concatenate_tile_unsigned(const Poly* high, const Poly* low, Poly* out, Moduli q, int limbs) {
  arithmetic<ConcatenateTileUnsignedJob>(*this, high, low, out, q, limbs, n);
}

void JobScheduler::zero_fill(Poly* p, int limbs, int count, int limb_offset) {
  // Neither N nor M is passed: count and limb_offset come from the caller.
  arithmetic<ZeroFillJob>(*this, p, limbs, count, limb_offset);
}

void JobScheduler::round(const DoublePolynomial* x, Polynomial* out, int limbs) {
  // Rounding runs over M values per limb, not N.
  arithmetic<RoundJob>(*this, x, out, limbs, m);
}

void JobScheduler::cast_int64_to_double(const Polynomial* x, DoublePolynomial* out, int rows) {
  // rows and M are passed. N is not used.
  arithmetic<CastInt64ToDoubleJob>(*this, x, out, rows, m);
}

}  // namespace korvan::fhe
