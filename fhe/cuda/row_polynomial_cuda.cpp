#include "fhe/cuda/row_polynomial_cuda.h"

#include "fhe/cuda/cuda_error.h"
#include "fhe/cuda/device_memory.h"
#include "fhe/cuda/run_on_device.h"

namespace korvan::fhe {

// The allocation runs before the base is built: if it throws, nothing exists.
template <class Row>
RowPolynomialCUDA<Row>::RowPolynomialCUDA(int n, CudaDeviceContext* context)
    : Row(context->allocate<Value>(n), n), context(context), device_id(0) {}

template <class Row>
RowPolynomialCUDA<Row>::RowPolynomialCUDA(Value* device_data, int n, int device_id)
    : Row(device_data, n), context(nullptr), device_id(device_id) {}

template <class Row>
RowPolynomialCUDA<Row>::~RowPolynomialCUDA() {
  release_or_terminate([this] {
    if (this->data == nullptr) return;
    if (context != nullptr) {
      context->free<Value>(this->data);
    } else {
      run_on_device(device_id, [this] { cuda_free<Value>(this->data); });
    }
  });
  // The base destructor must not delete a device address.
  device_id = 0;
  context = nullptr;
  this->data = nullptr;
}

template class RowPolynomialCUDA<DoublePolynomial>;
template class RowPolynomialCUDA<ComplexDoublePolynomial>;

}  // namespace korvan::fhe
