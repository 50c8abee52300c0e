// How each kind of job is cut: which tasks, in which order, reading and
// writing where. Tasks are written "Type inputs > output", each pointer named
// by its operand, limb and offset in elements ("x2+8": word 8 of limb 2 of x).

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "fhe/math/polynomial_view.h"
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
using Tasks = std::vector<std::unique_ptr<Task>>;
using Lines = std::vector<std::string>;

// Compares the task's exact dynamic type with each T in order and returns the name at the same
// position. A subclass of a listed type, or any unlisted type, gets "?".
template <class... T>
std::string type_name(const Task& task, const char* const (&names)[sizeof...(T)]) {
  const std::type_index types[] = {typeid(T)...};
  for (std::size_t k = 0; k < sizeof...(T); ++k) {
    if (types[k] == typeid(task)) return names[k];
  }
  return "?";
}

std::string type_of(const Task& task) {
  // The order must match the template argument list below one for one, so a new task type needs an
  // entry in both places.
  static const char* const names[] = {"MontMultTask",
                                      "MontEnterTask",
                                      "MontAddTask",
                                      "AddScalarTask",
                                      "CopyTask",
                                      "GetRounderTask",
                                      "RotatePolynomialTask",
                                      "PermutePolynomialTask",
                                      "DecompressPolynomialTask",
                                      "CompressPolynomialTask",
                                      "ZeroFillTask",
                                      "CastInt64ToDoubleTask",
                                      "RoundTask",
                                      "ConcatenateMakeUnsignedTask",
                                      "BitReversalPermuteTask",
                                      "NormalizeTask",
                                      "DoubleToRNSTask",
                                      "RNSToDoubleTask",
                                      "PrePermuteTask",
                                      "UniformDistributionTask",
                                      "UnitNTTTask",
                                      "SplitNTTTask",
                                      "UnitINTTTask",
                                      "SplitINTTTask",
                                      "UnitFFTTask",
                                      "MakeUnsignedReduce2QToQTask",
                                      "WholeNTTTask",
                                      "WholeINTTTask"};
  return type_name<MontMultTask, MontEnterTask, MontAddTask, AddScalarTask, CopyTask, GetRounderTask,
                   RotatePolynomialTask, PermutePolynomialTask, DecompressPolynomialTask, CompressPolynomialTask,
                   ZeroFillTask, CastInt64ToDoubleTask, RoundTask, ConcatenateMakeUnsignedTask, BitReversalPermuteTask,
                   NormalizeTask, DoubleToRNSTask, RNSToDoubleTask, PrePermuteTask, UniformDistributionTask,
                   UnitNTTTask, SplitNTTTask, UnitINTTTask, SplitINTTTask, UnitFFTTask, MakeUnsignedReduce2QToQTask,
                   WholeNTTTask, WholeINTTTask>(
      task, names);
}

// Names an address by the operand of the world it lies in.
class Namer {
 public:
  // Registers each limb of x, y, z and w as kN 8-byte words, then the flat arrays with their
  // element sizes. Complex arrays use 16 bytes per element. The sampler states are registered as
  // 16-word blocks at a stride of 16 words, one per state.
  explicit Namer(const World& o) {
    const char* poly_names[] = {"x", "y", "z", "w"};
    const Polynomial* polys[] = {&o.x, &o.y, &o.z, &o.w};
    for (int p = 0; p < 4; ++p) {
      for (int i = 0; i < kLimbs; ++i) add(poly_names[p] + std::to_string(i), polys[p]->get_limb(i), kN, 8);
    }
    add("rows", o.rows.get_data(), kLimbs * kM, 8);
    add("va", o.va.get_data(), 2 * kM, 8);
    add("vb", o.vb.get_data(), 2 * kM, 8);
    add("slots", o.slots.get_data(), kSlots, 16);
    add("ca", o.ca.data(), kM, 16);
    add("cb", o.cb.data(), kM, 16);
    add("da", o.da.data(), 2 * kM, 8);
    add("words", o.words.data(), kWindow * kN, 8);
    for (int s = 0; s < kStates; ++s) add("s" + std::to_string(s), o.many.get_states() + 16 * s, 16, 8);
  }
  // A limb table a conversion job holds.
  void add_table(const void* table) { add("table", table, 1, 8); }

  // Takes the first registered area that contains the address, by a linear search, and reports the
  // offset in that area's elements. An address 64 bytes into an area of 8-byte words prints as
  // "+8", and one outside every area prints "?".
  std::string operator()(const void* address) const {
    const auto* a = static_cast<const char*>(address);
    for (const Area& area : areas) {
      if (a >= area.start && a < area.start + area.elements * area.size) {
        const long offset = (a - area.start) / area.size;
        return offset == 0 ? area.name : area.name + "+" + std::to_string(offset);
      }
    }
    return "?";
  }

  // Builds one line as "Type in1 in2 > out", in the order the task lists its inputs.
  std::string describe(const Task& task) const {
    std::string line = type_of(task);
    for (const void* input : task.inputs()) line += " " + (*this)(input);
    return line + " > " + (*this)(task.output());
  }

  Lines describe(const Tasks& tasks) const {
    Lines lines;
    for (const auto& task : tasks) lines.push_back(describe(*task));
    return lines;
  }

 private:
  // elements is the count of items in the area and size is the bytes per item; their product
  // bounds the byte range that operator() accepts.
  struct Area {
    std::string name;
    const char* start;
    long elements;
    long size;
  };
  void add(std::string name, const void* start, long elements, long size) {
    areas.push_back({std::move(name), static_cast<const char*>(start), elements, size});
  }
  std::vector<Area> areas;
};

TEST(JobSplitTest, TasksPerJobKind) {
  const Chain& c = chain();
  const std::uint64_t *q = c.q.data(), *qinv = c.qinv.data(), *twice = c.twice.data();
  static const std::int64_t scalars[kWindow] = {1, 2, 3};
  struct Case {
    const char* name;
    std::function<Tasks(World&, Namer&)> cut;
    Lines expected;
  };
  // Takes ownership of a freshly made job so that each case can build and cut it in a single
  // expression.
  auto split = [](std::unique_ptr<Job> job, int chunk) { return job->split(chunk); };
  const Case cases[] = {
      {"one task per limb at chunk N, each with its offsets and loop limb",
       [&](World& o, Namer&) {
         // With x offset 2 and y offset 1, task i reads x limb i + 2 and y limb i + 1 and writes z
         // limb i, for 3 limbs.
         return split(std::make_unique<MontMultJob>(&o.x, &o.y, &o.z, q, qinv, 3, kN, 2, 1), kN);
       },
       {"MontMultTask x2 y1 > z0", "MontMultTask x3 y2 > z1", "MontMultTask x4 y3 > z2"}},
      {"no limbs, no tasks",
       [&](World& o, Namer&) {
         return split(std::make_unique<MontMultJob>(&o.x, &o.y, &o.z, q, qinv, 0, kN, 0, 0), kN);
       },
       {}},
      {"a chunk that does not divide N leaves a short last slice",
       [&](World& o, Namer&) {
         // A chunk of 12 over the limb starts slices at 0, 12 and 24; the last slice is shorter
         // because 12 does not divide N.
         return split(std::make_unique<MontMultJob>(&o.x, &o.y, &o.z, q, qinv, 1, kN, 0, 0), 12);
       },
       {"MontMultTask x0 y0 > z0", "MontMultTask x0+12 y0+12 > z0+12", "MontMultTask x0+24 y0+24 > z0+24"}},
      {"the scalar is added by the first slice of each limb only",
       [&](World& o, Namer&) { return split(std::make_unique<AddScalarJob>(&o.x, &o.z, scalars, 1, kN), kN / 4); },
       {"AddScalarTask x0 > z0", "CopyTask x0+8 > z0+8", "CopyTask x0+16 > z0+16", "CopyTask x0+24 > z0+24"}},
      {"limb 0 of the tile feeds every limb",
       [&](World& o, Namer&) { return split(std::make_unique<AddTiledJob>(&o.x, &o.y, &o.z, twice, 2, kN), kN); },
       {"MontAddTask x0 y0 > z0", "MontAddTask x1 y0 > z1"}},
      {"a tiled source limb into an offset window",
       [&](World& o, Namer&) {
         // Source offset 4 is read for every output limb, and output starts at limb 1, so two
         // limbs give z1 and z2.
         return split(std::make_unique<MontEnterTiledJob>(&o.x, &o.z, q, q, qinv, 2, kN, 4, 1), kN);
       },
       {"MontEnterTask x4 > z1", "MontEnterTask x4 > z2"}},
      {"the in-place spread reads the limb its last task writes",
       [&](World& o, Namer&) {
         // The source limb 2 is also the last output limb. The earlier tasks therefore read it
         // before the final task overwrites it in place.
         return split(std::make_unique<TileUnsignedReduce2QToQJob>(&o.z, &o.z, q, 3, kN, 2, 0), kN);
       },
       {"MakeUnsignedReduce2QToQTask z2 > z0", "MakeUnsignedReduce2QToQTask z2 > z1",
        "MakeUnsignedReduce2QToQTask z2 > z2"}},
      {"the rounder covers one limb whatever x holds",
       [&](World& o, Namer&) { return split(std::make_unique<GetRounderJob>(&o.x, &o.z, 5, kN, 3), kN / 2); },
       {"GetRounderTask x3 > z0", "GetRounderTask x3+16 > z0+16"}},
      {"rotation slices scatter over the whole limb, so they report its start",
       [&](World& o, Namer&) {
         // Each rotation slice can write anywhere in the output limb, so its output pointer stays
         // at the limb start while its input advances.
         return split(std::make_unique<RotatePolynomialJob>(&o.x, &o.z, c.index.data(), c.sign.data(), 1, kN), kN / 2);
       },
       {"RotatePolynomialTask x0 > z0", "RotatePolynomialTask x0+16 > z0"}},
      {"permutation slices gather from the whole limb",
       [&](World& o, Namer&) {
         return split(std::make_unique<PermutePolynomialJob>(&o.x, &o.z, c.permutation.data(), 1, kN), kN / 2);
       },
       {"PermutePolynomialTask x0 > z0", "PermutePolynomialTask x0 > z0+16"}},
      {"decompression cuts the M input words",
       [&](World& o, Namer&) {
         // A chunk of 4 counts input words. With kN/kM output words per input word, input offset 4
         // maps to output offset 16.
         return split(std::make_unique<DecompressPolynomialJob>(&o.x, &o.z, 1, kM, kN / kM), 4);
       },
       {"DecompressPolynomialTask x0 > z0", "DecompressPolynomialTask x0+4 > z0+16"}},
      {"compression cuts the M output words",
       [&](World& o, Namer&) { return split(std::make_unique<CompressPolynomialJob>(&o.x, &o.z, 1, kM, kN / kM), 4); },
       {"CompressPolynomialTask x0 > z0", "CompressPolynomialTask x0+16 > z0+4"}},
      {"a zero fill lists its slice as input and output",
       [&](World& o, Namer&) { return split(std::make_unique<ZeroFillJob>(&o.z, 2, kN, 1), kN); },
       {"ZeroFillTask z1 > z1", "ZeroFillTask z2 > z2"}},
      {"rows of the source array into limbs",
       [&](World& o, Namer&) { return split(std::make_unique<CopyToPolynomialJob>(o.words.data(), &o.z, 2, kN), kN); },
       {"CopyTask words > z0", "CopyTask words+32 > z1"}},
      {"limbs into rows of M doubles",
       [&](World& o, Namer&) { return split(std::make_unique<CastInt64ToDoubleJob>(&o.x, &o.rows, 2, kM), kN); },
       {"CastInt64ToDoubleTask x0 > rows", "CastInt64ToDoubleTask x1 > rows+8"}},
      {"rows of M doubles into limbs",
       [&](World& o, Namer&) { return split(std::make_unique<RoundJob>(&o.rows, &o.z, 2, kM), kN); },
       {"RoundTask rows > z0", "RoundTask rows+8 > z1"}},
      {"limb 0 of both halves into every limb",
       [&](World& o, Namer&) {
         return split(std::make_unique<ConcatenateTileUnsignedJob>(&o.x, &o.y, &o.z, q, 2, kN), kN);
       },
       {"ConcatenateMakeUnsignedTask x0 y0 > z0", "ConcatenateMakeUnsignedTask x0 y0 > z1"}},
      {"the bit reversal is never cut",
       [&](World& o, Namer&) {
         // Even a chunk of 1 yields a single task covering the whole array.
         return split(std::make_unique<BitReversalPermuteJob>(o.ca.data(), o.ca.data(), kM), 1);
       },
       {"BitReversalPermuteTask ca > ca"}},
      {"normalisation slices whole complex values",
       [&](World& o, Namer&) {
         // The job is given doubles, but the offsets are in 16-byte complex elements. A chunk of
         // kM/2 therefore starts the second slice at ca+4.
         return split(std::make_unique<NormalizeJob>(reinterpret_cast<const double*>(o.ca.data()),
                                                     reinterpret_cast<double*>(o.cb.data()), kM),
                      kM / 2);
       },
       {"NormalizeTask ca > cb", "NormalizeTask ca+4 > cb+4"}},
      {"index slices get the whole arrays",
       [&](World& o, Namer&) {
         // Each index slice scatters through the whole output, so both tasks report the array
         // starts rather than slice offsets.
         return split(std::make_unique<PrePermuteJob>(&o.vb, &o.va, c.slot_positions.data(), kSlots, 2 * kM), 2);
       },
       {"PrePermuteTask vb > va", "PrePermuteTask vb > va"}},
      {"residue slices share the table of output limbs",
       [&](World& o, Namer& name) {
         auto job = std::make_unique<DoubleToRNSJob>(o.da.data(), &o.z, q, 2, kM, 1);
         // Registers the job's limb table so that the task's output resolves to "table". The check
         // confirms its first entry is z limb 1, given output offset 1.
         name.add_table(job->out_limbs.get());
         EXPECT_EQ(job->out_limbs[0], o.z.get_limb(1));
         return split(std::move(job), kM / 2);
       },
       {"DoubleToRNSTask da > table", "DoubleToRNSTask da > table"}},
      {"decoding slices read the table of input limbs",
       [&](World& o, Namer& name) {
         const DecodeParameters& d = *c.decode;
         auto job = std::make_unique<RNSToDoubleJob>(&o.x, o.da.data(), q, d.product, d.half_product,
                                                     d.crt_basis.data(), d.montgomery_constant, 2, kM);
         // The decoding tasks read through the job's table of x limbs, so that table is registered
         // the same way.
         name.add_table(job->x_limbs.get());
         return split(std::move(job), kM / 2);
       },
       {"RNSToDoubleTask table > da", "RNSToDoubleTask table > da"}},
      {"sampling: task i draws from state i into the words from 4i, whatever the chunk",
       [&](World& o, Namer&) { return split(make_uniform_distribution_job(o.many, &o.z, 11, 0, 1, false), 1); },
       {"UniformDistributionTask s0 > z1", "UniformDistributionTask s1 > z1+4", "UniformDistributionTask s2 > z1+8"}},
      {"ntt at chunk N: one whole transform per limb, reading x",
       [&](World& o, Namer&) {
         // NTTJob's own split yields nothing. Its tasks come from make_ntt_tasks over a stage
         // range, here [0, kLogN), which gives whole transforms from x limb 1 into z limb 2.
         const NTTJob job(&o.x, &o.z, c.forward.data(), twice, q, qinv, 2, kN, kLogN, 1, 2);
         EXPECT_TRUE(job.split(kN).empty());
         return make_ntt_tasks(job, kN, 0, kLogN);
       },
       {"WholeNTTTask x1 > z2", "WholeNTTTask x2 > z3"}},
      {"ntt stages 0-1 at chunk N: unit tasks per stage, limb by limb, the first stage reading x",
       [&](World& o, Namer&) {
         const NTTJob job(&o.x, &o.z, c.forward.data(), twice, q, qinv, 2, kN, kLogN, 1, 2);
         // Stages 0 and 1 give two unit tasks per limb. Only the first reads x, and the second
         // works in place on the z limb.
         return make_ntt_tasks(job, kN, 0, 2);
       },
       {"UnitNTTTask x1 > z2", "UnitNTTTask z2 > z2", "UnitNTTTask x2 > z3", "UnitNTTTask z3 > z3"}},
      {"ntt stage 0 at chunk 8: groups of 32 cut into split tasks of 4 butterflies",
       [&](World& o, Namer&) {
         const NTTJob job(&o.x, &o.z, c.forward.data(), twice, q, qinv, 1, kN, kLogN, 0, 0);
         // Stage 0 pairs words 16 apart. A chunk of 8 words holds 4 butterflies, so the 16
         // butterflies become 4 split tasks, named by their low word 0, 4, 8 and 12.
         return make_ntt_tasks(job, 8, 0, 1);
       },
       {"SplitNTTTask x0 > z0", "SplitNTTTask x0+4 > z0+4", "SplitNTTTask x0+8 > z0+8", "SplitNTTTask x0+12 > z0+12"}},
      {"ntt stage 4 at chunk 8: whole groups of 2 in slices of 8",
       [&](World& o, Namer&) {
         const NTTJob job(&o.x, &o.z, c.forward.data(), twice, q, qinv, 1, kN, kLogN, 0, 0);
         // At stage 4 each group spans 2 words, so a slice of 8 holds 4 whole groups, and the unit
         // tasks start every 8 words. They read z because earlier stages wrote it.
         return make_ntt_tasks(job, 8, 4, 5);
       },
       {"UnitNTTTask z0 > z0", "UnitNTTTask z0+8 > z0+8", "UnitNTTTask z0+16 > z0+16", "UnitNTTTask z0+24 > z0+24"}},
      {"intt at chunk N: one whole transform per limb",
       [&](World& o, Namer&) {
         const INTTJob job(&o.x, &o.z, c.inverse.data(), twice, q, qinv, 1, kN, kLogN, 1, 0);
         // Inverse stages run downward from kLogN - 1, with -1 as the exclusive end. All stages in
         // one chunk-kN range give a single whole transform from x limb 1.
         return make_intt_tasks(job, kN, kLogN - 1, -1);
       },
       {"WholeINTTTask x1 > z0"}},
      {"intt last stage at chunk 8: half span 16 in split tasks",
       [&](World& o, Namer&) {
         const INTTJob job(&o.x, &o.z, c.inverse.data(), twice, q, qinv, 1, kN, kLogN, 0, 0);
         // Stage 0 is the last inverse stage and has half span 16, so it is cut like forward stage
         // 0 but reads z, which earlier stages already wrote.
         return make_intt_tasks(job, 8, 0, -1);
       },
       {"SplitINTTTask z0 > z0", "SplitINTTTask z0+4 > z0+4", "SplitINTTTask z0+8 > z0+8",
        "SplitINTTTask z0+12 > z0+12"}},
      {"fft: one task per stage, all writing the output",
       [&](World& o, Namer&) {
         const FFTJob job(o.ca.data(), o.cb.data(), c.roots.data(), kM, kLogM);
         // One unit task per stage from kLogM - 1 down to 0. Only the first reads ca, and every
         // later stage works in place on cb.
         return make_fft_tasks(job, kM, kLogM - 1, -1);
       },
       {"UnitFFTTask ca > cb", "UnitFFTTask cb > cb", "UnitFFTTask cb > cb"}},
  };
  // Each case gets a fresh World and Namer, so nothing one job writes can affect the next case's
  // data.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    World o(1);
    Namer name(o);
    const Tasks tasks = k.cut(o, name);
    EXPECT_EQ(name.describe(tasks), k.expected);
  }
}

// The T tasks of a sampling job interleave blocks of four: with n = 16 and
// T = 3 the last block of states 1 and 2 would start at or past n, so they
// draw one block only, and count only its words as their work.
TEST(JobSplitTest, SamplingTasksFillTheLimbExactlyOnce) {
  // n = 16 gives 4 blocks of four words. State 0 takes blocks 0 and 3, and states 1 and 2 take one
  // block each, as the written lists below show.
  constexpr int n = 16;
  // An all-zero key is enough here, since the test only checks which words change.
  const std::uint32_t key[8] = {};
  RandomSampler sampler(3, n, key, nullptr);
  Polynomial out(1, 0, 0, n);
  const auto job = make_discrete_gaussian_job(sampler, &out, false);
  const Tasks tasks = job->split(n);
  ASSERT_EQ(tasks.size(), 3u);
  const std::vector<std::vector<int>> written = {{0, 1, 2, 3, 12, 13, 14, 15}, {4, 5, 6, 7}, {8, 9, 10, 11}};
  const int counts[] = {16, 4, 4};
  constexpr long kSentinel = 1'000'000;  // far outside the noise range
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE("task " + std::to_string(i));
    const auto& task = dynamic_cast<const DiscreteGaussianTask&>(*tasks[i]);
    // Task 0 has count 16 while it changes 8 words; its work, checked below, still equals the 8
    // words it writes.
    EXPECT_EQ(task.count, counts[i]);
    // The states are laid out 16 words apart, one per task.
    EXPECT_EQ(task.state, sampler.get_states() + 16 * i);
    EXPECT_EQ(task.state_count, 3);
    // The limb is refilled before each task so that "changed" lists only that task's words.
    std::fill_n(out.get_limb(0), n, kSentinel);
    tasks[i]->run();
    std::vector<int> changed;
    for (int j = 0; j < n; ++j) {
      if (out.get_limb(0)[j] != kSentinel) changed.push_back(j);
    }
    EXPECT_EQ(changed, written[i]);
    // The scheduler weighs a task by the words it draws, not by its limb's.
    EXPECT_EQ(tasks[i]->work(n), static_cast<long long>(written[i].size()));
  }
}

// T states in step draw one stream. When T divides the limb's blocks, a job
// is T runs of contiguous blocks, which may run in any order; it leaves the
// words one state draws, and every state i at that state's counter + i, key
// unchanged; any thread may take a run. States out of step keep the
// interleaved tasks, bound to their states' workers.
TEST(JobSplitTest, SamplingStatesInStepDrawOneStreamInRuns) {
  const std::uint32_t key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const std::uint8_t nonce[2] = {9, 10};
  // Each pair makes the state count divide the n/4 blocks: 64 words give 16 blocks for 2, 4 and 8
  // states, 48 give 12 for 3 states, and 80 give 20 for 5 states.
  for (const auto& [states, n] : std::vector<std::pair<int, int>>{{2, 64}, {4, 64}, {8, 64}, {3, 48}, {5, 80}}) {
    SCOPED_TRACE(std::to_string(states) + " states, n = " + std::to_string(n));
    // A single-state sampler with the same key and nonce provides the reference stream that the
    // in-step states must reproduce.
    RandomSampler one(1, n, key, nonce);
    RandomSampler many(states, n, key, nonce);
    // Two uniform limbs, then noise (always into limb 0 of its polynomial).
    Polynomial expected(3, 0, 0, n);
    // The same calls in the same order on the single-state sampler: two uniform limbs, then
    // Gaussian noise.
    one.sample_uniform(expected.get_limb(0), 1000003, -17);
    one.sample_uniform(expected.get_limb(1), 97, 0);
    const auto noise = one.sample_discrete_gaussian();
    std::copy_n(noise.get(), n, expected.get_limb(2));

    Polynomial out(3, 0, 0, n);
    Polynomial out_noise(1, 0, 0, n);
    std::vector<std::unique_ptr<Job>> jobs;
    jobs.push_back(make_uniform_distribution_job(many, &out, 1000003, -17, 0, false));
    jobs.push_back(make_uniform_distribution_job(many, &out, 97, 0, 1, false));
    jobs.push_back(make_discrete_gaussian_job(many, &out_noise, false));
    // Every job is split before any task runs, as in a stage.
    std::vector<Tasks> split;
    for (const auto& job : jobs) split.push_back(job->split(n));
    // Each run names the whole limb it writes part of.
    const long* limbs[] = {out.get_limb(0), out.get_limb(1), out_noise.get_limb(0)};
    for (std::size_t j = 0; j < split.size(); ++j) {
      Tasks& tasks = split[j];
      ASSERT_EQ(tasks.size(), static_cast<std::size_t>(states));
      long long words = 0;
      for (const auto& task : tasks) {
        words += task->work(n);
        EXPECT_FALSE(task->needs_its_worker());
        EXPECT_TRUE(task->names_its_memory());
        EXPECT_EQ(task->outputs(), std::vector<const void*>{limbs[j]});
      }
      // The runs' work adds up to the whole limb, so none of the n words is counted twice.
      EXPECT_EQ(words, n);
      // Running the tasks in reverse shows that the result does not depend on the order of the
      // runs.
      std::reverse(tasks.begin(), tasks.end());
      for (const auto& task : tasks) task->run();
    }
    // Noise went into limb 0 of its own polynomial, so it is copied into limb 2 to compare against
    // expected.
    std::copy_n(out_noise.get_limb(0), n, out.get_limb(2));
    for (int limb = 0; limb < 3; ++limb) {
      EXPECT_TRUE(std::equal(out.get_limb(limb), out.get_limb(limb) + n, expected.get_limb(limb))) << limb;
    }
    for (int i = 0; i < states; ++i) {
      const std::int64_t* state = many.get_states() + kChaCha20StateWords * i;
      // After the three jobs, state i's counter is the single sampler's counter plus i. Every word
      // before the low counter word, the key included, still matches.
      EXPECT_EQ(chacha20_counter(state), chacha20_counter(one.get_states()) + static_cast<std::uint64_t>(i)) << i;
      EXPECT_TRUE(std::equal(state, state + kChaCha20CounterLow, one.get_states())) << i;
    }
    // One state out of step: task i draws from state i again.
    chacha20_advance_counter(many.get_states() + kChaCha20StateWords * (states - 1), 1);
    const Tasks interleaved = make_uniform_distribution_job(many, &out, 5, 0, 0, false)->split(n);
    ASSERT_EQ(interleaved.size(), static_cast<std::size_t>(states));
    for (int i = 0; i < states; ++i) {
      // Out of step, each task draws from its own state and is bound to that state's worker.
      EXPECT_EQ(dynamic_cast<const UniformDistributionTask&>(*interleaved[i]).state,
                many.get_states() + kChaCha20StateWords * i);
      EXPECT_TRUE(interleaved[i]->needs_its_worker());
    }
  }
}

TEST(JobSplitTest, IdentitiesAreDataPointers) {
  World o(1);
  const ZeroFillJob zero(&o.z, 2, kN, 0);
  EXPECT_EQ(zero.inputs(), std::vector<const void*>{o.z.get_data()});
  EXPECT_EQ(zero.output(), o.z.get_data());

  // A view that skips limbs is known by its source's data pointer.
  const PolynomialView view(o.x, 2);
  const MontMultJob product(&view, &o.y, &o.z, chain().q.data(), chain().qinv.data(), 2, kN, 0, 0);
  EXPECT_EQ(product.inputs(), (std::vector<const void*>{o.x.get_data(), o.y.get_data()}));

  // This job takes raw arrays, so its identities are exactly the pointers it was given.
  const ApplyTwisterJob twister(o.va.get_data(), o.vb.get_data(), kM, 0.5, 1.0);
  EXPECT_EQ(twister.inputs(), std::vector<const void*>{o.va.get_data()});
  EXPECT_EQ(twister.output(), o.vb.get_data());

  const auto sampling = make_uniform_distribution_job(o.many, &o.z, 5, 0, 0, false);
  // A sampling job's input is the start of the sampler's state array.
  EXPECT_EQ(sampling->inputs(), std::vector<const void*>{o.many.get_states()});
  EXPECT_EQ(sampling->output(), o.z.get_data());
}

// In place with the limbs shifted up, limb i + 1 is read after limb i's
// transform wrote it: only the whole transform in one range, limb by limb,
// reads it finished.
TEST(JobSplitTest, AShiftedUpInPlaceTransformIsCutOnlyWhole) {
  World o(1);
  const Chain& c = chain();
  auto ntt = [&](int x_offset, int out_offset) {
    return NTTJob(&o.z, &o.z, c.forward.data(), c.twice.data(), c.q.data(), c.qinv.data(), 2, kN, kLogN, x_offset,
                  out_offset);
  };
  // The shifted-up in-place case, with x offset 0 and out offset 1, is allowed only as one whole
  // transform per limb, which gives 2 tasks.
  EXPECT_EQ(make_ntt_tasks(ntt(0, 1), kN, 0, kLogN).size(), 2u);
  // The shifted-down case, with x offset 1 and out offset 0, never reads a limb already written,
  // so it may be cut into 4 split tasks per limb.
  EXPECT_EQ(make_ntt_tasks(ntt(1, 0), 8, 0, 1).size(), 2u * 4);
  // Cutting the shifted-up case into stage slices stops with this message in debug builds.
  EXPECT_DEBUG_DEATH(make_ntt_tasks(ntt(0, 1), 8, 0, 1), "reads_a_limb_it_wrote");
}

}  // namespace
}  // namespace korvan::fhe
