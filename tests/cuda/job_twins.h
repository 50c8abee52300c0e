/*
 * Shares one set of operands and one list of calls between the CUDA queue tests and the scheduler
 * they are compared with. World owns every value, and fill() rewrites all of them from the same
 * seed, so each run starts from identical bytes; operands() hands the addresses out and digest()
 * concatenates every byte a job may write, so two runs compare as two byte vectors. every_twin
 * turns those addresses into named Twins whose calls work on either back end. tasks_of cuts the
 * job a scheduler holds, found with only_job, into CPU tasks the way the scheduler would, and run
 * executes them in order.
 */
#pragma once

// The primitives the CUDA queue shares with the scheduler, as one table over
// one world of operands, and the CPU run of a job as the scheduler cuts it:
// what the queue's tests compare against.

#include <complex>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "fhe/cuda/cuda_job_queue.h"
#include "fhe/math/complex_double_polynomial.h"
#include "fhe/math/double_polynomial.h"
#include "fhe/math/polynomial.h"
#include "fhe/parallel/job_scheduler.h"
#include "fhe/parallel/jobs/transform_jobs.h"
#include "fhe/parallel/transform_stage_plan.h"
#include "tests/math/test_primes.h"

namespace korvan::fhe::testing {

using Complex = std::complex<double>;
using TaskList = std::vector<std::unique_ptr<Task>>;

// kN = 2^6 = 64 coefficients per limb.
constexpr int kLogN = 6;
constexpr int kN = 1 << kLogN;
constexpr int kLogM = 4;
constexpr int kM = 1 << kLogM;  // 8 slots; N/M = 4
constexpr int kLimbs = 3;
constexpr int kPolyLimbs = 5;  // room for limb offsets up to 2
// The chunk used for splitting jobs and for the NTT and INTT stage plans.
constexpr int kChunk = 8;

// Every operand a primitive may take, wherever it lives (host or device).
struct Operands {
  // Non-owning pointers; everything they name lives in a World, which must outlive any Twin built
  // from them.
  Polynomial *x, *y, *out;
  const std::uint64_t *q, *qinv, *bound, *c, *half, *twiddles;
  const std::int64_t *scalars, *source;  // source: always host memory
  const std::int32_t *index, *sign;
  const std::uint64_t *slot_index, *after_index;
  DoublePolynomial *dx, *dout, *slots;
  ComplexDoublePolynomial* complex_slots;
  DoublePolynomial* fft_vector;
  double *rx, *rout;
  Complex *cx, *cout, *roots;
};

// Every operand a primitive may read or write, refilled with the same values
// before each run. Residues stay below 2^16, under every prime used.
struct World {
  // Five limbs of kN = 64 coefficients, two more than the kLimbs the calls work on.
  Polynomial x{kPolyLimbs, 0, 0, kN};
  Polynomial y{kPolyLimbs, 0, 0, kN};
  Polynomial out{kPolyLimbs, 0, 0, kN};
  // One modulus per polynomial limb; the first and the last are equal.
  std::vector<std::uint64_t> q = {1099510054913ULL, 1125899915231233ULL, 1152921504606584833ULL,
                                  1152921504606830593ULL, 1099510054913ULL};
  // Filled per modulus in the constructor, in the same order as q.
  std::vector<std::uint64_t> qinv, bound, c, half, twiddles;
  std::vector<std::int64_t> scalars, source;
  std::vector<std::int32_t> index, sign;
  std::vector<std::uint64_t> slot_index, after_index;
  // kLimbs * kM = 48 doubles each; slots holds 8 and fft_vector 32.
  DoublePolynomial dx{kLimbs * kM};
  DoublePolynomial dout{kLimbs * kM};
  DoublePolynomial slots{kM / 2};
  ComplexDoublePolynomial complex_slots{kM / 2};
  DoublePolynomial fft_vector{2 * kM};  // M complex values as (re, im) pairs
  std::vector<double> rx = std::vector<double>(2 * kM), rout = std::vector<double>(2 * kM);
  std::vector<Complex> cx = std::vector<Complex>(kM), cout = std::vector<Complex>(kM), roots = std::vector<Complex>(kM);

  World() {
    // For each modulus p: qinv from reference_qinv, bound = 2p, c = p/3 + 7 and half = p/2.
    for (std::uint64_t p : q) {
      qinv.push_back(standin_qinv(p));
      bound.push_back(2 * p);
      c.push_back(p / 3 + 7);
      half.push_back(p / 2);
    }
    // kLimbs * (kN - 1) = 189 twiddles, each k*37 mod 65521 plus 1, so none is zero.
    for (int k = 0; k < kLimbs * (kN - 1); ++k) twiddles.push_back(static_cast<std::uint64_t>(k * 37 % 65521 + 1));
    for (int i = 0; i < kPolyLimbs; ++i) scalars.push_back(1000 + i);
    // kLimbs * kN = 192 values, each below 65521.
    for (int k = 0; k < kLimbs * kN; ++k) source.push_back(k * 13 % 65521);
    for (int j = 0; j < kN; ++j) {
      // Since 5 is coprime to 64, (5j + 3) mod 64 is a permutation: j = 0 gives 3 and j = 13 gives
      // 68 mod 64 = 4.
      index.push_back((5 * j + 3) % kN);
      sign.push_back(j % 3 == 0 ? -1 : 1);
    }
    // Complex position 2i and its mirror M - 1 - 2i: all distinct.
    for (int i = 0; i < kM / 2; ++i) slot_index.push_back(static_cast<std::uint64_t>(2 * i));
    // Half the positions name a slot (v < M/2), the rest none.
    for (int i = 0; i < kM; ++i) after_index.push_back(static_cast<std::uint64_t>(3 * i % kM));
    // Called last, so a new World holds exactly what a later fill() restores.
    fill();
  }

  static std::uint64_t standin_qinv(std::uint64_t p) { return reference_qinv(p); }

  void fill() {
    // The seed restarts at 1 on each call, so every fill writes the same values; each draw is
    // taken mod 65521, so it lies in [0, 65520].
    long seed = 1;
    auto next = [&seed] { return seed = (seed * 1103515245 + 12345) % 65521; };
    // Values are drawn in this fixed order, so every fill hands each operand the same values.
    for (Polynomial* p : {&x, &y, &out}) {
      for (int i = 0; i < kPolyLimbs; ++i) {
        for (int j = 0; j < kN; ++j) p->get_limb(i)[j] = next();
      }
    }
    for (DoublePolynomial* d : {&dx, &dout, &slots, &fft_vector}) {
      // (v - 30000) / 7 lies roughly between -4286 and 5074.
      for (int j = 0; j < d->get_coefficient_count(); ++j) d->get_data()[j] = (next() - 30000) / 7.0;
    }
    for (int j = 0; j < complex_slots.get_coefficient_count(); ++j) {
      complex_slots.get_data()[j] = Complex((next() - 30000) / 3.0, next() / 5.0);
    }
    for (std::vector<double>* v : {&rx, &rout}) {
      for (double& d : *v) d = (next() - 30000) / 9.0;
    }
    for (std::vector<Complex>* v : {&cx, &cout, &roots}) {
      // Both parts lie roughly between -3.0 and 3.6.
      for (Complex& z : *v) z = Complex((next() - 30000) / 1e4, (next() - 30000) / 1e4);
    }
  }

  // Pointers to everything above, as the primitives take them.
  Operands operands() {
    // Designated initializers must follow the member order of Operands.
    return {.x = &x, .y = &y, .out = &out,
            .q = q.data(), .qinv = qinv.data(), .bound = bound.data(), .c = c.data(), .half = half.data(),
            .twiddles = twiddles.data(), .scalars = scalars.data(), .source = source.data(),
            .index = index.data(), .sign = sign.data(), .slot_index = slot_index.data(),
            .after_index = after_index.data(), .dx = &dx, .dout = &dout, .slots = &slots,
            .complex_slots = &complex_slots, .fft_vector = &fft_vector, .rx = rx.data(), .rout = rout.data(),
            .cx = cx.data(), .cout = cout.data(), .roots = roots.data()};
  }

  // Every byte a job may write.
  std::vector<unsigned char> digest() const {
    // roots and the integer tables are left out: only operands a job may write are compared.
    std::vector<unsigned char> bytes;
    auto add = [&bytes](const void* p, std::size_t n) {
      const auto* b = static_cast<const unsigned char*>(p);
      bytes.insert(bytes.end(), b, b + n);
    };
    for (const Polynomial* p : {&x, &y, &out}) {
      // All five limbs, not only the kLimbs the calls use, so a write to an extra limb also shows.
      for (int i = 0; i < kPolyLimbs; ++i) add(p->get_limb(i), kN * sizeof(long));
    }
    for (const DoublePolynomial* d : {&dx, &dout, &slots, &fft_vector}) {
      add(d->get_data(), d->get_coefficient_count() * sizeof(double));
    }
    add(complex_slots.get_data(), complex_slots.get_coefficient_count() * sizeof(Complex));
    add(rx.data(), rx.size() * sizeof(double));
    add(rout.data(), rout.size() * sizeof(double));
    add(cx.data(), cx.size() * sizeof(Complex));
    add(cout.data(), cout.size() * sizeof(Complex));
    return bytes;
  }
};

// The CPU pieces of a job, as the scheduler would cut them.
inline TaskList tasks_of(const Job& job) {
  // NTT, INTT and FFT jobs are tested first and cut stage by stage; any other job falls through to
  // split(kChunk).
  TaskList tasks;
  auto append = [&tasks](TaskList more) {
    for (auto& t : more) tasks.push_back(std::move(t));
  };
  if (const auto* ntt = dynamic_cast<const NTTJob*>(&job)) {
    // Each (from, to) pair is one stage range, and its tasks are appended in plan order, so
    // running the list in order follows the stage sequence.
    for (const auto& [from, to] : ntt_stage_plan(kChunk, kLogN)) append(make_ntt_tasks(*ntt, kChunk, from, to));
  } else if (const auto* intt = dynamic_cast<const INTTJob*>(&job)) {
    for (const auto& [from, to] : intt_stage_plan(kChunk, kLogN)) append(make_intt_tasks(*intt, kChunk, from, to));
  } else if (const auto* fft = dynamic_cast<const FFTJob*>(&job)) {
    // The FFT plan uses kM and kLogM in place of the chunk and kLogN.
    for (const auto& [from, to] : fft_stage_plan(kM, kLogM)) append(make_fft_tasks(*fft, kM, from, to));
  } else {
    append(job.split(kChunk));
  }
  return tasks;
}

inline const Job& only_job(const JobScheduler& scheduler) {
  // Stages are walked in order and, within a stage, the five lists in the order given; the first
  // item found is returned.
  for (const JobStage& stage : scheduler.get_stages()) {
    for (const auto* list : {&stage.jobs, &stage.ntt_jobs, &stage.intt_jobs, &stage.fft_jobs, &stage.encoding_jobs}) {
      if (!list->empty()) return *list->front().item;
    }
  }
  throw std::logic_error("the scheduler holds no job");
}

// name labels the case; on_queue and on_scheduler make the same call on each back end.
struct Twin {
  std::string name;
  std::function<void(CudaJobQueue&)> on_queue;
  std::function<void(JobScheduler&)> on_scheduler;
  // A job that hands its tasks a limb-pointer table of its own: the tasks of
  // two such jobs differ in that pointer and agree in everything else.
  bool own_limb_table = false;
};

// One call that reads the same on both back ends.
template <class F>
Twin twin(std::string name, F call, bool own_limb_table = false) {
  // The generic lambda is copied into both std::function members, and each one instantiates it for
  // its own back-end type.
  return {std::move(name), call, call, own_limb_table};
}

// [=] copies w itself into each lambda, so the Operands may go away, but the pointers inside still
// name World's storage.
inline std::vector<Twin> every_twin(const Operands& w) {
  Polynomial* x = w.x;
  Polynomial* y = w.y;
  Polynomial* out = w.out;
  const std::uint64_t* q = w.q;
  const std::uint64_t* qinv = w.qinv;
  const std::uint64_t* bound = w.bound;
  const std::uint64_t* c = w.c;
  // Every call works on kLimbs = 3 of the five limbs.
  const int L = kLimbs;
  return {
      twin("mont_mult", [=](auto& b) { b.mont_mult(x, y, out, q, qinv, L, 1, 2); }),
      twin("mont_enter", [=](auto& b) { b.mont_enter(x, out, c, q, qinv, L, kN - 8, 1, 2); }),
      twin("make_signed", [=](auto& b) { b.make_signed(x, out, q, w.half, L, kN - 4); }),
      twin("mont_add", [=](auto& b) { b.mont_add(x, y, out, bound, L); }),
      twin("reduce_2q_to_q", [=](auto& b) { b.reduce_2q_to_q(x, out, q, L); }),
      twin("add_tiled", [=](auto& b) { b.add_tiled(x, y, out, bound, L); }),
      twin("sub_tiled", [=](auto& b) { b.sub_tiled(x, y, out, bound, L, 1, 2); }),
      twin("get_rounder", [=](auto& b) { b.get_rounder(x, out, q[0] / 2, 2); }),
      twin("mont_enter_tiled", [=](auto& b) { b.mont_enter_tiled(x, out, c, q, qinv, L, 2, 1); }),
      twin("mont_enter_tiled_add", [=](auto& b) { b.mont_enter_tiled_add(x, out, c, bound, q, qinv, L, 2, 1); }),
      twin("mont_enter_tiled_add_reduce_2q_to_q",
           [=](auto& b) { b.mont_enter_tiled_add_reduce_2q_to_q(x, out, c, bound, q, qinv, L, 2, 1); }),
      twin("mont_mult_add", [=](auto& b) { b.mont_mult_add(x, y, out, bound, q, qinv, L, 1, 2); }),
      twin("mont_sub_enter_reduce_2q_to_q",
           [=](auto& b) { b.mont_sub_enter_reduce_2q_to_q(x, y, out, c, bound, q, qinv, L, 1, 2, 1); }),
      twin("mont_sub_tiled_enter",
           [=](auto& b) { b.mont_sub_tiled_enter(x, y, out, c, bound, q, qinv, L, 1, 2, 1); }),
      twin("mont_enter_exit", [=](auto& b) { b.mont_enter_exit(x, out, c, q, qinv, L); }),
      twin("mont_enter_exit_reduce_2q_to_q", [=](auto& b) { b.mont_enter_exit_reduce_2q_to_q(x, out, c, q, qinv, L); }),
      twin("mont_add_reduce_2q_to_q", [=](auto& b) { b.mont_add_reduce_2q_to_q(x, y, out, bound, q, L, 1, 2, 1); }),
      twin("mont_sub_reduce_2q_to_q", [=](auto& b) { b.mont_sub_reduce_2q_to_q(x, y, out, bound, q, L); }),
      twin("make_unsigned_reduce_2q_to_q", [=](auto& b) { b.make_unsigned_reduce_2q_to_q(x, out, q, L, kN - 4); }),
      twin("tile_unsigned_reduce_2q_to_q",
           [=](auto& b) { b.tile_unsigned_reduce_2q_to_q(x, out, q, L, kN - 4, 2, 1); }),
      twin("negate_make_unsigned", [=](auto& b) { b.negate_make_unsigned(x, out, q, L); }),
      twin("add_scalar", [=](auto& b) { b.add_scalar(x, out, w.scalars, L); }),
      twin("concatenate_tile_unsigned", [=](auto& b) { b.concatenate_tile_unsigned(x, y, out, q, L); }),
      twin("copy", [=](auto& b) { b.copy(x, out, L, 1, 2); }),
      twin("copy_to_polynomial", [=](auto& b) { b.copy_to_polynomial(w.source, out, L); }),
      twin("zero_fill", [=](auto& b) { b.zero_fill(out, L, kN - 8, 1); }),
      twin("compress_polynomial", [=](auto& b) { b.compress_polynomial(x, out, L); }),
      twin("decompress_polynomial", [=](auto& b) { b.decompress_polynomial(x, out, L); }),
      twin("rotate_polynomial",
           [=](auto& b) { b.rotate_polynomial(x, out, w.index, w.sign, L); }),
      twin("permute_polynomial", [=](auto& b) { b.permute_polynomial(x, out, w.index, L); }),
      twin("ntt", [=](auto& b) { b.ntt(x, out, w.twiddles, bound, q, qinv, L, 1, 2); }),
      twin("intt", [=](auto& b) { b.intt(x, out, w.twiddles, bound, q, qinv, L, 2, 1); }),
      twin("round", [=](auto& b) { b.round(w.dx, out, L); }),
      twin("cast_int64_to_double", [=](auto& b) { b.cast_int64_to_double(x, w.dout, L); }),
      twin("pre_permute", [=](auto& b) { b.pre_permute(w.slots, w.fft_vector, w.slot_index); }),
      twin("pre_permute_complex",
           [=](auto& b) { b.pre_permute_complex(w.complex_slots, w.fft_vector, w.slot_index); }),
      {"bit_reversal_permute", [=](CudaJobQueue& b) { b.bit_reversal_permute(w.cx); },
       [=](JobScheduler& b) { b.bit_reversal_permute(w.cx, w.cx); }},
      twin("fft", [=](auto& b) { b.fft(w.cx, w.cout, w.roots); }),
      twin("inverse_fft", [=](auto& b) { b.inverse_fft(w.cx, w.cout, w.roots); }),
      twin("normalize", [=](auto& b) { b.normalize(w.cx, w.cout); }),
      twin("apply_twister", [=](auto& b) { b.apply_twister(w.dx, w.dout, -0.3, 1.25); }),
      twin("apply_skewer", [=](auto& b) { b.apply_skewer(w.dx, w.dout, 0.7); }),
      twin("double_to_rns", [=](auto& b) { b.double_to_rns(w.rx, out, q, L, 1); }, true),
      twin("permute_after_ifft_to_double",
           [=](auto& b) { b.permute_after_ifft_to_double(w.rx, w.rout, w.after_index, 0.5); }),
      twin("permute_after_ifft_to_complex_double", [=](auto& b) {
        b.permute_after_ifft_to_complex_double(w.rx, w.cout, w.after_index, 0.5);
      }),
  };
}

// Tasks run one after another, in list order, on the calling thread.
inline void run(const TaskList& tasks) {
  for (const auto& task : tasks) task->run();
}

}  // namespace korvan::fhe::testing
