#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace korvan::fhe {

class CudaDeviceContext;

// The device copy of a permutation table, made in one of two ways: stream
// ordered through a context (tables made for a single operation), or
// synchronously on a device id (tables that keys hold). The heap cell holds
// the device address of the copy.
struct PermutationDeviceCopy {
  CudaDeviceContext* context = nullptr;
  std::unique_ptr<int*> device_indices;
  bool on_device = false;
  int device_id = 0;

  bool has_copy() const { return context != nullptr || on_device; }
  // cudaFree of the array in the cell on the current device; the cell stays.
  void cuda_free();
};

// One 32-bit entry per coefficient: the NTT-form slot permutation of a
// rotation, or a coefficient-form index table or its sign table. At most one
// device copy for the object's whole life.
class PermutationParameters {
 public:
  explicit PermutationParameters(std::vector<int> indices) : indices(std::move(indices)) {}
  ~PermutationParameters() { release_device_copy(); }

  // Deep copy; the new object makes its own device copy in the same way as
  // the source has one. If that fails, what was made is released and the
  // error propagates.
  PermutationParameters(const PermutationParameters& other);
  PermutationParameters& operator=(const PermutationParameters&) = delete;

  const std::vector<int>& get_indices() const { return indices; }
  int size() const { return static_cast<int>(indices.size()); }
  const PermutationDeviceCopy& get_device_copy() const { return device_copy; }

  // The device address when `device` (only after an upload), else the host table.
  const int* get_data(bool device) const;

  // Stream-ordered copy through the context. Throws std::runtime_error
  // "Already allocated on device" when a copy exists.
  void upload(CudaDeviceContext* context);
  // Synchronous copy on device_id, the caller's current device restored
  // afterwards. Same check and message as upload.
  void upload_to_device(int device_id);

  // cudaMalloc of the table's size on the current device, the address put in
  // a new cell (an array in the older cell is freed first).
  void allocate_device_indices();
  // Synchronous copy of the whole table into the cell's array.
  void upload_device_indices();

  // Frees the copy the way it was made; a CUDA error here ends the process.
  void release_device_copy() noexcept;

  // The table's capacity in bytes plus the fixed part of the object.
  std::size_t nbytes() const;

 private:
  std::vector<int> indices;
  PermutationDeviceCopy device_copy;
};

}  // namespace korvan::fhe
