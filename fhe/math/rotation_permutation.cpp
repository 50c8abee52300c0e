#include "fhe/math/rotation_permutation.h"

#include <vector>

#include "fhe/math/number_theory.h"
#include "fhe/math/rotation_ops.h"
#include "fhe/math/slot_permutation.h"

namespace korvan::fhe {

namespace {

// delta mod 2n == 2n - 1 is conjugation in both table forms; the NTT form
// must not read it as a rotation by 5^-delta.
bool is_conjugation(std::int64_t delta_mod_two_n, std::int64_t two_n) { return delta_mod_two_n == two_n - 1; }

}  // namespace

void make_rotation_index_table(std::int32_t* index, std::int32_t* sign, std::int32_t n, std::int32_t delta) {
  if (n <= 0) return;
  const std::int64_t two_n = 2 * static_cast<std::int64_t>(n);
  const std::int64_t mask = two_n - 1;
  const std::int64_t c = positive_mod_64(delta, two_n);
  std::int64_t g = two_n - 1;
  if (!is_conjugation(c, two_n)) {
    // g = 5^(2n - c) mod 2n = 5^-delta, by squaring under the power-of-two mask.
    g = 1;
    std::int64_t base = 5 & mask;
    for (std::int64_t e = two_n - c; e > 0; e >>= 1) {
      if (e & 1) g = (g * base) & mask;
      base = (base * base) & mask;
    }
  }
  for (std::int64_t i = 0; i < n; ++i) {
    const std::int64_t e = (i * g) & mask;
    index[i] = static_cast<std::int32_t>(e >= n ? e - n : e);
    sign[i] = e >= n ? -1 : 1;
  }
}

void make_ntt_rotation_permutation(std::int32_t* out, std::int32_t n, std::int32_t delta) {
  if (n <= 0) return;
  const std::int64_t two_n = 2 * static_cast<std::int64_t>(n);
  std::int64_t c = n - 1;
  std::int64_t offset = -1;
  if (!is_conjugation(positive_mod_64(delta, two_n), two_n)) {
    // A negative delta read as unsigned still gives 5^delta: the order of 5 mod 2n divides 2^32.
    const std::int64_t b = pow_mod_32(5, delta, static_cast<std::uint32_t>(two_n));
    c = mod_inverse(b % n, n);
    offset = ((b - 1) / 2) % n;
  }
  // Position k stands for the odd exponent 2k + 1; the value the result takes
  // there is the input's at exponent (2k + 1) * g, g = b^-1, whose position
  // is (k - offset) * c mod n with offset = (b - 1)/2, c = b^-1 mod n. Both
  // factors lie in [0, n), so their product fits 64 bits; a ring's n is a
  // power of two, whose remainder is a mask. (A key per rotation makes this
  // table: it must not cost what the key's products do.)
  const auto un = static_cast<std::uint64_t>(n);
  const bool power_of_two = (un & (un - 1)) == 0;
  const auto position = [&](std::int64_t k) {
    const std::int64_t shifted = k - offset < 0 ? k - offset + n : k - offset;
    const std::uint64_t product = static_cast<std::uint64_t>(shifted) * static_cast<std::uint64_t>(c);
    return static_cast<std::size_t>(power_of_two ? product & (un - 1) : product % un);
  };
  std::vector<std::int32_t> r(static_cast<std::size_t>(n));
  bit_reverse_indices(r.data(), n);
  for (std::int32_t j = 0; j < n; ++j) out[j] = r[position(r[static_cast<std::size_t>(j)])];
}

void rotate_polynomial_cpu(const std::int64_t* x, std::int64_t* y, const std::int32_t* index, const std::int32_t* sign,
                           std::int64_t n) {
  for (std::int64_t i = 0; i < n; ++i) rotate_element(x, y, index, sign, i);
}

void permute_polynomial_cpu(const std::int64_t* x, std::int64_t* y, const std::int32_t* table, std::int64_t n) {
  for (std::int64_t i = 0; i < n; ++i) permute_element(x, y, table, i);
}

}  // namespace korvan::fhe
