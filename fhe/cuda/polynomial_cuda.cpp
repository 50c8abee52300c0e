#include "fhe/cuda/polynomial_cuda.h"

#include <cstdint>
#include <utility>

#include "fhe/cuda/cuda_error.h"
#include "fhe/cuda/device_memory.h"
#include "fhe/cuda/run_on_device.h"

namespace korvan::fhe {

PolynomialCUDA::PolynomialCUDA(std::vector<long*> limb_addresses, std::uint16_t flags, int backend_index,
                               int coefficient_count, CudaDeviceContext* context)
    : Polynomial(std::move(limb_addresses), flags, backend_index, coefficient_count),
      context(context),
      device_id(0),
      device_limbs(nullptr) {
  const int m = static_cast<int>(limbs.size());
  try {
    device_limbs = context->allocate<long*>(m);
    context->copy_to_device<long*>(limbs.data(), device_limbs, m);
  } catch (...) {
    // The table is ours and goes; the block stays the caller's, and the base
    // must not delete device addresses as host arrays. A failing release is
    // dropped so that the first error is the one reported.
    if (device_limbs != nullptr) {
      try {
        context->free<long*>(device_limbs);
      } catch (...) {
      }
    }
    limbs.clear();
    throw;
  }
}

PolynomialCUDA::PolynomialCUDA(std::vector<long*> limb_addresses, std::uint16_t flags, int backend_index,
                               int coefficient_count, int device_id)
    : Polynomial(std::move(limb_addresses), flags, backend_index, coefficient_count),
      context(nullptr),
      device_id(device_id),
      device_limbs(nullptr) {
  const int m = static_cast<int>(limbs.size());
  try {
    device_limbs = cuda_malloc<long*>(m);
    cuda_memcpy_to_device<long*>(limbs.data(), device_limbs, m);
  } catch (...) {
    // As above, on the current device the caller chose.
    if (device_limbs != nullptr) {
      try {
        cuda_free<long*>(device_limbs);
      } catch (...) {
      }
    }
    limbs.clear();
    throw;
  }
}

PolynomialCUDA::~PolynomialCUDA() {
  // limbs[0] is the start of the whole block; a polynomial without limbs has
  // no block to give back.
  long* const block = limbs.empty() ? nullptr : limbs[0];
  const std::int64_t words = static_cast<std::int64_t>(limbs.size()) * get_coefficient_count();
  const bool clear = secret && block != nullptr;
  release_or_terminate([&] {
    if (context != nullptr) {
      if (clear) context->memset(block, 0, static_cast<int>(words));
      if (block != nullptr) context->free<long>(block);
      if (device_limbs != nullptr) context->free<long*>(device_limbs);
    } else if (block != nullptr || device_limbs != nullptr) {
      run_on_device(device_id, [&] {
        if (clear) cuda_memset(block, 0, words);
        if (block != nullptr) cuda_free<long>(block);
        if (device_limbs != nullptr) cuda_free<long*>(device_limbs);
      });
    }
  });
  // The base destructor then frees only the vector.
  limbs.clear();
  device_id = 0;
  context = nullptr;
  device_limbs = nullptr;
}

long** PolynomialCUDA::get_device_limbs(int i) const { return device_limbs + i; }

}  // namespace korvan::fhe
