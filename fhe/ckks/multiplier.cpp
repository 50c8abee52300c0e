/*
 * Holds one level's per-prime constants on the host and, after upload, a stream-ordered device
 * copy reached through a heap cell and its context. A second upload and the destructor both go
 * through release_device_copy, and the move constructor hands the copy over so that only one
 * object frees it.
 */
#include "fhe/ckks/multiplier.h"

#include <utility>

#include "fhe/cuda/cuda_device_context.h"
#include "fhe/cuda/cuda_error.h"

namespace korvan::fhe {

Multiplier::Multiplier(Multiplier&& other) noexcept
    : values(std::move(other.values)), device_copy(std::move(other.device_copy)) {
  // Nulling the source's context, with its cell already emptied by the move, makes the source's
  // release_device_copy free nothing.
  other.values.clear();
  other.device_copy.context = nullptr;
}

const long* Multiplier::get_data(bool device) const {
  if (device) return device_copy.device_values ? *device_copy.device_values : nullptr;
  return values.data();
}

void Multiplier::upload(CudaDeviceContext* context) {
  release_device_copy();
  const int n = static_cast<int>(values.size());
  // The cell exists before the array, so nothing can fail between the
  // allocation and the moment the destructor becomes responsible for it.
  device_copy.device_values = std::make_unique<long*>(nullptr);
  device_copy.context = context;
  *device_copy.device_values = context->allocate<long>(n);
  context->copy_to_device<long>(values.data(), *device_copy.device_values, n);
}

void Multiplier::release_device_copy() noexcept {
  if (device_copy.context != nullptr && device_copy.device_values && *device_copy.device_values != nullptr) {
    CudaDeviceContext* context = device_copy.context;
    long* array = *device_copy.device_values;
    release_or_terminate([&] { context->free<long>(array); });
  }
  device_copy.device_values.reset();
  device_copy.context = nullptr;
}

}  // namespace korvan::fhe
