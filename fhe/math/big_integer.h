#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "fhe/math/montgomery.h"

namespace korvan::fhe {

// Unsigned multi-precision integer for CRT reconstruction: 64-bit digits kept
// in 128-bit slots, least significant first, slot i weighted 2^(64*i).
// Every result is normalised: each slot below 2^64, no zero top slot unless the
// value is 0, at least one slot. The one exception is from_double of a value
// below 1, which may give an empty vector or a single 0 slot (both mean 0).
// add and to_double also accept slots up to 2^128 - 1 (the upper half then
// belongs to the next weight); the other operations expect normalised inputs.
class BigInteger {
 public:
  BigInteger() = default;
  explicit BigInteger(std::vector<uint128> slots) : slots_(std::move(slots)) {}

  const std::vector<uint128>& slots() const { return slots_; }
  int slot_count() const { return static_cast<int>(slots_.size()); }
  const uint128* data() const { return slots_.data(); }

  bool operator==(const BigInteger&) const = default;

  // Base-2^64 digits of floor(x); empty for x <= 0. Throws std::invalid_argument
  // for infinities and NaN.
  static BigInteger from_double(double x);
  // Sum of slot_i * 2^(64*i) in double arithmetic, from slot 0 upward.
  static double to_double(const BigInteger& a);

  static BigInteger add(const BigInteger& a, const BigInteger& b);
  // a - b; requires b <= a.
  static BigInteger sub(const BigInteger& a, const BigInteger& b);
  static BigInteger mul_word(const BigInteger& a, std::uint64_t w);
  void mul_word_in_place(std::uint64_t w);
  // floor(a / w) and a mod w; w == 0 throws std::runtime_error.
  static BigInteger div_word(const BigInteger& a, std::uint64_t w);
  static std::uint64_t mod_word(const BigInteger& a, std::uint64_t w);
  static bool greater_equal(const BigInteger& a, const BigInteger& b);
  // x * 2^-62 mod m in [0, m) for m odd and mprime = -m^-1 mod 2^62.
  static BigInteger montgomery_reduce(const BigInteger& x, const BigInteger& m, std::uint64_t mprime);

 private:
  std::vector<uint128> slots_;
};

}  // namespace korvan::fhe
