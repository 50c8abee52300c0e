#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "fhe/data/long_text.h"
#include "fhe/data/unit_checks.h"
#include "fhe/data/unit_ciphertext.h"
#include "fhe/data/unit_decrypted_share.h"
#include "fhe/data/unit_plaintext.h"

namespace korvan::fhe {

// Unit texts (one unit) and long texts (one unit per unit text, in order).
//
// Readers return a new host object owned by the caller, or throw the
// container readers' messages, those of check_unit_shape, "Unit count
// mismatch" for a container without units, "Unit shape mismatch" for a long
// text whose units differ in polynomial count, limb count, flags, back-end
// index or level, and "Extra size mismatch" / "Scale text mismatch" for a
// missing or unusable scale text. `check` is the caller's own check of every
// unit (see UnitCheck). Shares read back with scale 1.0. Writers bring each
// unit on a device to the host first; `buffer` holds serialized_nbytes() bytes.

UnitPlaintext* read_unit_plaintext_from_memory(const std::uint8_t* bytes, std::size_t size,
                                               const UnitCheck& check = {});
UnitPlaintext* read_unit_plaintext_from_file(const std::string& path, const UnitCheck& check = {});
UnitCiphertext* read_unit_ciphertext_from_memory(const std::uint8_t* bytes, std::size_t size,
                                                 const UnitCheck& check = {});
UnitCiphertext* read_unit_ciphertext_from_file(const std::string& path, const UnitCheck& check = {});
UnitDecryptedShare* read_unit_decrypted_share_from_memory(const std::uint8_t* bytes, std::size_t size,
                                                          const UnitCheck& check = {});
UnitDecryptedShare* read_unit_decrypted_share_from_file(const std::string& path, const UnitCheck& check = {});

void write_unit_plaintext_to_memory(UnitPlaintext& unit, std::uint8_t* buffer, std::size_t size);
void write_unit_plaintext_to_file(UnitPlaintext& unit, const std::string& path);
void write_unit_ciphertext_to_memory(UnitCiphertext& unit, std::uint8_t* buffer, std::size_t size);
void write_unit_ciphertext_to_file(UnitCiphertext& unit, const std::string& path);

LongText<UnitPlaintext>* read_plaintext_from_memory(const std::uint8_t* bytes, std::size_t size,
                                                    const UnitCheck& check = {});
LongText<UnitPlaintext>* read_plaintext_from_file(const std::string& path, const UnitCheck& check = {});
LongText<UnitCiphertext>* read_ciphertext_from_memory(const std::uint8_t* bytes, std::size_t size,
                                                      const UnitCheck& check = {});
LongText<UnitCiphertext>* read_ciphertext_from_file(const std::string& path, const UnitCheck& check = {});
LongText<UnitDecryptedShare>* read_decrypted_share_from_memory(const std::uint8_t* bytes, std::size_t size,
                                                               const UnitCheck& check = {});
LongText<UnitDecryptedShare>* read_decrypted_share_from_file(const std::string& path, const UnitCheck& check = {});

void write_plaintext_to_memory(LongText<UnitPlaintext>& text, std::uint8_t* buffer, std::size_t size);
void write_plaintext_to_file(LongText<UnitPlaintext>& text, const std::string& path);
void write_ciphertext_to_memory(LongText<UnitCiphertext>& text, std::uint8_t* buffer, std::size_t size);
void write_ciphertext_to_file(LongText<UnitCiphertext>& text, const std::string& path);
void write_decrypted_share_to_memory(LongText<UnitDecryptedShare>& text, std::uint8_t* buffer, std::size_t size);
void write_decrypted_share_to_file(LongText<UnitDecryptedShare>& text, const std::string& path);

}  // namespace korvan::fhe
