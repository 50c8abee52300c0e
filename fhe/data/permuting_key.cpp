/*
 * Device operations on a permuting key go to its switching key, and the two permutation tables
 * follow it. An upload goes through a ResidencyRollback, so a failure on either table takes back
 * the key's new copies and any table already uploaded. Freeing releases the tables after the key.
 * Residency and the device id are read from the switching key alone.
 */
#include "fhe/data/permuting_key.h"

#include "fhe/ckks/permutation_parameters.h"
#include "fhe/data/key_switching_key.h"
#include "fhe/data/residency_rollback.h"

namespace korvan::fhe {

namespace {

constexpr std::uint64_t kObjectBytes = 40;

}  // namespace

PermutingKey::PermutingKey(KeySwitchingKey* key, PermutationParameters* index_table, PermutationParameters* sign_table,
                           int level)
    : key(key), index_table(index_table), sign_table(sign_table), level(level) {}

PermutingKey::~PermutingKey() {
  // Each table releases its own device copy.
  delete key;
  delete index_table;
  delete sign_table;
}

void PermutingKey::allocate_on_device(int device_id) { key->allocate_on_device(device_id); }

void PermutingKey::free_on_device() {
  // The key is freed first; the table releases then run even when the tables had no device copy.
  key->free_on_device();
  index_table->release_device_copy();
  sign_table->release_device_copy();
}

void PermutingKey::copy_to_device(int device_id) {
  // Without commit, the rollback's destructor undoes the recorded steps, the last first; the key
  // is recorded only when it had no copies before.
  ResidencyRollback rollback;
  rollback.copy_to_device(*key, device_id);
  rollback.upload_to_device(*index_table, device_id);
  rollback.upload_to_device(*sign_table, device_id);
  rollback.commit();
}

void PermutingKey::copy_to_host() { key->copy_to_host(); }

// The tables are not consulted: the key alone decides residency.
bool PermutingKey::is_allocated_on_device() const { return key->is_allocated_on_device(); }

int PermutingKey::get_device_id() const { return key->get_device_id(); }

std::uint64_t PermutingKey::nbytes() const {
  return key->nbytes() + index_table->nbytes() + sign_table->nbytes() + kObjectBytes;
}

}  // namespace korvan::fhe
