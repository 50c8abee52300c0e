/*
 * Manages the parts a bootstrap key owns: fixed rotation keys paired with entries and filed by
 * delta, two lists of linear transform plans and a small key. The constructor takes them all over
 * and deletes every one if filing fails, and the destructor deletes them through delete_parts.
 * Moves to the device go through a ResidencyRollback that is committed only after the last part
 * has moved. Size queries add each part's own count to fixed overheads.
 */
#include "fhe/data/bootstrap_key_base.h"

#include <stdexcept>

#include "fhe/ckks/permutation_parameters.h"
#include "fhe/data/fixed_rotation_key.h"
#include "fhe/data/linear_transform_plan.h"
#include "fhe/data/residency_rollback.h"
#include "fhe/data/small_bootstrap_key.h"

namespace korvan::fhe {

namespace {

// Fixed byte counts for the size queries below: kObjectBytes, kEntryBytes per rotation entry and
// kPointerBytes per plan for nbytes; the two header counts for serialized_nbytes.
constexpr std::uint64_t kObjectBytes = 120;
constexpr std::uint64_t kEntryBytes = 24;
constexpr std::uint64_t kPointerBytes = 8;
constexpr std::uint64_t kHeaderBytes = 14;
constexpr std::uint64_t kHeaderWithIntsBytes = 22;

}  // namespace

BootstrapKeyBase::BootstrapKeyBase(int stage_count, int size, const std::vector<RotationEntry>& rotation_keys,
                                   std::vector<LinearTransformPlan*>&& coefficients_to_slots_plans,
                                   std::vector<LinearTransformPlan*>&& slots_to_coefficients_plans,
                                   SmallBootstrapKey* small_key)
    : stage_count(stage_count),
      size(size),
      coefficients_to_slots_plans(std::move(coefficients_to_slots_plans)),
      slots_to_coefficients_plans(std::move(slots_to_coefficients_plans)),
      small_key(small_key) {
  try {
    for (const RotationEntry& entry : rotation_keys) {
      // emplace reports false for a delta already filed, so a duplicate delta throws with the
      // earlier entries still in the map.
      if (!this->rotation_keys.emplace(entry.first->get_delta(), entry).second) {
        throw std::invalid_argument("A bootstrap key needs distinct rotation deltas.");
      }
    }
  } catch (...) {
    // The parts were handed over: none may be lost, none deleted twice.
    this->rotation_keys.clear();
    // The map was just cleared, so each entry is deleted exactly once here, from the argument,
    // including the duplicate and any not yet filed; delete_parts then takes the plans and the
    // small key.
    for (const RotationEntry& entry : rotation_keys) {
      delete entry.first;
      delete entry.second;
    }
    delete_parts();
    throw;
  }
}

BootstrapKeyBase::~BootstrapKeyBase() { delete_parts(); }

// Clears every container and nulls small_key after deleting, so a second call deletes nothing.
void BootstrapKeyBase::delete_parts() noexcept {
  for (auto& [delta, entry] : rotation_keys) {
    delete entry.first;
    delete entry.second;
  }
  for (LinearTransformPlan* plan : coefficients_to_slots_plans) delete plan;
  for (LinearTransformPlan* plan : slots_to_coefficients_plans) delete plan;
  delete small_key;
  rotation_keys.clear();
  coefficients_to_slots_plans.clear();
  slots_to_coefficients_plans.clear();
  small_key = nullptr;
}

void BootstrapKeyBase::allocate_on_device(int device_id) {
  ResidencyRollback rollback;
  // Order is rotation keys, both plan lists, then the small key; a throw before commit leaves the
  // rollback uncommitted.
  for (auto& [delta, entry] : rotation_keys) rollback.allocate_on_device(*entry.first, device_id);
  for (LinearTransformPlan* plan : coefficients_to_slots_plans) rollback.allocate_on_device(*plan, device_id);
  for (LinearTransformPlan* plan : slots_to_coefficients_plans) rollback.allocate_on_device(*plan, device_id);
  rollback.allocate_on_device(*small_key, device_id);
  rollback.commit();
}

// No rollback here: a throw partway leaves the earlier parts already freed.
void BootstrapKeyBase::free_on_device() {
  for (auto& [delta, entry] : rotation_keys) {
    entry.first->free_on_device();
    entry.second->release_device_copy();
  }
  for (LinearTransformPlan* plan : coefficients_to_slots_plans) plan->free_on_device();
  for (LinearTransformPlan* plan : slots_to_coefficients_plans) plan->free_on_device();
  small_key->free_on_device();
}

void BootstrapKeyBase::copy_to_device(int device_id) {
  ResidencyRollback rollback;
  for (auto& [delta, entry] : rotation_keys) {
    rollback.copy_to_device(*entry.first, device_id);
    rollback.upload_to_device(*entry.second, device_id);
  }
  for (LinearTransformPlan* plan : coefficients_to_slots_plans) rollback.copy_to_device(*plan, device_id);
  for (LinearTransformPlan* plan : slots_to_coefficients_plans) rollback.copy_to_device(*plan, device_id);
  rollback.copy_to_device(*small_key, device_id);
  rollback.commit();
}

void BootstrapKeyBase::copy_to_host() {
  // Only the first part of each rotation pair is copied back.
  for (auto& [delta, entry] : rotation_keys) entry.first->copy_to_host();
  for (LinearTransformPlan* plan : coefficients_to_slots_plans) plan->copy_to_host();
  for (LinearTransformPlan* plan : slots_to_coefficients_plans) plan->copy_to_host();
  small_key->copy_to_host();
}

// Stops at the first part not allocated; with no rotation keys and empty plan lists the small key
// alone decides.
bool BootstrapKeyBase::is_allocated_on_device() const {
  for (const auto& [delta, entry] : rotation_keys) {
    if (!entry.first->is_allocated_on_device()) return false;
  }
  for (const LinearTransformPlan* plan : coefficients_to_slots_plans) {
    if (!plan->is_allocated_on_device()) return false;
  }
  for (const LinearTransformPlan* plan : slots_to_coefficients_plans) {
    if (!plan->is_allocated_on_device()) return false;
  }
  return small_key->is_allocated_on_device();
}

int BootstrapKeyBase::get_device_id() const {
  // Takes the device of the first rotation key the container yields, or of the small key when
  // there are none; no other part is checked.
  if (rotation_keys.empty()) return small_key->get_device_id();
  return rotation_keys.begin()->second.first->get_device_id();
}

std::uint64_t BootstrapKeyBase::nbytes() const {
  std::uint64_t total = kObjectBytes;
  for (const auto& [delta, entry] : rotation_keys)
    total += entry.first->nbytes() + entry.second->nbytes() + kEntryBytes;
  for (const LinearTransformPlan* plan : coefficients_to_slots_plans) total += plan->nbytes() + kPointerBytes;
  for (const LinearTransformPlan* plan : slots_to_coefficients_plans) total += plan->nbytes() + kPointerBytes;
  return total + small_key->nbytes();
}

std::uint64_t BootstrapKeyBase::serialized_nbytes() const {
  std::uint64_t total = kHeaderWithIntsBytes;
  // Each rotation key and the small key count without kHeaderBytes, the key's own header is
  // counted once, and neither the paired entries nor the plans are counted.
  for (const auto& [delta, entry] : rotation_keys) total += entry.first->serialized_nbytes() - kHeaderBytes;
  return total + small_key->serialized_nbytes() - kHeaderBytes;
}

}  // namespace korvan::fhe
