#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "fhe/ckks/partition_descriptor.h"
#include "fhe/ckks/partition_parameters.h"

namespace korvan::fhe {

class CKKSTables;

// (text index << 32) | key index, the key index sign-extended.
std::uint64_t make_partition_cache_key(int text_index, int key_index);

// The partitions and their constants per (text index, key index) pair, built
// on first use and kept for the engine's life: entries are never evicted or
// replaced, so returned references and pointers stay valid until
// release_all. Used from the engine's calling thread only.
class CKKSPartitionCache {
 public:
  explicit CKKSPartitionCache(const CKKSTables& tables) : tables(&tables) {}
  ~CKKSPartitionCache() { release_all(); }

  CKKSPartitionCache(const CKKSPartitionCache&) = delete;
  CKKSPartitionCache& operator=(const CKKSPartitionCache&) = delete;

  const std::vector<PartitionDescriptor>& get_descriptors(int text_index, int key_index);
  // One element per descriptor, in the same order; uploaded to the tables'
  // device context when they have one.
  const std::vector<CKKSPartitionParameters>* get_partition_parameters(int text_index, int key_index);

  // Frees every cached entry with its device copies; the cache is empty after.
  void release_all();

  std::size_t descriptor_entry_count() const { return descriptor_lists.size(); }
  std::size_t parameter_entry_count() const { return parameter_lists.size(); }

 private:
  std::unordered_map<std::uint64_t, std::vector<PartitionDescriptor>> descriptor_lists;
  std::unordered_map<std::uint64_t, std::unique_ptr<std::vector<CKKSPartitionParameters>>> parameter_lists;
  const CKKSTables* tables;
};

}  // namespace korvan::fhe
