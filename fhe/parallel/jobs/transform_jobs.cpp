#include "fhe/parallel/jobs/transform_jobs.h"

#include <algorithm>
#include <cassert>

namespace korvan::fhe {

namespace {

// The butterflies of one stage of half span `half` on loop limb i: the
// twiddles of the stage's first group start `stage_twiddles` words into the
// limb's block, and the stage reads x instead of out when it is the first
// one applied.
template <class SplitTask, class UnitTask>
void append_stage(std::vector<std::unique_ptr<Task>>& tasks, const LimbTransformJob& job, int chunk, int i, int half,
                  std::int64_t stage_twiddles, bool reads_input) {
  const int n = job.n;
  const int group = 2 * half;
  const long* source = reads_input ? job.in[0]->get_limb(i + job.x_offset) : job.out->get_limb(i + job.out_offset);
  long* destination = job.out->get_limb(i + job.out_offset);
  const std::uint64_t* twiddles = job.twiddles + static_cast<std::int64_t>(i) * (n - 1) + stage_twiddles;
  const auto bound = static_cast<std::int64_t>(job.bounds[i]);
  const std::uint64_t q = job.moduli[i];
  const std::uint64_t k = job.qinv[i];
  if (chunk < group) {
    const int width = chunk / 2;
    for (int g = 0; g < n / group; ++g) {
      for (int first = g * group; first < g * group + half; first += width) {
        tasks.push_back(make_limb_task<SplitTask>({source + first}, destination + first, twiddles + g, bound, q, k,
                                                  half, first, first + width));
      }
    }
  } else {
    for (int s = 0; s < n; s += chunk) {
      const int groups = std::min(chunk, n - s) / group;
      tasks.push_back(
          make_limb_task<UnitTask>({source + s}, destination + s, twiddles + s / group, bound, q, k, half, groups));
    }
  }
}

// The whole transform of loop limb i as one task.
template <class WholeTask>
std::unique_ptr<Task> whole_transform_task(const LimbTransformJob& job, int i) {
  return make_limb_task<WholeTask>({job.in[0]->get_limb(i + job.x_offset)}, job.out->get_limb(i + job.out_offset),
                                   job.twiddles + static_cast<std::int64_t>(i) * (job.n - 1),
                                   static_cast<std::int64_t>(job.bounds[i]), job.moduli[i], job.qinv[i], job.n,
                                   job.log_n);
}

// Whether some limb is read after an earlier loop limb's transform wrote it
// (in place, the output shifted up).
[[maybe_unused]] bool reads_a_limb_it_wrote(const LimbTransformJob& job) {
  for (int i = 0; i < job.limb_count; ++i) {
    const long* read = job.in[0]->get_limb(i + job.x_offset);
    for (int j = 0; j < i; ++j) {
      if (read == job.out->get_limb(j + job.out_offset)) return true;
    }
  }
  return false;
}

}  // namespace

std::vector<std::unique_ptr<Task>> make_ntt_tasks(const NTTJob& job, int chunk, int from, int to) {
  // Cut into several ranges, a limb would be read half transformed.
  assert((from == 0 && to == job.log_n) || !reads_a_limb_it_wrote(job));
  std::vector<std::unique_ptr<Task>> tasks;
  if (chunk >= job.n && from == 0 && to == job.log_n) {
    for (int i = 0; i < job.limb_count; ++i) tasks.push_back(whole_transform_task<WholeNTTTask>(job, i));
    return tasks;
  }
  for (int i = 0; i < job.limb_count; ++i) {
    for (int s = from; s < to; ++s) {
      // Stage s: 2^s groups of N / 2^s words, twiddles 2^s - 1 .. 2^(s+1) - 2.
      append_stage<SplitNTTTask, UnitNTTTask>(tasks, job, chunk, i, job.n >> (s + 1), (std::int64_t{1} << s) - 1,
                                              s == 0);
    }
  }
  return tasks;
}

std::vector<std::unique_ptr<Task>> make_intt_tasks(const INTTJob& job, int chunk, int from, int to) {
  assert((from == job.log_n - 1 && to == -1) || !reads_a_limb_it_wrote(job));
  std::vector<std::unique_ptr<Task>> tasks;
  if (chunk >= job.n && from == job.log_n - 1 && to == -1) {
    for (int i = 0; i < job.limb_count; ++i) tasks.push_back(whole_transform_task<WholeINTTTask>(job, i));
    return tasks;
  }
  for (int i = 0; i < job.limb_count; ++i) {
    for (int s = from; s > to; --s) {
      // Stage s: half span N / 2^(s+1), twiddles from N - 2^(s+1) on; the
      // stage of half span 1 comes first.
      const int half = job.n >> (s + 1);
      append_stage<SplitINTTTask, UnitINTTTask>(tasks, job, chunk, i, half, job.n - (std::int64_t{2} << s), half == 1);
    }
  }
  return tasks;
}

std::vector<std::unique_ptr<Task>> make_fft_tasks(const FFTJob& job, int, int from, int to) {
  std::vector<std::unique_ptr<Task>> tasks;
  for (int s = from; s > to; --s) {
    const int half = job.length >> (s + 1);
    const std::complex<double>* source = half == 1 ? job.in[0] : job.out;
    tasks.push_back(std::make_unique<UnitFFTTask>(std::vector<const std::complex<double>*>{source}, job.out, job.roots,
                                                  half, job.length / (2 * half)));
  }
  return tasks;
}

}  // namespace korvan::fhe
