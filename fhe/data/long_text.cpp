/*
 * Instantiates LongText for its three unit kinds, matching the header's extern declarations.
 */
#include "fhe/data/long_text.h"

namespace korvan::fhe {

template class LongText<UnitPlaintext>;
template class LongText<UnitCiphertext>;
template class LongText<UnitDecryptedShare>;

}  // namespace korvan::fhe
