#pragma once

// The road through fhe/data: polynomials plus header words (Data, here) -> unit texts and keys -> long texts and
// composite keys -> containers (*_serialization.h over container_writer.h and container_reader.h).

#include <cstdint>
#include <vector>

#include "fhe/data/cuda_data.h"
#include "fhe/data/data_flags.h"
#include "fhe/data/data_interface.h"
#include "fhe/data/data_type.h"

namespace korvan::fhe {

class Polynomial;
class PolynomialCUDA;

// One key or unit text: RNS polynomials plus the words that say how to read
// them. Every polynomial has limb_count limbs of coefficient_count words, the
// object's flags and its back-end index. The level and limb count are worked
// out once by the creator from the back-end index and the flags, and are never
// recomputed here.
//
// Owns its host polynomials and their device copies. Not copyable: a copy
// would share, and later delete twice, the polynomials.
class Data : public virtual CudaData, public virtual DataInterface {
 public:
  // Takes every polynomial over; `polynomials` is left empty. No device copies.
  Data(std::vector<Polynomial*>&& polynomials, DataType type, DataFlags flags, std::uint8_t scheme_preset,
       std::uint8_t log_slot_count, std::uint8_t log_coefficient_count, std::uint8_t special_prime_count,
       std::uint16_t backend_index, std::uint8_t level, std::uint8_t limb_count, int coefficient_count);

  Data(const Data&) = delete;
  Data& operator=(const Data&) = delete;

  // Deletes the host polynomials and the device copies; a CUDA error while
  // releasing device memory ends the process.
  virtual ~Data();

  // A failed device operation leaves the object with the device copies it had
  // before the call and the caller's device current.
  void allocate_on_device(int device_id) override;
  void free_on_device() override;
  void copy_to_device(int device_id) override;
  void copy_to_host() override;
  bool is_allocated_on_device() const override;
  int get_device_id() const override;

  DataFlags get_flags() const override;
  std::uint8_t get_scheme_preset() const override;
  std::uint8_t get_log_slot_count() const override;
  std::uint8_t get_log_coefficient_count() const override;
  std::uint8_t get_special_prime_count() const override;
  std::uint16_t get_backend_index() const override;
  std::uint8_t get_level() const override;
  int get_polynomial_count() const override;

  // Host memory held: 96, plus each host polynomial's nbytes() and 8, plus 8
  // per device polynomial (device memory is not counted).
  virtual std::uint64_t nbytes() const;
  // Length of the container that writes this object alone:
  // 34 + 8*P*m*N (header 14, one unit type, a 19-byte unit record, the words).
  virtual std::uint64_t serialized_nbytes() const;

  DataType get_type() const { return static_cast<DataType>(type); }
  std::uint8_t get_limb_count() const { return limb_count; }
  int get_coefficient_count() const { return coefficient_count; }

  // Host polynomial i; i is not checked.
  Polynomial* get_polynomial(int i) const { return polynomials[i]; }
  // Device copy of polynomial i; valid only while on the device, i unchecked.
  PolynomialCUDA* get_device_polynomial(int i) const { return device_polynomials[i]; }
  const std::vector<Polynomial*>& get_polynomials() const { return polynomials; }
  const std::vector<PolynomialCUDA*>& get_device_polynomials() const { return device_polynomials; }

 protected:
  std::uint8_t type;
  std::uint16_t flags;
  std::uint8_t scheme_preset;
  std::uint8_t log_slot_count;
  std::uint8_t log_coefficient_count;
  std::uint8_t special_prime_count;
  std::uint16_t backend_index;
  std::uint8_t level;
  std::uint8_t limb_count;
  std::int32_t coefficient_count;
  std::vector<Polynomial*> polynomials;
  std::vector<PolynomialCUDA*> device_polynomials;
  bool on_device = false;
  std::int32_t device_id = 0;
};

}  // namespace korvan::fhe
