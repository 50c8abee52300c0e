/*
 * Converts single-object keys to and from one-unit containers. A reader parses the container with
 * the expected type, then hands it to read_single_unit_object with the matching raw_data_to_*
 * converter and the caller's check, which yields a new host object. A writer first brings device
 * data to the host, converts the object to one RawData unit, and writes a container holding just
 * that unit under the unit's own header.
 */
#include "fhe/data/data_serialization.h"

#include <vector>

#include "fhe/data/container_reader.h"
#include "fhe/data/container_writer.h"
#include "fhe/data/object_reader.h"
#include "fhe/data/raw_data_converters.h"

namespace korvan::fhe {

namespace {

// Takes a non-const reference because downloading overwrites the host polynomials with the device
// words. The download must come before the conversion, or stale host words would be written.
RawData host_unit(Data& data) {
  if (data.is_allocated_on_device()) data.copy_to_host();
  return data_to_raw_data(data);
}

}  // namespace

// The expected type goes both to the container reader and to read_single_unit_object, so a
// container of another key type is refused.
SecretKey* read_secret_key_from_memory(const std::uint8_t* bytes, std::size_t size, const UnitCheck& check) {
  return read_single_unit_object<SecretKey>(read_raw_data_from_memory(bytes, size, DataType::SecretKey),
                                            DataType::SecretKey, raw_data_to_secret_key, check);
}

SecretKey* read_secret_key_from_file(const std::string& path, const UnitCheck& check) {
  return read_single_unit_object<SecretKey>(read_raw_data_from_file(path, DataType::SecretKey), DataType::SecretKey,
                                            raw_data_to_secret_key, check);
}

PublicKey* read_public_key_from_memory(const std::uint8_t* bytes, std::size_t size, const UnitCheck& check) {
  return read_single_unit_object<PublicKey>(read_raw_data_from_memory(bytes, size, DataType::PublicKey),
                                            DataType::PublicKey, raw_data_to_public_key, check);
}

PublicKey* read_public_key_from_file(const std::string& path, const UnitCheck& check) {
  return read_single_unit_object<PublicKey>(read_raw_data_from_file(path, DataType::PublicKey), DataType::PublicKey,
                                            raw_data_to_public_key, check);
}

PublicKeyA* read_public_key_a_from_memory(const std::uint8_t* bytes, std::size_t size, const UnitCheck& check) {
  return read_single_unit_object<PublicKeyA>(read_raw_data_from_memory(bytes, size, DataType::PublicKeyA),
                                             DataType::PublicKeyA, raw_data_to_public_key_a, check);
}

PublicKeyA* read_public_key_a_from_file(const std::string& path, const UnitCheck& check) {
  return read_single_unit_object<PublicKeyA>(read_raw_data_from_file(path, DataType::PublicKeyA),
                                             DataType::PublicKeyA, raw_data_to_public_key_a, check);
}

PublicKeyB* read_public_key_b_from_memory(const std::uint8_t* bytes, std::size_t size, const UnitCheck& check) {
  return read_single_unit_object<PublicKeyB>(read_raw_data_from_memory(bytes, size, DataType::PublicKeyB),
                                             DataType::PublicKeyB, raw_data_to_public_key_b, check);
}

PublicKeyB* read_public_key_b_from_file(const std::string& path, const UnitCheck& check) {
  return read_single_unit_object<PublicKeyB>(read_raw_data_from_file(path, DataType::PublicKeyB),
                                             DataType::PublicKeyB, raw_data_to_public_key_b, check);
}

void write_data_to_memory(Data& data, std::uint8_t* buffer, std::size_t size) {
  const RawData unit = host_unit(data);
  // The header comes from the unit itself. size must equal data.serialized_nbytes(), or the writer
  // throws "Buffer size mismatch".
  write_raw_data_to_memory(buffer, size, unit.header, {unit});
}

void write_data_to_file(Data& data, const std::string& path) {
  const RawData unit = host_unit(data);
  // Only secret keys get OwnerOnly, so their new file carries at most owner permission bits, even
  // when it replaces a more open file.
  const FileAccess access = data.get_type() == DataType::SecretKey ? FileAccess::OwnerOnly : FileAccess::Shared;
  write_raw_data_to_file(path, unit.header, {unit}, access);
}

}  // namespace korvan::fhe
