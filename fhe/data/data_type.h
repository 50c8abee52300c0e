#pragma once

#include <cstdint>

namespace korvan::fhe {

// One-byte code of the class of a serialised object or unit. A data object
// stores the code of its own class (1 to 5, 12 to 14, 18, 19); the composite
// classes' codes appear only in containers.
enum class DataType : std::uint8_t {
  SecretKey = 1,
  PublicKey = 2,
  PublicKeyA = 3,
  PublicKeyB = 4,
  KeySwitchingKey = 5,
  RelinearizationKey = 6,
  ConjugationKey = 7,
  FixedRotationKey = 8,
  RotationKey = 9,
  SmallBootstrapKey = 10,
  BootstrapKey = 11,
  UnitPlaintext = 12,
  UnitCiphertext = 13,
  UnitDecryptedShare = 14,
  Plaintext = 15,       // LongText<UnitPlaintext>
  Ciphertext = 16,      // LongText<UnitCiphertext>
  DecryptedShare = 17,  // LongText<UnitDecryptedShare>
  KeySwitcher = 18,
  DecomposedUnitCiphertext = 19,
  LossyBootstrapKey = 20,
};

}  // namespace korvan::fhe
