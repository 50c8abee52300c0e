/*
 * Wraps one owned switching key and forwards all six device operations to it without a rollback,
 * since there is only one part. Its in-memory size adds a fixed 24 bytes to the key's, and its
 * serialized size is the key's own.
 */
#include "fhe/data/relinearization_key.h"

#include "fhe/data/key_switching_key.h"

namespace korvan::fhe {

namespace {

constexpr std::uint64_t kObjectBytes = 24;

}  // namespace

RelinearizationKey::RelinearizationKey(KeySwitchingKey* key, int level) : key(key), level(level) {}

// Deleting the key also takes care of the key's device copies, if any.
RelinearizationKey::~RelinearizationKey() { delete key; }

void RelinearizationKey::allocate_on_device(int device_id) { key->allocate_on_device(device_id); }

void RelinearizationKey::free_on_device() { key->free_on_device(); }

void RelinearizationKey::copy_to_device(int device_id) { key->copy_to_device(device_id); }

void RelinearizationKey::copy_to_host() { key->copy_to_host(); }

bool RelinearizationKey::is_allocated_on_device() const { return key->is_allocated_on_device(); }

int RelinearizationKey::get_device_id() const { return key->get_device_id(); }

std::uint64_t RelinearizationKey::nbytes() const { return key->nbytes() + kObjectBytes; }

std::uint64_t RelinearizationKey::serialized_nbytes() const { return key->serialized_nbytes(); }

}  // namespace korvan::fhe
