#pragma once

#include <cstdint>
#include <vector>

#include "fhe/data/data.h"

namespace korvan::fhe {

// An encryption key: two polynomials (b, a).
class PublicKey : public Data {
 public:
  PublicKey(std::vector<Polynomial*>&& polynomials, DataFlags flags, std::uint8_t scheme_preset,
            std::uint8_t log_slot_count, std::uint8_t log_coefficient_count, std::uint8_t special_prime_count,
            std::uint16_t backend_index, std::uint8_t level, std::uint8_t limb_count, int coefficient_count);
};

// The common part a of a multiparty public key: one polynomial.
class PublicKeyA : public Data {
 public:
  PublicKeyA(std::vector<Polynomial*>&& polynomials, DataFlags flags, std::uint8_t scheme_preset,
             std::uint8_t log_slot_count, std::uint8_t log_coefficient_count, std::uint8_t special_prime_count,
             std::uint16_t backend_index, std::uint8_t level, std::uint8_t limb_count, int coefficient_count);
};

// One party's part b_i of a multiparty public key: one polynomial.
class PublicKeyB : public Data {
 public:
  PublicKeyB(std::vector<Polynomial*>&& polynomials, DataFlags flags, std::uint8_t scheme_preset,
             std::uint8_t log_slot_count, std::uint8_t log_coefficient_count, std::uint8_t special_prime_count,
             std::uint16_t backend_index, std::uint8_t level, std::uint8_t limb_count, int coefficient_count);
};

}  // namespace korvan::fhe
