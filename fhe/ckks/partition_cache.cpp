/*
 * Memoises the partition descriptors and their constant tables per (text index, key index) pair,
 * in two maps keyed by one packed 64-bit word. get_partition_parameters builds its entry from
 * get_descriptors, so asking for parameters fills both maps.
 */
#include "fhe/ckks/partition_cache.h"

#include "fhe/ckks/ckks_tables.h"

namespace korvan::fhe {

std::uint64_t make_partition_cache_key(int text_index, int key_index) {
  // Example: text 2 and key 5 give 0x0000000200000005.
  const auto high = static_cast<std::uint64_t>(static_cast<std::int64_t>(text_index)) << 32;
  return high | static_cast<std::uint64_t>(static_cast<std::int64_t>(key_index));
}

const std::vector<PartitionDescriptor>& CKKSPartitionCache::get_descriptors(int text_index, int key_index) {
  const std::uint64_t key = make_partition_cache_key(text_index, key_index);
  auto it = descriptor_lists.find(key);
  if (it == descriptor_lists.end())
    it = descriptor_lists.emplace(key, make_partition_descriptors(*tables, text_index, key_index)).first;
  return it->second;
}

const std::vector<CKKSPartitionParameters>* CKKSPartitionCache::get_partition_parameters(int text_index,
                                                                                        int key_index) {
  const std::uint64_t key = make_partition_cache_key(text_index, key_index);
  auto it = parameter_lists.find(key);
  if (it == parameter_lists.end()) {
    const std::vector<PartitionDescriptor> descriptors = get_descriptors(text_index, key_index);
    // A failure part way destroys the elements built so far with their device copies.
    auto list = std::make_unique<std::vector<CKKSPartitionParameters>>();
    list->reserve(descriptors.size());
    for (const PartitionDescriptor& descriptor : descriptors) list->emplace_back(*tables, descriptor);
    // Stored behind a unique_ptr, so the pointer handed out is the vector's own heap address.
    it = parameter_lists.emplace(key, std::move(list)).first;
  }
  return it->second.get();
}

void CKKSPartitionCache::release_all() {
  // The parameters go first, their destructors freeing the device copies; rehash(0) then lets each
  // map give back its buckets.
  parameter_lists.clear();
  parameter_lists.rehash(0);
  descriptor_lists.clear();
  descriptor_lists.rehash(0);
}

}  // namespace korvan::fhe
