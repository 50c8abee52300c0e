#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "fhe/data/data.h"
#include "fhe/data/public_key.h"
#include "fhe/data/secret_key.h"
#include "fhe/data/unit_checks.h"

namespace korvan::fhe {

// Keys that are a single data object, in containers of one unit.
//
// Readers return a new host object owned by the caller, or throw the
// container readers' messages and those of check_unit_shape ("Unit count
// mismatch" for a container without units); `check` is the caller's own check
// of the unit (see UnitCheck). Writers bring device data to the host first.

SecretKey* read_secret_key_from_memory(const std::uint8_t* bytes, std::size_t size, const UnitCheck& check = {});
SecretKey* read_secret_key_from_file(const std::string& path, const UnitCheck& check = {});
PublicKey* read_public_key_from_memory(const std::uint8_t* bytes, std::size_t size, const UnitCheck& check = {});
PublicKey* read_public_key_from_file(const std::string& path, const UnitCheck& check = {});
PublicKeyA* read_public_key_a_from_memory(const std::uint8_t* bytes, std::size_t size, const UnitCheck& check = {});
PublicKeyA* read_public_key_a_from_file(const std::string& path, const UnitCheck& check = {});
PublicKeyB* read_public_key_b_from_memory(const std::uint8_t* bytes, std::size_t size, const UnitCheck& check = {});
PublicKeyB* read_public_key_b_from_file(const std::string& path, const UnitCheck& check = {});

// Any single key datum; the container type is its own type. `buffer` holds
// data.serialized_nbytes() bytes. A secret key's file is readable by its
// owner only.
void write_data_to_memory(Data& data, std::uint8_t* buffer, std::size_t size);
void write_data_to_file(Data& data, const std::string& path);

}  // namespace korvan::fhe
