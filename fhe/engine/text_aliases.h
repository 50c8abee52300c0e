#pragma once

#include "fhe/data/long_text.h"
#include "fhe/data/unit_ciphertext.h"
#include "fhe/data/unit_decrypted_share.h"
#include "fhe/data/unit_plaintext.h"

namespace korvan::fhe {

// The long texts by the names the engine's users know them by.
using Plaintext = LongText<UnitPlaintext>;
using Ciphertext = LongText<UnitCiphertext>;
using DecryptedShare = LongText<UnitDecryptedShare>;

}  // namespace korvan::fhe
