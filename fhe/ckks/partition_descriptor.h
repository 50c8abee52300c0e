#pragma once

#include <cstdint>
#include <vector>

namespace korvan::fhe {

class CKKSTables;

// One key-switching partition (digit) of a text: at most special_prime_count
// of the text's primes, lifted together to the extended basis.
struct PartitionDescriptor {
  std::int32_t index = 0;             // the text's back-end index
  std::int32_t partition_number = 0;  // p: key polynomials 2p (b_p) and 2p + 1 (a_p)
  std::int32_t first_prime = 0;       // prime_positions[0]
  std::int32_t prime_count = 0;       // prime_positions.size()
  std::vector<std::int32_t> prime_positions;  // positions in the text's moduli list

  // which = 0 for b_p, 1 for a_p.
  int key_polynomial_index(int which) const { return which + 2 * partition_number; }
};

// The partitions of a text at text_index under a key at key_index: the text's
// primes cut into groups of special_prime_count aligned to the end of its
// list (only the first group can be short), numbered as the last partitions
// of the key.
std::vector<PartitionDescriptor> make_partition_descriptors(const CKKSTables& tables, int text_index, int key_index);

}  // namespace korvan::fhe
