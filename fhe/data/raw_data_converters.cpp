/*
 * Converts between single data objects and container units. Object to unit: header_of takes the
 * object's parameters, borrow copies a prefix of its polynomial pointers, and extras carry a scale
 * text or a rotation delta. Unit to object: each reader runs its shape check and build inside
 * or_free. build hands the unit's pointers to the new object and empties the unit's list, so
 * neither or_free nor a later free of the unit can delete polynomials the object now owns. A fixed
 * rotation key rebuilds its index and sign tables from the stored delta.
 */
#include "fhe/data/raw_data_converters.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "fhe/ckks/permutation_parameters.h"
#include "fhe/data/container_format.h"
#include "fhe/data/unit_checks.h"
#include "fhe/math/polynomial.h"
#include "fhe/math/rotation_permutation.h"

namespace korvan::fhe {

namespace {

RawDataHeader header_of(const Data& data) {
  // The stored scheme-preset byte is cast back to the enum that the header holds.
  return make_raw_data_header(raw_data_format, data.get_type(), static_cast<SchemePreset>(data.get_scheme_preset()),
                              data.get_log_slot_count(), data.get_log_coefficient_count(),
                              data.get_special_prime_count());
}

std::vector<PolynomialBase<long>*> borrow(const std::vector<Polynomial*>& polynomials, std::size_t count) {
  // count must not exceed the list's size; the callers pass the full size or at most 1.
  return std::vector<PolynomialBase<long>*>(polynomials.begin(), polynomials.begin() + count);
}

// Runs `convert`; should it fail, the unit's polynomials (those it still
// holds) are freed before the failure goes on.
template <class Convert>
auto or_free(RawData& raw, Convert&& convert) {
  try {
    // The converted object's pointer comes back unchanged; on failure the original exception is
    // rethrown.
    return convert();
  } catch (...) {
    raw.free_polynomials();
    throw;
  }
}

// A new T over the unit's polynomials and words. The unit keeps its pointers
// until the object exists, so a failed allocation leaks nothing.
template <class T, class... Rest>
T* build(RawData& raw, Rest... rest) {
  std::vector<Polynomial*> polynomials;
  polynomials.reserve(raw.polynomials.size());
  // Units come from the readers, which make host Polynomials only.
  for (PolynomialBase<long>* polynomial : raw.polynomials) polynomials.push_back(static_cast<Polynomial*>(polynomial));
  const RawDataHeader& header = raw.header;
  T* object = new T(std::move(polynomials), raw.flags, static_cast<std::uint8_t>(header.scheme_preset),
                    header.log_slot_count, header.log_coefficient_count, header.special_prime_count,
                    raw.backend_index, raw.level, raw.limb_count, raw.coefficient_count, rest...);
  raw.polynomials.clear();
  return object;
}

template <class U>
RawData unit_text_to_raw_data(U& unit, std::size_t polynomial_count, bool with_scale) {
  // Borrowed polynomials must be the host ones, so device data is brought back first.
  if (unit.is_allocated_on_device()) unit.copy_to_host();
  std::vector<std::int32_t> extras;
  // scale_to_extra_ints appends the scale text to the unit's extras.
  if (with_scale) scale_to_extra_ints(unit.get_scale(), extras);
  return RawData(header_of(unit), unit.get_flags(), unit.get_backend_index(), unit.get_level(),
                 unit.get_limb_count(), borrow(unit.get_polynomials(), polynomial_count), std::move(extras));
}

}  // namespace

std::pair<std::unique_ptr<PermutationParameters>, std::unique_ptr<PermutationParameters>> rotation_tables(
    std::int32_t coefficient_count, std::int32_t delta) {
  // Both tables hold one entry per coefficient, N in all, filled by make_rotation_index_table.
  std::vector<int> index(static_cast<std::size_t>(coefficient_count));
  std::vector<int> sign(static_cast<std::size_t>(coefficient_count));
  make_rotation_index_table(index.data(), sign.data(), coefficient_count, delta);
  return {std::make_unique<PermutationParameters>(std::move(index)),
          std::make_unique<PermutationParameters>(std::move(sign))};
}

RawData data_to_raw_data(const Data& data) {
  // A bare Data carries no extras.
  return RawData(header_of(data), data.get_flags(), data.get_backend_index(), data.get_level(),
                 data.get_limb_count(), borrow(data.get_polynomials(), data.get_polynomials().size()), {});
}

RawData unit_plaintext_to_raw_data(UnitPlaintext& unit) {
  // Example: a plaintext with 3 polynomials stores 1; one with none stores 0.
  return unit_text_to_raw_data(unit, std::min<std::size_t>(1, unit.get_polynomials().size()), true);
}

RawData unit_ciphertext_to_raw_data(UnitCiphertext& unit) {
  return unit_text_to_raw_data(unit, unit.get_polynomials().size(), true);
}

RawData unit_decrypted_share_to_raw_data(UnitDecryptedShare& unit) {
  // Shares carry no scale; the reader gives them 1.0.
  return unit_text_to_raw_data(unit, unit.get_polynomials().size(), false);
}

SecretKey* raw_data_to_secret_key(RawData& raw) {
  return or_free(raw, [&] {
    // On a mismatch build is never reached, and or_free frees the unit's polynomials.
    check_unit_shape(raw, DataType::SecretKey);
    return build<SecretKey>(raw);
  });
}

PublicKey* raw_data_to_public_key(RawData& raw) {
  return or_free(raw, [&] {
    check_unit_shape(raw, DataType::PublicKey);
    return build<PublicKey>(raw);
  });
}

PublicKeyA* raw_data_to_public_key_a(RawData& raw) {
  return or_free(raw, [&] {
    check_unit_shape(raw, DataType::PublicKeyA);
    return build<PublicKeyA>(raw);
  });
}

PublicKeyB* raw_data_to_public_key_b(RawData& raw) {
  return or_free(raw, [&] {
    check_unit_shape(raw, DataType::PublicKeyB);
    return build<PublicKeyB>(raw);
  });
}

KeySwitchingKey* raw_data_to_key_switching_key(RawData& raw) {
  return or_free(raw, [&] {
    check_unit_shape(raw, DataType::KeySwitchingKey);
    return build<KeySwitchingKey>(raw);
  });
}

UnitPlaintext* raw_data_to_unit_plaintext(RawData& raw) {
  return or_free(raw, [&] {
    check_unit_shape(raw, DataType::UnitPlaintext);
    // The scale is decoded before build runs; if decoding throws, the polynomials are still in the
    // unit and or_free frees them.
    return build<UnitPlaintext>(raw, scale_from_extra_ints(raw.extras));
  });
}

UnitCiphertext* raw_data_to_unit_ciphertext(RawData& raw) {
  return or_free(raw, [&] {
    check_unit_shape(raw, DataType::UnitCiphertext);
    return build<UnitCiphertext>(raw, scale_from_extra_ints(raw.extras));
  });
}

UnitDecryptedShare* raw_data_to_unit_decrypted_share(RawData& raw) {
  return or_free(raw, [&] {
    check_unit_shape(raw, DataType::UnitDecryptedShare);
    return build<UnitDecryptedShare>(raw, 1.0L);
  });
}

RawData fixed_rotation_key_to_raw_data(FixedRotationKey& key) {
  if (key.is_allocated_on_device()) key.copy_to_host();
  // The switching key supplies every word, flag and parameter byte except the type and level.
  const KeySwitchingKey& switching = *key.get_key();
  RawDataHeader header = header_of(switching);
  header.type = DataType::FixedRotationKey;
  header.unit_types = {DataType::FixedRotationKey};
  // The level stored is the rotation key's, not the switching key's.
  return RawData(header, switching.get_flags(), switching.get_backend_index(),
                 static_cast<std::uint8_t>(key.get_level()), switching.get_limb_count(),
                 borrow(switching.get_polynomials(), switching.get_polynomials().size()), {key.get_delta()});
}

FixedRotationKey* raw_data_to_fixed_rotation_key(RawData& raw) {
  return or_free(raw, [&] {
    check_unit_shape(raw, DataType::FixedRotationKey);
    // The shape check for this type is what ensures an entry here.
    const std::int32_t delta = raw.extras[0];
    // The tables are built before build, so a failure here leaves the polynomials in the unit for
    // or_free.
    auto [index_table, sign_table] = rotation_tables(raw.coefficient_count, delta);
    // From here on the switching key owns the polynomials and the unit's list is empty; the
    // unique_ptrs delete the key and both tables if the rotation key cannot be made.
    std::unique_ptr<KeySwitchingKey> key(build<KeySwitchingKey>(raw));
    // The level comes from the switching key, which build gave the unit's level.
    auto* rotation = new FixedRotationKey(key.get(), index_table.get(), sign_table.get(), delta, key->get_level());
    // The rotation key has taken all three parts over, so none may be deleted here.
    key.release();
    index_table.release();
    sign_table.release();
    return rotation;
  });
}

}  // namespace korvan::fhe
