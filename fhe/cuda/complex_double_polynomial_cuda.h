#pragma once

#include <complex>

#include "fhe/cuda/cuda_device_context.h"
#include "fhe/math/complex_double_polynomial.h"

namespace korvan::fhe {

// A row of n complex values in device memory; get_data is the device array.
// Unlike the host row it is not zeroed.
class ComplexDoublePolynomialCUDA : public ComplexDoublePolynomial {
 public:
  // n uninitialised values, allocated stream-ordered on `context` and freed
  // there on destruction.
  ComplexDoublePolynomialCUDA(int n, CudaDeviceContext* context);
  // Takes over n values that the caller allocated on `device_id`.
  ComplexDoublePolynomialCUDA(std::complex<double>* device_data, int n, int device_id);
  // A CUDA error while releasing ends the process.
  ~ComplexDoublePolynomialCUDA() override;

  // The context the memory was allocated on, or null for device-id memory.
  CudaDeviceContext* get_context() const { return context; }
  // The device of device-id memory; 0 for context memory.
  int get_device_id() const { return device_id; }

 private:
  CudaDeviceContext* context;
  int device_id;
};

}  // namespace korvan::fhe
