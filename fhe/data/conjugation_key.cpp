/*
 * Builds a conjugation key by passing its switching key, both tables and the level to
 * PermutingKey; its serialized size is the switching key's alone.
 */
#include "fhe/data/conjugation_key.h"

#include "fhe/data/key_switching_key.h"

namespace korvan::fhe {

ConjugationKey::ConjugationKey(KeySwitchingKey* key, PermutationParameters* index_table,
                               PermutationParameters* sign_table, int level)
    : PermutingKey(key, index_table, sign_table, level) {}

std::uint64_t ConjugationKey::serialized_nbytes() const { return get_key()->serialized_nbytes(); }

}  // namespace korvan::fhe
