#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "fhe/math/big_integer.h"
#include "fhe/math/polynomial.h"
#include "fhe/parallel/jobs/range_job.h"
#include "fhe/parallel/tasks/conversion_tasks.h"

namespace korvan::fhe {

// Conversions between M doubles and M coefficients of an RNS polynomial. The
// kernels address the polynomial through a table of limb pointers, which the
// job takes when it is built and keeps for its tasks: every task of the job
// reports the same table, so they run on one worker.

// Limbs first_limb .. first_limb + limb_count - 1 of out, coefficients
// 0 .. length - 1, = x rounded modulo each prime.
class DoubleToRNSJob : public RangeJob<DoubleToRNSJob, double, Polynomial> {
 public:
  DoubleToRNSJob(const double* x, Polynomial* out, const std::uint64_t* moduli, int limb_count, int length,
                 int first_limb);
  std::unique_ptr<Task> range(int first, int count) const;
  void launch(int threads_per_block, int grid_size_multiplier, CudaDeviceContext* context) override;

  const std::uint64_t* moduli;
  int limb_count;
  int first_limb;
  std::unique_ptr<long*[]> out_limbs;  // out's limbs from first_limb on
};

// out[j] = the centred CRT value of coefficient j of limbs 0 .. limb_count - 1
// of x, j < length. Q and Q/2 are the job's own copies.
class RNSToDoubleJob : public RangeJob<RNSToDoubleJob, Polynomial, double> {
 public:
  RNSToDoubleJob(const Polynomial* x, double* out, const std::uint64_t* moduli, BigInteger product,
                 BigInteger half_product, const BigInteger* crt_basis, std::uint64_t montgomery_constant,
                 int limb_count, int length);
  std::unique_ptr<Task> range(int first, int count) const;
  // The values cut into `pieces` ranges of their own groups (see
  // RNSToDoubleRangeTask), for a job that is alone in its stage.
  std::vector<std::unique_ptr<Task>> split_apart(int pieces) const;

  const std::uint64_t* moduli;
  BigInteger product;
  BigInteger half_product;
  const BigInteger* crt_basis;
  std::uint64_t montgomery_constant;  // -Q^-1 mod 2^62
  int limb_count;
  std::unique_ptr<long*[]> x_limbs;
};

}  // namespace korvan::fhe
