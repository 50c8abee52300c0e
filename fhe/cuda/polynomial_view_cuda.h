#pragma once

#include "fhe/cuda/polynomial_cuda.h"
#include "fhe/math/polynomial_view.h"

namespace korvan::fhe {

// A view of a device polynomial that skips its leading limbs. Besides the
// limb addresses it borrows the source's device limb table from the first
// kept limb on; it owns neither.
class PolynomialViewCUDA : public PolynomialView {
 public:
  PolynomialViewCUDA(const PolynomialCUDA& source, int skip);

  // Entry skip + i of the source's table.
  long** get_device_limbs(int i) const override;

 private:
  long** device_limbs;
};

}  // namespace korvan::fhe
