// Reading, writing and serialising keys and texts.
//
// Container bytes come from outside: every read checks each unit it uses
// against this engine's parameters (read_unit_checks.h) before any object is
// built, so that no operation later indexes a table or a limb by a word the
// engine did not make. Writers are the data layer's, except for the two
// bootstrap keys, whose containers are assembled here.

#include <algorithm>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

#include "fhe/ckks/ckks_engine_core.h"
#include "fhe/ckks/permutation_parameters.h"
#include "fhe/data/bootstrap_key.h"
#include "fhe/data/container_format.h"
#include "fhe/data/container_reader.h"
#include "fhe/data/container_writer.h"
#include "fhe/data/data_serialization.h"
#include "fhe/data/key_serialization.h"
#include "fhe/data/key_switching_key.h"
#include "fhe/data/linear_transform_plan.h"
#include "fhe/data/lossy_bootstrap_key.h"
#include "fhe/data/object_reader.h"
#include "fhe/data/raw_data_converters.h"
#include "fhe/data/small_bootstrap_key.h"
#include "fhe/data/text_serialization.h"
#include "fhe/engine/ckks_engine.h"
#include "fhe/engine/read_unit_checks.h"

namespace korvan::fhe {

namespace {

// Each check in this file reports failure through this helper, as a std::runtime_error carrying a
// fixed message; being noreturn, it can end a branch without a return after it.
[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

// A new object from a reader, brought to the engine's device in "gpu" mode.
template <class T>
T* prepared(CKKSEngine& engine, T* object) {
  // The unique_ptr owns the new object while prepare_inputs runs, so an exception from that call
  // deletes it. On success ownership passes to the caller through the returned raw pointer.
  std::unique_ptr<T> owned(object);
  // prepare_inputs is given a one-element list holding the object, and it is called before any
  // caller can see the object.
  engine.prepare_inputs({owned.get()});
  return owned.release();
}

// A small bootstrap key of this engine's parameters must hold its switching
// keys at their own levels: swapped or repeated, they pass every unit check
// and then crash the mod raise. Its units share the container's parameter
// bytes; a key of other parameters is read as it is, like any other.
void check_small_key_levels(const CKKSEngine& engine, const SmallBootstrapKey& key) {
  // Whether the key belongs to this engine is judged from its to-sparse key alone, since both
  // units carry the same parameter bytes. The level check then runs only for keys of this engine's
  // parameters.
  if (engine.is_compatible_with_engine(*key.get_to_sparse_key()) && !engine.has_small_bootstrap_key_levels(key)) {
    fail("Key level mismatch");
  }
}

SmallBootstrapKey* prepared_small_key(CKKSEngine& engine, SmallBootstrapKey* key) {
  // Ownership is held here during the level check, so a failed check deletes the key; it is
  // released straight into prepared, and nothing between those two steps can throw.
  std::unique_ptr<SmallBootstrapKey> owned(key);
  check_small_key_levels(engine, *owned);
  return prepared(engine, owned.release());
}

// ---------------------------------------------------------------------------
// Bootstrap-key containers: the fixed rotation keys in delta order (unit type
// 8), then the small key's two switching keys (type 5), and the ints {stage
// count, size code}. Plans and rotation contexts are rebuilt on reading.
// ---------------------------------------------------------------------------

constexpr std::size_t kSmallKeyUnitCount = 2;

// A switching key's unit, from the device when it lives there.
RawData host_switching_key_unit(KeySwitchingKey& key) {
  // A key living on the device is copied to the host first, so that data_to_raw_data reads its
  // current values.
  if (key.is_allocated_on_device()) key.copy_to_host();
  return data_to_raw_data(key);
}

// Write is any callable taking the finished header and units, so file and memory output share one
// assembly path. The unit order set here is the one the reader relies on: its first two
// KeySwitchingKey units are taken as to-sparse, then from-sparse.
template <class Write>
void write_bootstrap_key_container(const CKKSParameters& parameters, BootstrapKeyBase& key, DataType type,
                                   Write write) {
  std::vector<RawData> units;
  // The reserved size is one slot per rotation key plus the two switching-key units of the small
  // key.
  units.reserve(key.get_rotation_keys().size() + kSmallKeyUnitCount);
  // Each converter brings its own key to the host; the plans are not written.
  for (const auto& [delta, entry] : key.get_rotation_keys())
    units.push_back(fixed_rotation_key_to_raw_data(*entry.first));
  // The to-sparse unit is pushed before the from-sparse unit; swapping these two lines would swap
  // the two keys when the container is read back.
  units.push_back(host_switching_key_unit(*key.get_small_key()->get_to_sparse_key()));
  units.push_back(host_switching_key_unit(*key.get_small_key()->get_from_sparse_key()));

  // The header is stamped with the engine's parameters rather than the key's, which is why the
  // public writers check the key's compatibility before they get here.
  RawDataHeader header = make_raw_data_header(raw_data_format, type, parameters.get_scheme_preset(),
                                              static_cast<std::uint8_t>(parameters.get_log_slot_count()),
                                              static_cast<std::uint8_t>(parameters.get_log_coeff_count()),
                                              static_cast<std::uint8_t>(parameters.get_special_prime_count()));
  // The unit type list is rebuilt from the units themselves, giving one entry per unit in unit
  // order, and whatever make_raw_data_header put there is replaced. For example, three rotation
  // keys give the types {8, 8, 8, 5, 5}.
  header.unit_types.clear();
  for (const RawData& unit : units) header.unit_types.push_back(unit.header.type);
  // The reader takes ints[0] as the stage count and ints[1] as the size code, and it treats a
  // missing second int as size 0.
  header.ints = {key.get_stage_count(), key.get_size()};
  write(header, units);
}

// The rotation context of one fixed rotation key of a bootstrap key.
struct RotationContext {
  // The rotation context owns the key and its permutation parameters until assembly. A throw
  // part-way through the read therefore frees every context that was already built.
  std::unique_ptr<FixedRotationKey> key;
  std::unique_ptr<PermutationParameters> permutation;
};

// A bootstrap key over the parts, which it takes over. Its memory comes
// first: once the parts are handed over, the constructor deletes them should
// it fail, so nothing may fail between the two.
template <class Key>
Key* assemble_bootstrap_key(int stage_count, int size, std::vector<RotationContext>& contexts,
                            std::vector<std::unique_ptr<LinearTransformPlan>>& coefficients_to_slots,
                            std::vector<std::unique_ptr<LinearTransformPlan>>& slots_to_coefficients,
                            std::unique_ptr<SmallBootstrapKey>& small_key) {
  // All the pointer vectors are built while the unique_ptrs still own their parts, so a throw from
  // reserve or push_back here leaks nothing.
  std::vector<BootstrapKeyBase::RotationEntry> entries;
  entries.reserve(contexts.size());
  for (const RotationContext& context : contexts) entries.emplace_back(context.key.get(), context.permutation.get());
  const auto plain = [](const std::vector<std::unique_ptr<LinearTransformPlan>>& plans) {
    std::vector<LinearTransformPlan*> pointers;
    pointers.reserve(plans.size());
    for (const auto& plan : plans) pointers.push_back(plan.get());
    return pointers;
  };
  std::vector<LinearTransformPlan*> to_slots = plain(coefficients_to_slots);
  std::vector<LinearTransformPlan*> to_coefficients = plain(slots_to_coefficients);
  // The raw memory is allocated while the parts are still owned, so a std::bad_alloc here leaves
  // them to be freed by the caller's unique_ptrs.
  void* memory = ::operator new(sizeof(Key));

  // From this point the parts have no owner until the constructor takes them. Releasing cannot
  // throw, so nothing can fail in this gap.
  for (RotationContext& context : contexts) {
    context.key.release();
    context.permutation.release();
  }
  for (auto& plan : coefficients_to_slots) plan.release();
  for (auto& plan : slots_to_coefficients) plan.release();
  SmallBootstrapKey* small = small_key.release();
  try {
    // The object is built in place in the memory reserved above. On success the caller owns the
    // key, and the key owns every part that was handed to it.
    return new (memory) Key(stage_count, size, entries, std::move(to_slots), std::move(to_coefficients), small);
  } catch (...) {
    ::operator delete(memory);
    throw;
  }
}

// Steps of a read, in order: the container's parameters, its ints, every unit
// used (shape and parameters), the small key and its levels, then the plans,
// then the other objects.
template <class Key>
Key* read_bootstrap_key_container(CKKSEngine& engine, RawDataSet set, bool lossy) {
  // The guard frees the set's units on every exit from this function, including each fail below
  // and a normal return.
  RawDataSetGuard guard(set);
  const CKKSParameters& parameters = engine.get_parameters();
  // The plans are rebuilt by this engine, so the switching keys must be its own.
  if (!has_engine_parameters(parameters, set.header) || !parameters.supports_bootstrap()) {
    fail("Scheme parameter mismatch");
  }

  const std::vector<std::int32_t>& ints = set.header.ints;
  // An empty int list fails, while a single int is accepted with size 0. For example, {3} gives
  // stage 3 and size 0, {3, 1} gives size 1, and {3, 2} fails below.
  if (ints.empty()) fail("Header int count mismatch");
  const int stage_count = ints[0];
  const int size = ints.size() >= 2 ? ints[1] : 0;
  // The size code must be 0 or 1 before is_valid_stage_count judges the stage count against the
  // log slot count.
  if ((size != 0 && size != 1) || !is_valid_stage_count(parameters.get_log_slot_count(), stage_count, size)) {
    fail("Stage count mismatch");
  }
  // The lossy flag picks which pair of start levels applies, one for the coefficients-to-slots
  // plans and one for the slots-to-coefficients plans.
  const auto [to_slots_level, to_coefficients_level] =
      lossy ? engine.get_lossy_bootstrap_key_levels(stage_count) : engine.get_bootstrap_key_levels(stage_count);
  // Stage i of a list is encoded at its start level - i.
  if (std::min(to_slots_level, to_coefficients_level) - (stage_count - 1) < 0) fail("Stage count mismatch");

  // A single check built for switching keys serves both unit types, because rotation-key units are
  // checked as switching keys too.
  const UnitCheck check_switching_key = unit_check_for(parameters, DataType::KeySwitchingKey);
  std::vector<RawData*> rotation_units;
  std::vector<RawData*> small_key_units;
  // Rotation units are taken in container order and in any number, including none. Only the first
  // two switching-key units are kept, in the order they appear.
  for (RawData& unit : set.units) {
    if (unit.header.type == DataType::FixedRotationKey) {
      check_unit_shape(unit, DataType::FixedRotationKey);
      check_switching_key(unit);
      rotation_units.push_back(&unit);
    } else if (unit.header.type == DataType::KeySwitchingKey && small_key_units.size() < kSmallKeyUnitCount) {
      check_unit_shape(unit, DataType::KeySwitchingKey);
      check_switching_key(unit);
      small_key_units.push_back(&unit);
    }
    // Units of other types, and further switching keys, are not used; the
    // guard frees them.
  }
  // Two switching-key units are required here, while a container with no rotation units is not
  // refused at this step.
  if (small_key_units.size() < kSmallKeyUnitCount) fail("Unit count mismatch");
  // Before the plans, which cost an encoding per diagonal.
  std::unique_ptr<KeySwitchingKey> to_sparse(raw_data_to_key_switching_key(*small_key_units[0]));
  std::unique_ptr<KeySwitchingKey> from_sparse(raw_data_to_key_switching_key(*small_key_units[1]));
  // The two unique_ptrs keep ownership until make_unique succeeds, so a throw there frees both
  // keys. They are released only afterwards, leaving small_key as the sole owner.
  auto small_key = std::make_unique<SmallBootstrapKey>(to_sparse.get(), from_sparse.get());
  to_sparse.release();
  from_sparse.release();
  // The level check runs before the plans are built, so a key with swapped or repeated levels
  // fails before that costly work.
  check_small_key_levels(engine, *small_key);

  // The plans are built for the stage count, size and start levels checked above, never from any
  // unit in the container.
  std::vector<std::unique_ptr<LinearTransformPlan>> coefficients_to_slots =
      engine.make_coefficients_to_slots_plans(stage_count, size, to_slots_level);
  std::vector<std::unique_ptr<LinearTransformPlan>> slots_to_coefficients =
      engine.make_slots_to_coefficients_plans(stage_count, size, to_coefficients_level);

  std::vector<RotationContext> contexts;
  contexts.reserve(rotation_units.size());
  // A context is pushed only once its key, device preparation and permutation parameters all
  // exist. The permutation parameters are derived from the key's delta.
  for (RawData* unit : rotation_units) {
    RotationContext context;
    context.key.reset(raw_data_to_fixed_rotation_key(*unit));
    engine.prepare_inputs({context.key.get()});
    context.permutation.reset(engine.get_core().make_permutation_parameters(context.key->get_delta()));
    contexts.push_back(std::move(context));
  }
  // The small key is moved to the engine's device last, after every rotation key has been
  // prepared.
  engine.prepare_inputs({small_key.get()});

  return assemble_bootstrap_key<Key>(stage_count, size, contexts, coefficients_to_slots, slots_to_coefficients,
                                     small_key);
}

}  // namespace

// ---------------------------------------------------------------------------
// Secret and public keys
// ---------------------------------------------------------------------------

SecretKey* CKKSEngine::read_secret_key(const std::string& path) {
  // The reader receives a check built from this engine's parameters and applies it to each unit
  // before it builds the key. The caller owns the returned key.
  return prepared(*this, read_secret_key_from_file(path, unit_check_for(parameters, DataType::SecretKey)));
}

SecretKey* CKKSEngine::deserialize_secret_key(const std::uint8_t* bytes, std::size_t size) {
  return prepared(*this, read_secret_key_from_memory(bytes, size, unit_check_for(parameters, DataType::SecretKey)));
}

// Writers check nothing against the engine and pass the object straight to the data layer.
void CKKSEngine::write_secret_key(SecretKey* secret_key, const std::string& path) {
  write_data_to_file(*secret_key, path);
}

void CKKSEngine::serialize_secret_key(SecretKey* secret_key, std::uint8_t* buffer, std::size_t size) {
  write_data_to_memory(*secret_key, buffer, size);
}

PublicKey* CKKSEngine::read_public_key(const std::string& path) {
  return prepared(*this, read_public_key_from_file(path, unit_check_for(parameters, DataType::PublicKey)));
}

PublicKey* CKKSEngine::deserialize_public_key(const std::uint8_t* bytes, std::size_t size) {
  return prepared(*this, read_public_key_from_memory(bytes, size, unit_check_for(parameters, DataType::PublicKey)));
}

void CKKSEngine::write_public_key(PublicKey* public_key, const std::string& path) {
  write_data_to_file(*public_key, path);
}

void CKKSEngine::serialize_public_key(PublicKey* public_key, std::uint8_t* buffer, std::size_t size) {
  write_data_to_memory(*public_key, buffer, size);
}

PublicKeyA* CKKSEngine::read_public_key_a(const std::string& path) {
  return prepared(*this, read_public_key_a_from_file(path, unit_check_for(parameters, DataType::PublicKeyA)));
}

PublicKeyA* CKKSEngine::deserialize_public_key_a(const std::uint8_t* bytes, std::size_t size) {
  return prepared(*this, read_public_key_a_from_memory(bytes, size, unit_check_for(parameters, DataType::PublicKeyA)));
}

void CKKSEngine::write_public_key_a(PublicKeyA* public_key_a, const std::string& path) {
  write_data_to_file(*public_key_a, path);
}

void CKKSEngine::serialize_public_key_a(PublicKeyA* public_key_a, std::uint8_t* buffer, std::size_t size) {
  write_data_to_memory(*public_key_a, buffer, size);
}

PublicKeyB* CKKSEngine::read_public_key_b(const std::string& path) {
  return prepared(*this, read_public_key_b_from_file(path, unit_check_for(parameters, DataType::PublicKeyB)));
}

PublicKeyB* CKKSEngine::deserialize_public_key_b(const std::uint8_t* bytes, std::size_t size) {
  return prepared(*this, read_public_key_b_from_memory(bytes, size, unit_check_for(parameters, DataType::PublicKeyB)));
}

void CKKSEngine::write_public_key_b(PublicKeyB* public_key_b, const std::string& path) {
  write_data_to_file(*public_key_b, path);
}

void CKKSEngine::serialize_public_key_b(PublicKeyB* public_key_b, std::uint8_t* buffer, std::size_t size) {
  write_data_to_memory(*public_key_b, buffer, size);
}

// ---------------------------------------------------------------------------
// Keys built from switching keys: each unit is a switching key's.
// ---------------------------------------------------------------------------

ConjugationKey* CKKSEngine::read_conjugation_key(const std::string& path) {
  // A conjugation key's units are checked as switching keys, and so are the units of the other
  // keys in this group.
  return prepared(*this, read_conjugation_key_from_file(path, unit_check_for(parameters, DataType::KeySwitchingKey)));
}

ConjugationKey* CKKSEngine::deserialize_conjugation_key(const std::uint8_t* bytes, std::size_t size) {
  return prepared(*this,
                  read_conjugation_key_from_memory(bytes, size, unit_check_for(parameters, DataType::KeySwitchingKey)));
}

void CKKSEngine::write_conjugation_key(ConjugationKey* conjugation_key, const std::string& path) {
  write_conjugation_key_to_file(*conjugation_key, path);
}

void CKKSEngine::serialize_conjugation_key(ConjugationKey* conjugation_key, std::uint8_t* buffer, std::size_t size) {
  write_conjugation_key_to_memory(*conjugation_key, buffer, size);
}

FixedRotationKey* CKKSEngine::read_fixed_rotation_key(const std::string& path) {
  return prepared(*this,
                  read_fixed_rotation_key_from_file(path, unit_check_for(parameters, DataType::KeySwitchingKey)));
}

FixedRotationKey* CKKSEngine::deserialize_fixed_rotation_key(const std::uint8_t* bytes, std::size_t size) {
  return prepared(
      *this, read_fixed_rotation_key_from_memory(bytes, size, unit_check_for(parameters, DataType::KeySwitchingKey)));
}

void CKKSEngine::write_fixed_rotation_key(FixedRotationKey* fixed_rotation_key, const std::string& path) {
  write_fixed_rotation_key_to_file(*fixed_rotation_key, path);
}

void CKKSEngine::serialize_fixed_rotation_key(FixedRotationKey* fixed_rotation_key, std::uint8_t* buffer,
                                              std::size_t size) {
  write_fixed_rotation_key_to_memory(*fixed_rotation_key, buffer, size);
}

RotationKey* CKKSEngine::read_rotation_key(const std::string& path) {
  return prepared(*this, read_rotation_key_from_file(path, unit_check_for(parameters, DataType::KeySwitchingKey)));
}

RotationKey* CKKSEngine::deserialize_rotation_key(const std::uint8_t* bytes, std::size_t size) {
  return prepared(*this,
                  read_rotation_key_from_memory(bytes, size, unit_check_for(parameters, DataType::KeySwitchingKey)));
}

void CKKSEngine::write_rotation_key(RotationKey* rotation_key, const std::string& path) {
  write_rotation_key_to_file(*rotation_key, path);
}

void CKKSEngine::serialize_rotation_key(RotationKey* rotation_key, std::uint8_t* buffer, std::size_t size) {
  write_rotation_key_to_memory(*rotation_key, buffer, size);
}

RelinearizationKey* CKKSEngine::read_relinearization_key(const std::string& path) {
  return prepared(*this,
                  read_relinearization_key_from_file(path, unit_check_for(parameters, DataType::KeySwitchingKey)));
}

RelinearizationKey* CKKSEngine::deserialize_relinearization_key(const std::uint8_t* bytes, std::size_t size) {
  return prepared(
      *this, read_relinearization_key_from_memory(bytes, size, unit_check_for(parameters, DataType::KeySwitchingKey)));
}

void CKKSEngine::write_relinearization_key(RelinearizationKey* relinearization_key, const std::string& path) {
  write_relinearization_key_to_file(*relinearization_key, path);
}

void CKKSEngine::serialize_relinearization_key(RelinearizationKey* relinearization_key, std::uint8_t* buffer,
                                               std::size_t size) {
  write_relinearization_key_to_memory(*relinearization_key, buffer, size);
}

SmallBootstrapKey* CKKSEngine::read_small_bootstrap_key(const std::string& path) {
  // Beyond the unit checks, a small key of this engine's parameters must hold its two switching
  // keys at the levels the engine expects.
  return prepared_small_key(
      *this, read_small_bootstrap_key_from_file(path, unit_check_for(parameters, DataType::KeySwitchingKey)));
}

SmallBootstrapKey* CKKSEngine::deserialize_small_bootstrap_key(const std::uint8_t* bytes, std::size_t size) {
  return prepared_small_key(
      *this, read_small_bootstrap_key_from_memory(bytes, size, unit_check_for(parameters, DataType::KeySwitchingKey)));
}

void CKKSEngine::write_small_bootstrap_key(SmallBootstrapKey* small_bootstrap_key, const std::string& path) {
  write_small_bootstrap_key_to_file(*small_bootstrap_key, path);
}

void CKKSEngine::serialize_small_bootstrap_key(SmallBootstrapKey* small_bootstrap_key, std::uint8_t* buffer,
                                               std::size_t size) {
  write_small_bootstrap_key_to_memory(*small_bootstrap_key, buffer, size);
}

// ---------------------------------------------------------------------------
// Bootstrap keys. Their files hold the small key's switching keys, so they
// are readable by their owner only. The container is stamped with this
// engine's parameters, so a key of other parameters is refused first.
// ---------------------------------------------------------------------------

BootstrapKey* CKKSEngine::read_bootstrap_key(const std::string& path) {
  // The expected container type is handed to the raw reader, and false selects the bootstrap
  // levels rather than the lossy ones.
  return read_bootstrap_key_container<BootstrapKey>(*this, read_raw_data_from_file(path, DataType::BootstrapKey),
                                                    false);
}

BootstrapKey* CKKSEngine::deserialize_bootstrap_key(const std::uint8_t* bytes, std::size_t size) {
  return read_bootstrap_key_container<BootstrapKey>(
      *this, read_raw_data_from_memory(bytes, size, DataType::BootstrapKey), false);
}

void CKKSEngine::write_bootstrap_key(BootstrapKey* bootstrap_key, const std::string& path) {
  // Compatibility is checked first because the container header is stamped with this engine's
  // parameters, not with the key's own.
  check_bootstrap_key_compatible("Write Bootstrap Key", *bootstrap_key);
  write_bootstrap_key_container(parameters, *bootstrap_key, DataType::BootstrapKey,
                                [&](const RawDataHeader& header, const std::vector<RawData>& units) {
                                  // The file is written as readable by its owner only, because it
                                  // holds the small key's switching keys.
                                  write_raw_data_to_file(path, header, units, FileAccess::OwnerOnly);
                                });
}

void CKKSEngine::serialize_bootstrap_key(BootstrapKey* bootstrap_key, std::uint8_t* buffer, std::size_t size) {
  check_bootstrap_key_compatible("Serialize Bootstrap Key", *bootstrap_key);
  write_bootstrap_key_container(parameters, *bootstrap_key, DataType::BootstrapKey,
                                [&](const RawDataHeader& header, const std::vector<RawData>& units) {
                                  // The memory writer receives the caller's buffer together with
                                  // its size; no access mode applies to output kept in memory.
                                  write_raw_data_to_memory(buffer, size, header, units);
                                });
}

LossyBootstrapKey* CKKSEngine::read_lossy_bootstrap_key(const std::string& path) {
  // True selects the lossy start levels, both for the stage-count check and for the plans.
  return read_bootstrap_key_container<LossyBootstrapKey>(
      *this, read_raw_data_from_file(path, DataType::LossyBootstrapKey), true);
}

LossyBootstrapKey* CKKSEngine::deserialize_lossy_bootstrap_key(const std::uint8_t* bytes, std::size_t size) {
  return read_bootstrap_key_container<LossyBootstrapKey>(
      *this, read_raw_data_from_memory(bytes, size, DataType::LossyBootstrapKey), true);
}

void CKKSEngine::write_lossy_bootstrap_key(LossyBootstrapKey* lossy_bootstrap_key, const std::string& path) {
  // As with the full bootstrap key, the lossy key is checked against this engine before the header
  // takes on the engine's parameters.
  check_lossy_bootstrap_key_compatible("Write Lossy Bootstrap Key", *lossy_bootstrap_key);
  write_bootstrap_key_container(parameters, *lossy_bootstrap_key, DataType::LossyBootstrapKey,
                                [&](const RawDataHeader& header, const std::vector<RawData>& units) {
                                  write_raw_data_to_file(path, header, units, FileAccess::OwnerOnly);
                                });
}

void CKKSEngine::serialize_lossy_bootstrap_key(LossyBootstrapKey* lossy_bootstrap_key, std::uint8_t* buffer,
                                               std::size_t size) {
  check_lossy_bootstrap_key_compatible("Serialize Lossy Bootstrap Key", *lossy_bootstrap_key);
  write_bootstrap_key_container(parameters, *lossy_bootstrap_key, DataType::LossyBootstrapKey,
                                [&](const RawDataHeader& header, const std::vector<RawData>& units) {
                                  write_raw_data_to_memory(buffer, size, header, units);
                                });
}

// ---------------------------------------------------------------------------
// Texts
// ---------------------------------------------------------------------------

Plaintext* CKKSEngine::read_plaintext(const std::string& path) {
  // Plaintext units are checked as UnitPlaintext against this engine's parameters before the
  // plaintext is built and prepared.
  return prepared(*this, read_plaintext_from_file(path, unit_check_for(parameters, DataType::UnitPlaintext)));
}

Plaintext* CKKSEngine::deserialize_plaintext(const std::uint8_t* bytes, std::size_t size) {
  return prepared(*this, read_plaintext_from_memory(bytes, size, unit_check_for(parameters, DataType::UnitPlaintext)));
}

void CKKSEngine::write_plaintext(Plaintext* plaintext, const std::string& path) {
  write_plaintext_to_file(*plaintext, path);
}

void CKKSEngine::serialize_plaintext(Plaintext* plaintext, std::uint8_t* buffer, std::size_t size) {
  write_plaintext_to_memory(*plaintext, buffer, size);
}

Ciphertext* CKKSEngine::read_ciphertext(const std::string& path) {
  // Each ciphertext unit is checked as UnitCiphertext before the ciphertext is built and prepared.
  return prepared(*this, read_ciphertext_from_file(path, unit_check_for(parameters, DataType::UnitCiphertext)));
}

Ciphertext* CKKSEngine::deserialize_ciphertext(const std::uint8_t* bytes, std::size_t size) {
  return prepared(*this,
                  read_ciphertext_from_memory(bytes, size, unit_check_for(parameters, DataType::UnitCiphertext)));
}

void CKKSEngine::write_ciphertext(Ciphertext* ciphertext, const std::string& path) {
  write_ciphertext_to_file(*ciphertext, path);
}

void CKKSEngine::serialize_ciphertext(Ciphertext* ciphertext, std::uint8_t* buffer, std::size_t size) {
  write_ciphertext_to_memory(*ciphertext, buffer, size);
}

DecryptedShare* CKKSEngine::read_decrypted_share(const std::string& path) {
  // Decrypted-share units use their own UnitDecryptedShare check, and the result is prepared for
  // the engine's device like every other object read here.
  return prepared(*this,
                  read_decrypted_share_from_file(path, unit_check_for(parameters, DataType::UnitDecryptedShare)));
}

DecryptedShare* CKKSEngine::deserialize_decrypted_share(const std::uint8_t* bytes, std::size_t size) {
  return prepared(
      *this, read_decrypted_share_from_memory(bytes, size, unit_check_for(parameters, DataType::UnitDecryptedShare)));
}

void CKKSEngine::write_decrypted_share(DecryptedShare* decrypted_share, const std::string& path) {
  write_decrypted_share_to_file(*decrypted_share, path);
}

void CKKSEngine::serialize_decrypted_share(DecryptedShare* decrypted_share, std::uint8_t* buffer, std::size_t size) {
  write_decrypted_share_to_memory(*decrypted_share, buffer, size);
}

}  // namespace korvan::fhe
