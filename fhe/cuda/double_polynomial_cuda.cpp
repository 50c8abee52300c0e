#include "fhe/cuda/double_polynomial_cuda.h"

#include "fhe/cuda/cuda_error.h"
#include "fhe/cuda/device_memory.h"
#include "fhe/cuda/run_on_device.h"

namespace korvan::fhe {

// The allocation runs before the base is built: if it throws, nothing exists.
DoublePolynomialCUDA::DoublePolynomialCUDA(int n, CudaDeviceContext* context)
    : DoublePolynomial(context->allocate<double>(n), n), context(context), device_id(0) {}

DoublePolynomialCUDA::DoublePolynomialCUDA(double* device_data, int n, int device_id)
    : DoublePolynomial(device_data, n), context(nullptr), device_id(device_id) {}

DoublePolynomialCUDA::~DoublePolynomialCUDA() {
  release_or_terminate([this] {
    if (data == nullptr) return;
    if (context != nullptr) {
      context->free<double>(data);
    } else {
      run_on_device(device_id, [this] { cuda_free<double>(data); });
    }
  });
  // The base destructor must not delete a device address.
  device_id = 0;
  context = nullptr;
  data = nullptr;
}

}  // namespace korvan::fhe
