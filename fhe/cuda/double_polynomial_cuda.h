#pragma once

#include "fhe/cuda/cuda_device_context.h"
#include "fhe/math/double_polynomial.h"

namespace korvan::fhe {

// A row of n doubles in device memory; get_data is the device array.
class DoublePolynomialCUDA : public DoublePolynomial {
 public:
  // n uninitialised doubles, allocated stream-ordered on `context` and freed
  // there on destruction.
  DoublePolynomialCUDA(int n, CudaDeviceContext* context);
  // Takes over n doubles that the caller allocated on `device_id`.
  DoublePolynomialCUDA(double* device_data, int n, int device_id);
  // A CUDA error while releasing ends the process.
  ~DoublePolynomialCUDA() override;

  // The context the memory was allocated on, or null for device-id memory.
  CudaDeviceContext* get_context() const { return context; }
  // The device of device-id memory; 0 for context memory.
  int get_device_id() const { return device_id; }

 private:
  CudaDeviceContext* context;
  int device_id;
};

}  // namespace korvan::fhe
