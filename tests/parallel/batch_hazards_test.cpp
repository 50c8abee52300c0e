/*
 * Checks the detector that looks for groups of tasks in one batch that could run at once while
 * touching the same limb. Each case builds NamedTask objects from pointer lists and tags each with
 * a group id. It passes them to find_batch_hazard with a parallel vector of each task's job, and
 * expects back the writing job, the other job and whether both write. The second test checks the
 * text describe_batch_hazard makes from such a result, where the two job classes appear by their
 * class names.
 */
#include "fhe/parallel/batch_hazards.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace korvan::fhe {
namespace {

// A task known only by what it names.
class NamedTask final : public Task {
 public:
  NamedTask(std::vector<const void*> reads, std::vector<const void*> writes, bool tracked)
      : reads(std::move(reads)), writes(std::move(writes)), tracked(tracked) {}
  bool run() override { return true; }
  std::vector<const void*> inputs() const override { return reads; }
  // Returns the first written pointer, so every spec must list at least one write.
  const void* output() const override { return writes.front(); }
  std::vector<const void*> outputs() const override { return writes; }
  // A case sets this false to show that untracked tasks are still checked by their pointer lists.
  bool is_tracked() const override { return tracked; }

 private:
  std::vector<const void*> reads;
  std::vector<const void*> writes;
  bool tracked;
};

class ReaderJob final : public TypeConversionJob<long, long> {
 public:
  // Built with no inputs and a null output; only its identity and its class name, which the report
  // text expects, are used.
  ReaderJob() : TypeConversionJob<long, long>({}, nullptr) {}
};

class WriterJob final : public TypeConversionJob<long, long> {
 public:
  WriterJob() : TypeConversionJob<long, long>({}, nullptr) {}
};

// Tasks of one group run in order on one thread; groups may run at once.
TEST(BatchHazardsTest, GroupsThatMayRunAtOnceShareNoWrittenLimb) {
  long limbs[4][8] = {};
  const void* a = limbs[0];
  const void* b = limbs[1];
  const void* c = limbs[2];
  const void* d = limbs[3];
  WriterJob writer;
  ReaderJob reader;
  struct Spec {
    std::vector<const void*> reads;
    std::vector<const void*> writes;
    int group;
    const Job* job;
    bool tracked = true;
  };
  struct Case {
    const char* name;
    std::vector<Spec> tasks;
    bool hazard;
    bool both_write;
  };
  // Only tasks in different groups can clash, since one group runs in order; tasks of one job may
  // both write a limb but may not read each other's writes.
  const Case cases[] = {
      {"disjoint limbs", {{{a}, {b}, 0, &writer}, {{c}, {d}, 1, &reader}}, false, false},
      {"one reads what another writes", {{{a}, {b}, 0, &writer}, {{b}, {c}, 1, &reader}}, true, false},
      {"the read listed first", {{{b}, {c}, 1, &reader}, {{a}, {b}, 0, &writer}}, true, false},
      {"a task writing beyond its output", {{{a}, {b, c}, 0, &writer}, {{d}, {c}, 1, &reader}}, true, true},
      {"a chain in one group runs in order", {{{a}, {b}, 0, &writer}, {{b}, {c}, 0, &reader}}, false, false},
      {"parts of one job share a limb", {{{a}, {b, d}, 0, &writer}, {{a}, {c, d}, 1, &writer}}, false, false},
      {"a task reads what one of its job's writes", {{{a}, {b}, 0, &writer}, {{b}, {c}, 1, &writer}}, true, false},
      {"untracked tasks by their pointers",
       {{{a}, {b}, 0, &writer, false}, {{b}, {c}, 1, &reader, false}},
       true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<Task>> tasks;
    std::vector<const Job*> jobs;
    for (const Spec& s : c.tasks) {
      tasks.push_back(std::make_unique<NamedTask>(s.reads, s.writes, s.tracked));
      tasks.back()->set_group_id(s.group);
      jobs.push_back(s.job);
    }
    // jobs[i] is the job of tasks[i].
    const std::optional<BatchHazard> hazard = find_batch_hazard(tasks, jobs);
    ASSERT_EQ(hazard.has_value(), c.hazard);
    if (!hazard) continue;
    EXPECT_EQ(hazard->writer, &writer);
    // When both tasks share one job, that job is reported as the other party too; otherwise the
    // other party is the reader.
    const Job* other = c.tasks[0].job == c.tasks[1].job ? c.tasks[0].job : static_cast<const Job*>(&reader);
    EXPECT_EQ(hazard->other, other);
    EXPECT_EQ(hazard->both_write, c.both_write);
  }
}

TEST(BatchHazardsTest, TheReportNamesTheOperationAndBothJobs) {
  WriterJob writer;
  ReaderJob reader;
  EXPECT_EQ(describe_batch_hazard({&writer, &reader, false}, "Multiply Ciphertexts"),
            "Multiply Ciphertexts: a batch runs WriterJob and ReaderJob at once, and WriterJob writes a limb that "
            "ReaderJob reads (a barrier missing?)");
  // An empty operation name is reported as "a scheduled operation", and both_write switches the
  // clause about the limb.
  EXPECT_EQ(describe_batch_hazard({&writer, &reader, true}, ""),
            "a scheduled operation: a batch runs WriterJob and ReaderJob at once, and both write one limb (a barrier "
            "missing?)");
}

}  // namespace
}  // namespace korvan::fhe
