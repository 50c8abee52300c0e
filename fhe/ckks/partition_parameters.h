#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "fhe/ckks/partition_descriptor.h"

namespace korvan::fhe {

class CKKSTables;
class CudaDeviceContext;

// The stream-ordered device copy of a partition's constants: the context,
// a heap cell holding the array of the Garner inverses, and one array per
// entry of the two product tables (null for an empty entry).
struct PartitionDeviceCopy {
  PartitionDeviceCopy() = default;
  PartitionDeviceCopy(PartitionDeviceCopy&& other) noexcept;
  PartitionDeviceCopy& operator=(PartitionDeviceCopy&&) = delete;

  CudaDeviceContext* context = nullptr;
  std::unique_ptr<std::uint64_t*> garner_inverses;
  std::vector<std::uint64_t*> garner_partial_products;
  std::vector<std::uint64_t*> extension_products;
};

// The constants of one partition whose primes are q_0 .. q_(c-1), for the
// exact mixed-radix (Garner) lift of its digit to every modulus r_i of the
// text's index, special primes included. With Q_j = q_0 * ... * q_(j-1):
//   garner_inverses[j-1]          = Q_j^-1 * R mod q_j,            j = 1 .. c-1
//   garner_partial_products[j-1]  = [Q_j * R mod q_i, i > j],      j = 1 .. c-2
//   extension_products[j-1]       = [Q_j * (R^2 mod r_i) mod r_i], j = 1 .. c-1
// An even modulus (the power-of-two factor) takes plain residues instead.
// Movable, not copied; destruction frees the device copy.
class CKKSPartitionParameters {
 public:
  // Uploads at once to the tables' context when the tables have one; a CUDA
  // failure there frees what was made and propagates.
  CKKSPartitionParameters(const CKKSTables& tables, const PartitionDescriptor& descriptor);
  ~CKKSPartitionParameters() { free_device_copy(); }

  CKKSPartitionParameters(CKKSPartitionParameters&& other) noexcept;
  CKKSPartitionParameters(const CKKSPartitionParameters&) = delete;
  CKKSPartitionParameters& operator=(const CKKSPartitionParameters&) = delete;
  CKKSPartitionParameters& operator=(CKKSPartitionParameters&&) = delete;

  const std::vector<std::uint64_t>& get_garner_inverse_list() const { return garner_inverses; }
  const std::vector<std::vector<std::uint64_t>>& get_garner_partial_product_lists() const {
    return garner_partial_products;
  }
  const std::vector<std::vector<std::uint64_t>>& get_extension_product_lists() const { return extension_products; }
  const PartitionDeviceCopy& get_device_copy() const { return device_copy; }

  // Entry `offset` of the Garner inverses; the tables of lift step `step`.
  const std::uint64_t* get_garner_inverses(int offset, bool device) const;
  const std::uint64_t* get_garner_partial_products(int step, bool device) const;
  const std::uint64_t* get_extension_products(int step, bool device) const;

  // Stream-ordered copies on the context, replacing an earlier copy.
  void upload(CudaDeviceContext* context);
  // Frees the copy through its context; a CUDA error here ends the process.
  void free_device_copy() noexcept;

 private:
  std::vector<std::uint64_t> garner_inverses;
  std::vector<std::vector<std::uint64_t>> garner_partial_products;
  std::vector<std::vector<std::uint64_t>> extension_products;
  PartitionDeviceCopy device_copy;
};

}  // namespace korvan::fhe
