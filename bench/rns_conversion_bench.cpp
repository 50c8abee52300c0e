/*
 * Compares two host routes that turn RNS residues into doubles: rns_to_double_cpu over the whole
 * polynomial, and rns_to_double_element called once per coefficient. Both read one Decoding, built
 * outside the timed loop, and report time per coefficient for each size that sizes registers.
 */
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "fhe/math/big_integer.h"
#include "fhe/math/ntt_primes.h"
#include "fhe/math/number_theory.h"
#include "fhe/math/rns_conversion.h"
#include "fhe/math/rns_element.h"

namespace korvan::fhe {
namespace {

// Random residues over L 60-bit primes with the CRT constants of their
// product (built here so the bench needs no device runtime).
struct Decoding {
  Decoding(int n, int limb_count) : q(ntt_primes_60(n, limb_count)), rows(limb_count) {
    product = BigInteger({1});
    for (const std::uint64_t p : q) product.mul_word_in_place(p);
    half = BigInteger::div_word(product, 2);
    for (const std::uint64_t p : q) {
      // Each basis element is Q/p times the inverse of Q/p modulo p. Fermat gives that inverse as
      // (Q/p)^(p-2) mod p, since p is prime. The element is 1 modulo p and 0 modulo every other
      // prime.
      const BigInteger cofactor = BigInteger::div_word(product, p);
      const auto sp = static_cast<std::int64_t>(p);
      const auto inverse = pow_mod(BigInteger::mod_word(cofactor, p), sp - 2, sp);
      basis.push_back(BigInteger::mul_word(cofactor, static_cast<std::uint64_t>(inverse)));
    }
    // Q is odd, being a product of odd primes, so Q*Q is 1 modulo 8 and Q starts as Q^-1 correct
    // to 3 bits. The conversion keeps only Q's low 64 bits, which is all an inverse modulo 2^64
    // needs.
    std::uint64_t inv = product.slots()[0];  // Newton iteration: Q^-1 mod 2^64
    // Each step doubles the correct bits (3, 6, 12, 24, 48, 96), so six steps cover all 64.
    for (int i = 0; i < 6; ++i) inv *= 2 - static_cast<std::uint64_t>(product.slots()[0]) * inv;
    // mprime is -Q^-1 modulo 2^64, cut down by the mask to the Montgomery radix width.
    mprime = (0 - inv) & kMontgomeryRadixMask;

    // A fixed seed gives the same residues on every run, each in [0, q_i).
    std::mt19937_64 rng(1);
    for (int i = 0; i < limb_count; ++i) {
      for (int k = 0; k < n; ++k) rows[i].push_back(static_cast<std::int64_t>(rng() % q[i]));
      // The pointer is taken only after the row is full, so no later push_back can move the
      // storage it points at.
      limbs.push_back(rows[i].data());
      basis_ptrs.push_back(basis[i].data());
      basis_counts.push_back(basis[i].slot_count());
    }
  }

  std::vector<std::uint64_t> q;
  BigInteger product, half;
  std::vector<BigInteger> basis;
  std::uint64_t mprime = 0;
  std::vector<std::vector<std::int64_t>> rows;
  std::vector<std::int64_t*> limbs;
  std::vector<const uint128*> basis_ptrs;
  std::vector<int> basis_counts;
};

void set_coefficient_counter(benchmark::State& state, int n) {
  // The inverted rate of n coefficients per iteration shows as time per coefficient.
  state.counters["per_coefficient"] =
      benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The CPU kernel as the executors call it: BigInteger arithmetic per coefficient.
void BM_RnsToDoubleCpu(benchmark::State& state) {
  const int n = 1 << state.range(0);
  const int limb_count = static_cast<int>(state.range(1));
  const Decoding d(n, limb_count);
  std::vector<double> out(n);
  for (auto _ : state) {
    rns_to_double_cpu(d.limbs.data(), out.data(), d.q.data(), d.product, d.half, d.basis.data(), d.mprime,
                      limb_count, n, 0, n);
    benchmark::DoNotOptimize(out.data());
  }
  set_coefficient_counter(state, n);
}

// The fixed-width per-coefficient routine the device kernel shares, on the host.
void BM_RnsToDoubleElement(benchmark::State& state) {
  const int n = 1 << state.range(0);
  const int limb_count = static_cast<int>(state.range(1));
  const Decoding d(n, limb_count);
  std::vector<double> out(n);
  // One scratch buffer, sized for the limb count, serves every coefficient in turn.
  std::vector<uint128> scratch(rns_to_double_scratch_cells(limb_count));
  for (auto _ : state) {
    for (int k = 0; k < n; ++k)
      out[k] = rns_to_double_element(d.limbs.data(), k, d.q.data(), d.product.data(), d.product.slot_count(),
                                     d.half.data(), d.half.slot_count(), d.basis_ptrs.data(),
                                     d.basis_counts.data(), d.mprime, limb_count, scratch.data());
    benchmark::DoNotOptimize(out.data());
  }
  set_coefficient_counter(state, n);
}

// log N in {14, 16}, L in {2, 4, 8}.
void sizes(benchmark::internal::Benchmark* b) {
  for (const int log_n : {14, 16})
    for (const int limbs : {2, 4, 8}) b->Args({log_n, limbs});
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_RnsToDoubleCpu)->Apply(sizes);
BENCHMARK(BM_RnsToDoubleElement)->Apply(sizes);

}  // namespace
}  // namespace korvan::fhe
