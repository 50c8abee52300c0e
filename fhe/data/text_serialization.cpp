/*
 * Reads and writes plaintexts, ciphertexts and decrypted shares, as single units or as long texts.
 * One template path serves all three unit classes, and UnitKind supplies each class's container
 * types and converters. A reader takes the raw container, checks the count, shape and sameness of
 * its units, runs the caller's check, and only then builds objects. A writer turns each unit into
 * RawData. For a long text it builds one header from the first unit, then sends header and units
 * to the memory writer or the file writer.
 */
#include "fhe/data/text_serialization.h"

#include <vector>

#include "fhe/data/container_format.h"
#include "fhe/data/container_reader.h"
#include "fhe/data/container_writer.h"
#include "fhe/data/object_reader.h"
#include "fhe/data/raw_data_converters.h"

namespace korvan::fhe {

namespace {

// The pieces each unit class brings to the shared code below.
template <class U>
struct UnitKind;

// Each specialization names two container types: unit_type for a single unit and for each unit
// inside a long text, and text_type for the long text's own header.
template <>
struct UnitKind<UnitPlaintext> {
  static constexpr DataType unit_type = DataType::UnitPlaintext;
  static constexpr DataType text_type = DataType::Plaintext;
  static UnitPlaintext* from_raw(RawData& raw) { return raw_data_to_unit_plaintext(raw); }
  static RawData to_raw(UnitPlaintext& unit) { return unit_plaintext_to_raw_data(unit); }
};

template <>
struct UnitKind<UnitCiphertext> {
  static constexpr DataType unit_type = DataType::UnitCiphertext;
  static constexpr DataType text_type = DataType::Ciphertext;
  static UnitCiphertext* from_raw(RawData& raw) { return raw_data_to_unit_ciphertext(raw); }
  static RawData to_raw(UnitCiphertext& unit) { return unit_ciphertext_to_raw_data(unit); }
};

template <>
struct UnitKind<UnitDecryptedShare> {
  static constexpr DataType unit_type = DataType::UnitDecryptedShare;
  static constexpr DataType text_type = DataType::DecryptedShare;
  static UnitDecryptedShare* from_raw(RawData& raw) { return raw_data_to_unit_decrypted_share(raw); }
  static RawData to_raw(UnitDecryptedShare& unit) { return unit_decrypted_share_to_raw_data(unit); }
};

// The single-unit path is handed to read_single_unit_object. The reader passes the expected unit
// type, the class's converter and the caller's check.
template <class U>
U* read_unit_text(RawDataSet set, const UnitCheck& check) {
  return read_single_unit_object<U>(std::move(set), UnitKind<U>::unit_type, UnitKind<U>::from_raw, check);
}

// A long text must pass every check before any unit object exists. A refused container therefore
// builds nothing.
template <class U>
LongText<U>* read_long_text(RawDataSet set, const UnitCheck& check) {
  // The guard covers every exit, so a throw from any check or conversion below still releases the
  // raw set.
  RawDataSetGuard guard(set);
  // With a needed count of 1, an empty container fails here. It then never reaches
  // check_text_units_alike, which compares against units[0].
  check_unit_count(set.units, 1);
  for (const RawData& unit : set.units) check_unit_shape(unit, UnitKind<U>::unit_type);
  // All units must match the first one's flags, back-end index and level, because the engine reads
  // these from the first unit for the whole text.
  check_text_units_alike(set.units);
  // An empty std::function converts to false, so a default check skips this loop. A non-empty one
  // runs once per unit, in order, before any conversion.
  if (check) {
    for (const RawData& unit : set.units) check(unit);
  }
  // The converted units stay in unique_ptrs until take_over gives their raw pointers to the new
  // LongText.
  std::vector<std::unique_ptr<U>> units = convert_units<U>(set, UnitKind<U>::from_raw);
  return take_over<LongText<U>>(units, [](const std::vector<U*>& pointers) { return new LongText<U>(pointers); });
}

// One container of every unit, with the first unit's parameter bytes.
template <class U, class Write>
void write_long_text(LongText<U>& text, Write write) {
  std::vector<RawData> units;
  units.reserve(text.get_units().size());
  for (U* unit : text.get_units()) units.push_back(UnitKind<U>::to_raw(*unit));
  // The copy keeps the first unit's parameter bytes. Then its type becomes the long-text type, and
  // unit_types is rebuilt to list each unit's type in order. For example, three ciphertext units
  // give type Ciphertext and three UnitCiphertext entries.
  RawDataHeader header = units[0].header;
  header.type = UnitKind<U>::text_type;
  header.unit_types.clear();
  for (const RawData& unit : units) header.unit_types.push_back(unit.header.type);
  write(header, units);
}

template <class U>
void write_unit_text_to_memory(U& unit, std::uint8_t* buffer, std::size_t size) {
  // The unit's own header becomes the container header, and the unit is its only entry.
  const RawData raw = UnitKind<U>::to_raw(unit);
  write_raw_data_to_memory(buffer, size, raw.header, {raw});
}

template <class U>
void write_unit_text_to_file(U& unit, const std::string& path) {
  const RawData raw = UnitKind<U>::to_raw(unit);
  write_raw_data_to_file(path, raw.header, {raw});
}

template <class U>
void write_long_text_to_memory(LongText<U>& text, std::uint8_t* buffer, std::size_t size) {
  // The lambda captures buffer and size by reference, so write_long_text never needs to know
  // whether it writes to memory or to a file.
  write_long_text(text, [&](const RawDataHeader& header, const std::vector<RawData>& units) {
    write_raw_data_to_memory(buffer, size, header, units);
  });
}

template <class U>
void write_long_text_to_file(LongText<U>& text, const std::string& path) {
  write_long_text(text, [&](const RawDataHeader& header, const std::vector<RawData>& units) {
    write_raw_data_to_file(path, header, units);
  });
}

}  // namespace

// Each public reader passes the container type it expects to the raw reader, then hands the result
// to the matching template.
UnitPlaintext* read_unit_plaintext_from_memory(const std::uint8_t* bytes, std::size_t size, const UnitCheck& check) {
  return read_unit_text<UnitPlaintext>(read_raw_data_from_memory(bytes, size, DataType::UnitPlaintext), check);
}

UnitPlaintext* read_unit_plaintext_from_file(const std::string& path, const UnitCheck& check) {
  return read_unit_text<UnitPlaintext>(read_raw_data_from_file(path, DataType::UnitPlaintext), check);
}

UnitCiphertext* read_unit_ciphertext_from_memory(const std::uint8_t* bytes, std::size_t size,
                                                 const UnitCheck& check) {
  return read_unit_text<UnitCiphertext>(read_raw_data_from_memory(bytes, size, DataType::UnitCiphertext), check);
}

UnitCiphertext* read_unit_ciphertext_from_file(const std::string& path, const UnitCheck& check) {
  return read_unit_text<UnitCiphertext>(read_raw_data_from_file(path, DataType::UnitCiphertext), check);
}

UnitDecryptedShare* read_unit_decrypted_share_from_memory(const std::uint8_t* bytes, std::size_t size,
                                                          const UnitCheck& check) {
  return read_unit_text<UnitDecryptedShare>(read_raw_data_from_memory(bytes, size, DataType::UnitDecryptedShare),
                                            check);
}

UnitDecryptedShare* read_unit_decrypted_share_from_file(const std::string& path, const UnitCheck& check) {
  return read_unit_text<UnitDecryptedShare>(read_raw_data_from_file(path, DataType::UnitDecryptedShare), check);
}

// The unit writers share one template. Only the UnitKind specialization chosen by the argument
// type differs.
void write_unit_plaintext_to_memory(UnitPlaintext& unit, std::uint8_t* buffer, std::size_t size) {
  write_unit_text_to_memory(unit, buffer, size);
}

void write_unit_plaintext_to_file(UnitPlaintext& unit, const std::string& path) { write_unit_text_to_file(unit, path); }

void write_unit_ciphertext_to_memory(UnitCiphertext& unit, std::uint8_t* buffer, std::size_t size) {
  write_unit_text_to_memory(unit, buffer, size);
}

void write_unit_ciphertext_to_file(UnitCiphertext& unit, const std::string& path) {
  write_unit_text_to_file(unit, path);
}

// The long-text readers expect the text_type container. Each unit inside it is still checked
// against the unit type.
LongText<UnitPlaintext>* read_plaintext_from_memory(const std::uint8_t* bytes, std::size_t size,
                                                    const UnitCheck& check) {
  return read_long_text<UnitPlaintext>(read_raw_data_from_memory(bytes, size, DataType::Plaintext), check);
}

LongText<UnitPlaintext>* read_plaintext_from_file(const std::string& path, const UnitCheck& check) {
  return read_long_text<UnitPlaintext>(read_raw_data_from_file(path, DataType::Plaintext), check);
}

LongText<UnitCiphertext>* read_ciphertext_from_memory(const std::uint8_t* bytes, std::size_t size,
                                                      const UnitCheck& check) {
  return read_long_text<UnitCiphertext>(read_raw_data_from_memory(bytes, size, DataType::Ciphertext), check);
}

LongText<UnitCiphertext>* read_ciphertext_from_file(const std::string& path, const UnitCheck& check) {
  return read_long_text<UnitCiphertext>(read_raw_data_from_file(path, DataType::Ciphertext), check);
}

LongText<UnitDecryptedShare>* read_decrypted_share_from_memory(const std::uint8_t* bytes, std::size_t size,
                                                               const UnitCheck& check) {
  return read_long_text<UnitDecryptedShare>(read_raw_data_from_memory(bytes, size, DataType::DecryptedShare), check);
}

LongText<UnitDecryptedShare>* read_decrypted_share_from_file(const std::string& path, const UnitCheck& check) {
  return read_long_text<UnitDecryptedShare>(read_raw_data_from_file(path, DataType::DecryptedShare), check);
}

// The long-text writers go through write_long_text, so an empty text must not reach them.
void write_plaintext_to_memory(LongText<UnitPlaintext>& text, std::uint8_t* buffer, std::size_t size) {
  write_long_text_to_memory(text, buffer, size);
}

void write_plaintext_to_file(LongText<UnitPlaintext>& text, const std::string& path) {
  write_long_text_to_file(text, path);
}

void write_ciphertext_to_memory(LongText<UnitCiphertext>& text, std::uint8_t* buffer, std::size_t size) {
  write_long_text_to_memory(text, buffer, size);
}

void write_ciphertext_to_file(LongText<UnitCiphertext>& text, const std::string& path) {
  write_long_text_to_file(text, path);
}

void write_decrypted_share_to_memory(LongText<UnitDecryptedShare>& text, std::uint8_t* buffer, std::size_t size) {
  write_long_text_to_memory(text, buffer, size);
}

void write_decrypted_share_to_file(LongText<UnitDecryptedShare>& text, const std::string& path) {
  write_long_text_to_file(text, path);
}

}  // namespace korvan::fhe
