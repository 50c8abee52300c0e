// The PermutationParameters factories of the tables: N-entry tables for bit
// reversal, rotation and conjugation.

#include <stdexcept>

#include "fhe/ckks/ckks_tables.h"
#include "fhe/math/rotation_permutation.h"
#include "fhe/math/slot_permutation.h"

namespace korvan::fhe {

std::unique_ptr<PermutationParameters> CKKSTables::make_bit_reversal_permutation(int count) const {
  // The table has N entries; a longer reversal would write past it.
  if (count > coeff_count) throw std::invalid_argument("The given bit reversal count is too large.");
  std::vector<int> indices(static_cast<std::size_t>(coeff_count), 0);
  bit_reverse_indices(indices.data(), count);
  return std::make_unique<PermutationParameters>(std::move(indices));
}

std::unique_ptr<PermutationParameters> CKKSTables::make_rotation_permutation(int delta) const {
  std::vector<int> indices(static_cast<std::size_t>(coeff_count));
  make_ntt_rotation_permutation(indices.data(), coeff_count, delta);
  return std::make_unique<PermutationParameters>(std::move(indices));
}

std::pair<std::unique_ptr<PermutationParameters>, std::unique_ptr<PermutationParameters>>
CKKSTables::make_rotation_index_tables(int delta) const {
  std::vector<int> index(static_cast<std::size_t>(coeff_count));
  std::vector<int> sign(static_cast<std::size_t>(coeff_count));
  make_rotation_index_table(index.data(), sign.data(), coeff_count, delta);
  return {std::make_unique<PermutationParameters>(std::move(sign)),
          std::make_unique<PermutationParameters>(std::move(index))};
}

}  // namespace korvan::fhe
