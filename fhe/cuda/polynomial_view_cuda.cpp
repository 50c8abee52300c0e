/*
 * The source table is advanced once at construction; later lookups only add i, and the view frees
 * nothing.
 */
#include "fhe/cuda/polynomial_view_cuda.h"

namespace korvan::fhe {

PolynomialViewCUDA::PolynomialViewCUDA(const PolynomialCUDA& source, int skip)
    : PolynomialView(source, skip), device_limbs(source.get_device_limbs(skip)) {}

long** PolynomialViewCUDA::get_device_limbs(int i) const { return device_limbs + i; }

}  // namespace korvan::fhe
