#pragma once

#include <cstdint>

#include "fhe/data/permuting_key.h"

namespace korvan::fhe {

// Rotates the slots by `delta`: a switching key to the secret rotated by
// -delta, the coefficient-form index and sign tables of the rotation by
// delta, the delta and the switching key's level. Owns its parts; deleted by
// its concrete type.
class FixedRotationKey final : public PermutingKey {
 public:
  // Takes the key and both tables over.
  FixedRotationKey(KeySwitchingKey* key, PermutationParameters* index_table, PermutationParameters* sign_table,
                   int delta, int level);
  ~FixedRotationKey() = default;

  int get_delta() const { return delta; }

  // The key's container and the delta as its one extra int.
  std::uint64_t serialized_nbytes() const;

 private:
  std::int32_t delta;
};

}  // namespace korvan::fhe
