#pragma once

#include <cstdint>

namespace korvan::fhe {

// The state word of every key and text, copied into each of its polynomials
// and each serialised unit. Used as a set of bits.
enum class DataFlags : std::uint16_t {
  Complex = 1,         // decoding and decryption give complex values
  NttForm = 2,         // polynomials are in NTT form
  Rescaled = 4,        // selects the level map the back-end index is read with
  SparseSecret = 8,    // the secret key was sampled sparse
  Multiparty = 16,     // made from several parties' shares; operands must agree
  ExtendedBasis = 32,  // limbs for the special primes follow the level primes
};

constexpr DataFlags operator~(DataFlags a) {
  return static_cast<DataFlags>(static_cast<std::uint16_t>(~static_cast<std::uint16_t>(a)));
}
constexpr DataFlags operator|(DataFlags a, DataFlags b) {
  return static_cast<DataFlags>(static_cast<std::uint16_t>(a) | static_cast<std::uint16_t>(b));
}
constexpr DataFlags operator&(DataFlags a, DataFlags b) {
  return static_cast<DataFlags>(static_cast<std::uint16_t>(a) & static_cast<std::uint16_t>(b));
}
constexpr DataFlags& operator|=(DataFlags& a, DataFlags b) { return a = a | b; }
constexpr DataFlags& operator&=(DataFlags& a, DataFlags b) { return a = a & b; }

constexpr bool has_flag(DataFlags flags, DataFlags bit) { return (flags & bit) == bit; }

constexpr bool is_complex(DataFlags flags) { return has_flag(flags, DataFlags::Complex); }
constexpr bool is_ntt_form(DataFlags flags) { return has_flag(flags, DataFlags::NttForm); }
constexpr bool is_rescaled(DataFlags flags) { return has_flag(flags, DataFlags::Rescaled); }
constexpr bool is_sparse(DataFlags flags) { return has_flag(flags, DataFlags::SparseSecret); }
constexpr bool is_multiparty(DataFlags flags) { return has_flag(flags, DataFlags::Multiparty); }
constexpr bool is_extended_basis(DataFlags flags) { return has_flag(flags, DataFlags::ExtendedBasis); }

}  // namespace korvan::fhe
