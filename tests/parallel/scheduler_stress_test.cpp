// Random jobs over shared buffers, run by the scheduler with several worker
// counts, must leave exactly what running the same jobs one task after
// another in submission order leaves. The generator keeps the callers'
// contract: a job that would overwrite memory an earlier job of its stream
// still reads (or, unless it works in place, writes) comes after a barrier.
// Half jobs touch only the upper half of each limb, so their task pointers
// never meet those of whole-limb tasks: for them only placement orders reads
// after writes.

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <random>
#include <vector>

#include "fhe/parallel/job_scheduler.h"
#include "tests/parallel/test_jobs.h"

namespace korvan::fhe {
namespace {

using namespace parallel_test;

constexpr int kLimbs = 4;
constexpr int kLogN = 6;
constexpr int kN = 1 << kLogN;
constexpr int kStreams = 3;
constexpr int kPerStream = 4;
constexpr int kShared = 2;  // read only, seen by every stream
constexpr int kBuffers = kShared + kStreams * kPerStream;

enum class Op { Affine, Tiled, Accumulate, Fill, Half };

// out[j] = a*x[j] + 1 for the upper half of every limb; the lower half is
// left alone.
class HalfJob : public PolyJob {
 public:
  HalfJob(PolynomialBaseInterface<long>* x, PolynomialBaseInterface<long>* out, long a, int limbs)
      : PolyJob({x}, out), a(a), limbs(limbs) {}
  TaskList split(int) const override {
    const int half = out->get_coefficient_count() / 2;
    return split_limbs(limbs, half, half, [&](int i, int, int count) {
      return std::make_unique<ScaleTask>(in[0]->get_limb(i) + half, out->get_limb(i) + half, a, 1, count);
    });
  }

 private:
  long a;
  int limbs;
};

// One job, by buffer numbers; -1 for the fresh temporary.
struct Spec {
  Op op;
  int x = 0, y = 0, out = 0;
  long a = 1, b = 1;
  int source = 0;
};

// The same buffers twice: one set for the scheduler, one run serially.
struct Sides {
  std::vector<std::unique_ptr<Polynomial>> scheduled, serial;
  Polynomial* scheduled_temp = nullptr;
  std::unique_ptr<Polynomial> serial_temp;
};

std::unique_ptr<Job> build(const Spec& s, const std::vector<std::unique_ptr<Polynomial>>& buffers, Polynomial* temp) {
  auto at = [&](int k) -> Polynomial* { return k < 0 ? temp : buffers[k].get(); };
  switch (s.op) {
    case Op::Affine: return std::make_unique<AffineJob>(at(s.x), at(s.y), at(s.out), s.a, s.b, kLimbs);
    case Op::Tiled: return std::make_unique<TiledJob>(at(s.x), at(s.out), s.a, s.source, kLimbs);
    case Op::Accumulate: return std::make_unique<AccumulateJob>(at(s.x), at(s.out), kLimbs);
    case Op::Fill: return std::make_unique<FillJob>(at(s.out), s.a, kLimbs);
    case Op::Half: return std::make_unique<HalfJob>(at(s.x), at(s.out), s.a, kLimbs);
  }
  return nullptr;
}

class Generator {
 public:
  Generator(unsigned seed, JobScheduler& scheduler, Sides& sides) : rng(seed), scheduler(scheduler), sides(sides) {}

  void round(int jobs) {
    for (int k = 0; k < jobs; ++k) {
      const int choice = pick(20);
      if (choice == 0) {
        switch_stream(pick(kStreams));
      } else if (choice == 1) {
        scheduler.stream_barrier();
        forget(stream);
      } else if (choice == 2) {
        scheduler.barrier();
        for (int s = 0; s < kStreams; ++s) forget(s);
      } else if (choice == 3) {
        use_temporary();
      } else {
        submit(random_spec());
      }
    }
    scheduler.execute();
    stream = 0;
    for (int s = 0; s < kStreams; ++s) forget(s);
  }

 private:
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
  int own() { return kShared + stream * kPerStream + pick(kPerStream); }
  int readable() { return pick(3) == 0 ? pick(kShared) : own(); }

  void switch_stream(int s) {
    scheduler.set_stream(s);
    stream = s;
  }
  void forget(int s) {
    for (int k = 0; k < kPerStream; ++k) {
      read[kShared + s * kPerStream + k] = false;
      written[kShared + s * kPerStream + k] = false;
      half_written[kShared + s * kPerStream + k] = false;
    }
  }

  Spec random_spec() {
    Spec s{static_cast<Op>(pick(5))};
    s.x = readable();
    s.y = readable();
    s.out = own();
    if (pick(3) == 0) s.x = s.out;  // in place
    if (s.op == Op::Half && s.x == s.out) s.op = Op::Affine;
    s.a = 1 + pick(1000);
    s.b = 1 + pick(1000);
    s.source = pick(kLimbs);
    return s;
  }

  std::vector<int> listed_inputs(const Spec& s) const {
    switch (s.op) {
      case Op::Affine: return {s.x, s.y};
      case Op::Tiled:
      case Op::Accumulate:
      case Op::Half: return {s.x};
      case Op::Fill: return {s.out};
    }
    return {};
  }

  // Barriers where placement alone would not keep submission order.
  void submit(const Spec& s) {
    const std::vector<int> inputs = listed_inputs(s);
    if (s.out >= 0) {
      bool in_place = false;
      for (int k : inputs) in_place |= k == s.out;
      // In place, a job may share the stage of the last writer of its output
      // and runs after it only where their task pointers meet.
      const bool hazard = s.op == Op::Accumulate || !in_place ? read[s.out] || written[s.out]
                                                              : read[s.out] || half_written[s.out];
      if (hazard) {
        scheduler.stream_barrier();
        forget(stream);
      }
      written[s.out] = true;
      half_written[s.out] = s.op == Op::Half;
    }
    for (int k : inputs) {
      if (k >= kShared && k != s.out) read[k] = true;
    }
    scheduler.submit(build(s, sides.scheduled, sides.scheduled_temp), JobStageType::Arithmetic);
    const std::unique_ptr<Job> serial = build(s, sides.serial, sides.serial_temp.get());
    for (const auto& task : serial->split(kN)) task->run();
  }

  // A temporary written, read into a buffer of the stream, then released.
  void use_temporary() {
    sides.scheduled_temp = make_poly(kLimbs, kN, pick(100)).release();
    sides.serial_temp = std::make_unique<Polynomial>(kLimbs, 0, 0, kN);
    Spec fill{Op::Affine, readable(), readable(), -1, 1 + pick(1000), 1 + pick(1000)};
    submit(fill);
    Spec use{Op::Affine, -1, readable(), own(), 1 + pick(1000), 1 + pick(1000)};
    submit(use);
    scheduler.release(sides.scheduled_temp);
    sides.scheduled_temp = nullptr;
    sides.serial_temp.reset();
  }

  std::mt19937 rng;
  JobScheduler& scheduler;
  Sides& sides;
  int stream = 0;
  std::array<bool, kBuffers> read{};
  std::array<bool, kBuffers> written{};
  std::array<bool, kBuffers> half_written{};
};

TEST(SchedulerStressTest, RandomJobsMatchSerialExecution) {
  for (int workers : {1, 2, 3, 4, 8}) {
    SCOPED_TRACE("workers " + std::to_string(workers));
    Sides sides;
    for (int k = 0; k < kBuffers; ++k) {
      sides.scheduled.push_back(make_poly(kLimbs, kN, k));
      sides.serial.push_back(make_poly(kLimbs, kN, k));
    }
    JobScheduler scheduler(workers, kLogN, kLogN);
    Generator generator(1234u + workers, scheduler, sides);
    for (int r = 0; r < 60; ++r) {
      generator.round(40);
      for (int k = 0; k < kBuffers; ++k) {
        ASSERT_EQ(words_of(*sides.scheduled[k]), words_of(*sides.serial[k])) << "round " << r << " buffer " << k;
      }
    }
  }
}

}  // namespace
}  // namespace korvan::fhe
