#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace korvan::fhe {

class CudaDeviceContext;

// One constant per prime of a level, each c*R mod q (R = 2^62), so that one
// Montgomery product multiplies by c. The additive constants of
// CKKSTables::make_double_scalar_addend are plain residues instead.
// Made by the CKKSTables factories; in "gpu" mode the engine core uploads it
// once, stream-ordered, and releases it after the work that reads it.
class Multiplier {
 public:
  // The stream-ordered device copy: its context and a heap cell holding the
  // device array. Both null while there is no copy.
  struct DeviceCopy {
    CudaDeviceContext* context = nullptr;
    std::unique_ptr<long*> device_values;
  };

  Multiplier() = default;
  explicit Multiplier(std::vector<long> values) : values(std::move(values)) {}
  ~Multiplier() { release_device_copy(); }

  Multiplier(const Multiplier&) = delete;
  Multiplier& operator=(const Multiplier&) = delete;
  // Takes over the values and the device copy; the source keeps neither.
  Multiplier(Multiplier&& other) noexcept;
  Multiplier& operator=(Multiplier&&) = delete;

  const std::vector<long>& get_values() const { return values; }
  int size() const { return static_cast<int>(values.size()); }
  CudaDeviceContext* get_context() const { return device_copy.context; }

  // The device array when `device` (only after upload), else the host values.
  const long* get_data(bool device) const;

  // Allocates and copies the values on the context's stream. A copy made
  // earlier is released first rather than leaked.
  void upload(CudaDeviceContext* context);
  // Frees the device array through its context, stream-ordered. A CUDA error
  // here ends the process.
  void release_device_copy() noexcept;

 private:
  std::vector<long> values;
  DeviceCopy device_copy;
};

}  // namespace korvan::fhe
