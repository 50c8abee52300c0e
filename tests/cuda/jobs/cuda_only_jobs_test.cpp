// The jobs only the CUDA queue builds: no CPU form, identities as the
// scheduler's rule gives them, and nothing owned but their input list.

#include <gtest/gtest.h>

#include <complex>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fhe/cuda/jobs/extract_diagonals_jobs.h"
#include "fhe/cuda/jobs/fill_jobs.h"
#include "fhe/cuda/jobs/max_absolute_job.h"
#include "fhe/cuda/jobs/rns_to_double_job_cuda.h"
#include "fhe/math/double_polynomial.h"
#include "fhe/math/polynomial.h"

namespace korvan::fhe {
namespace {

using complex = std::complex<double>;

// Operands the jobs point to; they must survive the jobs untouched.
struct Operands {
  // Three limbs of 8 coefficients.
  Polynomial rns{3, 0, 0, 8};
  DoublePolynomial row{16};
  std::vector<double> doubles = std::vector<double>(64, 1.5);
  std::vector<double> diagonals = std::vector<double>(64, 2.5);
  std::vector<complex> complexes = std::vector<complex>(64, complex(1, -1));
  std::vector<complex> complex_diagonals = std::vector<complex>(64, complex(2, 3));
  // Read at the end of the test to show no job wrote through its output pointer while built or
  // destroyed.
  double host_result = -7.0;
  std::uint64_t moduli[3] = {97, 193, 257};
  uint128 scratch[4] = {};
  uint128 product[2] = {11, 12};
  uint128 half_product[2] = {5, 6};
  // Three pointers into the arrays above, with their word counts in word_counts.
  uint128* crt_basis[3] = {product, half_product, scratch};
  int word_counts[3] = {2, 2, 1};
};

// Holds a job with the input list and output pointer it must report.
struct Case {
  std::string name;
  std::unique_ptr<Job> job;
  std::vector<const void*> inputs;
  const void* output;
};

std::vector<Case> every_job(Operands& o) {
  std::vector<Case> cases;
  // The inputs reported are limb 0 of rns, and the output is the doubles array.
  cases.push_back({"rns to double",
                   std::make_unique<RnsToDoubleJobCUDA>(&o.rns, o.doubles.data(), o.moduli, o.scratch, o.product, 2,
                                                        o.half_product, 2, o.crt_basis, 3, o.word_counts, 99u, 3, 16),
                   {o.rns.get_limb(0)},
                   o.doubles.data()});
  // The input is the row's data, not the row object.
  cases.push_back({"max absolute", std::make_unique<MaxAbsoluteJob>(&o.row, &o.host_result, 16),
                   {o.row.get_data()}, &o.host_result});
  cases.push_back({"fill double", std::make_unique<FillDoubleJob>(o.doubles.data(), 4, 2, 0.25),
                   {o.doubles.data()}, o.doubles.data()});
  cases.push_back({"fill complex double",
                   std::make_unique<FillComplexDoubleJob>(o.complexes.data(), 4, 2, 0.5, -0.5),
                   {o.complexes.data()}, o.complexes.data()});
  cases.push_back({"extract double diagonals",
                   std::make_unique<ExtractDoubleDiagonalsJob>(o.doubles.data(), o.diagonals.data(), 2, 4),
                   {o.doubles.data()}, o.diagonals.data()});
  cases.push_back({"extract complex double diagonals",
                   std::make_unique<ExtractComplexDoubleDiagonalsJob>(o.complexes.data(), o.complex_diagonals.data(),
                                                                      4, 2),
                   {o.complexes.data()}, o.complex_diagonals.data()});
  return cases;
}

TEST(CudaOnlyJobsTest, HaveNoCpuFormReportDataIdentitiesAndOwnNoOperand) {
  Operands o;
  for (Case& c : every_job(o)) {
    SCOPED_TRACE(c.name);
    // split returns no tasks for any chunk from 1 to 2^20, so no CPU form exists at any size.
    for (int chunk : {1, 3, 16, 1 << 20}) EXPECT_TRUE(c.job->split(chunk).empty());
    EXPECT_EQ(c.job->inputs(), c.inputs);
    EXPECT_EQ(c.job->output(), c.output);
    // Each job is destroyed before the next is checked, so a job that freed an operand would show
    // up at the checks below.
    c.job.reset();
  }
  // The operands are intact after every job is gone (use after free or a
  // double free would show under the sanitizers).
  EXPECT_EQ(o.rns.get_limb_count(), 3);
  EXPECT_EQ(o.row.get_coefficient_count(), 16);
  EXPECT_EQ(o.doubles[63], 1.5);
  EXPECT_EQ(o.diagonals[0], 2.5);
  EXPECT_EQ(o.complexes[5], complex(1, -1));
  EXPECT_EQ(o.complex_diagonals[7], complex(2, 3));
  EXPECT_EQ(o.host_result, -7.0);
}

TEST(CudaOnlyJobsTest, MaxAbsoluteIsKnownByItsRowsDataNotTheObject) {
  DoublePolynomial row(8);
  double result = 0;
  MaxAbsoluteJob job(&row, &result, 8);
  ASSERT_EQ(job.inputs().size(), 1u);
  // The identity is the coefficient array, which is what other jobs touching the same row will
  // also report.
  EXPECT_EQ(job.inputs()[0], static_cast<const void*>(row.get_data()));
  EXPECT_NE(job.inputs()[0], static_cast<const void*>(&row));
}

TEST(CudaOnlyJobsTest, KeepTheFieldsTheyWereBuiltWith) {
  Operands o;
  // Builds with distinct counts for the product and the half product, so swapped fields would
  // show.
  const RnsToDoubleJobCUDA decode(&o.rns, o.doubles.data(), o.moduli, o.scratch, o.product, 2, o.half_product, 1,
                                  o.crt_basis, 3, o.word_counts, 0x3fffffffffffffffu, 3, 16);
  EXPECT_EQ(decode.moduli, o.moduli);
  EXPECT_EQ(decode.scratch, o.scratch);
  EXPECT_EQ(decode.product, o.product);
  EXPECT_EQ(decode.product_count, 2);
  EXPECT_EQ(decode.half_product, o.half_product);
  EXPECT_EQ(decode.half_product_count, 1);
  EXPECT_EQ(decode.crt_basis, o.crt_basis);
  EXPECT_EQ(decode.crt_basis_count, 3);
  EXPECT_EQ(decode.crt_basis_word_counts, o.word_counts);
  EXPECT_EQ(decode.montgomery_constant, 0x3fffffffffffffffu);
  EXPECT_EQ(decode.limb_count, 3);
  EXPECT_EQ(decode.fft_length, 16);

  const FillDoubleJob fill(o.doubles.data(), 5, 3, -2.0);
  EXPECT_EQ(fill.count, 5);
  EXPECT_EQ(fill.offset, 3);
  EXPECT_EQ(fill.value, -2.0);
  const FillComplexDoubleJob fill_complex(o.complexes.data(), 6, 1, 0.5, -4.0);
  EXPECT_EQ(fill_complex.count, 6);
  EXPECT_EQ(fill_complex.offset, 1);
  EXPECT_EQ(fill_complex.real, 0.5);
  EXPECT_EQ(fill_complex.imaginary, -4.0);

  const ExtractDoubleDiagonalsJob diagonals(o.doubles.data(), o.diagonals.data(), 2, 4);
  EXPECT_EQ(diagonals.a, 2);
  EXPECT_EQ(diagonals.b, 4);
  // In both diagonal jobs here n equals the product of the two sizes: 2 * 4 = 8 and 4 * 1 = 4.
  EXPECT_EQ(diagonals.n, 8);
  const ExtractComplexDoubleDiagonalsJob complex_diagonals(o.complexes.data(), o.complex_diagonals.data(), 4, 1);
  EXPECT_EQ(complex_diagonals.n, 4);

  const MaxAbsoluteJob max(&o.row, &o.host_result, 16);
  // The count passed at construction is kept as given.
  EXPECT_EQ(max.count, 16);
}

}  // namespace
}  // namespace korvan::fhe
