#pragma once

#include <cstdint>
#include <vector>

namespace korvan::fhe {

// A stored list of NTT-friendly primes, a constant for the life of the process;
// length 0 and no data where none is stored.
struct PrimeList {
  std::int32_t length = 0;
  const std::uint64_t* primes = nullptr;
};

PrimeList precomputed_primes_60(std::int32_t N);
PrimeList precomputed_primes_54(std::int32_t N);
PrimeList precomputed_primes_50(std::int32_t N);
PrimeList precomputed_primes_40(std::int32_t N);

// `count` primes q = 1 mod 2N near 2^bits: a prefix of the stored list when it
// is long enough, otherwise the generator's whole result (generate_primes_below
// for 60 bits, generate_primes_around for the others). A negative count throws
// std::length_error, as sizing a vector with it would.
std::vector<std::uint64_t> ntt_primes_60(std::int32_t N, std::int32_t count);
std::vector<std::uint64_t> ntt_primes_54(std::int32_t N, std::int32_t count);
std::vector<std::uint64_t> ntt_primes_50(std::int32_t N, std::int32_t count);
std::vector<std::uint64_t> ntt_primes_40(std::int32_t N, std::int32_t count);

}  // namespace korvan::fhe
