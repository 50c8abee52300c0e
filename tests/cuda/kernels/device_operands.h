#pragma once

// Device memory for kernel tests, through the runtime calls the library makes:
// limbs behind a device limb-pointer table, and flat arrays.

#include <cuda_runtime_api.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <vector>

namespace korvan::fhe::testing {

template <class T>
class DeviceArray {
 public:
  explicit DeviceArray(const std::vector<T>& host) : count_(host.size()) {
    EXPECT_EQ(cudaMalloc(reinterpret_cast<void**>(&data_), bytes()), cudaSuccess);
    EXPECT_EQ(cudaMemcpy(data_, host.data(), bytes(), cudaMemcpyHostToDevice), cudaSuccess);
  }
  ~DeviceArray() { EXPECT_EQ(cudaFree(data_), cudaSuccess); }
  DeviceArray(const DeviceArray&) = delete;
  DeviceArray& operator=(const DeviceArray&) = delete;

  T* at(std::size_t first = 0) const { return data_ + first; }
  std::vector<T> read() const {
    std::vector<T> host(count_);
    EXPECT_EQ(cudaMemcpy(host.data(), data_, bytes(), cudaMemcpyDeviceToHost), cudaSuccess);
    return host;
  }

 private:
  std::size_t bytes() const { return sizeof(T) * count_; }
  T* data_ = nullptr;
  std::size_t count_;
};

// One allocation per limb, as a device polynomial holds them, and the table
// of their addresses.
class DeviceLimbs {
 public:
  explicit DeviceLimbs(const std::vector<std::vector<long>>& limbs) {
    std::vector<long*> addresses;
    for (const auto& limb : limbs) addresses.push_back(limbs_.emplace_back(new DeviceArray<long>(limb))->at());
    table_ = std::make_unique<DeviceArray<long*>>(addresses);
  }
  // The address of entry first: block l of a kernel works on limb first + l.
  long** table(std::size_t first = 0) const { return table_->at(first); }
  std::vector<std::vector<long>> read() const {
    std::vector<std::vector<long>> host;
    for (const auto& limb : limbs_) host.push_back(limb->read());
    return host;
  }

 private:
  std::vector<std::unique_ptr<DeviceArray<long>>> limbs_;
  std::unique_ptr<DeviceArray<long*>> table_;
};

}  // namespace korvan::fhe::testing
