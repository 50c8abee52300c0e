#pragma once

#include <cstdint>

#include "fhe/data/cuda_data.h"

namespace korvan::fhe {

class KeySwitchingKey;

// Brings the third polynomial of a product back to two: a switching key from
// s^2 to s and the level it was made at. Owns its key; deleted by its
// concrete type. Not copyable: a copy would share the key.
class RelinearizationKey final : public CudaData {
 public:
  // Takes the key over.
  RelinearizationKey(KeySwitchingKey* key, int level);
  ~RelinearizationKey();

  RelinearizationKey(const RelinearizationKey&) = delete;
  RelinearizationKey& operator=(const RelinearizationKey&) = delete;

  // All six are the switching key's.
  void allocate_on_device(int device_id) override;
  void free_on_device() override;
  void copy_to_device(int device_id) override;
  void copy_to_host() override;
  bool is_allocated_on_device() const override;
  int get_device_id() const override;

  KeySwitchingKey* get_key() const { return key; }
  int get_level() const { return level; }

  // The key's nbytes + 24.
  std::uint64_t nbytes() const;
  // The key's container: the composite adds nothing to it.
  std::uint64_t serialized_nbytes() const;

 private:
  KeySwitchingKey* key;
  std::int32_t level;
};

}  // namespace korvan::fhe
