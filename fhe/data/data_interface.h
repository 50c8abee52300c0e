#pragma once

#include <cstdint>

#include "fhe/data/data_flags.h"

namespace korvan::fhe {

// What the engine's checks read of any key or text: the parameters it belongs
// to, the primes its limbs are over and the state of its polynomials.
class DataInterface {
 public:
  virtual DataFlags get_flags() const = 0;
  // SchemePreset code of the parameters that made the object.
  virtual std::uint8_t get_scheme_preset() const = 0;
  virtual std::uint8_t get_log_slot_count() const = 0;
  // log2 of N.
  virtual std::uint8_t get_log_coefficient_count() const = 0;
  virtual std::uint8_t get_special_prime_count() const = 0;
  // Names the set of primes; 0 is the top of the chain.
  virtual std::uint16_t get_backend_index() const = 0;
  // The level the user sees; -1 reads as 255.
  virtual std::uint8_t get_level() const = 0;
  virtual int get_polynomial_count() const = 0;

 protected:
  // Never deleted through this interface (see CudaData).
  ~DataInterface() = default;
};

}  // namespace korvan::fhe
