/*
 * Builds the tasks of the conversions between doubles and RNS polynomials. Each job gathers a
 * table of limb pointers once, in its constructor. Every range task it makes points at that same
 * table and covers coefficients first .. first + count - 1. RNSToDoubleJob can also cut its values
 * into a chosen number of ranges through split_apart.
 */
#include "fhe/parallel/jobs/rns_conversion_jobs.h"

#include <algorithm>
#include <utility>

namespace korvan::fhe {

namespace {

// Collects count consecutive limb pointers of p, starting at limb first. A zero or negative count
// gives an empty array, and the loop then does nothing.
std::unique_ptr<long* []> limb_table(const Polynomial* p, int first, int count) {
  auto limbs = std::make_unique<long*[]>(static_cast<std::size_t>(count > 0 ? count : 0));
  for (int i = 0; i < count; ++i) limbs[i] = p->get_limb(first + i);
  return limbs;
}

}  // namespace

DoubleToRNSJob::DoubleToRNSJob(const double* x, Polynomial* out, const std::uint64_t* moduli, int limb_count,
                               int length, int first_limb)
    : RangeJob({x}, out, length),
      moduli(moduli),
      limb_count(limb_count),
      first_limb(first_limb),
      out_limbs(limb_table(out, first_limb, limb_count)) {}

std::unique_ptr<Task> DoubleToRNSJob::range(int first, int count) const {
  return std::make_unique<DoubleToRNSTask>(std::vector<const double*>{in[0]}, out_limbs.get(), moduli, limb_count,
                                           length, first, first + count);
}

RNSToDoubleJob::RNSToDoubleJob(const Polynomial* x, double* out, const std::uint64_t* moduli, BigInteger product,
                               BigInteger half_product, const BigInteger* crt_basis, std::uint64_t montgomery_constant,
                               int limb_count, int length)
    : RangeJob({x}, out, length),
      moduli(moduli),
      product(std::move(product)),
      half_product(std::move(half_product)),
      crt_basis(crt_basis),
      montgomery_constant(montgomery_constant),
      limb_count(limb_count),
      x_limbs(limb_table(x, 0, limb_count)) {}

std::unique_ptr<Task> RNSToDoubleJob::range(int first, int count) const {
  return std::make_unique<RNSToDoubleTask>(std::vector<long* const*>{x_limbs.get()}, out, moduli, product, half_product,
                                           crt_basis, montgomery_constant, limb_count, length, first, first + count);
}

std::vector<std::unique_ptr<Task>> RNSToDoubleJob::split_apart(int pieces) const {
  std::vector<std::unique_ptr<Task>> tasks;
  if (length <= 0 || pieces <= 0) return tasks;
  // Ceiling division. Length 10 with 4 pieces gives size 3 and the ranges 0-3, 3-6, 6-9 and 9-10.
  // There can be fewer ranges than pieces: length 5 with 4 pieces gives size 2 and only three
  // ranges.
  const int size = (length + pieces - 1) / pieces;
  for (int first = 0; first < length; first += size) {
    const int last = std::min(length, first + size);
    tasks.push_back(std::make_unique<RNSToDoubleRangeTask>(
        out + first, last - first, limb_count, std::vector<long* const*>{x_limbs.get()}, out, moduli, product,
        half_product, crt_basis, montgomery_constant, limb_count, length, first, last));
  }
  return tasks;
}

}  // namespace korvan::fhe
