#include "fhe/cuda/complex_double_polynomial_cuda.h"

#include "fhe/cuda/cuda_error.h"
#include "fhe/cuda/device_memory.h"
#include "fhe/cuda/run_on_device.h"

namespace korvan::fhe {

// The allocation runs before the base is built: if it throws, nothing exists.
ComplexDoublePolynomialCUDA::ComplexDoublePolynomialCUDA(int n, CudaDeviceContext* context)
    : ComplexDoublePolynomial(context->allocate<std::complex<double>>(n), n), context(context), device_id(0) {}

ComplexDoublePolynomialCUDA::ComplexDoublePolynomialCUDA(std::complex<double>* device_data, int n, int device_id)
    : ComplexDoublePolynomial(device_data, n), context(nullptr), device_id(device_id) {}

ComplexDoublePolynomialCUDA::~ComplexDoublePolynomialCUDA() {
  release_or_terminate([this] {
    if (data == nullptr) return;
    if (context != nullptr) {
      context->free<std::complex<double>>(data);
    } else {
      run_on_device(device_id, [this] { cuda_free<std::complex<double>>(data); });
    }
  });
  // The base destructor must not delete a device address.
  device_id = 0;
  context = nullptr;
  data = nullptr;
}

}  // namespace korvan::fhe
