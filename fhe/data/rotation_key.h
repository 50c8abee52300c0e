#pragma once

#include <cstdint>
#include <vector>

#include "fhe/data/cuda_data.h"

namespace korvan::fhe {

class FixedRotationKey;

// Rotations by any amount: one fixed rotation key per power-of-two delta,
// in increasing order, and their level. May hold no key at all (a slot count
// of 1); then it has no device copies to make and reports device 0. Owns its
// keys; deleted by its concrete type.
class RotationKey final : public CudaData {
 public:
  // Takes the keys over.
  RotationKey(std::vector<FixedRotationKey*> keys, int level);
  ~RotationKey();

  RotationKey(const RotationKey&) = delete;
  RotationKey& operator=(const RotationKey&) = delete;

  // Each key's, in order. Allocation and upload are all or nothing.
  void allocate_on_device(int device_id) override;
  void free_on_device() override;
  void copy_to_device(int device_id) override;
  void copy_to_host() override;
  // True when every key has device copies (so also without keys).
  bool is_allocated_on_device() const override;
  // The first key's; 0 without keys.
  int get_device_id() const override;

  const std::vector<FixedRotationKey*>& get_keys() const { return keys; }
  int get_key_count() const { return static_cast<int>(keys.size()); }
  // Key i; i is not checked.
  FixedRotationKey* get_key(int i) const { return keys[static_cast<std::size_t>(i)]; }
  int get_level() const { return level; }

  // 40 + for each key its nbytes + 8.
  std::uint64_t nbytes() const;
  // One header for all keys, then per key its type byte, unit record and
  // delta: 14 + for each key (its switching key's container - 10).
  std::uint64_t serialized_nbytes() const;

 private:
  std::vector<FixedRotationKey*> keys;
  std::int32_t level;
};

}  // namespace korvan::fhe
