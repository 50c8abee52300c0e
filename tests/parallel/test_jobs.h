#pragma once

// Small jobs and tasks for the scheduler tests: limb-wise arithmetic modulo a
// small prime, so that every result can be recomputed directly, plus tasks
// that record where they ran or throw.

#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "fhe/math/polynomial.h"
#include "fhe/math/polynomial_base.h"
#include "fhe/parallel/job.h"
#include "fhe/parallel/limb_split.h"
#include "fhe/parallel/task.h"

namespace korvan::fhe::parallel_test {

using PolyJob = TypeConversionJob<PolynomialBaseInterface<long>, PolynomialBaseInterface<long>>;
using TaskList = std::vector<std::unique_ptr<Task>>;

// Products of two residues stay far below 2^63.
constexpr long kPrime = 1'000'003;

// A job without a CPU form, reading and writing whatever arrays it is given.
inline std::unique_ptr<Job> marker_job(std::vector<const long*> reads, long* writes) {
  return std::make_unique<TypeConversionJob<long, long>>(std::move(reads), writes);
}

// out[j] = (a*x[j] + b*y[j] + c) mod p.
class AffineTask : public TypedTask<long> {
 public:
  AffineTask(long* x, long* y, long* out, long a, long b, long c, int count)
      : TypedTask<long>({x, y}, out), a(a), b(b), c(c), count(count) {}
  bool run() override {
    for (int j = 0; j < count; ++j) out[j] = (a * in[0][j] + b * in[1][j] + c) % kPrime;
    return true;
  }

 private:
  long a, b, c;
  int count;
};

// out limb i = a*x limb i + b*y limb i + (i + 1), over `limbs` limbs. out may
// be x or y.
class AffineJob : public PolyJob {
 public:
  AffineJob(PolynomialBaseInterface<long>* x, PolynomialBaseInterface<long>* y, PolynomialBaseInterface<long>* out,
            long a, long b, int limbs)
      : PolyJob({x, y}, out), a(a), b(b), limbs(limbs) {}
  TaskList split(int chunk) const override {
    return split_limbs(limbs, out->get_coefficient_count(), chunk, [&](int i, int s, int count) {
      return std::make_unique<AffineTask>(in[0]->get_limb(i) + s, in[1]->get_limb(i) + s, out->get_limb(i) + s, a,
                                          b, i + 1, count);
    });
  }

 private:
  long a, b;
  int limbs;
};

// out[j] = (a*x[j] + c) mod p.
class ScaleTask : public TypedTask<long> {
 public:
  ScaleTask(long* x, long* out, long a, long c, int count) : TypedTask<long>({x}, out), a(a), c(c), count(count) {}
  bool run() override {
    for (int j = 0; j < count; ++j) out[j] = (a * in[0][j] + c) % kPrime;
    return true;
  }

 private:
  long a, c;
  int count;
};

// out limb i = a*(x limb `source`) + i: one source limb feeds every output
// limb. With x = out, the tasks read a limb that one of them writes.
class TiledJob : public PolyJob {
 public:
  TiledJob(PolynomialBaseInterface<long>* x, PolynomialBaseInterface<long>* out, long a, int source, int limbs)
      : PolyJob({x}, out), a(a), source(source), limbs(limbs) {}
  TaskList split(int chunk) const override {
    return split_limbs(limbs, out->get_coefficient_count(), chunk, [&](int i, int s, int count) {
      return std::make_unique<ScaleTask>(in[0]->get_limb(source) + s, out->get_limb(i) + s, a, i, count);
    });
  }

 private:
  long a;
  int source;
  int limbs;
};

// out[j] = (out[j] + x[j]) mod p: reads its output without listing it.
class AccumulateTask : public TypedTask<long> {
 public:
  AccumulateTask(long* x, long* out, int count) : TypedTask<long>({x}, out), count(count) {}
  bool run() override {
    for (int j = 0; j < count; ++j) out[j] = (out[j] + in[0][j]) % kPrime;
    return true;
  }

 private:
  int count;
};

// out += x limb by limb; lists only x, like the accumulating jobs.
class AccumulateJob : public PolyJob {
 public:
  AccumulateJob(PolynomialBaseInterface<long>* x, PolynomialBaseInterface<long>* out, int limbs)
      : PolyJob({x}, out), limbs(limbs) {}
  TaskList split(int chunk) const override {
    return split_limbs(limbs, out->get_coefficient_count(), chunk, [&](int i, int s, int count) {
      return std::make_unique<AccumulateTask>(in[0]->get_limb(i) + s, out->get_limb(i) + s, count);
    });
  }

 private:
  int limbs;
};

// out[j] = value.
class FillTask : public TypedTask<long> {
 public:
  FillTask(long* out, long value, int count) : TypedTask<long>({out}, out), value(value), count(count) {}
  bool run() override {
    for (int j = 0; j < count; ++j) out[j] = value;
    return true;
  }

 private:
  long value;
  int count;
};

// out limb i = value + i; lists its polynomial as its only input, like a
// zero fill.
class FillJob : public PolyJob {
 public:
  FillJob(PolynomialBaseInterface<long>* out, long value, int limbs) : PolyJob({out}, out), value(value), limbs(limbs) {}
  TaskList split(int chunk) const override {
    return split_limbs(limbs, out->get_coefficient_count(), chunk, [&](int i, int s, int count) {
      return std::make_unique<FillTask>(out->get_limb(i) + s, value + i, count);
    });
  }

 private:
  long value;
  int limbs;
};

// Where and in which order a task ran.
struct RunRecord {
  std::thread::id thread;
  int order = -1;
};

// Writes `output` (only its address matters) and records itself in `record`.
class RecordTask : public TypedTask<long> {
 public:
  RecordTask(long* output, RunRecord* record, std::atomic<int>* clock)
      : TypedTask<long>({}, output), record(record), clock(clock) {}
  bool run() override {
    record->thread = std::this_thread::get_id();
    record->order = clock->fetch_add(1);
    return true;
  }

 private:
  RunRecord* record;
  std::atomic<int>* clock;
};

// One RecordTask per output address, in order; the job writes outputs[0].
class RecordJob : public TypeConversionJob<long, long> {
 public:
  RecordJob(std::vector<const long*> reads, std::vector<long*> outputs, std::vector<RunRecord>* records, int first,
            std::atomic<int>* clock)
      : TypeConversionJob<long, long>(std::move(reads), outputs.at(0)),
        outputs(std::move(outputs)),
        records(records),
        first(first),
        clock(clock) {}
  TaskList split(int) const override {
    TaskList tasks;
    for (std::size_t k = 0; k < outputs.size(); ++k) {
      tasks.push_back(std::make_unique<RecordTask>(outputs[k], &(*records)[first + k], clock));
    }
    return tasks;
  }

 private:
  std::vector<long*> outputs;
  std::vector<RunRecord>* records;
  int first;
  std::atomic<int>* clock;
};

// Throws a new Error (made from `message` where it takes one) when run. The
// exception is made on the worker, so nothing else shares its message.
template <class Error>
class ThrowTask : public TypedTask<long> {
 public:
  ThrowTask(long* output, const char* message) : TypedTask<long>({}, output), message(message) {}
  bool run() override {
    if constexpr (std::is_constructible_v<Error, const char*>) {
      throw Error(message);
    } else {
      throw Error();
    }
  }

 private:
  const char* message;
};

template <class Error>
class ThrowJob : public TypeConversionJob<long, long> {
 public:
  ThrowJob(long* output, const char* message) : TypeConversionJob<long, long>({}, output), message(message) {}
  TaskList split(int) const override {
    TaskList tasks;
    tasks.push_back(std::make_unique<ThrowTask<Error>>(out, message));
    return tasks;
  }

 private:
  const char* message;
};

// Runs once `open` is set, notes that it began and ended; throws if asked.
class GateTask : public Task {
 public:
  GateTask(const std::atomic<bool>* open, std::atomic<bool>* began, std::atomic<bool>* ended, bool throws)
      : open(open), began(began), ended(ended), throws(throws) {}
  bool run() override {
    began->store(true);
    while (!open->load()) std::this_thread::yield();
    ended->store(true);
    if (throws) throw std::runtime_error("gated task failed");
    return true;
  }
  std::vector<const void*> inputs() const override { return {}; }
  const void* output() const override { return ended; }

 private:
  const std::atomic<bool>* open;
  std::atomic<bool>* began;
  std::atomic<bool>* ended;
  bool throws;
};

// Counts its own deletion, to see when and how often a release happens.
struct Probe {
  explicit Probe(int* deletions) : deletions(deletions) {}
  ~Probe() { ++*deletions; }
  int* deletions;
};

// A polynomial of `limbs` limbs of n words, word j of limb i set to
// (seed*131 + i*17 + j) mod p.
inline std::unique_ptr<Polynomial> make_poly(int limbs, int n, long seed) {
  auto p = std::make_unique<Polynomial>(limbs, 0, 0, n);
  for (int i = 0; i < limbs; ++i) {
    for (int j = 0; j < n; ++j) p->get_limb(i)[j] = (seed * 131 + i * 17 + j) % kPrime;
  }
  return p;
}

inline std::vector<long> words_of(const Polynomial& p) {
  std::vector<long> words;
  for (int i = 0; i < p.get_limb_count(); ++i) {
    words.insert(words.end(), p.get_limb(i), p.get_limb(i) + p.get_coefficient_count());
  }
  return words;
}

}  // namespace korvan::fhe::parallel_test
