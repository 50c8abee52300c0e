#pragma once

#include <cstdint>

#include "fhe/data/cuda_data.h"

namespace korvan::fhe {

class KeySwitchingKey;

// The switching keys around the modulus raise of bootstrapping: from the
// secret to the sparse secret (made at level 0, used before the raise) and
// back (made at the default key level, used after it). Owns both; deleted by
// its concrete type.
class SmallBootstrapKey final : public CudaData {
 public:
  // Takes both keys over.
  SmallBootstrapKey(KeySwitchingKey* to_sparse_key, KeySwitchingKey* from_sparse_key);
  ~SmallBootstrapKey();

  SmallBootstrapKey(const SmallBootstrapKey&) = delete;
  SmallBootstrapKey& operator=(const SmallBootstrapKey&) = delete;

  // The key to the sparse secret's, then the one from it. Allocation and
  // upload are all or nothing.
  void allocate_on_device(int device_id) override;
  void free_on_device() override;
  void copy_to_device(int device_id) override;
  void copy_to_host() override;
  bool is_allocated_on_device() const override;
  // The key to the sparse secret's.
  int get_device_id() const override;

  KeySwitchingKey* get_to_sparse_key() const { return to_sparse_key; }
  KeySwitchingKey* get_from_sparse_key() const { return from_sparse_key; }

  // Both keys' nbytes + 24.
  std::uint64_t nbytes() const;
  // Both keys' containers under one header.
  std::uint64_t serialized_nbytes() const;

 private:
  KeySwitchingKey* to_sparse_key;
  KeySwitchingKey* from_sparse_key;
};

}  // namespace korvan::fhe
