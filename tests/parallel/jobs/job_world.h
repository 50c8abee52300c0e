#pragma once

// Operands and tables for running jobs against the serial executor: two
// worlds built from one seed hold the same words, one is changed by the
// reference and the other by a job's tasks, and their snapshots must match.

#include <algorithm>
#include <complex>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "fhe/math/complex_double_polynomial.h"
#include "fhe/math/decode_parameters.h"
#include "fhe/math/double_polynomial.h"
#include "fhe/math/montgomery.h"
#include "fhe/math/ntt.h"
#include "fhe/math/ntt_primes.h"
#include "fhe/math/polynomial.h"
#include "fhe/math/random_sampler.h"
#include "fhe/math/roots_of_unity.h"
#include "fhe/math/rotation_permutation.h"
#include "fhe/math/serial_executor.h"
#include "fhe/math/slot_permutation.h"
#include "fhe/parallel/job.h"
#include "fhe/parallel/jobs/transform_jobs.h"
#include "fhe/parallel/transform_stage_plan.h"

namespace korvan::fhe::job_test {

constexpr int kLogN = 5;
constexpr int kN = 1 << kLogN;
constexpr int kLogM = 3;
constexpr int kM = 1 << kLogM;  // twice the slot count
constexpr int kSlots = kM / 2;
// Operands have more limbs than a job's window, so wrong offsets show.
constexpr int kLimbs = 5;
constexpr int kWindow = 3;
constexpr int kStates = 3;

// The per-prime tables of a short chain laid out flat, as the engine keeps
// them; the primes differ in size so that constants of the wrong limb show.
struct Chain {
  Chain() {
    for (const auto& list : {ntt_primes_60(kN, 1), ntt_primes_40(kN, 1), ntt_primes_50(kN, 1), ntt_primes_54(kN, 1)}) {
      const NTTParameters p(list[0], kMontgomeryRadix, kLogN, kN, make_inverse_twiddle_order(kN));
      q.push_back(p.modulus);
      signed_q.push_back(static_cast<std::int64_t>(p.modulus));
      qinv.push_back(p.montgomery_inverse);
      twice.push_back(p.twice_modulus);
      half.push_back(p.half_modulus);
      square.push_back(p.montgomery_square);
      inverse_degree.push_back(p.inverse_degree_factor);
      forward.insert(forward.end(), p.forward_twiddles.begin(), p.forward_twiddles.end());
      inverse.insert(inverse.end(), p.inverse_twiddles.begin(), p.inverse_twiddles.end());
    }
    index.resize(kN);
    sign.resize(kN);
    make_rotation_index_table(index.data(), sign.data(), kN, 3);
    permutation.resize(kN);
    make_ntt_rotation_permutation(permutation.data(), kN, 3);
    const auto galois = make_galois_index_permutation(kM);
    const auto shift = make_slot_shift_permutation(kM);
    slot_order = conjugating_permutation(galois.data(), shift.data(), kM);
    slot_positions = inverse_permutation(slot_order.data(), kM);
    roots = roots_of_unity(kM);
    inverse_roots = inverse_roots_of_unity(kM);
    decode = std::make_unique<DecodeParameters>(signed_q.data(), qinv.data(), kMontgomeryRadix, kWindow);
  }
  std::uint64_t smallest() const { return *std::min_element(q.begin(), q.end()); }

  std::vector<std::uint64_t> q, qinv, twice, half, square, inverse_degree, forward, inverse;
  std::vector<std::int64_t> signed_q;
  std::vector<std::int32_t> index, sign, permutation;
  std::vector<std::uint64_t> slot_order, slot_positions;
  std::vector<std::complex<double>> roots, inverse_roots;
  std::unique_ptr<DecodeParameters> decode;
};

inline const Chain& chain() {
  static const Chain c;
  return c;
}

inline const SerialExecutor& executor() {
  static const SerialExecutor e(kN, kLogN, kM, kLogM);
  return e;
}

// Every operand a primitive may touch. Residues lie below the smallest prime,
// so every kernel accepts them with any limb's constants; doubles are
// moderate and include exact halves for rounding.
struct World {
  explicit World(std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_int_distribution<std::int64_t> residue(0, static_cast<std::int64_t>(chain().smallest()) - 1);
    for (Polynomial* p : {&x, &y, &z, &w}) {
      for (int i = 0; i < kLimbs; ++i) std::generate_n(p->get_limb(i), kN, [&] { return residue(rng); });
    }
    std::uniform_int_distribution<int> halves(-4000, 4000);
    for (DoublePolynomial* d : {&rows, &va, &vb}) {
      std::generate_n(d->get_data(), d->get_coefficient_count(),
                      [&] { return halves(rng) / 2.0 + 0.25 * (rng() % 2); });
    }
    std::normal_distribution<double> normal(0.0, 100.0);
    for (int j = 0; j < kSlots; ++j) slots.get_data()[j] = {normal(rng), normal(rng)};
    for (auto* a : {&ca, &cb}) {
      for (auto& v : *a) v = {normal(rng), normal(rng)};
    }
    for (double& v : da) v = normal(rng) * 1e9;
    for (std::int64_t& v : words) v = residue(rng);
  }

  // Every word and every double, bit for bit.
  std::vector<std::uint64_t> snapshot() const {
    std::vector<std::uint64_t> out;
    auto add = [&out](const void* data, std::size_t bytes) {
      const std::size_t first = out.size();
      out.resize(first + bytes / 8);
      std::memcpy(out.data() + first, data, bytes);
    };
    for (const Polynomial* p : {&x, &y, &z, &w}) {
      for (int i = 0; i < kLimbs; ++i) add(p->get_limb(i), sizeof(long) * kN);
    }
    for (const DoublePolynomial* d : {&rows, &va, &vb}) add(d->get_data(), sizeof(double) * d->get_coefficient_count());
    add(slots.get_data(), sizeof(std::complex<double>) * kSlots);
    add(ca.data(), sizeof(std::complex<double>) * kM);
    add(cb.data(), sizeof(std::complex<double>) * kM);
    add(da.data(), sizeof(double) * da.size());
    add(words.data(), sizeof(std::int64_t) * words.size());
    return out;
  }

  Polynomial x{kLimbs, 0, 0, kN}, y{kLimbs, 0, 0, kN}, z{kLimbs, 0, 0, kN}, w{kLimbs, 0, 0, kN};
  DoublePolynomial rows{kLimbs * kM};       // rows of M values, as round and cast use them
  DoublePolynomial va{2 * kM}, vb{2 * kM};  // M complex values, or M reals and room
  ComplexDoublePolynomial slots{kSlots};
  std::vector<std::complex<double>> ca = std::vector<std::complex<double>>(kM);
  std::vector<std::complex<double>> cb = std::vector<std::complex<double>>(kM);
  std::vector<double> da = std::vector<double>(2 * kM);
  std::vector<std::int64_t> words = std::vector<std::int64_t>(kWindow * kN);
  // One key for both: a sampler with one state and one with kStates states
  // give the same stream, block b coming from counter b.
  static constexpr std::uint32_t kKey[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  static constexpr std::uint8_t kNonce[2] = {9, 10};
  RandomSampler one{1, kN, kKey, kNonce};
  RandomSampler many{kStates, kN, kKey, kNonce};
};

inline void run_all(std::vector<std::unique_ptr<Task>> tasks) {
  for (auto& task : tasks) task->run();
}

// A job's tasks one after another, in the order the scheduler would list
// them: by the stage plans for the transforms, by its split otherwise.
inline void run_serially(const Job& job, int chunk) {
  if (const auto* ntt = dynamic_cast<const NTTJob*>(&job)) {
    for (const auto& [from, to] : ntt_stage_plan(chunk, ntt->log_n)) run_all(make_ntt_tasks(*ntt, chunk, from, to));
  } else if (const auto* intt = dynamic_cast<const INTTJob*>(&job)) {
    for (const auto& [from, to] : intt_stage_plan(chunk, intt->log_n)) run_all(make_intt_tasks(*intt, chunk, from, to));
  } else if (const auto* fft = dynamic_cast<const FFTJob*>(&job)) {
    for (const auto& [from, to] : fft_stage_plan(fft->length, fft->log_length))
      run_all(make_fft_tasks(*fft, fft->length, from, to));
  } else {
    run_all(job.split(chunk));
  }
}

}  // namespace korvan::fhe::job_test
