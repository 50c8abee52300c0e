/*
 * Passes each residency and size call on a SmallBootstrapKey to its two switching keys, always the
 * to-sparse key first. Allocation and upload go through one ResidencyRollback, so either both keys
 * end up with device copies or neither does. Freeing and downloading call the two keys directly.
 * The sizes add the two keys' own figures and then adjust for the pair: 24 bytes more in memory,
 * one shared 14-byte header less on disk.
 */
#include "fhe/data/small_bootstrap_key.h"

#include "fhe/data/key_switching_key.h"
#include "fhe/data/residency_rollback.h"

namespace korvan::fhe {

namespace {

// Bytes this object counts for itself in nbytes, on top of its two keys' own figures.
constexpr std::uint64_t kObjectBytes = 24;
// Each key's serialized figure includes a container header of this size. The pair shares one
// header, so one is taken off the sum.
constexpr std::uint64_t kHeaderBytes = 14;

}  // namespace

SmallBootstrapKey::SmallBootstrapKey(KeySwitchingKey* to_sparse_key, KeySwitchingKey* from_sparse_key)
    : to_sparse_key(to_sparse_key), from_sparse_key(from_sparse_key) {}

// Both keys belong to this object, so they are deleted with it.
SmallBootstrapKey::~SmallBootstrapKey() {
  delete to_sparse_key;
  delete from_sparse_key;
}

void SmallBootstrapKey::allocate_on_device(int device_id) {
  ResidencyRollback rollback;
  rollback.allocate_on_device(*to_sparse_key, device_id);
  rollback.allocate_on_device(*from_sparse_key, device_id);
  // Reached only when both steps have returned. An exception from either step leaves the rollback
  // uncommitted.
  rollback.commit();
}

void SmallBootstrapKey::free_on_device() {
  to_sparse_key->free_on_device();
  from_sparse_key->free_on_device();
}

void SmallBootstrapKey::copy_to_device(int device_id) {
  ResidencyRollback rollback;
  rollback.copy_to_device(*to_sparse_key, device_id);
  rollback.copy_to_device(*from_sparse_key, device_id);
  rollback.commit();
}

void SmallBootstrapKey::copy_to_host() {
  to_sparse_key->copy_to_host();
  from_sparse_key->copy_to_host();
}

bool SmallBootstrapKey::is_allocated_on_device() const {
  return to_sparse_key->is_allocated_on_device() && from_sparse_key->is_allocated_on_device();
}

// Both keys get the same device_id from allocate_on_device and copy_to_device, so asking the first
// one is enough after either call.
int SmallBootstrapKey::get_device_id() const { return to_sparse_key->get_device_id(); }

std::uint64_t SmallBootstrapKey::nbytes() const {
  return to_sparse_key->nbytes() + from_sparse_key->nbytes() + kObjectBytes;
}

// Example: if each key reports 1000, the result is 1000 + 1000 - 14 = 1986.
std::uint64_t SmallBootstrapKey::serialized_nbytes() const {
  return to_sparse_key->serialized_nbytes() + from_sparse_key->serialized_nbytes() - kHeaderBytes;
}

}  // namespace korvan::fhe
