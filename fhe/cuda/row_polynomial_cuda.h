#pragma once

#include <type_traits>
#include <utility>

#include "fhe/cuda/cuda_device_context.h"
#include "fhe/math/complex_double_polynomial.h"
#include "fhe/math/double_polynomial.h"

namespace korvan::fhe {

// A row of n values in device memory above its host row type `Row`
// (DoublePolynomial or ComplexDoublePolynomial); get_data is the device array.
// Unlike the host rows it is not initialised.
template <class Row>
class RowPolynomialCUDA : public Row {
 public:
  using Value = std::remove_pointer_t<decltype(std::declval<const Row&>().get_data())>;

  // n uninitialised values, allocated stream-ordered on `context` and freed
  // there on destruction.
  RowPolynomialCUDA(int n, CudaDeviceContext* context);
  // Takes over n values that the caller allocated on `device_id`.
  RowPolynomialCUDA(Value* device_data, int n, int device_id);
  // A CUDA error while releasing ends the process.
  ~RowPolynomialCUDA() override;

  // The context the memory was allocated on, or null for device-id memory.
  CudaDeviceContext* get_context() const { return context; }
  // The device of device-id memory; 0 for context memory.
  int get_device_id() const { return device_id; }

 private:
  CudaDeviceContext* context;
  int device_id;
};

extern template class RowPolynomialCUDA<DoublePolynomial>;
extern template class RowPolynomialCUDA<ComplexDoublePolynomial>;

}  // namespace korvan::fhe
