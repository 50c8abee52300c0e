#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "fhe/data/cuda_data.h"

namespace korvan::fhe {

class FixedRotationKey;
class LinearTransformPlan;
class PermutationParameters;
class SmallBootstrapKey;

// What the bootstrap and lossy bootstrap keys share (they differ only in
// their container type): the stage count and size choice of the linear
// transforms, per rotation delta a fixed rotation key with the NTT-form slot
// permutation of that delta, the prepared stages of both transforms, and the
// switching keys of the modulus raise. Owns every part; the concrete keys
// are deleted by their own type, never through this base.
class BootstrapKeyBase : public CudaData {
 public:
  using RotationEntry = std::pair<FixedRotationKey*, PermutationParameters*>;
  // By the fixed rotation key's delta, ascending.
  using RotationMap = std::map<int, RotationEntry>;

  BootstrapKeyBase(const BootstrapKeyBase&) = delete;
  BootstrapKeyBase& operator=(const BootstrapKeyBase&) = delete;

  // Parts in order: each map entry's fixed rotation key, the
  // coefficients-to-slots plans, the slots-to-coefficients plans, the small
  // key. Allocation and upload are all or nothing.
  void allocate_on_device(int device_id) override;
  // Also releases each entry's permutation copy, so that the key can move.
  void free_on_device() override;
  // Each entry's permutation is uploaded right after its fixed rotation key
  // (a copy already on that device is kept).
  void copy_to_device(int device_id) override;
  // Permutations are never copied back: the host tables never change.
  void copy_to_host() override;
  bool is_allocated_on_device() const override;
  // The first entry's fixed rotation key's; the small key's without entries.
  int get_device_id() const override;

  int get_stage_count() const { return stage_count; }
  // 0 for "medium", 1 for "large".
  int get_size() const { return size; }
  const RotationMap& get_rotation_keys() const { return rotation_keys; }
  const std::vector<LinearTransformPlan*>& get_coefficients_to_slots_plans() const {
    return coefficients_to_slots_plans;
  }
  const std::vector<LinearTransformPlan*>& get_slots_to_coefficients_plans() const {
    return slots_to_coefficients_plans;
  }
  SmallBootstrapKey* get_small_key() const { return small_key; }

  // 120 + per entry (its key + its permutation + 24) + per plan (its nbytes +
  // 8) + the small key's.
  std::uint64_t nbytes() const;
  // 22 (header and its two ints) + per entry (its key's container - 14) +
  // the small key's container - 14.
  std::uint64_t serialized_nbytes() const;

 protected:
  // Takes every part over, the plan vectors included (left empty). Throws
  // std::invalid_argument when two keys have the same delta; if construction
  // fails, every part passed is deleted.
  BootstrapKeyBase(int stage_count, int size, const std::vector<RotationEntry>& rotation_keys,
                   std::vector<LinearTransformPlan*>&& coefficients_to_slots_plans,
                   std::vector<LinearTransformPlan*>&& slots_to_coefficients_plans, SmallBootstrapKey* small_key);
  ~BootstrapKeyBase();

 private:
  void delete_parts() noexcept;

  std::int32_t stage_count;
  std::int32_t size;
  RotationMap rotation_keys;
  std::vector<LinearTransformPlan*> coefficients_to_slots_plans;
  std::vector<LinearTransformPlan*> slots_to_coefficients_plans;
  SmallBootstrapKey* small_key;
};

}  // namespace korvan::fhe
