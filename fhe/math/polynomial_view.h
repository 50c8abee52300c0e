#pragma once

#include <cstdint>
#include <vector>

#include "fhe/math/polynomial_base.h"

namespace korvan::fhe {

// Borrows limbs of an RNS polynomial, usually all but some leading ones, so
// that work on a subset of primes needs no copy. Owns only its list of limb
// pointers. Its data pointer is the source's, so jobs through a view and
// through its source are ordered as one object.
class PolynomialView : public PolynomialBaseInterface<long> {
 public:
  // Any list of the source's limbs; `data` is the source's get_data().
  PolynomialView(long* data, std::vector<long*> limbs, std::uint16_t flags, int backend_index,
                 int coefficient_count);
  // The source's limbs from `skip` (0 <= skip) to the end; skip beyond the
  // limb count throws std::length_error.
  PolynomialView(const PolynomialBase<long>& source, int skip);

  // Returns `data` as stored, also when the view has no limbs.
  long* get_data() const override;
  std::uint16_t get_flags() const override;
  std::uint16_t get_backend_index() const override;
  std::uint8_t get_limb_count() const override;
  int get_coefficient_count() const override;
  long* get_limb(int i) const override;
  long** get_device_limbs(int i) const override;

 protected:
  long* data;
  std::vector<long*> limbs;
  std::uint16_t flags;
  std::uint16_t backend_index;
  std::uint8_t limb_count;
  std::int32_t coefficient_count;
};

}  // namespace korvan::fhe
