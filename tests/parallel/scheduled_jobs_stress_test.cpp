// Random sequences of limb-wise, transform and encoding-step primitives over
// shared polynomials and vectors, submitted through the scheduler's
// operations and executed by 1 to 8 workers, must leave every word the serial
// executor leaves running the same sequence in program order. The generator
// keeps the callers' side of the contract: the scheduler orders only reads
// after writes, so before a job that overwrites something read since the last
// barrier, writes something another job wrote (unless it works in place), or
// accumulates into something written, it raises the floor.

#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "fhe/math/encoding_fft.h"
#include "fhe/math/montgomery.h"
#include "fhe/math/ntt.h"
#include "fhe/math/ntt_primes.h"
#include "fhe/math/polynomial.h"
#include "fhe/math/roots_of_unity.h"
#include "fhe/math/rotation_permutation.h"
#include "fhe/math/serial_executor.h"
#include "fhe/parallel/job_scheduler.h"

namespace korvan::fhe {
namespace {

constexpr int kLogN = 6;
constexpr int kN = 1 << kLogN;
constexpr int kLogM = 4;
constexpr int kM = 1 << kLogM;
constexpr int kLimbs = 4;
constexpr int kPolys = 5;
constexpr int kVectors = 2;  // complex vectors of M values, after the polynomials

// Primes of one size, so that words read with another limb's modulus stay
// small: no kernel can overflow whatever it is handed.
struct Chain {
  Chain() {
    for (std::uint64_t prime : ntt_primes_50(kN, kLimbs)) {
      const NTTParameters p(prime, kMontgomeryRadix, kLogN, kN, make_inverse_twiddle_order(kN));
      q.push_back(p.modulus);
      qinv.push_back(p.montgomery_inverse);
      twice.push_back(p.twice_modulus);
      square.push_back(p.montgomery_square);
      forward.insert(forward.end(), p.forward_twiddles.begin(), p.forward_twiddles.end());
      inverse.insert(inverse.end(), p.inverse_twiddles.begin(), p.inverse_twiddles.end());
    }
    permutation.resize(kN);
    make_ntt_rotation_permutation(permutation.data(), kN, 5);
    roots = roots_of_unity(kM);
  }
  std::vector<std::uint64_t> q, qinv, twice, square, forward, inverse;
  std::vector<std::int32_t> permutation;
  std::vector<std::complex<double>> roots;
};

const Chain& chain() {
  static const Chain c;
  return c;
}

const SerialExecutor& executor() {
  static const SerialExecutor e(kN, kLogN, kM, kLogM);
  return e;
}

struct Buffers {
  explicit Buffers(unsigned seed) {
    std::mt19937_64 rng(seed);
    const std::uint64_t below = *std::min_element(chain().q.begin(), chain().q.end());
    for (auto& p : polys) {
      p = std::make_unique<Polynomial>(kLimbs, 0, 0, kN);
      for (int i = 0; i < kLimbs; ++i) std::generate_n(p->get_limb(i), kN, [&] { return long(rng() % below); });
    }
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    for (auto& v : vectors) {
      v.resize(kM);
      for (auto& x : v) x = {value(rng), value(rng)};
    }
  }
  std::vector<std::uint64_t> snapshot() const {
    std::vector<std::uint64_t> words;
    for (const auto& p : polys) {
      for (int i = 0; i < kLimbs; ++i) words.insert(words.end(), p->get_limb(i), p->get_limb(i) + kN);
    }
    for (const auto& v : vectors) {
      const std::size_t first = words.size();
      words.resize(first + 2 * v.size());
      std::memcpy(words.data() + first, v.data(), sizeof(std::complex<double>) * v.size());
    }
    return words;
  }
  std::unique_ptr<Polynomial> polys[kPolys];
  std::vector<std::complex<double>> vectors[kVectors];
};

// One primitive: `call` runs it on the executor or submits it to the
// scheduler; the buffer numbers say what it reads and writes.
struct Step {
  std::function<void(const SerialExecutor&, Buffers&)> serial;
  std::function<void(JobScheduler&, Buffers&)> submit;
  std::vector<int> reads;  // besides its own output
  int write = 0;
  bool in_place = false;     // lists its output among its inputs
  bool accumulates = false;  // reads its output without listing it
  bool barrier = false;      // raise the floor before submitting
  bool execute = false;      // run everything queued before submitting
};

template <class Call>
Step step(Call call, std::vector<int> reads, int write) {
  Step s{[call](const SerialExecutor& e, Buffers& b) { call(e, b); },
         [call](JobScheduler& j, Buffers& b) { call(j, b); },
         {},
         write};
  for (int r : reads) {
    if (r == write) {
      s.in_place = true;
    } else {
      s.reads.push_back(r);
    }
  }
  return s;
}

class Generator {
 public:
  explicit Generator(unsigned seed) : rng(seed) {}

  std::vector<Step> steps(int count) {
    std::vector<Step> out;
    std::set<int> read, written;
    for (int k = 0; k < count; ++k) {
      Step s = next();
      const bool hazard = read.count(s.write) > 0 || (written.count(s.write) > 0 && (!s.in_place || s.accumulates));
      if (hazard) {
        s.barrier = true;
        read.clear();
        written.clear();
      }
      if (uniform(12) == 0) {
        s.execute = true;
        read.clear();
        written.clear();
      }
      read.insert(s.reads.begin(), s.reads.end());
      written.insert(s.write);
      out.push_back(std::move(s));
    }
    return out;
  }

 private:
  int uniform(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
  int poly() { return uniform(kPolys); }

  Step next() {
    const Chain& c = chain();
    const std::uint64_t *q = c.q.data(), *qinv = c.qinv.data(), *twice = c.twice.data(), *square = c.square.data();
    const int x = poly(), y = poly(), out = poly();
    const int limbs = 1 + uniform(kLimbs);
    const int xo = uniform(kLimbs - limbs + 1), yo = uniform(kLimbs - limbs + 1), oo = uniform(kLimbs - limbs + 1);
    const int limb = uniform(kLimbs);
    auto p = [](Buffers& b, int k) { return b.polys[k].get(); };
    auto v = [](Buffers& b, int k) { return b.vectors[k - kPolys].data(); };
    switch (uniform(14)) {
      case 0:
        return step([=](auto& e, Buffers& b) { e.mont_mult(p(b, x), p(b, y), p(b, out), q, qinv, limbs, xo, yo); },
                    {x, y}, out);
      case 1:
        return step([=](auto& e, Buffers& b) { e.mont_add(p(b, x), p(b, y), p(b, out), twice, limbs); }, {x, y}, out);
      case 2: {
        Step s = step(
            [=](auto& e, Buffers& b) { e.mont_mult_add(p(b, x), p(b, y), p(b, out), twice, q, qinv, limbs, xo, yo); },
            {x, y}, out);
        s.accumulates = true;
        return s;
      }
      case 3:
        return step([=](auto& e, Buffers& b) { e.mont_enter(p(b, x), p(b, out), square, q, qinv, limbs, kN, xo, oo); },
                    {x}, out);
      case 4:
        // Any offsets, also in place: the tasks of one job run in loop order
        // where one reads what another writes.
        return step([=](auto& e, Buffers& b) { e.copy(p(b, x), p(b, out), limbs, xo, oo); }, {x}, out);
      case 5:
        return step([=](auto& e, Buffers& b) { e.zero_fill(p(b, out), limbs, kN, oo); }, {out}, out);
      case 6:
        return step(
            [=](auto& e, Buffers& b) { e.tile_unsigned_reduce_2q_to_q(p(b, x), p(b, out), q, limbs, kN, limb, oo); },
            {x}, out);
      case 7:
        return step([=](auto& e, Buffers& b) { e.add_tiled(p(b, x), p(b, y), p(b, out), twice, limbs); }, {x, y}, out);
      case 8:
        return step([=](auto& e, Buffers& b) { e.reduce_2q_to_q(p(b, x), p(b, out), q, limbs); }, {x}, out);
      case 9: {
        const int to = x == out ? (out + 1) % kPolys : out;  // the kernel needs distinct limbs
        return step([=](auto& e, Buffers& b) { e.permute_polynomial(p(b, x), p(b, to), c.permutation.data(), limbs); },
                    {x}, to);
      }
      case 10:
      case 11: {
        // Any offsets, also in place: each limb is transformed whole before a
        // limb that reads it.
        const bool forward = uniform(2) == 0;
        return step(
            [=](auto& e, Buffers& b) {
              if (forward) {
                e.ntt(p(b, x), p(b, out), c.forward.data(), twice, q, qinv, limbs, xo, oo);
              } else {
                e.intt(p(b, x), p(b, out), c.inverse.data(), twice, q, qinv, limbs, xo, oo);
              }
            },
            {x}, out);
      }
      case 12: {
        const int a = kPolys + uniform(kVectors), z = kPolys + uniform(kVectors);
        return step(
            [=](auto& e, Buffers& b) {
              if constexpr (std::is_same_v<std::decay_t<decltype(e)>, SerialExecutor>) {
                e.fft(v(b, a), v(b, z), c.roots.data(), kM);
              } else {
                e.fft(v(b, a), v(b, z), c.roots.data());
              }
            },
            {a}, z);
      }
      default: {
        const int a = kPolys + uniform(kVectors), z = kPolys + uniform(kVectors);
        return step(
            [=](auto& e, Buffers& b) {
              if constexpr (std::is_same_v<std::decay_t<decltype(e)>, SerialExecutor>) {
                normalize_cpu(reinterpret_cast<const double*>(v(b, a)), reinterpret_cast<double*>(v(b, z)), kM);
                bit_reversal_permute_cpu(v(b, z), v(b, z), kM);
              } else {
                e.normalize(v(b, a), v(b, z));
                e.bit_reversal_permute(v(b, z), v(b, z));
              }
            },
            {a}, z);
      }
    }
  }

  std::mt19937 rng;
};

TEST(ScheduledJobsStressTest, RandomSequencesMatchSerialExecution) {
  for (unsigned seed = 0; seed < 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const std::vector<Step> steps = Generator(seed).steps(60);
    Buffers serial(seed);
    for (const Step& s : steps) s.serial(executor(), serial);
    const std::vector<std::uint64_t> expected = serial.snapshot();

    for (int workers : {1, 2, 3, 4, 8}) {
      SCOPED_TRACE("workers " + std::to_string(workers));
      JobScheduler scheduler(workers, kLogN, kLogM);
      Buffers scheduled(seed);
      for (const Step& s : steps) {
        if (s.execute) scheduler.execute();
        if (s.barrier) scheduler.stream_barrier();
        s.submit(scheduler, scheduled);
      }
      scheduler.execute();
      const std::vector<std::uint64_t> actual = scheduled.snapshot();
      const auto [left, right] = std::mismatch(actual.begin(), actual.end(), expected.begin());
      EXPECT_EQ(left - actual.begin(), static_cast<long>(actual.size())) << "first differing word";
    }
  }
}

}  // namespace
}  // namespace korvan::fhe
