#pragma once

#include <benchmark/benchmark.h>
#include <sys/resource.h>

namespace korvan::fhe {

// Minor page faults of the whole process per iteration, as the counter
// "faults": memory handed back to the kernel and taken again faults on every
// page, a cost the timings show but do not explain.
class PageFaults {
 public:
  PageFaults() : start(count()) {}

  void report(benchmark::State& state) const {
    state.counters["faults"] =
        benchmark::Counter(static_cast<double>(count() - start), benchmark::Counter::kAvgIterations);
  }

 private:
  static long count() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
  }

  long start;
};

}  // namespace korvan::fhe
