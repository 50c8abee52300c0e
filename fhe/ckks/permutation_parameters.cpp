#include "fhe/ckks/permutation_parameters.h"

#include <cuda_runtime_api.h>

#include <stdexcept>

#include "fhe/cuda/cuda_device_context.h"
#include "fhe/cuda/cuda_error.h"
#include "fhe/cuda/run_on_device.h"

namespace korvan::fhe {

namespace {

// The bytes of the object itself beside its table, as nbytes reports them.
constexpr std::size_t kFixedBytes = 48;

std::size_t table_bytes(std::size_t count) { return count * sizeof(int); }

}  // namespace

// Frees the array once: the cell is cleared so a second call does nothing.
void PermutationDeviceCopy::cuda_free() {
  if (!device_indices || *device_indices == nullptr) return;
  int* array = *device_indices;
  *device_indices = nullptr;
  check_cuda_error(cudaFree(array));
}

PermutationParameters::PermutationParameters(const PermutationParameters& other) : indices(other.indices) {
  const PermutationDeviceCopy& source = other.device_copy;
  try {
    if (source.context != nullptr) upload(source.context);
    if (source.on_device) upload_to_device(source.device_id);
  } catch (...) {
    release_device_copy();
    throw;
  }
}

const int* PermutationParameters::get_data(bool device) const {
  if (device) return device_copy.device_indices ? *device_copy.device_indices : nullptr;
  return indices.data();
}

void PermutationParameters::upload(CudaDeviceContext* context) {
  if (device_copy.has_copy()) throw std::runtime_error("Already allocated on device");
  const int n = size();
  // The cell exists before the array: nothing can fail between the
  // allocation and the moment release_device_copy becomes responsible.
  device_copy.device_indices = std::make_unique<int*>(nullptr);
  device_copy.context = context;
  *device_copy.device_indices = context->allocate<int>(n);
  context->copy_to_device<int>(indices.data(), *device_copy.device_indices, n);
}

void PermutationParameters::upload_to_device(int device_id) {
  if (device_copy.has_copy()) throw std::runtime_error("Already allocated on device");
  device_copy.on_device = true;
  device_copy.device_id = device_id;
  try {
    run_on_device(device_id, [this] {
      allocate_device_indices();
      upload_device_indices();
    });
  } catch (...) {
    // A failed upload leaves no copy behind and the object marked as on the host.
    release_device_copy();
    throw;
  }
}

void PermutationParameters::allocate_device_indices() {
  // An earlier array in the cell being replaced is freed, not dropped.
  device_copy.cuda_free();
  auto cell = std::make_unique<int*>(nullptr);
  void* p = nullptr;
  check_cuda_error(cudaMalloc(&p, table_bytes(indices.size())));
  *cell = static_cast<int*>(p);
  device_copy.device_indices = std::move(cell);
}

void PermutationParameters::upload_device_indices() {
  check_cuda_error(cudaMemcpy(*device_copy.device_indices, indices.data(), table_bytes(indices.size()),
                              cudaMemcpyHostToDevice));
}

void PermutationParameters::release_device_copy() noexcept {
  if (device_copy.context != nullptr && device_copy.device_indices && *device_copy.device_indices != nullptr) {
    CudaDeviceContext* context = device_copy.context;
    int* array = *device_copy.device_indices;
    release_or_terminate([&] { context->free<int>(array); });
  }
  if (device_copy.on_device) {
    release_or_terminate([this] { run_on_device(device_copy.device_id, [this] { device_copy.cuda_free(); }); });
  }
  device_copy.device_indices.reset();
  device_copy.context = nullptr;
  device_copy.on_device = false;
  device_copy.device_id = 0;
}

std::size_t PermutationParameters::nbytes() const { return table_bytes(indices.capacity()) + kFixedBytes; }

}  // namespace korvan::fhe
