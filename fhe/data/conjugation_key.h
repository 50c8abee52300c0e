#pragma once

#include <cstdint>

#include "fhe/data/permuting_key.h"

namespace korvan::fhe {

// Conjugates the slots: a switching key from the conjugated secret to the
// secret, the coefficient-form tables of delta -1 and the switching key's
// level. Owns its parts; deleted by its concrete type.
class ConjugationKey final : public PermutingKey {
 public:
  // Takes the key and both tables over.
  ConjugationKey(KeySwitchingKey* key, PermutationParameters* index_table, PermutationParameters* sign_table,
                 int level);
  ~ConjugationKey() = default;

  // The key's container: the composite adds nothing to it.
  std::uint64_t serialized_nbytes() const;
};

}  // namespace korvan::fhe
