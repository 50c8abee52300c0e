#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "fhe/data/conjugation_key.h"
#include "fhe/data/fixed_rotation_key.h"
#include "fhe/data/relinearization_key.h"
#include "fhe/data/rotation_key.h"
#include "fhe/data/small_bootstrap_key.h"
#include "fhe/data/unit_checks.h"

namespace korvan::fhe {

// Keys built from key-switching keys. Each switching key is one unit; the
// units carry the composite key's level where it has one.
//
// Readers return a new host key owned by the caller, or throw the container
// readers' messages, those of check_unit_shape, "Unit count mismatch" (no
// units, or fewer than two for a small bootstrap key) and "Unit shape
// mismatch" (a rotation key whose units differ in polynomial or limb count).
// `check` is the caller's own check of every unit used (see UnitCheck).
// Writers bring device data to the host first; `buffer` holds
// serialized_nbytes() bytes. A small bootstrap key's file is readable by its
// owner only.

RelinearizationKey* read_relinearization_key_from_memory(const std::uint8_t* bytes, std::size_t size,
                                                         const UnitCheck& check = {});
RelinearizationKey* read_relinearization_key_from_file(const std::string& path, const UnitCheck& check = {});
void write_relinearization_key_to_memory(RelinearizationKey& key, std::uint8_t* buffer, std::size_t size);
void write_relinearization_key_to_file(RelinearizationKey& key, const std::string& path);

// Read back with the tables of delta -1.
ConjugationKey* read_conjugation_key_from_memory(const std::uint8_t* bytes, std::size_t size,
                                                 const UnitCheck& check = {});
ConjugationKey* read_conjugation_key_from_file(const std::string& path, const UnitCheck& check = {});
void write_conjugation_key_to_memory(ConjugationKey& key, std::uint8_t* buffer, std::size_t size);
void write_conjugation_key_to_file(ConjugationKey& key, const std::string& path);

FixedRotationKey* read_fixed_rotation_key_from_memory(const std::uint8_t* bytes, std::size_t size,
                                                      const UnitCheck& check = {});
FixedRotationKey* read_fixed_rotation_key_from_file(const std::string& path, const UnitCheck& check = {});
void write_fixed_rotation_key_to_memory(FixedRotationKey& key, std::uint8_t* buffer, std::size_t size);
void write_fixed_rotation_key_to_file(FixedRotationKey& key, const std::string& path);

// The level read back is the first key's. A rotation key without keys has no
// parameter bytes to write: its writers throw "Unit count mismatch".
RotationKey* read_rotation_key_from_memory(const std::uint8_t* bytes, std::size_t size, const UnitCheck& check = {});
RotationKey* read_rotation_key_from_file(const std::string& path, const UnitCheck& check = {});
void write_rotation_key_to_memory(RotationKey& key, std::uint8_t* buffer, std::size_t size);
void write_rotation_key_to_file(RotationKey& key, const std::string& path);

SmallBootstrapKey* read_small_bootstrap_key_from_memory(const std::uint8_t* bytes, std::size_t size,
                                                        const UnitCheck& check = {});
SmallBootstrapKey* read_small_bootstrap_key_from_file(const std::string& path, const UnitCheck& check = {});
void write_small_bootstrap_key_to_memory(SmallBootstrapKey& key, std::uint8_t* buffer, std::size_t size);
void write_small_bootstrap_key_to_file(SmallBootstrapKey& key, const std::string& path);

}  // namespace korvan::fhe
