#include "fhe/ckks/partition_descriptor.h"

#include <algorithm>

#include "fhe/ckks/ckks_tables.h"

namespace korvan::fhe {

std::vector<PartitionDescriptor> make_partition_descriptors(const CKKSTables& tables, int text_index, int key_index) {
  const CKKSParameters& parameters = tables.get_parameters();
  const int s = parameters.get_special_prime_count();
  const int coefficient_index = parameters.intt_index(text_index);
  const int m = parameters.get_prime_count(coefficient_index, false);
  const int count = parameters.get_partition_count(text_index);
  // The text's partitions are the key's last ones.
  int number = parameters.get_partition_count(key_index) - count;

  // Power-of-two-modulus mode: the coefficient-form positions move behind the
  // h borrowed primes of the NTT list, and the last one (the power-of-two
  // factor's place) becomes the head of the borrowed run.
  const bool remap = parameters.uses_power_of_two_modulus();
  const int h = coefficient_index != text_index ? parameters.get_borrowed_prime_count(text_index) : 1;

  std::vector<PartitionDescriptor> descriptors;
  descriptors.reserve(static_cast<std::size_t>(std::max(count, 0)));
  for (int t = m - count * s; t < m; t += s) {
    PartitionDescriptor descriptor;
    descriptor.index = text_index;
    descriptor.partition_number = number++;
    for (int i = std::max(t, 0); i < std::min(t + s, m); ++i) {
      if (!remap) {
        descriptor.prime_positions.push_back(i);
      } else if (i != m - 1) {
        descriptor.prime_positions.push_back(h + i);
      } else {
        for (int j = 0; j < h; ++j) descriptor.prime_positions.push_back(j);
      }
    }
    descriptor.first_prime = descriptor.prime_positions.front();
    descriptor.prime_count = static_cast<std::int32_t>(descriptor.prime_positions.size());
    descriptors.push_back(std::move(descriptor));
  }
  return descriptors;
}

}  // namespace korvan::fhe
