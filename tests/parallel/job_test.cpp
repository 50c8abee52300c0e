/*
 * Checks the base job types that the scheduler builds on. A TypeConversionJob reports the data
 * pointers of its operands as its inputs and output, and a view resolves to its source's data. A
 * default job yields no tasks and launches nothing. AffineJob's limb-wise split cuts each limb
 * into chunk-sized slices whose task pointers step in lockstep through x, y and out. Running the
 * split tasks fills each slice with the affine result.
 */
#include "fhe/parallel/job.h"

#include <gtest/gtest.h>

#include <complex>

#include "fhe/math/complex_double_polynomial.h"
#include "fhe/math/double_polynomial.h"
#include "fhe/math/polynomial.h"
#include "fhe/math/polynomial_view.h"
#include "tests/parallel/test_jobs.h"

namespace korvan::fhe {
namespace {

using parallel_test::AffineJob;
using parallel_test::make_poly;

TEST(JobTest, IdentitiesAreDataPointersOrAddresses) {
  Polynomial p(3, 0, 0, 8);
  PolynomialView view(p, 2);
  DoublePolynomial d(8);
  ComplexDoublePolynomial c(4);
  long raw[4] = {};
  std::complex<double> values[2];

  // The view over p that skips 2 limbs is known by p's data pointer, so both inputs compare equal
  // to p.get_data().
  TypeConversionJob<PolynomialBaseInterface<long>, PolynomialBaseInterface<long>> through_view({&view, &p}, &view);
  EXPECT_EQ(through_view.inputs(), (std::vector<const void*>{p.get_data(), p.get_data()}));
  EXPECT_EQ(through_view.output(), p.get_data());

  TypeConversionJob<Polynomial, DoublePolynomial> cast({&p}, &d);
  EXPECT_EQ(cast.inputs(), std::vector<const void*>{p.get_data()});
  EXPECT_EQ(cast.output(), d.get_data());

  // A bare pointer operand is its own identity, so the output here is d's data even though no
  // polynomial is passed.
  TypeConversionJob<ComplexDoublePolynomial, double> pre({&c}, d.get_data());
  EXPECT_EQ(pre.inputs(), std::vector<const void*>{c.get_data()});
  EXPECT_EQ(pre.output(), d.get_data());

  TypeConversionJob<long, Polynomial> copy_in({raw}, &p);
  EXPECT_EQ(copy_in.inputs(), std::vector<const void*>{raw});
  TypeConversionJob<std::complex<double>, std::complex<double>> fft({values}, values);
  EXPECT_EQ(fft.output(), values);
}

TEST(JobTest, DefaultsHaveNoCpuAndNoCudaForm) {
  long x = 0;
  TypeConversionJob<long, long> job({&x}, &x);
  // The base split returns no tasks for any chunk, so a job without a CPU form contributes nothing
  // to a stage.
  EXPECT_TRUE(job.split(1).empty());
  job.launch(128, 1, nullptr);  // returns at once, nothing to launch
  EXPECT_EQ(x, 0);
}

// Task counts and slices of the common limb-wise split.
TEST(JobTest, SplitTable) {
  struct Case {
    const char* name;
    int limbs;
    int n;
    int chunk;
    std::vector<int> counts_per_limb;  // empty: no tasks at all
  };
  const Case cases[] = {
      {"no limbs", 0, 8, 8, {}},
      {"chunk N gives one task per limb", 3, 8, 8, {8}},
      {"chunk above N", 2, 8, 100, {8}},
      {"chunk 1", 2, 8, 1, {1, 1, 1, 1, 1, 1, 1, 1}},
      {"N not a multiple of chunk", 2, 10, 4, {4, 4, 2}},
      {"one coefficient", 1, 1, 4, {1}},
      {"huge chunk does not overflow", 1, 8, 2147483647, {8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Polynomials get at least one limb so the "no limbs" case still has valid buffers while the
    // job itself covers zero limbs.
    auto x = make_poly(std::max(c.limbs, 1), c.n, 1);
    auto y = make_poly(std::max(c.limbs, 1), c.n, 2);
    auto out = make_poly(std::max(c.limbs, 1), c.n, 3);
    AffineJob job(x.get(), y.get(), out.get(), 1, 1, c.limbs);
    const auto tasks = job.split(c.chunk);
    // Each limb yields counts_per_limb.size() tasks; for 2 limbs with N = 10 and chunk 4 that is 2
    // * 3 = 6 tasks.
    ASSERT_EQ(tasks.size(), c.limbs * c.counts_per_limb.size());
    std::size_t k = 0;
    for (int i = 0; i < c.limbs; ++i) {
      int s = 0;
      for (int count : c.counts_per_limb) {
        const Task& task = *tasks[k++];
        EXPECT_EQ(task.output(), out->get_limb(i) + s);
        EXPECT_EQ(task.inputs(), (std::vector<const void*>{x->get_limb(i) + s, y->get_limb(i) + s}));
        s += count;
      }
      // The slices must tile the limb exactly, for example 4 + 4 + 2 = 10 when N = 10 and chunk is
      // 4.
      EXPECT_EQ(s, c.n);
    }
  }
}

TEST(JobTest, SplitTasksComputeTheirSlices) {
  auto x = make_poly(2, 10, 1);
  auto y = make_poly(2, 10, 2);
  auto out = make_poly(2, 10, 3);
  AffineJob job(x.get(), y.get(), out.get(), 3, 5, 2);
  for (const auto& task : job.split(4)) EXPECT_TRUE(task->run());
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 10; ++j) {
      // The i + 1 term differs per limb, so a task that wrote into the wrong limb would show up as
      // a mismatch.
      EXPECT_EQ(out->get_limb(i)[j], (3 * x->get_limb(i)[j] + 5 * y->get_limb(i)[j] + i + 1) % parallel_test::kPrime);
    }
  }
}

}  // namespace
}  // namespace korvan::fhe
