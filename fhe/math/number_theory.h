#pragma once

#include <cstdint>
#include <vector>

namespace korvan::fhe {

// Integer helpers the parameter and table builders derive their constants
// from. Products go through exact 128-bit intermediates; remainders of signed
// values truncate (the remainder has the sign of the dividend). A modulus of 0
// is outside every function's domain unless stated otherwise.

// Inverse of a modulo m in [0, m); 0 when none exists or a < 0.
// For m <= 0: 1 if a == 1, else 0.
std::int64_t mod_inverse(std::int64_t a, std::int64_t m);

// (a * b) rem m with a, b read as signed 64-bit words; in [0, m) for a, b >= 0.
std::int64_t mul_mod(std::uint64_t a, std::uint64_t b, std::int64_t m);

// (a * u - 1) / b with u = a^-1 mod b as in mod_inverse; for gcd(a, b) = 1 and
// b > 1 this is -b^-1 mod a, so a = 2^62 and an odd q give -q^-1 mod 2^62.
// 0 for b == 0.
std::int64_t neg_mod_inverse(std::int64_t a, std::int64_t b);

// a^e mod m by mul_mod rules; 1 when e <= 0.
std::int64_t pow_mod(std::uint64_t a, std::int64_t e, std::int64_t m);
// a^e mod m with an unsigned exponent; 1 when e == 0.
std::int64_t pow_mod_u64(std::uint64_t a, std::uint64_t e, std::int64_t m);
// a^e mod m on 32-bit words (a and e read as unsigned); 1 when e == 0.
std::uint32_t pow_mod_32(std::int32_t a, std::int32_t e, std::uint32_t m);

// (a rem b + b) rem b: the representative of a in [0, b) for b > 0.
std::int32_t positive_mod(std::int32_t a, std::int32_t b);
std::int64_t positive_mod_64(std::int64_t a, std::int64_t b);

// [1, v, v^2, ..., v^(n-1)] mod m; [1] when n <= 1.
std::vector<std::int64_t> powers_mod(std::uint64_t v, std::int64_t m, std::int32_t n);

// g^((p-1)/(2n)) for the smallest g >= 2 whose power is not an n-th root of
// one; a primitive 2n-th root of unity for a prime p = 1 mod 2n. 0 for p < 3
// or n <= 0.
std::int64_t find_root_of_unity(std::int64_t p, std::int32_t n);

// Jacobi symbol (a/n) of an odd n, a read as a signed word (so a negative D
// passed as its two's complement gives (D/n)).
std::int32_t jacobi_symbol(std::uint64_t a, std::uint64_t n);
// One Miller-Rabin round to base b; n odd, n > 3.
bool is_strong_probable_prime(std::uint64_t n, std::uint64_t b);
// Plain Lucas test (U_{n+1} = 0 mod n) with Selfridge's parameters; false for
// perfect squares, which have no admissible D.
bool is_lucas_probable_prime(std::uint64_t n);
// Trial division up to 2^20; above, strong rounds to the 15 primes up to 47
// followed by the Lucas test.
bool is_prime(std::uint64_t n);

// The `count` largest primes q = 1 mod 2N below 2^bits, descending (bits < 64).
std::vector<std::uint64_t> generate_primes_below(std::uint32_t bits, std::int32_t N, std::int32_t count);
// Primes q = 1 mod 2N alternately above and below 2^bits, steering their
// product towards a power of 2^bits.
std::vector<std::uint64_t> generate_primes_around(std::int32_t bits, std::int32_t N, std::int32_t count);

}  // namespace korvan::fhe
