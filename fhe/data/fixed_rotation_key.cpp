/*
 * Builds a fixed rotation key from its parts and sizes its serialised form as the switching key's
 * container plus the delta.
 */
#include "fhe/data/fixed_rotation_key.h"

#include "fhe/data/key_switching_key.h"

namespace korvan::fhe {

namespace {

// The delta is stored as one 32-bit int.
constexpr std::uint64_t kDeltaBytes = 4;

}  // namespace

FixedRotationKey::FixedRotationKey(KeySwitchingKey* key, PermutationParameters* index_table,
                                   PermutationParameters* sign_table, int delta, int level)
    : PermutingKey(key, index_table, sign_table, level), delta(delta) {}

std::uint64_t FixedRotationKey::serialized_nbytes() const { return get_key()->serialized_nbytes() + kDeltaBytes; }

}  // namespace korvan::fhe
