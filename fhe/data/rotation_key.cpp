/*
 * Holds a list of fixed rotation keys and applies each device operation to them in list order.
 * Allocation and upload go through a ResidencyRollback, so a failure on one key takes back the
 * copies that earlier keys gained in that call. Freeing and copying back go key by key with no
 * undo. The sizes add fixed per-object and per-pointer bytes, and a serialized form with one
 * header for all the keys.
 */
#include "fhe/data/rotation_key.h"

#include <utility>

#include "fhe/data/fixed_rotation_key.h"
#include "fhe/data/key_switching_key.h"
#include "fhe/data/residency_rollback.h"

namespace korvan::fhe {

namespace {

constexpr std::uint64_t kObjectBytes = 40;
constexpr std::uint64_t kPointerBytes = 8;
constexpr std::uint64_t kHeaderBytes = 14;
// A key's own container less its header and plus its delta: 14 - 4.
constexpr std::uint64_t kPerKeyContainerSaving = 10;

}  // namespace

RotationKey::RotationKey(std::vector<FixedRotationKey*> keys, int level) : keys(std::move(keys)), level(level) {}

RotationKey::~RotationKey() {
  // The list owns its keys, so each key is deleted here along with its tables.
  for (FixedRotationKey* key : keys) delete key;
}

void RotationKey::allocate_on_device(int device_id) {
  ResidencyRollback rollback;
  // Example: if the third key fails, the first two are freed again, the second first.
  for (FixedRotationKey* key : keys) rollback.allocate_on_device(*key, device_id);
  rollback.commit();
}

void RotationKey::free_on_device() {
  // A failure here stops the loop and leaves the remaining keys as they were.
  for (FixedRotationKey* key : keys) key->free_on_device();
}

void RotationKey::copy_to_device(int device_id) {
  ResidencyRollback rollback;
  for (FixedRotationKey* key : keys) rollback.copy_to_device(*key, device_id);
  rollback.commit();
}

void RotationKey::copy_to_host() {
  for (FixedRotationKey* key : keys) key->copy_to_host();
}

bool RotationKey::is_allocated_on_device() const {
  for (const FixedRotationKey* key : keys) {
    // An empty list is reported as allocated.
    if (!key->is_allocated_on_device()) return false;
  }
  return true;
}

// Only the first key's device is read; an empty list gives 0.
int RotationKey::get_device_id() const { return keys.empty() ? 0 : keys.front()->get_device_id(); }

std::uint64_t RotationKey::nbytes() const {
  std::uint64_t total = kObjectBytes;
  // Each key adds its own size plus 8 for its pointer in the list.
  for (const FixedRotationKey* key : keys) total += key->nbytes() + kPointerBytes;
  return total;
}

std::uint64_t RotationKey::serialized_nbytes() const {
  std::uint64_t total = kHeaderBytes;
  // Example: two keys whose own containers take S bytes each give 14 + 2 * (S - 10).
  for (const FixedRotationKey* key : keys) total += key->get_key()->serialized_nbytes() - kPerKeyContainerSaving;
  return total;
}

}  // namespace korvan::fhe
