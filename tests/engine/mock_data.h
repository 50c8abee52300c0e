#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fhe/data/bootstrap_key.h"
#include "fhe/data/conjugation_key.h"
#include "fhe/data/fixed_rotation_key.h"
#include "fhe/data/key_switching_key.h"
#include "fhe/data/linear_transform_plan.h"
#include "fhe/data/lossy_bootstrap_key.h"
#include "fhe/data/public_key.h"
#include "fhe/data/relinearization_key.h"
#include "fhe/data/rotation_key.h"
#include "fhe/data/secret_key.h"
#include "fhe/data/small_bootstrap_key.h"
#include "fhe/data/text_interface.h"
#include "fhe/data/unit_ciphertext.h"
#include "fhe/data/unit_decrypted_share.h"
#include "fhe/data/unit_plaintext.h"

namespace korvan::fhe::testing {

// The parameters the mock objects claim by default: preset 6, 2^10 slots,
// N = 2^14, one special prime.
struct Identity {
  std::uint8_t preset = 6;
  std::uint8_t log_slots = 10;
  std::uint8_t log_n = 14;
  std::uint8_t special = 1;
};

// An identity that differs from the default in one field (0 preset, 1 log
// slots, 2 log N, 3 special primes).
inline Identity foreign(int field = 3) {
  Identity identity;
  switch (field) {
    case 0: identity.preset = 7; break;
    case 1: identity.log_slots = 9; break;
    case 2: identity.log_n = 15; break;
    default: identity.special = 2; break;
  }
  return identity;
}

// A text whose every answer is a field, for the checks, which read nothing else.
class MockText final : public TextInterface {
 public:
  DataFlags flags = DataFlags{0};
  Identity identity;
  std::uint16_t index = 2;
  std::uint8_t level = 3;
  int polynomials = 2;
  long double scale = std::ldexp(1.0L, 40);
  std::string type = "unit ciphertext";
  long units = 1;

  DataFlags get_flags() const override { return flags; }
  std::uint8_t get_scheme_preset() const override { return identity.preset; }
  std::uint8_t get_log_slot_count() const override { return identity.log_slots; }
  std::uint8_t get_log_coefficient_count() const override { return identity.log_n; }
  std::uint8_t get_special_prime_count() const override { return identity.special; }
  std::uint16_t get_backend_index() const override { return index; }
  std::uint8_t get_level() const override { return level; }
  int get_polynomial_count() const override { return polynomials; }
  long double get_scale() const override { return scale; }
  std::string get_type_name() const override { return type; }
  long get_unit_count() const override { return units; }
};

// Data objects without polynomials: the checks read only their words.
constexpr int kMockCoefficientCount = 1 << 14;

template <class T>
T* mock_data(int level, int index, Identity identity = {}, DataFlags flags = DataFlags{0}) {
  return new T(std::vector<Polynomial*>{}, flags, identity.preset, identity.log_slots, identity.log_n,
               identity.special, static_cast<std::uint16_t>(index), static_cast<std::uint8_t>(level), 0,
               kMockCoefficientCount);
}

template <class T>
T* mock_text(int level, int index, Identity identity = {}, DataFlags flags = DataFlags{0},
             long double scale = std::ldexp(1.0L, 40)) {
  return new T(std::vector<Polynomial*>{}, flags, identity.preset, identity.log_slots, identity.log_n,
               identity.special, static_cast<std::uint16_t>(index), static_cast<std::uint8_t>(level), 0,
               kMockCoefficientCount, scale);
}

inline KeySwitchingKey* mock_switching_key(int level, int index, Identity identity = {},
                                           DataFlags flags = DataFlags{0}) {
  return mock_data<KeySwitchingKey>(level, index, identity, flags);
}

inline RelinearizationKey* mock_relinearization_key(int level, int index, Identity identity = {},
                                                    DataFlags flags = DataFlags{0}) {
  return new RelinearizationKey(mock_switching_key(level, index, identity, flags), level);
}

inline ConjugationKey* mock_conjugation_key(int level, int index, Identity identity = {},
                                            DataFlags flags = DataFlags{0}) {
  return new ConjugationKey(mock_switching_key(level, index, identity, flags), nullptr, nullptr, level);
}

inline FixedRotationKey* mock_fixed_rotation_key(int delta, int level, int index, Identity identity = {},
                                                 DataFlags flags = DataFlags{0}) {
  return new FixedRotationKey(mock_switching_key(level, index, identity, flags), nullptr, nullptr, delta, level);
}

// Fixed keys of deltas 1, 2, 4, ... at one level; `foreign_key` (if in range)
// is made by other parameters.
inline RotationKey* mock_rotation_key(int key_count, int level, int index, int foreign_key = -1,
                                      DataFlags flags = DataFlags{0}) {
  std::vector<FixedRotationKey*> keys;
  for (int i = 0; i < key_count; ++i) {
    keys.push_back(mock_fixed_rotation_key(1 << i, level, index, i == foreign_key ? foreign() : Identity{}, flags));
  }
  return new RotationKey(std::move(keys), level);
}

// Its switching keys where the default identity's engine makes them: level 0
// (index 7) and the default key level 6 (index 1).
inline SmallBootstrapKey* mock_small_bootstrap_key(Identity first = {}, Identity second = {}) {
  return new SmallBootstrapKey(mock_switching_key(0, 7, first), mock_switching_key(6, 1, second));
}

// One rotation entry (delta 1), one plan per transform with one diagonal
// each, and a small key (the one above unless given); `diagonal` is the
// identity of the last plan's diagonal.
template <class Key>
Key* mock_bootstrap_key(Identity diagonal = {}, SmallBootstrapKey* small_key = nullptr) {
  const auto plan = [](Identity identity) {
    LinearTransformPlan::Diagonals diagonals;
    diagonals[0][1] = mock_text<UnitPlaintext>(6, 1, identity, DataFlags::NttForm, 1.0L);
    return new LinearTransformPlan(6, 2, 1, {0, 1}, {0}, {{0, {0}}}, std::move(diagonals));
  };
  std::vector<BootstrapKeyBase::RotationEntry> entries = {{mock_fixed_rotation_key(1, 6, 1), nullptr}};
  return new Key(2, 0, entries, {plan({})}, {plan(diagonal)},
                 small_key != nullptr ? small_key : mock_small_bootstrap_key());
}

}  // namespace korvan::fhe::testing
