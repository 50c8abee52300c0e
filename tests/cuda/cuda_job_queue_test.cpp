#include "fhe/cuda/cuda_job_queue.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "fhe/cuda/cuda_device_context.h"
#include "fhe/cuda/polynomial_cuda.h"
#include "tests/support/cuda_standin.h"
#include "tests/support/cuda_standin_fixture.h"

namespace korvan::fhe {
namespace {

namespace standin = korvan::fhe::testing;
using standin::CudaCall;

// What the host saw happen, in order: launches and deletions, each with the
// number of stream synchronisations made before it.
struct Event {
  std::string what;
  CudaDeviceContext* context = nullptr;
  int threads_per_block = 0;
  int grid_size_multiplier = 0;
  std::size_t synchronisations_before = 0;
};

struct Log {
  std::vector<Event> events;
  int deleted_jobs = 0;

  void add(std::string what, CudaDeviceContext* context = nullptr, int tpb = 0, int gsm = 0) {
    events.push_back({std::move(what), context, tpb, gsm, standin::call_count(CudaCall::stream_synchronize)});
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const Event& e : events) out.push_back(e.what);
    return out;
  }
};

// Stands for a kernel launch: records itself, then queues one stream-ordered
// fill of its device word, so the runtime sees the launch on the job's stream
// (and can fail it).
class RecordedJob : public TypeConversionJob<long, long> {
 public:
  RecordedJob(std::string name, long* word, Log* log) : TypeConversionJob<long, long>({word}, word),
                                                         name(std::move(name)), log(log) {}
  ~RecordedJob() override { ++log->deleted_jobs; }
  void launch(int tpb, int gsm, CudaDeviceContext* context) override {
    log->add(name, context, tpb, gsm);
    context->memset(out, 0, 1);
  }

 private:
  std::string name;
  Log* log;
};

// An object handed to release<T>, which notes its own deletion.
struct Probe {
  Probe(std::string name, Log* log) : name(std::move(name)), log(log) {}
  ~Probe() { log->add("delete " + name); }
  std::string name;
  Log* log;
};

constexpr int kThreadsPerBlock = 256;
constexpr int kGridSizeMultiplier = 4;
constexpr int kWords = 8;

class CudaJobQueueTest : public testing::CudaStandinTest {
 protected:
  void SetUp() override {
    CudaStandinTest::SetUp();
    first = std::make_unique<CudaDeviceContext>(0);
    second = std::make_unique<CudaDeviceContext>(0);
    words = first->allocate<long>(kWords);
    // log N = 5, slot count 2^3: fft_length 16.
    queue = std::make_unique<CudaJobQueue>(first.get(), kThreadsPerBlock, kGridSizeMultiplier, 5, 4);
    standin::clear_calls();
  }
  void TearDown() override {
    queue.reset();
    first->free(words);
    first.reset();
    second.reset();
    CudaStandinTest::TearDown();
  }

  void add_job(const std::string& name, int word) {
    queue->enqueue(std::make_unique<RecordedJob>(name, words + word, &log));
  }
  std::size_t word_of(const standin::CudaCallRecord& fill) const {
    return static_cast<std::size_t>(static_cast<long*>(fill.dst) - words);
  }

  Log log;
  std::unique_ptr<CudaDeviceContext> first;
  std::unique_ptr<CudaDeviceContext> second;
  long* words = nullptr;
  std::unique_ptr<CudaJobQueue> queue;
};

TEST_F(CudaJobQueueTest, HoldsItsSizesAndMakesNoRuntimeCallOnAnEmptyFlush) {
  EXPECT_EQ(queue->get_current(), first.get());
  EXPECT_EQ(queue->get_threads_per_block(), kThreadsPerBlock);
  EXPECT_EQ(queue->get_grid_size_multiplier(), kGridSizeMultiplier);
  EXPECT_EQ(queue->get_n(), 32);
  EXPECT_EQ(queue->get_log_n(), 5);
  EXPECT_EQ(queue->get_fft_length(), 16);
  EXPECT_EQ(queue->get_log_fft_length(), 4);

  queue->flush();
  EXPECT_TRUE(standin::calls().empty());
}

TEST_F(CudaJobQueueTest, LaunchesInCallOrderThenSynchronisesOnce) {
  add_job("a", 0);
  add_job("b", 1);
  add_job("c", 2);
  EXPECT_TRUE(standin::calls().empty()) << "nothing reaches the device before flush";
  ASSERT_EQ(queue->get_jobs().size(), 3u);

  queue->flush();

  EXPECT_EQ(log.names(), (std::vector<std::string>{"a", "b", "c"}));
  for (const Event& e : log.events) {
    EXPECT_EQ(e.context, first.get());
    EXPECT_EQ(e.threads_per_block, kThreadsPerBlock);
    EXPECT_EQ(e.grid_size_multiplier, kGridSizeMultiplier);
  }
  // The runtime sees three fills on the stream, then one wait for it.
  const auto runtime = standin::calls();
  ASSERT_EQ(runtime.size(), 4u);
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(runtime[k].call, CudaCall::memset_async);
    EXPECT_EQ(word_of(runtime[k]), k);
    EXPECT_EQ(runtime[k].stream, *first->get_stream());
  }
  EXPECT_EQ(runtime[3].call, CudaCall::stream_synchronize);
  EXPECT_EQ(runtime[3].stream, *first->get_stream());
  EXPECT_EQ(log.deleted_jobs, 3);
  EXPECT_TRUE(queue->get_jobs().empty());
}

TEST_F(CudaJobQueueTest, KeepsEachJobsContextAndSynchronisesEachOnceInPointerOrder) {
  CudaDeviceContext* low = first.get() < second.get() ? first.get() : second.get();
  CudaDeviceContext* high = low == first.get() ? second.get() : first.get();
  queue->set_current(high);
  add_job("a", 0);
  queue->set_current(low);  // the core moving to the next stream index
  add_job("b", 1);
  queue->set_current(high);
  add_job("c", 2);

  queue->flush();

  ASSERT_EQ(log.events.size(), 3u);
  EXPECT_EQ(log.events[0].context, high);
  EXPECT_EQ(log.events[1].context, low);
  EXPECT_EQ(log.events[2].context, high);
  const auto runtime = standin::calls();
  ASSERT_EQ(runtime.size(), 5u);
  EXPECT_EQ(runtime[0].stream, *high->get_stream());
  EXPECT_EQ(runtime[1].stream, *low->get_stream());
  EXPECT_EQ(runtime[2].stream, *high->get_stream());
  // Every launch is queued before the host waits for any stream.
  EXPECT_EQ(runtime[3].call, CudaCall::stream_synchronize);
  EXPECT_EQ(runtime[3].stream, *low->get_stream());
  EXPECT_EQ(runtime[4].call, CudaCall::stream_synchronize);
  EXPECT_EQ(runtime[4].stream, *high->get_stream());
}

TEST_F(CudaJobQueueTest, ReleaseDeletesItsObjectWhenFlushReachesIt) {
  add_job("reads p", 0);
  queue->release(new Probe("p", &log));
  add_job("after", 1);
  EXPECT_EQ(log.events.size(), 0u) << "queueing a release deletes nothing";

  queue->flush();

  EXPECT_EQ(log.names(), (std::vector<std::string>{"reads p", "delete p", "after"}));
  for (const Event& e : log.events) EXPECT_EQ(e.synchronisations_before, 0u);
  EXPECT_EQ(standin::call_count(CudaCall::stream_synchronize), 1u);
}

TEST_F(CudaJobQueueTest, ReleasedDevicePolynomialIsFreedOnItsStreamBehindTheLaunches) {
  constexpr int kLimbs = 2;
  constexpr int kN = 4;
  long* block = first->allocate<long>(kLimbs * kN);
  auto* p = new PolynomialCUDA({block, block + kN}, 0, 0, kN, first.get());
  standin::clear_calls();

  add_job("reads p", 0);
  queue->release(p);
  queue->flush();

  // fill, the block and its limb table freed stream-ordered, then the wait.
  const auto runtime = standin::calls();
  ASSERT_EQ(runtime.size(), 4u);
  EXPECT_EQ(runtime[0].call, CudaCall::memset_async);
  EXPECT_EQ(runtime[1].call, CudaCall::free_async);
  EXPECT_EQ(runtime[1].dst, block);
  EXPECT_EQ(runtime[2].call, CudaCall::free_async);
  for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(runtime[k].stream, *first->get_stream());
  EXPECT_EQ(runtime[3].call, CudaCall::stream_synchronize);
  EXPECT_FALSE(standin::is_device_pointer(block));
}

TEST_F(CudaJobQueueTest, FailedLaunchEmptiesTheQueueAndNothingRunsTwice) {
  add_job("a", 0);
  queue->release(new Probe("p", &log));
  add_job("b", 1);  // its fill fails
  add_job("c", 2);
  queue->release(new Probe("q", &log));
  standin::fail_nth(CudaCall::memset_async, 2, cudaErrorInvalidValue);

  try {
    queue->flush();
    FAIL() << "the failed launch must propagate";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), "CUDA Error: stand-in: invalid value");
  }
  // c is never launched; q, whose release had not run, is still deleted.
  EXPECT_EQ(log.names(), (std::vector<std::string>{"a", "delete p", "b", "delete q"}));
  EXPECT_EQ(log.deleted_jobs, 3);
  EXPECT_TRUE(queue->get_jobs().empty());
  EXPECT_EQ(standin::call_count(CudaCall::stream_synchronize), 0u);

  // A later flush finds nothing left over from the failed one.
  standin::clear_calls();
  queue->flush();
  EXPECT_TRUE(standin::calls().empty());
  add_job("d", 3);
  queue->flush();
  EXPECT_EQ(log.names(), (std::vector<std::string>{"a", "delete p", "b", "delete q", "d"}));
  EXPECT_EQ(standin::call_count(CudaCall::memset_async), 1u);
  EXPECT_EQ(standin::call_count(CudaCall::stream_synchronize), 1u);
}

TEST_F(CudaJobQueueTest, FailedSynchronisationComesAfterEveryLaunchAndLeavesTheQueueEmpty) {
  queue->set_current(second.get());
  add_job("a", 0);
  queue->set_current(first.get());
  add_job("b", 1);
  standin::fail_nth(CudaCall::stream_synchronize, 1, cudaErrorLaunchFailure);

  EXPECT_THROW(queue->flush(), std::runtime_error);
  EXPECT_EQ(log.names(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(log.deleted_jobs, 2);
  EXPECT_TRUE(queue->get_jobs().empty());
  // The failure ends the flush: the other context is not waited for.
  EXPECT_EQ(standin::call_count(CudaCall::stream_synchronize), 1u);
}

// Dropping pending work, by destruction or by discard(), launches nothing
// and waits for nothing, but deletes every job and performs every release.
TEST_F(CudaJobQueueTest, DroppedWorkIsNeverLaunchedButReleasesArePerformed) {
  using Queue = std::unique_ptr<CudaJobQueue>;
  const std::vector<std::pair<const char*, std::function<void(Queue&)>>> ways = {
      {"destroyed", [](Queue& q) { q.reset(); }},
      {"discarded", [](Queue& q) { q->discard(); }},
  };
  for (const auto& [name, drop] : ways) {
    SCOPED_TRACE(name);
    log = Log{};
    queue = std::make_unique<CudaJobQueue>(first.get(), kThreadsPerBlock, kGridSizeMultiplier, 5, 4);
    standin::clear_calls();
    add_job("a", 0);
    queue->release(new Probe("p", &log));
    add_job("b", 1);

    drop(queue);

    EXPECT_EQ(log.names(), (std::vector<std::string>{"delete p"}));
    EXPECT_EQ(log.deleted_jobs, 2);
    EXPECT_TRUE(standin::calls().empty());
  }
  // After discard() the queue takes new work as usual.
  add_job("c", 2);
  queue->flush();
  EXPECT_EQ(log.names(), (std::vector<std::string>{"delete p", "c"}));
}

}  // namespace
}  // namespace korvan::fhe
