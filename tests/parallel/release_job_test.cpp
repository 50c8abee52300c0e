/*
 * Checks which address a ReleaseJob reports as its identity and when it deletes its object.
 * Deletion happens once, through release or launch, and never when the job itself is destroyed.
 */
#include "fhe/parallel/release_job.h"

#include <gtest/gtest.h>

#include "fhe/math/double_polynomial.h"
#include "fhe/math/polynomial.h"
#include "fhe/math/polynomial_view.h"
#include "tests/parallel/test_jobs.h"

namespace korvan::fhe {
namespace {

using parallel_test::Probe;

TEST(ReleaseJobTest, IdentityIsTheDataPointerOfAnRnsPolynomialElseTheObject) {
  auto* p = new Polynomial(2, 0, 0, 8);
  const void* data = p->get_data();
  ReleaseJob<Polynomial> poly(p);
  // For an RNS polynomial the data pointer serves as both the output and the only input.
  EXPECT_EQ(poly.output(), data);
  EXPECT_EQ(poly.inputs(), std::vector<const void*>{data});

  PolynomialBaseInterface<long>* q = new Polynomial(1, 0, 0, 8);
  ReleaseJob<PolynomialBaseInterface<long>> through_interface(q);
  // Going through the base interface still reports the data pointer, not the object address.
  EXPECT_EQ(through_interface.output(), q->get_data());

  auto* view = new PolynomialView(*p, 1);
  ReleaseJob<PolynomialView> view_job(view);
  EXPECT_EQ(view_job.output(), static_cast<const void*>(view));

  auto* d = new DoublePolynomial(4);
  ReleaseJob<DoublePolynomial> double_job(d);
  EXPECT_EQ(double_job.output(), static_cast<const void*>(d));

  // A release job yields no tasks, whatever the chunk size.
  EXPECT_TRUE(poly.split(4).empty());
  // Views first: they borrow p's limbs.
  view_job.release();
  double_job.release();
  through_interface.release();
  poly.release();
}

TEST(ReleaseJobTest, DeletesOnceAndNeverOnDestruction) {
  int deletions = 0;
  {
    ReleaseJob<Probe> job(new Probe(&deletions));
    job.release();
    EXPECT_EQ(deletions, 1);
    EXPECT_EQ(job.get_object(), nullptr);
    job.release();
    // A second release and a later launch find the object already gone, so the count stays at 1.
    job.launch(256, 1, nullptr);
    EXPECT_EQ(deletions, 1);
  }
  EXPECT_EQ(deletions, 1);

  Probe* kept = new Probe(&deletions);
  { ReleaseJob<Probe> unrun(kept); }
  EXPECT_EQ(deletions, 1);  // destroying the job leaves the object alone
  delete kept;

  {
    // The CUDA queue releases through launch; the interface destroys the
    // whole job.
    std::unique_ptr<ReleaseJobInterface> job = std::make_unique<ReleaseJob<Probe>>(new Probe(&deletions));
    // Launch deletes the object. The count goes from 2, after kept was deleted by hand, to 3.
    static_cast<ReleaseJob<Probe>&>(*job).launch(128, 2, nullptr);
    EXPECT_EQ(deletions, 3);
  }

  // With no object, release and launch do nothing, and the identity is nullptr.
  ReleaseJob<Probe> null_job(nullptr);
  null_job.release();
  null_job.launch(1, 1, nullptr);
  EXPECT_EQ(null_job.output(), nullptr);
}

}  // namespace
}  // namespace korvan::fhe
