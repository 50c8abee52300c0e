#include "fhe/math/rns_conversion.h"

#include <cmath>
#include <vector>

#include "fhe/math/rns_element.h"

namespace korvan::fhe {

namespace {

// The signed value v as residues: floor(|v|) * w mod q_i, negated for v < 0.
void signed_residues(std::uint64_t* out, const std::uint64_t* q, int count, const BigInteger& magnitude,
                     bool negative) {
  for (int i = 0; i < count; ++i) {
    const std::uint64_t r = BigInteger::mod_word(magnitude, q[i]);
    out[i] = negative ? q[i] - r : r;
  }
}

}  // namespace

void double_to_rns_cpu(const double* x, std::int64_t* const* limbs, const std::uint64_t* q, int limb_count,
                       int /*length*/, int first, int last) {
  for (int k = first; k < last; ++k)
    for (int i = 0; i < limb_count; ++i) limbs[i][k] = double_to_rns_element(x[k], q[i]);
}

void rns_to_double_cpu(const std::int64_t* const* limbs, double* out, const std::uint64_t* q,
                       const BigInteger& product, const BigInteger& half_product, const BigInteger* crt_basis,
                       std::uint64_t mprime, int limb_count, int /*length*/, int first, int last) {
  // The fixed-size word routine the device kernel runs gives the same double
  // as the BigInteger steps, about four times faster: one scratch row per call.
  std::vector<const uint128*> basis(static_cast<std::size_t>(limb_count));
  std::vector<int> basis_words(static_cast<std::size_t>(limb_count));
  for (int i = 0; i < limb_count; ++i) {
    basis[static_cast<std::size_t>(i)] = crt_basis[i].data();
    basis_words[static_cast<std::size_t>(i)] = crt_basis[i].slot_count();
  }
  std::vector<uint128> scratch(static_cast<std::size_t>(rns_to_double_scratch_cells(limb_count)));
  for (int k = first; k < last; ++k) {
    out[k] = rns_to_double_element(limbs, k, q, product.data(), product.slot_count(), half_product.data(),
                                   half_product.slot_count(), basis.data(), basis_words.data(), mprime, limb_count,
                                   scratch.data());
  }
}

void rns_to_double_pow2(const std::int64_t* const* limbs, double* out, const std::uint64_t* q,
                        const BigInteger& product, const BigInteger* crt_basis, std::uint64_t mprime, int limb_count,
                        int /*length*/, int first, int last) {
  const std::uint64_t q0 = q[0];
  const std::uint64_t rho = kMontgomeryRadix / q0;  // 2^62 * q_0^-1, exact
  const BigInteger half_total = BigInteger::mul_word(product, q0 / 2);
  const BigInteger total = BigInteger::mul_word(product, q0);
  for (int k = first; k < last; ++k) {
    const std::int64_t x0 = limbs[0][k];
    BigInteger acc;
    for (int i = 1; i < limb_count; ++i) {
      const auto qi = static_cast<std::int64_t>(q[i]);
      // x_0 may exceed q_i when q_0 is the larger modulus: reduce it first so
      // that one addition of q_i makes the difference non-negative.
      std::int64_t n = limbs[i][k] - x0 % qi;
      if (n < 0) n += qi;
      const auto e = static_cast<std::uint64_t>(static_cast<int128>(rho) * n % qi);
      acc = BigInteger::add(acc, BigInteger::mul_word(crt_basis[i - 1], e));
    }
    // (x - x_0) / q_0 mod Q, then back to x mod Q * q_0.
    acc = BigInteger::montgomery_reduce(acc, product, mprime);
    acc = BigInteger::add(BigInteger::mul_word(acc, q0), BigInteger({static_cast<uint128>(x0)}));
    out[k] = BigInteger::greater_equal(acc, half_total) ? -BigInteger::to_double(BigInteger::sub(total, acc))
                                                        : BigInteger::to_double(acc);
  }
}

void constant_to_rns(std::uint64_t* out, const std::uint64_t* q, int count, double x, double s, double f) {
  const double v = (x * s * f + 0.5) * s;
  signed_residues(out, q, count, BigInteger::from_double(std::fabs(v)), !(v >= 0));
}

void sqrt_constant_to_rns(std::uint64_t* out, std::uint64_t w, const std::uint64_t* q, int count, double x, double s,
                          double t) {
  const double v = x * s * std::sqrt(t) + 0.5;
  signed_residues(out, q, count, BigInteger::mul_word(BigInteger::from_double(std::fabs(v)), w), !(v >= 0));
}

}  // namespace korvan::fhe
