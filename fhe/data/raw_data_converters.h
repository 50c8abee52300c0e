#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "fhe/ckks/permutation_parameters.h"
#include "fhe/data/data.h"
#include "fhe/data/fixed_rotation_key.h"
#include "fhe/data/key_switching_key.h"
#include "fhe/data/public_key.h"
#include "fhe/data/secret_key.h"
#include "fhe/data/raw_data.h"
#include "fhe/data/unit_ciphertext.h"
#include "fhe/data/unit_decrypted_share.h"
#include "fhe/data/unit_plaintext.h"

namespace korvan::fhe {

// Between single data objects and the units of a container.
//
// Object to unit: the RawData borrows the object's host polynomials, which
// must outlive it. Unit to object: the new object, owned by the caller, takes
// the unit's polynomials over and leaves the unit without them. A unit that
// does not fit the class (see check_unit_shape) is refused with
// std::runtime_error; whenever a conversion fails, the unit's polynomials are
// freed before the failure goes on.

// A key or any bare Data: its own type and words, every host polynomial, no
// extras. Leaves device copies alone; callers bring them to the host first.
RawData data_to_raw_data(const Data& data);

// Unit texts, brought to the host first when they live on a device. A
// plaintext carries its first polynomial only; plaintexts and ciphertexts add
// their scale text, shares nothing.
RawData unit_plaintext_to_raw_data(UnitPlaintext& unit);
RawData unit_ciphertext_to_raw_data(UnitCiphertext& unit);
RawData unit_decrypted_share_to_raw_data(UnitDecryptedShare& unit);

// Unit type 8: the switching key's words and parameter bytes, the fixed
// rotation key's level and [delta]. Brings the key to the host first.
RawData fixed_rotation_key_to_raw_data(FixedRotationKey& key);

// Keys that are one unit; extras are ignored.
SecretKey* raw_data_to_secret_key(RawData& raw);
PublicKey* raw_data_to_public_key(RawData& raw);
PublicKeyA* raw_data_to_public_key_a(RawData& raw);
PublicKeyB* raw_data_to_public_key_b(RawData& raw);
KeySwitchingKey* raw_data_to_key_switching_key(RawData& raw);
// The scale from the unit's scale text ("Extra size mismatch", "Scale text
// mismatch").
UnitPlaintext* raw_data_to_unit_plaintext(RawData& raw);
UnitCiphertext* raw_data_to_unit_ciphertext(RawData& raw);
// Scale 1.0; extras are ignored.
UnitDecryptedShare* raw_data_to_unit_decrypted_share(RawData& raw);
// delta = extras[0] ("Extra size mismatch" without it); the coefficient-form
// index and sign tables of delta over N; level = the unit's level.
FixedRotationKey* raw_data_to_fixed_rotation_key(RawData& raw);

// The index and sign tables of a rotation by delta over N coefficients
// (delta -1 is conjugation).
std::pair<std::unique_ptr<PermutationParameters>, std::unique_ptr<PermutationParameters>> rotation_tables(
    std::int32_t coefficient_count, std::int32_t delta);

}  // namespace korvan::fhe
