#include "fhe/math/big_integer.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace korvan::fhe {

namespace {

constexpr uint128 kLow64 = ~std::uint64_t{0};
constexpr char kDivideByZero[] = "Divide: can not divide with 0.";

std::uint64_t low(uint128 x) { return static_cast<std::uint64_t>(x); }
std::uint64_t high(uint128 x) { return static_cast<std::uint64_t>(x >> 64); }

// Drops zero top slots and keeps at least one slot.
std::vector<uint128> normalised(std::vector<uint128> slots) {
  while (slots.size() > 1 && slots.back() == 0) slots.pop_back();
  if (slots.empty()) slots.push_back(0);
  return slots;
}

// Slot count without zero top slots.
std::size_t significant_slots(const std::vector<uint128>& s) {
  std::size_t n = s.size();
  while (n > 0 && s[n - 1] == 0) --n;
  return n;
}

}  // namespace

BigInteger BigInteger::from_double(double x) {
  // An infinity never reaches zero below and NaN has no integer digits.
  if (!std::isfinite(x)) throw std::invalid_argument("FromDouble: can not convert a non-finite value.");
  std::vector<uint128> slots;
  // x * 2^-64, the floor and 2^64 * b are exact, so each digit is exact and below 2^64.
  while (x > 0) {
    const double b = std::floor(std::ldexp(x, -64));
    slots.push_back(static_cast<uint128>(x - std::ldexp(b, 64)));
    x = b;
  }
  return BigInteger(std::move(slots));
}

double BigInteger::to_double(const BigInteger& a) {
  double sum = 0;
  for (std::size_t i = 0; i < a.slots_.size(); ++i)
    sum += std::ldexp(static_cast<double>(a.slots_[i]), static_cast<int>(64 * i));
  return sum;
}

BigInteger BigInteger::add(const BigInteger& a, const BigInteger& b) {
  // Splitting every slot into halves keeps wide (unnormalised) slots exact:
  // per weight at most five terms below 2^64 meet, so the column sum fits.
  const std::size_t n = std::max(a.slots_.size(), b.slots_.size());
  std::vector<uint128> out;
  out.reserve(n + 2);
  uint128 carry = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const uint128 x = i < a.slots_.size() ? a.slots_[i] : 0;
    const uint128 y = i < b.slots_.size() ? b.slots_[i] : 0;
    const uint128 column = carry + low(x) + low(y);
    out.push_back(column & kLow64);
    carry = (column >> 64) + high(x) + high(y);
  }
  while (carry != 0) {
    out.push_back(carry & kLow64);
    carry >>= 64;
  }
  return BigInteger(normalised(std::move(out)));
}

BigInteger BigInteger::sub(const BigInteger& a, const BigInteger& b) {
  std::vector<uint128> out(a.slots_.size());
  uint128 borrow = 0;
  for (std::size_t i = 0; i < a.slots_.size(); ++i) {
    const uint128 y = (i < b.slots_.size() ? b.slots_[i] : 0) + borrow;
    borrow = a.slots_[i] < y ? 1 : 0;
    out[i] = (a.slots_[i] + (borrow << 64) - y) & kLow64;
  }
  return BigInteger(normalised(std::move(out)));
}

BigInteger BigInteger::mul_word(const BigInteger& a, std::uint64_t w) {
  if (w == 0) return BigInteger({0});
  std::vector<uint128> out;
  out.reserve(a.slots_.size() + 1);
  uint128 carry = 0;
  // slot * w + carry <= (2^64 - 1)^2 + 2^64 - 1 < 2^128.
  for (const uint128 s : a.slots_) {
    const uint128 p = s * w + carry;
    out.push_back(p & kLow64);
    carry = p >> 64;
  }
  if (carry != 0) out.push_back(carry);
  return BigInteger(normalised(std::move(out)));
}

void BigInteger::mul_word_in_place(std::uint64_t w) { *this = mul_word(*this, w); }

BigInteger BigInteger::div_word(const BigInteger& a, std::uint64_t w) {
  if (w == 0) throw std::runtime_error(kDivideByZero);
  std::vector<uint128> out(a.slots_.size());
  uint128 r = 0;
  for (std::size_t i = a.slots_.size(); i-- > 0;) {
    const uint128 cur = (r << 64) | a.slots_[i];
    out[i] = cur / w;
    r = cur % w;
  }
  return BigInteger(normalised(std::move(out)));
}

std::uint64_t BigInteger::mod_word(const BigInteger& a, std::uint64_t w) {
  if (w == 0) throw std::runtime_error(kDivideByZero);
  uint128 r = 0;
  for (std::size_t i = a.slots_.size(); i-- > 0;) r = ((r << 64) | a.slots_[i]) % w;
  return low(r);
}

bool BigInteger::greater_equal(const BigInteger& a, const BigInteger& b) {
  // Zero top slots are skipped so that [] and [0] compare equal.
  const std::size_t na = significant_slots(a.slots_);
  const std::size_t nb = significant_slots(b.slots_);
  if (na != nb) return na > nb;
  for (std::size_t i = na; i-- > 0;)
    if (a.slots_[i] != b.slots_[i]) return a.slots_[i] > b.slots_[i];
  return true;
}

BigInteger BigInteger::montgomery_reduce(const BigInteger& x, const BigInteger& m, std::uint64_t mprime) {
  const BigInteger mr = mul_word(m, kMontgomeryRadix);
  BigInteger t = x;
  while (greater_equal(t, mr)) t = sub(t, mr);
  // t < m*2^62, so s = t + m*u < 2*m*2^62 and s / 2^62 < 2m: one subtraction.
  const std::uint64_t t0 = t.slots_.empty() ? 0 : low(t.slots_[0]);
  const std::uint64_t u = (mprime * t0) & kMontgomeryRadixMask;
  const BigInteger y = div_word(add(t, mul_word(m, u)), kMontgomeryRadix);
  return greater_equal(y, m) ? sub(y, m) : y;
}

}  // namespace korvan::fhe
