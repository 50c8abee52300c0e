// Every job leaves the same words as the serial executor's operation for the
// same primitive (or, for the steps that have no executor operation, the
// kernel called once over the whole range): its tasks run one after another
// whatever the chunk it is cut with, and the job submitted through the
// scheduler's operation of that name and executed by several workers.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "fhe/math/encoding_fft.h"
#include "fhe/math/encoding_kernels.h"
#include "fhe/parallel/job_scheduler.h"
#include "fhe/parallel/jobs/copy_jobs.h"
#include "fhe/parallel/jobs/encoding_jobs.h"
#include "fhe/parallel/jobs/montgomery_jobs.h"
#include "fhe/parallel/jobs/permutation_jobs.h"
#include "fhe/parallel/jobs/reduction_jobs.h"
#include "fhe/parallel/jobs/rns_conversion_jobs.h"
#include "fhe/parallel/jobs/sampling_jobs.h"
#include "fhe/parallel/jobs/sum_jobs.h"
#include "fhe/parallel/jobs/transform_jobs.h"
#include "tests/parallel/jobs/job_world.h"

namespace korvan::fhe {
namespace {

using namespace job_test;
using JobPtr = std::unique_ptr<Job>;

// How the job is cut: by its split, by the stage plans of a transform, or
// (where only the scheduler's chunk N is sound) by the single whole range.
enum class Cut { Limbs, Transform, WholeTransform };

// One primitive under test. reference changes a world through the executor or a kernel; job builds
// the job over a world; submit queues it on the scheduler; cut selects which chunk sizes the test
// tries.
struct Case {
  const char* name;
  std::function<void(World&)> reference;
  // Called once per chunk on a fresh world. It is also called on a spare world only to learn the
  // class the scheduler should have built.
  std::function<JobPtr(World&)> job;
  std::function<void(JobScheduler&, World&)> submit;
  Cut cut = Cut::Limbs;
};

// A primitive whose executor and scheduler operations take the same
// arguments: `call` runs on either.
template <class Call>
Case twin(const char* name, Call call, std::function<JobPtr(World&)> job, Cut cut = Cut::Limbs) {
  // call is copied into both lambdas. Its first parameter is auto&, so the same generic lambda
  // receives the const SerialExecutor in the reference and the JobScheduler in submit.
  return {name, [call](World& o) { call(executor(), o); }, std::move(job),
          [call](JobScheduler& s, World& o) { call(s, o); }, cut};
}

// Rebuilt on each call; the equivalence test calls it once and walks the list in order.
std::vector<Case> cases() {
  // Statics, so the lambdas use them without copying.
  static const Chain& c = chain();
  static const SerialExecutor& e = executor();
  // A reference to the DecodeParameters owned by the static chain, so it stays valid for the
  // lambdas after cases() returns.
  static const DecodeParameters& d = *c.decode;
  // These pointers are copied into each lambda by [=]; they point into the static chain's vectors,
  // so they outlive cases().
  const std::uint64_t *q = c.q.data(), *qinv = c.qinv.data(), *twice = c.twice.data(), *half = c.half.data(),
                      *square = c.square.data(), *degree = c.inverse_degree.data();
  // One scalar per limb of the window, including a negative value and one well above the small
  // ones.
  static const std::int64_t scalars[kWindow] = {7, -3, 1 << 20};
  // With kM = 8 this is pi / 16; apply_skewer takes it as it is and apply_twister takes it
  // negated.
  const double step = std::numbers::pi / (2 * kM);
  // std::complex<double> is laid out as two doubles, so a vector of kM complex values reads as 2 *
  // kM interleaved doubles.
  auto as_doubles = [](std::vector<std::complex<double>>& v) { return reinterpret_cast<double*>(v.data()); };

  return {
      twin(
          "mont_mult", [=](auto& b, World& o) { b.mont_mult(&o.x, &o.y, &o.z, q, qinv, kWindow, 2, 1); },
          [=](World& o) -> JobPtr {
            // Job constructors take the length, kN here and kM for the encoding jobs, where the
            // executor and scheduler operations use their own.
            return std::make_unique<MontMultJob>(&o.x, &o.y, &o.z, q, qinv, kWindow, kN, 2, 1);
          }),
      twin(
          "mont_mult_add", [=](auto& b, World& o) { b.mont_mult_add(&o.x, &o.y, &o.z, twice, q, qinv, kWindow, 1, 2); },
          [=](World& o) -> JobPtr {
            return std::make_unique<MontMultAddJob>(&o.x, &o.y, &o.z, twice, q, qinv, kWindow, kN, 1, 2);
          }),
      twin(
          "mont_enter over n given",
          [=](auto& b, World& o) { b.mont_enter(&o.x, &o.z, square, q, qinv, kWindow, kN - 4, 1, 2); },
          [=](World& o) -> JobPtr {
            // n is kN - 4 = 12, so the last four words of each output limb must keep their random
            // values, and the snapshot catches any task that writes past n.
            return std::make_unique<MontEnterJob>(&o.x, &o.z, square, q, qinv, kWindow, kN - 4, 1, 2);
          }),
      twin(
          "mont_enter_tiled",
          [=](auto& b, World& o) { b.mont_enter_tiled(&o.x, &o.z, square, q, qinv, kWindow, 4, 1); },
          [=](World& o) -> JobPtr {
            return std::make_unique<MontEnterTiledJob>(&o.x, &o.z, square, q, qinv, kWindow, kN, 4, 1);
          }),
      twin(
          "mont_enter_exit", [=](auto& b, World& o) { b.mont_enter_exit(&o.x, &o.z, degree, q, qinv, kWindow); },
          [=](World& o) -> JobPtr {
            return std::make_unique<MontEnterExitJob>(&o.x, &o.z, degree, q, qinv, kWindow, kN);
          }),
      twin(
          "mont_enter_exit_reduce_2q_to_q",
          [=](auto& b, World& o) { b.mont_enter_exit_reduce_2q_to_q(&o.x, &o.z, degree, q, qinv, kWindow); },
          [=](World& o) -> JobPtr {
            return std::make_unique<MontEnterExitReduce2QToQJob>(&o.x, &o.z, degree, q, qinv, kWindow, kN);
          }),
      twin(
          "mont_enter_tiled_add",
          [=](auto& b, World& o) { b.mont_enter_tiled_add(&o.x, &o.z, square, twice, q, qinv, kWindow, 2, 1); },
          [=](World& o) -> JobPtr {
            return std::make_unique<MontEnterTiledAddJob>(&o.x, &o.z, square, twice, q, qinv, kWindow, kN, 2, 1);
          }),
      twin(
          "mont_enter_tiled_add_reduce_2q_to_q",
          [=](auto& b, World& o) {
            b.mont_enter_tiled_add_reduce_2q_to_q(&o.x, &o.z, square, twice, q, qinv, kWindow, 2, 1);
          },
          [=](World& o) -> JobPtr {
            return std::make_unique<MontEnterTiledAddReduce2QToQJob>(&o.x, &o.z, square, twice, q, qinv, kWindow, kN, 2,
                                                                     1);
          }),
      twin(
          "mont_sub_enter_reduce_2q_to_q",
          [=](auto& b, World& o) {
            b.mont_sub_enter_reduce_2q_to_q(&o.x, &o.y, &o.z, square, twice, q, qinv, kWindow, 1, 2, 1);
          },
          [=](World& o) -> JobPtr {
            return std::make_unique<MontSubEnterReduce2QToQJob>(&o.x, &o.y, &o.z, square, twice, q, qinv, kWindow, kN,
                                                                1, 2, 1);
          }),
      twin(
          "mont_sub_tiled_enter",
          [=](auto& b, World& o) {
            b.mont_sub_tiled_enter(&o.x, &o.y, &o.z, square, twice, q, qinv, kWindow, 1, 3, 2);
          },
          [=](World& o) -> JobPtr {
            return std::make_unique<MontSubTiledEnterJob>(&o.x, &o.y, &o.z, square, twice, q, qinv, kWindow, kN, 1, 3,
                                                          2);
          }),
      twin(
          "mont_add", [=](auto& b, World& o) { b.mont_add(&o.x, &o.y, &o.z, twice, kWindow); },
          [=](World& o) -> JobPtr { return std::make_unique<MontAddJob>(&o.x, &o.y, &o.z, twice, kWindow, kN); }),
      twin(
          "add_tiled", [=](auto& b, World& o) { b.add_tiled(&o.x, &o.y, &o.z, twice, kWindow); },
          [=](World& o) -> JobPtr { return std::make_unique<AddTiledJob>(&o.x, &o.y, &o.z, twice, kWindow, kN); }),
      twin(
          "sub_tiled", [=](auto& b, World& o) { b.sub_tiled(&o.x, &o.y, &o.z, twice, kWindow, 1, 2); },
          [=](World& o) -> JobPtr {
            return std::make_unique<SubTiledJob>(&o.x, &o.y, &o.z, twice, kWindow, kN, 1, 2);
          }),
      twin(
          "mont_add_reduce_2q_to_q",
          [=](auto& b, World& o) { b.mont_add_reduce_2q_to_q(&o.x, &o.y, &o.z, twice, q, kWindow, 1, 2, 1); },
          [=](World& o) -> JobPtr {
            return std::make_unique<MontAddReduce2QToQJob>(&o.x, &o.y, &o.z, twice, q, kWindow, kN, 1, 2, 1);
          }),
      twin(
          "mont_sub_reduce_2q_to_q",
          [=](auto& b, World& o) { b.mont_sub_reduce_2q_to_q(&o.x, &o.y, &o.z, twice, q, kWindow); },
          [=](World& o) -> JobPtr {
            return std::make_unique<MontSubReduce2QToQJob>(&o.x, &o.y, &o.z, twice, q, kWindow, kN);
          }),
      twin(
          "reduce_2q_to_q", [=](auto& b, World& o) { b.reduce_2q_to_q(&o.x, &o.z, q, kWindow); },
          [=](World& o) -> JobPtr { return std::make_unique<Reduce2QToQJob>(&o.x, &o.z, q, kWindow, kN); }),
      twin(
          "make_signed over n given", [=](auto& b, World& o) { b.make_signed(&o.x, &o.z, q, half, kWindow, kN - 2); },
          [=](World& o) -> JobPtr { return std::make_unique<MakeSignedJob>(&o.x, &o.z, q, half, kWindow, kN - 2); }),
      twin(
          "make_unsigned_reduce_2q_to_q over n given",
          [=](auto& b, World& o) { b.make_unsigned_reduce_2q_to_q(&o.x, &o.z, q, kWindow, kN - 3); },
          [=](World& o) -> JobPtr {
            // n is kN - 3 = 13, an odd length, so chunk 5 leaves a last slice of three words and
            // chunk 4 one of one word.
            return std::make_unique<MakeUnsignedReduce2QToQJob>(&o.x, &o.z, q, kWindow, kN - 3);
          }),
      twin(
          "tile_unsigned_reduce_2q_to_q",
          [=](auto& b, World& o) { b.tile_unsigned_reduce_2q_to_q(&o.x, &o.z, q, kWindow, kN, 4, 1); },
          [=](World& o) -> JobPtr {
            return std::make_unique<TileUnsignedReduce2QToQJob>(&o.x, &o.z, q, kWindow, kN, 4, 1);
          }),
      // In place the source limb is also the last output limb: it is
      // overwritten only after every other limb has read it.
      twin(
          "tile_unsigned_reduce_2q_to_q spreading in place",
          [=](auto& b, World& o) { b.tile_unsigned_reduce_2q_to_q(&o.z, &o.z, q, kWindow, kN, 2, 0); },
          [=](World& o) -> JobPtr {
            // Offset 0 with source and output both z makes limb 0 of z both read and written, and
            // every chunk in limb_chunks must preserve that order.
            return std::make_unique<TileUnsignedReduce2QToQJob>(&o.z, &o.z, q, kWindow, kN, 2, 0);
          }),
      twin(
          "negate_make_unsigned", [=](auto& b, World& o) { b.negate_make_unsigned(&o.x, &o.z, q, kWindow); },
          [=](World& o) -> JobPtr { return std::make_unique<NegateMakeUnsignedJob>(&o.x, &o.z, q, kWindow, kN); }),
      twin(
          "concatenate_tile_unsigned",
          [=](auto& b, World& o) { b.concatenate_tile_unsigned(&o.x, &o.y, &o.z, q, kWindow); },
          [=](World& o) -> JobPtr {
            return std::make_unique<ConcatenateTileUnsignedJob>(&o.x, &o.y, &o.z, q, kWindow, kN);
          }),
      twin(
          "get_rounder", [=](auto& b, World& o) { b.get_rounder(&o.x, &o.z, half[1], 3); },
          [=](World& o) -> JobPtr { return std::make_unique<GetRounderJob>(&o.x, &o.z, half[1], kN, 3); }),
      twin(
          "add_scalar", [=](auto& b, World& o) { b.add_scalar(&o.x, &o.z, scalars, kWindow); },
          [=](World& o) -> JobPtr { return std::make_unique<AddScalarJob>(&o.x, &o.z, scalars, kWindow, kN); }),
      twin(
          "copy", [=](auto& b, World& o) { b.copy(&o.x, &o.z, kWindow, 1, 2); },
          [=](World& o) -> JobPtr { return std::make_unique<CopyJob>(&o.x, &o.z, kWindow, kN, 1, 2); }),
      twin(
          "copy shifting limbs down in place", [=](auto& b, World& o) { b.copy(&o.z, &o.z, kWindow, 1, 0); },
          [=](World& o) -> JobPtr { return std::make_unique<CopyJob>(&o.z, &o.z, kWindow, kN, 1, 0); }),
      twin(
          "copy_to_polynomial", [=](auto& b, World& o) { b.copy_to_polynomial(o.words.data(), &o.z, kWindow); },
          [=](World& o) -> JobPtr { return std::make_unique<CopyToPolynomialJob>(o.words.data(), &o.z, kWindow, kN); }),
      twin(
          "zero_fill over n given", [=](auto& b, World& o) { b.zero_fill(&o.z, kWindow, kN - 5, 1); },
          [=](World& o) -> JobPtr { return std::make_unique<ZeroFillJob>(&o.z, kWindow, kN - 5, 1); }),
      twin(
          "rotate_polynomial",
          [=](auto& b, World& o) { b.rotate_polynomial(&o.x, &o.z, c.index.data(), c.sign.data(), kWindow); },
          [=](World& o) -> JobPtr {
            return std::make_unique<RotatePolynomialJob>(&o.x, &o.z, c.index.data(), c.sign.data(), kWindow, kN);
          }),
      twin(
          "permute_polynomial",
          [=](auto& b, World& o) { b.permute_polynomial(&o.x, &o.z, c.permutation.data(), kWindow); },
          [=](World& o) -> JobPtr {
            return std::make_unique<PermutePolynomialJob>(&o.x, &o.z, c.permutation.data(), kWindow, kN);
          }),
      twin(
          "decompress_polynomial", [=](auto& b, World& o) { b.decompress_polynomial(&o.x, &o.z, kWindow); },
          [=](World& o) -> JobPtr {
            // The job is given kM and kN / kM = 4 explicitly, both of which the operations derive
            // from their own sizes.
            return std::make_unique<DecompressPolynomialJob>(&o.x, &o.z, kWindow, kM, kN / kM);
          }),
      twin(
          "compress_polynomial", [=](auto& b, World& o) { b.compress_polynomial(&o.x, &o.z, kWindow); },
          [=](World& o) -> JobPtr {
            return std::make_unique<CompressPolynomialJob>(&o.x, &o.z, kWindow, kM, kN / kM);
          }),
      twin(
          "round", [=](auto& b, World& o) { b.round(&o.rows, &o.z, kWindow); },
          [=](World& o) -> JobPtr { return std::make_unique<RoundJob>(&o.rows, &o.z, kWindow, kM); }),
      twin(
          "cast_int64_to_double", [=](auto& b, World& o) { b.cast_int64_to_double(&o.x, &o.rows, kWindow); },
          [=](World& o) -> JobPtr { return std::make_unique<CastInt64ToDoubleJob>(&o.x, &o.rows, kWindow, kM); }),
      twin(
          "ntt", [=](auto& b, World& o) { b.ntt(&o.x, &o.z, c.forward.data(), twice, q, qinv, kWindow, 1, 2); },
          [=](World& o) -> JobPtr {
            // Cut::Transform runs the tasks stage by stage from ntt_stage_plan for chunks 16, 4
            // and 2, instead of calling split.
            return std::make_unique<NTTJob>(&o.x, &o.z, c.forward.data(), twice, q, qinv, kWindow, kN, kLogN, 1, 2);
          },
          Cut::Transform),
      twin(
          "ntt in place",
          [=](auto& b, World& o) { b.ntt(&o.z, &o.z, c.forward.data(), twice, q, qinv, kWindow, 0, 0); },
          [=](World& o) -> JobPtr {
            // Equal offsets in place: each limb is transformed over itself, so no limb reads
            // another's output.
            return std::make_unique<NTTJob>(&o.z, &o.z, c.forward.data(), twice, q, qinv, kWindow, kN, kLogN, 0, 0);
          },
          Cut::Transform),
      // Over the whole transform the tasks finish one limb before the next,
      // so a limb that another limb's transform reads is read finished.
      twin(
          "ntt in place, limbs shifted up",
          [=](auto& b, World& o) { b.ntt(&o.z, &o.z, c.forward.data(), twice, q, qinv, kWindow, 0, 1); },
          [=](World& o) -> JobPtr {
            // Only chunk kN is tried for this case, through whole_chunk in the test.
            return std::make_unique<NTTJob>(&o.z, &o.z, c.forward.data(), twice, q, qinv, kWindow, kN, kLogN, 0, 1);
          },
          Cut::WholeTransform),
      twin(
          "intt", [=](auto& b, World& o) { b.intt(&o.x, &o.z, c.inverse.data(), twice, q, qinv, kWindow, 2, 1); },
          [=](World& o) -> JobPtr {
            return std::make_unique<INTTJob>(&o.x, &o.z, c.inverse.data(), twice, q, qinv, kWindow, kN, kLogN, 2, 1);
          },
          Cut::Transform),
      twin(
          "intt in place, limbs shifted down",
          [=](auto& b, World& o) { b.intt(&o.z, &o.z, c.inverse.data(), twice, q, qinv, kWindow, 1, 0); },
          [=](World& o) -> JobPtr {
            // Unlike the upward shift, this downward shift in place is exercised under every chunk
            // in transform_chunks.
            return std::make_unique<INTTJob>(&o.z, &o.z, c.inverse.data(), twice, q, qinv, kWindow, kN, kLogN, 1, 0);
          },
          Cut::Transform),
      twin(
          "double_to_rns", [=](auto& b, World& o) { b.double_to_rns(o.da.data(), &o.z, q, kWindow, 1); },
          [=](World& o) -> JobPtr { return std::make_unique<DoubleToRNSJob>(o.da.data(), &o.z, q, kWindow, kM, 1); }),
      twin(
          "rns_to_double",
          [=](auto& b, World& o) {
            // The CRT constants come from the chain's DecodeParameters, which were built over
            // kWindow limbs; the result fills kM doubles of da.
            b.rns_to_double(&o.x, o.da.data(), q, d.product, d.half_product, d.crt_basis.data(), d.montgomery_constant,
                            kWindow);
          },
          [=](World& o) -> JobPtr {
            return std::make_unique<RNSToDoubleJob>(&o.x, o.da.data(), q, d.product, d.half_product, d.crt_basis.data(),
                                                    d.montgomery_constant, kWindow, kM);
          }),
      // The executor takes the length where the scheduler uses its M.
      {"fft", [=](World& o) { e.fft(o.ca.data(), o.cb.data(), c.roots.data(), kM); },
       [=](World& o) -> JobPtr {
         // run_serially cuts FFT jobs by fft_stage_plan over the job's length and ignores chunk,
         // so every transform chunk yields the same task list.
         return std::make_unique<FFTJob>(o.ca.data(), o.cb.data(), c.roots.data(), kM, kLogM);
       },
       [=](JobScheduler& s, World& o) { s.fft(o.ca.data(), o.cb.data(), c.roots.data()); }, Cut::Transform},
      {"inverse fft in place", [=](World& o) { e.ifft(o.cb.data(), o.cb.data(), c.inverse_roots.data(), kM); },
       [=](World& o) -> JobPtr {
         // The inverse uses the same FFTJob class with inverse roots, so the typeid check requires
         // the scheduler's inverse_fft to build an FFTJob.
         return std::make_unique<FFTJob>(o.cb.data(), o.cb.data(), c.inverse_roots.data(), kM, kLogM);
       },
       [=](JobScheduler& s, World& o) { s.inverse_fft(o.cb.data(), o.cb.data(), c.inverse_roots.data()); },
       Cut::Transform},
      {"apply_skewer", [=](World& o) { e.apply_skewer(&o.va, &o.vb, kM, step); },
       [=](World& o) -> JobPtr { return std::make_unique<ApplySkewerJob>(&o.va, &o.vb, kM, step); },
       [=](JobScheduler& s, World& o) { s.apply_skewer(&o.va, &o.vb, step); }},
      // The encoder and decoder steps the engine runs as kernels in "cpu" mode.
      {"normalize", [=](World& o) { normalize_cpu(as_doubles(o.ca), as_doubles(o.cb), kM); },
       [=](World& o) -> JobPtr { return std::make_unique<NormalizeJob>(as_doubles(o.ca), as_doubles(o.cb), kM); },
       [=](JobScheduler& s, World& o) { s.normalize(o.ca.data(), o.cb.data()); }},
      {"bit_reversal_permute in place", [](World& o) { bit_reversal_permute_cpu(o.ca.data(), o.ca.data(), kM); },
       [](World& o) -> JobPtr { return std::make_unique<BitReversalPermuteJob>(o.ca.data(), o.ca.data(), kM); },
       [](JobScheduler& s, World& o) { s.bit_reversal_permute(o.ca.data(), o.ca.data()); }},
      {"pre_permute",
       [=](World& o) { pre_permute_cpu(o.vb.get_data(), o.va.get_data(), c.slot_positions.data(), 2 * kM, 0, kSlots); },
       [=](World& o) -> JobPtr {
         // The reference calls the kernel once over slots 0 to kSlots; the job is given only the
         // slot count and the buffer length 2 * kM, and its tasks split that range.
         return std::make_unique<PrePermuteJob>(&o.vb, &o.va, c.slot_positions.data(), kSlots, 2 * kM);
       },
       [=](JobScheduler& s, World& o) { s.pre_permute(&o.vb, &o.va, c.slot_positions.data()); }},
      {"pre_permute_complex",
       [=](World& o) {
         pre_permute_complex_cpu(o.slots.get_data(), o.va.get_data(), c.slot_positions.data(), 2 * kM, 0, kSlots);
       },
       [=](World& o) -> JobPtr {
         // The complex variant reads slots from a ComplexDoublePolynomial of kSlots values instead
         // of a DoublePolynomial.
         return std::make_unique<PrePermuteComplexJob>(&o.slots, &o.va, c.slot_positions.data(), kSlots, 2 * kM);
       },
       [=](JobScheduler& s, World& o) { s.pre_permute_complex(&o.slots, &o.va, c.slot_positions.data()); }},
      {"apply_twister", [=](World& o) { apply_twister_cpu(o.va.get_data(), o.vb.get_data(), kM, 0, -step, 3.5); },
       [=](World& o) -> JobPtr {
         // The same -step and factor 3.5 reach the kernel, the job and the scheduler, so only the
         // splitting can differ.
         return std::make_unique<ApplyTwisterJob>(o.va.get_data(), o.vb.get_data(), kM, -step, 3.5);
       },
       [=](JobScheduler& s, World& o) { s.apply_twister(&o.va, &o.vb, -step, 3.5); }},
      {"permute_after_ifft_to_double",
       [=](World& o) {
         // The reference passes its range explicitly, while the job takes only kM and the scale
         // 0.25.
         permute_after_ifft_to_double_cpu(o.va.get_data(), o.da.data(), c.slot_order.data(), kSlots, 0, kM, 0.25);
       },
       [=](World& o) -> JobPtr {
         return std::make_unique<PermuteAfterIfftToDoubleJob>(o.va.get_data(), o.da.data(), c.slot_order.data(), kM,
                                                              0.25);
       },
       [=](JobScheduler& s, World& o) {
         s.permute_after_ifft_to_double(o.va.get_data(), o.da.data(), c.slot_order.data(), 0.25);
       }},
      {"permute_after_ifft_to_complex_double",
       [=](World& o) {
         permute_after_ifft_to_complex_double_cpu(o.va.get_data(), o.ca.data(), c.slot_order.data(), kSlots, 0, kM,
                                                  0.25);
       },
       [=](World& o) -> JobPtr {
         // Writes complex values into ca, whereas the previous case writes doubles into da.
         return std::make_unique<PermuteAfterIfftToComplexDoubleJob>(o.va.get_data(), o.ca.data(), c.slot_order.data(),
                                                                     kM, 0.25);
       },
       [=](JobScheduler& s, World& o) {
         s.permute_after_ifft_to_complex_double(o.va.get_data(), o.ca.data(), c.slot_order.data(), 0.25);
       }},
      // A sampler with kStates states, its tasks interleaving, draws what one
      // state draws alone from the same key.
      {"uniform_distribution", [](World& o) { o.one.sample_uniform(o.z.get_limb(1), 1000003, -17); },
       [](World& o) -> JobPtr { return make_uniform_distribution_job(o.many, &o.z, 1000003, -17, 1, false); },
       [](JobScheduler& s, World& o) { s.uniform_distribution(&o.z, o.many, 1000003, -17, 1); }},
      {"discrete_gaussian",
       [](World& o) {
         // The single-state sampler draws one block of kN noise values, and the reference copies
         // them into limb 0 of z. The three-state job must write the same words.
         const auto noise = o.one.sample_discrete_gaussian();
         std::copy_n(noise.get(), kN, o.z.get_limb(0));
       },
       [](World& o) -> JobPtr { return make_discrete_gaussian_job(o.many, &o.z, false); },
       [](JobScheduler& s, World& o) { s.discrete_gaussian(&o.z, o.many); }},
  };
}

// Index of the first word where the two snapshots differ, -1 if none: a
// short message instead of two dumps.
long first_difference(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b) {
  // -2 marks a length mismatch, which is distinct from -1, so the EXPECT_EQ against -1 still
  // fails.
  if (a.size() != b.size()) return -2;
  // Sizes are equal here, so b is at least as long as the range scanned in a.
  const auto [left, right] = std::mismatch(a.begin(), a.end(), b.begin());
  // The index counts 64-bit words in snapshot order: the limbs of x, y, z and w first, then the
  // doubles, complex values and words.
  return left == a.end() ? -1 : left - a.begin();
}

// The stage kind each job class belongs in.
JobStageType kind_of(const Job& job) {
  // A template lambda whose fold is true when the job's dynamic type is any of the listed classes.
  const auto is = [&job]<class... J>() { return ((dynamic_cast<const J*>(&job) != nullptr) || ...); };
  // The checks run in order and the first match decides the stage kind.
  if (is.template operator()<NTTJob>()) return JobStageType::Ntt;
  if (is.template operator()<INTTJob>()) return JobStageType::Intt;
  if (is.template operator()<FFTJob>()) return JobStageType::Fft;
  if (is.template operator()<UniformDistributionJob, DiscreteGaussianJob>()) return JobStageType::Sampling;
  if (is.template
      operator()<PrePermuteJob, PrePermuteComplexJob, BitReversalPermuteJob, ApplyTwisterJob, ApplySkewerJob,
                 DoubleToRNSJob, RNSToDoubleJob, PermuteAfterIfftToDoubleJob, PermuteAfterIfftToComplexDoubleJob>()) {
    return JobStageType::Encoding;
  }
  return JobStageType::Arithmetic;  // normalisation among them
}

// The one job a stage holds, in the list of its kind.
const Job* only_job(const JobStage& stage) {
  // Lists are scanned in this order, and the first list holding exactly one job gives the result.
  // If no list holds exactly one, the result is nullptr and the ASSERT below fails.
  for (const auto* list : {&stage.jobs, &stage.ntt_jobs, &stage.intt_jobs, &stage.fft_jobs, &stage.encoding_jobs}) {
    if (list->size() == 1) return list->front().item.get();
  }
  return nullptr;
}

TEST(SerialEquivalenceTest, EveryJobLeavesTheWordsOfItsSerialTwin) {
  // Chunk 5 does not divide 16, which leaves a one-word last slice; chunk 1 gives one task per
  // word.
  const std::vector<int> limb_chunks = {kN, kN / 4, 5, 1};
  const std::vector<int> transform_chunks = {kN, kN / 4, 2};
  const std::vector<int> whole_chunk = {kN};
  // Every world uses seed 7, so this snapshot is the starting state of each reference, actual and
  // scheduled world.
  const std::vector<std::uint64_t> untouched = World(7).snapshot();
  // As many workers as sampler states: sampling task i is bound to worker i.
  JobScheduler scheduler(kStates, kLogN, kLogM);
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    // A fresh world per run, so each comparison starts from identical words and operands.
    World expected(7);
    c.reference(expected);
    const std::vector<std::uint64_t> reference = expected.snapshot();
    ASSERT_NE(reference, untouched) << "the reference changed nothing";
    // Limbs cases try four chunks, Transform cases three, and WholeTransform cases only kN.
    const auto& chunks = c.cut == Cut::Limbs ? limb_chunks : c.cut == Cut::Transform ? transform_chunks : whole_chunk;
    for (int chunk : chunks) {
      SCOPED_TRACE("tasks in order, chunk " + std::to_string(chunk));
      World actual(7);
      // The job returned by c.job lives until the end of this statement, long enough for
      // run_serially to run all its tasks.
      run_serially(*c.job(actual), chunk);
      EXPECT_EQ(first_difference(actual.snapshot(), reference), -1);
    }
    SCOPED_TRACE("through the scheduler");
    World scheduled(7);
    c.submit(scheduler, scheduled);
    World spare(7);
    // Built over a separate world, so constructing it cannot touch the scheduled world; it is
    // never run.
    const JobPtr built = c.job(spare);  // the class the scheduler must have built
    // One scheduler serves every case, so this holds only if each earlier execute left no stage
    // behind.
    ASSERT_EQ(scheduler.get_stages().size(), 1u);
    const JobStage& stage = scheduler.get_stages()[0];
    const Job* submitted = only_job(stage);
    ASSERT_NE(submitted, nullptr);
    // typeid of the dereferenced polymorphic job gives its dynamic class, so the scheduler must
    // build exactly the class that job builds.
    EXPECT_EQ(typeid(*submitted), typeid(*built));
    EXPECT_EQ(stage.kind, kind_of(*built));
    // Runs the stage on kStates workers, so the sampling cases bind task i to worker i as the
    // existing comment requires.
    scheduler.execute();
    EXPECT_EQ(first_difference(scheduled.snapshot(), reference), -1);
  }
}

// A CRT decoding alone in its stage is cut into ranges of their own groups;
// together, in any order, they leave the serial words.
TEST(SerialEquivalenceTest, CrtRangesCoverEveryValueOnce) {
  const Chain& c = chain();
  const DecodeParameters& d = *c.decode;
  World expected(7);
  executor().rns_to_double(&expected.x, expected.da.data(), c.q.data(), d.product, d.half_product,
                           d.crt_basis.data(), d.montgomery_constant, kWindow);
  const std::vector<std::uint64_t> reference = expected.snapshot();
  // Piece counts are 1, 3, 4 and kM + 5 = 13; the last one asks for more ranges than there are
  // values.
  for (int pieces : {1, 3, 4, kM + 5}) {
    SCOPED_TRACE(testing::Message() << pieces << " pieces");
    World actual(7);
    const RNSToDoubleJob job(&actual.x, actual.da.data(), c.q.data(), d.product, d.half_product, d.crt_basis.data(),
                             d.montgomery_constant, kWindow, kM);
    std::vector<std::unique_ptr<Task>> tasks = job.split_apart(pieces);
    // Ranges are capped at the kM = 8 values, so 13 pieces give 8 tasks, one value each.
    ASSERT_EQ(tasks.size(), static_cast<std::size_t>(std::min(pieces, kM)));
    // Range size is ceil(8 / tasks): 3 pieces give size 3, with ranges starting at 0, 3 and 6 and
    // the last holding two values; 4 pieces give size 2.
    const std::size_t size = (kM + tasks.size() - 1) / tasks.size();
    for (std::size_t k = 0; k < tasks.size(); ++k) {
      EXPECT_EQ(tasks[k]->output(), actual.da.data() + k * size) << "range " << k;
    }
    // Run in reverse to show that the ranges do not depend on each other's order.
    for (auto task = tasks.rbegin(); task != tasks.rend(); ++task) (*task)->run();
    EXPECT_EQ(first_difference(actual.snapshot(), reference), -1);
  }
}

// Task i of every sampling job advances state i. The tasks of a batch are
// dealt round robin, so the tasks i, T + i, 2T + i, ... of several jobs meet
// on one worker only when the state count T equals the worker count;
// otherwise two workers could advance one state at once.
TEST(SerialEquivalenceTest, SamplingNeedsOneStatePerWorker) {
  World o(7);
  // Two and four workers, each one away from the three sampler states.
  for (int workers : {kStates - 1, kStates + 1}) {
    JobScheduler scheduler(workers, kLogN, kLogM);
    // Both sampling operations must reject the mismatch with std::logic_error when submitted.
    EXPECT_THROW(scheduler.uniform_distribution(&o.z, o.many, 5, 0, 0), std::logic_error);
    EXPECT_THROW(scheduler.discrete_gaussian(&o.z, o.many), std::logic_error);
    // A rejected submission leaves no stage behind.
    EXPECT_TRUE(scheduler.get_stages().empty());
  }
}

}  // namespace
}  // namespace korvan::fhe
