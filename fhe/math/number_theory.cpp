#include "fhe/math/number_theory.h"

#include <algorithm>
#include <array>

#include "fhe/math/montgomery.h"

namespace korvan::fhe {

namespace {

// Bases of the strong probable-prime rounds.
constexpr std::array<std::uint64_t, 15> kSmallPrimes = {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47};

constexpr std::uint64_t kTrialDivisionLimit = std::uint64_t{1} << 20;

// Extended Euclid: a^-1 mod m in [0, m), 0 when gcd(a, m) != 1 or a < 0.
// The Bezout coefficients stay below m in magnitude; 128 bits keep q * s exact.
std::int64_t euclid_inverse(std::int64_t a, std::int64_t m) {
  if (m <= 0) return a == 1 ? 1 : 0;
  if (a < 0) return 0;
  int128 old_r = a, r = m, old_s = 1, s = 0;
  while (r != 0) {
    const int128 q = old_r / r;
    const int128 next_r = old_r - q * r;
    old_r = r;
    r = next_r;
    const int128 next_s = old_s - q * s;
    old_s = s;
    s = next_s;
  }
  if (old_r != 1) return 0;
  const int128 u = old_s % m;
  return static_cast<std::int64_t>(u < 0 ? u + m : u);
}

// Unsigned a * b mod n for any n > 0 (no signed reading of words >= 2^63).
std::uint64_t mul_mod_unsigned(std::uint64_t a, std::uint64_t b, std::uint64_t n) {
  return static_cast<std::uint64_t>(static_cast<uint128>(a) * b % n);
}

std::uint64_t pow_mod_unsigned(std::uint64_t a, std::uint64_t e, std::uint64_t n) {
  std::uint64_t result = 1 % n;
  std::uint64_t base = a % n;
  while (e != 0) {
    if (e & 1) result = mul_mod_unsigned(result, base, n);
    e >>= 1;
    if (e != 0) base = mul_mod_unsigned(base, base, n);
  }
  return result;
}

// x in (-2^127, 2^127) -> x mod n in [0, n).
std::uint64_t reduce_signed(int128 x, std::uint64_t n) {
  int128 r = x % static_cast<int128>(n);
  if (r < 0) r += n;
  return static_cast<std::uint64_t>(r);
}

// x in [0, n), n odd -> x / 2 mod n in [0, n); (x + n) / 2 written so it cannot overflow.
std::uint64_t half_mod(std::uint64_t x, std::uint64_t n) {
  return (x & 1) ? (x >> 1) + (n >> 1) + 1 : x >> 1;
}

// Exact floor(sqrt(n)), digit by digit.
std::uint64_t integer_sqrt(std::uint64_t n) {
  std::uint64_t root = 0;
  std::uint64_t bit = std::uint64_t{1} << 62;
  while (bit > n) bit >>= 2;
  while (bit != 0) {
    if (n >= root + bit) {
      n -= root + bit;
      root = (root >> 1) + bit;
    } else {
      root >>= 1;
    }
    bit >>= 2;
  }
  return root;
}

// First c >= start (below: c <= start) with c = 1 mod m that is prime.
std::uint64_t next_prime_up(std::uint64_t start, std::uint64_t m) {
  std::uint64_t c = start + (m + 1 - start % m) % m;
  while (!is_prime(c)) c += m;
  return c;
}

std::uint64_t next_prime_down(std::uint64_t start, std::uint64_t m) {
  std::uint64_t c = start - (start % m + m - 1) % m;
  while (!is_prime(c)) c -= m;
  return c;
}

}  // namespace

std::int64_t mod_inverse(std::int64_t a, std::int64_t m) { return euclid_inverse(a, m); }

std::int64_t mul_mod(std::uint64_t a, std::uint64_t b, std::int64_t m) {
  const int128 product = static_cast<int128>(static_cast<std::int64_t>(a)) * static_cast<std::int64_t>(b);
  return static_cast<std::int64_t>(product % m);
}

std::int64_t neg_mod_inverse(std::int64_t a, std::int64_t b) {
  // The quotient has no meaning for b == 0; 0 instead of a division fault.
  if (b == 0) return 0;
  const std::int64_t u = euclid_inverse(a, b);
  return static_cast<std::int64_t>((static_cast<int128>(a) * u - 1) / b);
}

std::int64_t pow_mod(std::uint64_t a, std::int64_t e, std::int64_t m) {
  if (e <= 0) return 1;
  return pow_mod_u64(a, static_cast<std::uint64_t>(e), m);
}

std::int64_t pow_mod_u64(std::uint64_t a, std::uint64_t e, std::int64_t m) {
  if (e == 0) return 1;
  std::int64_t result = 1;
  std::int64_t base = static_cast<std::int64_t>(a);
  while (e != 0) {
    if (e & 1) result = mul_mod(static_cast<std::uint64_t>(result), static_cast<std::uint64_t>(base), m);
    e >>= 1;
    if (e != 0) base = mul_mod(static_cast<std::uint64_t>(base), static_cast<std::uint64_t>(base), m);
  }
  return result;
}

std::uint32_t pow_mod_32(std::int32_t a, std::int32_t e, std::uint32_t m) {
  std::uint32_t exponent = static_cast<std::uint32_t>(e);
  if (exponent == 0) return 1;
  // Operands stay below 2^32, so every product fits 64 bits.
  std::uint64_t result = 1;
  std::uint64_t base = static_cast<std::uint32_t>(a);
  while (exponent != 0) {
    if (exponent & 1) result = result * base % m;
    exponent >>= 1;
    if (exponent != 0) base = base * base % m;
  }
  return static_cast<std::uint32_t>(result);
}

// Computed one size wider so that a rem b + b cannot overflow.
std::int32_t positive_mod(std::int32_t a, std::int32_t b) {
  const std::int64_t wide_b = b;
  return static_cast<std::int32_t>((a % wide_b + wide_b) % wide_b);
}

std::int64_t positive_mod_64(std::int64_t a, std::int64_t b) {
  const int128 wide_b = b;
  return static_cast<std::int64_t>((a % wide_b + wide_b) % wide_b);
}

std::vector<std::int64_t> powers_mod(std::uint64_t v, std::int64_t m, std::int32_t n) {
  std::vector<std::int64_t> powers(n > 1 ? static_cast<std::size_t>(n) : 1);
  powers[0] = 1;
  for (std::size_t i = 1; i < powers.size(); ++i) {
    powers[i] = mul_mod(static_cast<std::uint64_t>(powers[i - 1]), v, m);
  }
  return powers;
}

std::int64_t find_root_of_unity(std::int64_t p, std::int32_t n) {
  // n <= 0 names no root; the search below would divide by zero or never end.
  if (p < 3 || n <= 0) return 0;
  const std::int64_t e = (p - 1) / (2 * static_cast<std::int64_t>(n));
  std::int64_t r = 0;
  for (std::int64_t i = 2; i <= p - 1; ++i) {
    r = pow_mod(static_cast<std::uint64_t>(i), e, p);
    if (pow_mod(static_cast<std::uint64_t>(r), n, p) != 1) return r;
  }
  return r;
}

std::int32_t jacobi_symbol(std::uint64_t a, std::uint64_t n) {
  // a is a signed word; reducing it in 128 bits keeps n >= 2^63 exact.
  std::uint64_t x = reduce_signed(static_cast<std::int64_t>(a), n);
  if (x == 0) return n == 1 ? 1 : 0;
  std::int32_t sign = 1;
  while (x != 0) {
    while ((x & 1) == 0) {
      x >>= 1;
      const std::uint64_t r = n & 7;
      if (r == 3 || r == 5) sign = -sign;
    }
    std::swap(x, n);
    if ((x & 3) == 3 && (n & 3) == 3) sign = -sign;
    x %= n;
  }
  return n == 1 ? sign : 0;
}

bool is_strong_probable_prime(std::uint64_t n, std::uint64_t b) {
  // n - 1 = 0 has no odd part; 0 and 1 are not primes.
  if (n < 2) return false;
  std::uint64_t d = n - 1;
  int s = 0;
  while ((d & 1) == 0) {
    d >>= 1;
    ++s;
  }
  // Unsigned arithmetic throughout, so n and b above 2^63 are handled too.
  std::uint64_t x = pow_mod_unsigned(b, d, n);
  if (x == 1 || x == n - 1) return true;
  if (s < 2) return false;
  for (int i = 0; i < s - 1; ++i) {
    x = mul_mod_unsigned(x, x, n);
    if (x == n - 1) return true;
    if (x == 1) return false;
  }
  return false;
}

bool is_lucas_probable_prime(std::uint64_t n) {
  if (n <= 1) return false;
  if (n == 2 || n == 3) return true;
  if ((n & 1) == 0) return false;
  // A perfect square has no D with (D/n) = -1: the search would never end.
  const std::uint64_t root = integer_sqrt(n);
  if (root * root == n) return false;

  std::int64_t D = 5;
  while (jacobi_symbol(static_cast<std::uint64_t>(D), n) != -1) D = D > 0 ? -(D + 2) : -D + 2;

  // P = 1, Q = (1 - D) / 4; walk the bits of n + 1 from the top keeping U_k, V_k in [0, n).
  const uint128 k = static_cast<uint128>(n) + 1;
  int top = 0;
  while ((k >> (top + 1)) != 0) ++top;
  std::uint64_t U = 1;
  std::uint64_t V = 1;
  for (int bit = top - 1; bit >= 0; --bit) {
    const std::uint64_t u_squared = mul_mod_unsigned(U, U, n);
    const std::uint64_t v_squared = mul_mod_unsigned(V, V, n);
    U = mul_mod_unsigned(U, V, n);
    V = half_mod(reduce_signed(static_cast<int128>(v_squared) + static_cast<int128>(D) * u_squared, n), n);
    if ((k >> bit) & 1) {
      const std::uint64_t next_u = half_mod(reduce_signed(static_cast<int128>(U) + V, n), n);
      const std::uint64_t next_v = half_mod(reduce_signed(static_cast<int128>(D) * U + V, n), n);
      U = next_u;
      V = next_v;
    }
  }
  return U == 0;
}

bool is_prime(std::uint64_t n) {
  if (n > kTrialDivisionLimit) {
    for (const std::uint64_t b : kSmallPrimes) {
      if (n % b == 0 || !is_strong_probable_prime(n, b)) return false;
    }
    return is_lucas_probable_prime(n);
  }
  if (n == 2) return true;
  if (n <= 2 || (n & 1) == 0) return false;
  for (std::uint64_t i = 3; n / i >= i; i += 2) {
    if (n % i == 0) return false;
  }
  return true;
}

std::vector<std::uint64_t> generate_primes_below(std::uint32_t bits, std::int32_t N, std::int32_t count) {
  std::vector<std::uint64_t> primes;
  if (count <= 0) return primes;
  primes.reserve(static_cast<std::size_t>(count));
  const std::uint64_t m = 2 * static_cast<std::uint64_t>(N);
  std::uint64_t c = ((std::uint64_t{1} << bits) / m) * m + 1;
  while (primes.size() < static_cast<std::size_t>(count)) {
    if (c % m == 1 && is_prime(c)) primes.push_back(c);
    c -= m;
  }
  return primes;
}

std::vector<std::uint64_t> generate_primes_around(std::int32_t bits, std::int32_t N, std::int32_t count) {
  std::vector<std::uint64_t> primes;
  if (count <= 0) return primes;
  primes.reserve(static_cast<std::size_t>(count));
  const std::uint64_t m = 2 * static_cast<std::uint64_t>(N);
  const std::uint64_t X = std::uint64_t{1} << bits;

  // Start on the side whose nearest prime lies farther from X.
  const std::uint64_t up = next_prime_up(X + 1, m);
  const std::uint64_t down = next_prime_down(X - 1, m);
  bool upper = up - X >= X - down;

  std::uint64_t upper_start = X + 1;
  std::uint64_t lower_start = X - 1;
  // r measures how far the product has drifted from a power of X; w = X * r / 2
  // bounds the next pick on the other side so that it pulls r back towards 1.
  long double r = 1.0L;
  const long double x_real = static_cast<long double>(X);
  while (primes.size() < static_cast<std::size_t>(count)) {
    const std::uint64_t t = upper ? next_prime_up(upper_start, m) : next_prime_down(lower_start, m);
    const long double quotient = x_real / static_cast<long double>(t);
    const long double scaled = r * quotient;
    r = scaled * scaled;
    const std::int64_t w = static_cast<std::int64_t>(x_real * r * 0.5L);
    const std::uint64_t twice_w = 2 * static_cast<std::uint64_t>(w);
    if (upper) {
      upper_start = t + 2;
      lower_start = std::min(lower_start, twice_w - 1);
    } else {
      lower_start = t - 2;
      upper_start = std::max(upper_start, twice_w + 1);
    }
    primes.push_back(t);
    upper = !upper;
  }
  return primes;
}

}  // namespace korvan::fhe
