/*
 * Writes and reads the keys that are built from key-switching keys. A writer turns each switching
 * key into a RawData unit, makes a container header from the first unit's parameter bytes, and
 * hands both to a Destination, which writes either to memory or to a file. The multi-unit readers
 * check the unit count, each unit's shape and the caller's check on every unit before they convert
 * any unit. Parts built here stay in unique_ptrs until the composite key's constructor returns, so
 * a throw in between frees them.
 */
#include "fhe/data/key_serialization.h"

#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "fhe/data/container_format.h"
#include "fhe/data/container_reader.h"
#include "fhe/data/container_writer.h"
#include "fhe/data/key_switching_key.h"
#include "fhe/data/object_reader.h"
#include "fhe/data/raw_data_converters.h"

namespace korvan::fhe {

namespace {

// Where a container goes: a caller's buffer or a file.
struct Destination {
  std::uint8_t* buffer = nullptr;
  std::size_t size = 0;
  // A non-null path selects the file branch. It points at the caller's string, which must outlive
  // the Destination; each public writer builds and uses its Destination within a single call.
  const std::string* path = nullptr;
  FileAccess access = FileAccess::Shared;

  void write(const RawDataHeader& header, const std::vector<RawData>& units) const {
    if (path != nullptr) {
      // The access mode applies only to files; the memory branch ignores it.
      write_raw_data_to_file(*path, header, units, access);
    } else {
      write_raw_data_to_memory(buffer, size, header, units);
    }
  }
};

Destination to_memory(std::uint8_t* buffer, std::size_t size) { return {buffer, size, nullptr, FileAccess::Shared}; }
Destination to_file(const std::string& path, FileAccess access = FileAccess::Shared) {
  return {nullptr, 0, &path, access};
}

// A container header of `type` over `units`, with the parameter bytes of
// the first unit.
RawDataHeader header_over(DataType type, const std::vector<RawData>& units) {
  // units must not be empty, because units[0] is read without a check; write_rotation_key rejects
  // an empty key first, and the small bootstrap writer always passes two units.
  RawDataHeader header = units[0].header;
  header.type = type;
  // The list is cleared so that it holds exactly one type per unit, in unit order; for example,
  // two switching-key units under SmallBootstrapKey give the list {KeySwitchingKey,
  // KeySwitchingKey}.
  header.unit_types.clear();
  for (const RawData& unit : units) header.unit_types.push_back(unit.header.type);
  return header;
}

// The switching key's unit under the composite's type and level.
template <class K>
void write_switching_key(K& key, DataType type, const Destination& destination) {
  if (key.is_allocated_on_device()) key.copy_to_host();
  RawData unit = data_to_raw_data(*key.get_key());
  // The unit keeps the inner key's parameters but takes the composite's type and a one-entry unit
  // list. Its level is the composite key's level, narrowed to one byte, and not the switching
  // key's own level.
  unit.header.type = type;
  unit.header.unit_types = {type};
  unit.level = static_cast<std::uint8_t>(key.get_level());
  // A single-unit container uses the unit's own header as its container header.
  destination.write(unit.header, {unit});
}

void write_fixed_rotation_key(FixedRotationKey& key, const Destination& destination) {
  const RawData unit = fixed_rotation_key_to_raw_data(key);
  destination.write(unit.header, {unit});
}

void write_rotation_key(RotationKey& key, const Destination& destination) {
  // This check runs before any conversion, because header_over needs a first unit.
  if (key.get_keys().empty()) throw std::runtime_error("Unit count mismatch");
  // Each key's converter brings that key to the host.
  std::vector<RawData> units;
  units.reserve(key.get_keys().size());
  for (FixedRotationKey* fixed : key.get_keys()) units.push_back(fixed_rotation_key_to_raw_data(*fixed));
  destination.write(header_over(DataType::RotationKey, units), units);
}

// A switching key's unit, from the device when it lives there.
RawData host_unit(KeySwitchingKey& key) {
  if (key.is_allocated_on_device()) key.copy_to_host();
  return data_to_raw_data(key);
}

void write_small_bootstrap_key(SmallBootstrapKey& key, const Destination& destination) {
  // Key by key: one of them may be on a device without the other.
  const std::vector<RawData> units{host_unit(*key.get_to_sparse_key()), host_unit(*key.get_from_sparse_key())};
  destination.write(header_over(DataType::SmallBootstrapKey, units), units);
}

RelinearizationKey* read_relinearization_key(RawDataSet set, const UnitCheck& check) {
  return read_single_unit_object<RelinearizationKey>(
      std::move(set), DataType::RelinearizationKey,
      [](RawData& unit) {
        // The key stays in a unique_ptr until the RelinearizationKey exists, so a failed
        // allocation or a throwing constructor frees it.
        std::unique_ptr<KeySwitchingKey> key(raw_data_to_key_switching_key(unit));
        auto* relinearization = new RelinearizationKey(key.get(), key->get_level());
        key.release();
        return relinearization;
      },
      check);
}

ConjugationKey* read_conjugation_key(RawDataSet set, const UnitCheck& check) {
  return read_single_unit_object<ConjugationKey>(
      std::move(set), DataType::ConjugationKey,
      [](RawData& unit) {
        // The tables are built first and then the switching key; all three are released together,
        // and only after ConjugationKey's constructor has returned.
        auto [index_table, sign_table] = rotation_tables(unit.coefficient_count, -1);
        std::unique_ptr<KeySwitchingKey> key(raw_data_to_key_switching_key(unit));
        auto* conjugation = new ConjugationKey(key.get(), index_table.get(), sign_table.get(), key->get_level());
        key.release();
        index_table.release();
        sign_table.release();
        return conjugation;
      },
      check);
}

FixedRotationKey* read_fixed_rotation_key(RawDataSet set, const UnitCheck& check) {
  return read_single_unit_object<FixedRotationKey>(std::move(set), DataType::FixedRotationKey,
                                                   raw_data_to_fixed_rotation_key, check);
}

RotationKey* read_rotation_key(RawDataSet set, const UnitCheck& check) {
  RawDataSetGuard guard(set);
  // This requires at least one unit, so keys[0] exists further down.
  check_unit_count(set.units, 1);
  for (const RawData& unit : set.units) check_unit_shape(unit, DataType::FixedRotationKey);
  check_units_alike(set.units);
  // Every check, including the caller's, runs before any unit is converted, so a rejected set
  // builds nothing.
  if (check) {
    for (const RawData& unit : set.units) check(unit);
  }
  std::vector<std::unique_ptr<FixedRotationKey>> keys =
      convert_units<FixedRotationKey>(set, raw_data_to_fixed_rotation_key);
  const int level = keys[0]->get_level();
  return take_over<RotationKey>(
      keys, [level](const std::vector<FixedRotationKey*>& pointers) { return new RotationKey(pointers, level); });
}

SmallBootstrapKey* read_small_bootstrap_key(RawDataSet set, const UnitCheck& check) {
  RawDataSetGuard guard(set);
  check_unit_count(set.units, 2);
  // Both units must have the plain switching-key shape that the writer leaves them in.
  for (int i = 0; i < 2; ++i) check_unit_shape(set.units[i], DataType::KeySwitchingKey);
  if (check) {
    for (int i = 0; i < 2; ++i) check(set.units[i]);
  }
  // Both keys are guarded until the SmallBootstrapKey exists; if the second conversion throws, the
  // first key is freed.
  std::unique_ptr<KeySwitchingKey> to_sparse(raw_data_to_key_switching_key(set.units[0]));
  std::unique_ptr<KeySwitchingKey> from_sparse(raw_data_to_key_switching_key(set.units[1]));
  auto* key = new SmallBootstrapKey(to_sparse.get(), from_sparse.get());
  to_sparse.release();
  from_sparse.release();
  return key;
}

}  // namespace

RelinearizationKey* read_relinearization_key_from_memory(const std::uint8_t* bytes, std::size_t size,
                                                         const UnitCheck& check) {
  // The expected container type passed to the reader is the one the matching writer puts in the
  // header.
  return read_relinearization_key(read_raw_data_from_memory(bytes, size, DataType::RelinearizationKey), check);
}

RelinearizationKey* read_relinearization_key_from_file(const std::string& path, const UnitCheck& check) {
  return read_relinearization_key(read_raw_data_from_file(path, DataType::RelinearizationKey), check);
}

void write_relinearization_key_to_memory(RelinearizationKey& key, std::uint8_t* buffer, std::size_t size) {
  write_switching_key(key, DataType::RelinearizationKey, to_memory(buffer, size));
}

void write_relinearization_key_to_file(RelinearizationKey& key, const std::string& path) {
  write_switching_key(key, DataType::RelinearizationKey, to_file(path));
}

ConjugationKey* read_conjugation_key_from_memory(const std::uint8_t* bytes, std::size_t size,
                                                 const UnitCheck& check) {
  return read_conjugation_key(read_raw_data_from_memory(bytes, size, DataType::ConjugationKey), check);
}

ConjugationKey* read_conjugation_key_from_file(const std::string& path, const UnitCheck& check) {
  return read_conjugation_key(read_raw_data_from_file(path, DataType::ConjugationKey), check);
}

void write_conjugation_key_to_memory(ConjugationKey& key, std::uint8_t* buffer, std::size_t size) {
  write_switching_key(key, DataType::ConjugationKey, to_memory(buffer, size));
}

void write_conjugation_key_to_file(ConjugationKey& key, const std::string& path) {
  write_switching_key(key, DataType::ConjugationKey, to_file(path));
}

FixedRotationKey* read_fixed_rotation_key_from_memory(const std::uint8_t* bytes, std::size_t size,
                                                      const UnitCheck& check) {
  return read_fixed_rotation_key(read_raw_data_from_memory(bytes, size, DataType::FixedRotationKey), check);
}

FixedRotationKey* read_fixed_rotation_key_from_file(const std::string& path, const UnitCheck& check) {
  return read_fixed_rotation_key(read_raw_data_from_file(path, DataType::FixedRotationKey), check);
}

void write_fixed_rotation_key_to_memory(FixedRotationKey& key, std::uint8_t* buffer, std::size_t size) {
  write_fixed_rotation_key(key, to_memory(buffer, size));
}

void write_fixed_rotation_key_to_file(FixedRotationKey& key, const std::string& path) {
  write_fixed_rotation_key(key, to_file(path));
}

RotationKey* read_rotation_key_from_memory(const std::uint8_t* bytes, std::size_t size, const UnitCheck& check) {
  return read_rotation_key(read_raw_data_from_memory(bytes, size, DataType::RotationKey), check);
}

RotationKey* read_rotation_key_from_file(const std::string& path, const UnitCheck& check) {
  return read_rotation_key(read_raw_data_from_file(path, DataType::RotationKey), check);
}

void write_rotation_key_to_memory(RotationKey& key, std::uint8_t* buffer, std::size_t size) {
  write_rotation_key(key, to_memory(buffer, size));
}

void write_rotation_key_to_file(RotationKey& key, const std::string& path) { write_rotation_key(key, to_file(path)); }

SmallBootstrapKey* read_small_bootstrap_key_from_memory(const std::uint8_t* bytes, std::size_t size,
                                                        const UnitCheck& check) {
  return read_small_bootstrap_key(read_raw_data_from_memory(bytes, size, DataType::SmallBootstrapKey), check);
}

SmallBootstrapKey* read_small_bootstrap_key_from_file(const std::string& path, const UnitCheck& check) {
  return read_small_bootstrap_key(read_raw_data_from_file(path, DataType::SmallBootstrapKey), check);
}

void write_small_bootstrap_key_to_memory(SmallBootstrapKey& key, std::uint8_t* buffer, std::size_t size) {
  write_small_bootstrap_key(key, to_memory(buffer, size));
}

void write_small_bootstrap_key_to_file(SmallBootstrapKey& key, const std::string& path) {
  // Every other writer here uses FileAccess::Shared, which is to_file's default.
  write_small_bootstrap_key(key, to_file(path, FileAccess::OwnerOnly));
}

}  // namespace korvan::fhe
