#pragma once

#include <cstdint>

#include "fhe/data/cuda_data.h"

namespace korvan::fhe {

class KeySwitchingKey;
class PermutationParameters;

// What fixed rotation and conjugation keys share: a switching key, the
// coefficient-form index and sign tables of their slot permutation, and the
// level. Owns all three parts; the concrete keys are deleted by their own
// type, never through this base.
//
// Device side: the switching key gets device copies; the tables get a
// synchronous copy on the same device when the key is uploaded, and lose it
// when the key is freed, so that the key can move between devices. The
// tables are never copied back (the host tables never change).
class PermutingKey : public CudaData {
 public:
  PermutingKey(const PermutingKey&) = delete;
  PermutingKey& operator=(const PermutingKey&) = delete;

  // The switching key's; the tables are left alone.
  void allocate_on_device(int device_id) override;
  // The switching key's, then each table's device copy is released.
  void free_on_device() override;
  // The switching key's, then each table uploaded to the same device (a copy
  // already there is kept). A failure leaves the key as it was.
  void copy_to_device(int device_id) override;
  // The switching key's.
  void copy_to_host() override;
  bool is_allocated_on_device() const override;
  int get_device_id() const override;

  KeySwitchingKey* get_key() const { return key; }
  PermutationParameters* get_index_table() const { return index_table; }
  PermutationParameters* get_sign_table() const { return sign_table; }
  int get_level() const { return level; }

  // The key's and both tables' nbytes + 40.
  std::uint64_t nbytes() const;

 protected:
  // Takes the three parts over.
  PermutingKey(KeySwitchingKey* key, PermutationParameters* index_table, PermutationParameters* sign_table, int level);
  ~PermutingKey();

 private:
  KeySwitchingKey* key;
  PermutationParameters* index_table;
  PermutationParameters* sign_table;
  std::int32_t level;
};

}  // namespace korvan::fhe
