#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "fhe/parallel/jobs/limb_job.h"

namespace korvan::fhe {

// The inner product of a key switch with one special prime, by output limb.
// For limb i, each digit d in turn enters limb first_primes[d] of the
// coefficient-form x into prime i and transforms it (or, where x_ntt is given
// and i is the digit's own prime, takes x_ntt's limb, already transformed),
// then out0 += digit * keys0[d] and out1 += digit * keys1[d], limb i. The
// first digit sets the sums; with `reduce` they end below q, else they stay
// in [0, 2q). The digit's limb is used while in cache and never stored.
// The tables are those of limb 0 (moduli, Montgomery inverses, twice the
// moduli, Montgomery squares, forward twiddles N - 1 per limb). Tasks cover
// limbs first_limb .. limb_count - 1. With inverse twiddles and inverse
// degree factors given (and `reduce`), each task then brings its two sums to
// coefficient form below q, as a mod-down's first step would.
struct KeySwitchProduct {
  const ResiduePolynomial* x = nullptr;
  const ResiduePolynomial* x_ntt = nullptr;
  std::vector<int> first_primes;
  std::vector<const ResiduePolynomial*> keys0;
  std::vector<const ResiduePolynomial*> keys1;
  ResiduePolynomial* out0 = nullptr;
  ResiduePolynomial* out1 = nullptr;
  const std::uint64_t* moduli = nullptr;
  const std::uint64_t* qinv = nullptr;
  const std::uint64_t* bounds = nullptr;
  const std::uint64_t* squares = nullptr;
  const std::uint64_t* twiddles = nullptr;
  const std::uint64_t* inverse_twiddles = nullptr;
  const std::uint64_t* inverse_factors = nullptr;
  int first_limb = 0;
  int limb_count = 0;
  bool reduce = false;
};

// One task per output limb. The job names out0 as its output only: callers
// order what reads out1 by a barrier.
class KeySwitchProductJob : public TypeConversionJob<ResiduePolynomial, ResiduePolynomial> {
 public:
  KeySwitchProductJob(KeySwitchProduct product, int n, int log_n);
  std::vector<std::unique_ptr<Task>> split(int chunk) const override;

 private:
  KeySwitchProduct product;
  int n;
  int log_n;
};

}  // namespace korvan::fhe
