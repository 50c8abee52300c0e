/*
 * Checks numeric, key and share inputs before engine operations. It checks value lengths against
 * the slot or coefficient count and requires values to be finite. Encoded magnitudes must stay
 * below half the modulus at the target level. It validates bootstrapping stage counts per key size
 * and the emptiness and engine compatibility of key and share vectors. Decrypted shares must sit
 * at the level and back-end index that the ciphertext units take after decryption. Each check
 * returns quietly or throws std::runtime_error on the first problem found, with a message led by
 * the label through label_message or append_ordinal. Fit checks need the CKKS tables; without them
 * only finiteness is enforced.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

#include "fhe/ckks/ckks_tables.h"
#include "fhe/ckks/text_utilities.h"
#include "fhe/data/conjugation_key.h"
#include "fhe/data/fixed_rotation_key.h"
#include "fhe/data/key_switching_key.h"
#include "fhe/data/public_key.h"
#include "fhe/data/relinearization_key.h"
#include "fhe/data/rotation_key.h"
#include "fhe/engine/input_checks.h"
#include "fhe/engine/operation_label.h"

namespace korvan::fhe {

namespace {

// label_message joins the label and reason into the thrown message. Being [[noreturn]] lets
// callers such as parse_bootstrap_key_size end without a return statement.
[[noreturn]] void fail(const std::string& label, std::string_view reason) {
  throw std::runtime_error(label_message(label, reason));
}

constexpr std::string_view kTooLong = "the given input is too long to be processed.";
constexpr std::string_view kTooShort = "the given input is too short to be processed.";

// Stage counts by log slot count (index L - 1); outside the rows 3 to 5.
constexpr std::array<int, 12> kMediumMinStages = {1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 3, 3};
// Rows for size 0 (medium), indexed by log slot count minus one. For example, a log slot count of
// 7 reads index 6, giving a minimum of 2 and a maximum of 3 stages.
constexpr std::array<int, 12> kMediumMaxStages = {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4};
// Rows for size 1 (large). For example, a log slot count of 9 reads index 8, giving a minimum of 2
// and a maximum of 3 stages.
constexpr std::array<int, 14> kLargeMinStages = {1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 3, 3, 3, 3};
constexpr std::array<int, 14> kLargeMaxStages = {1, 1, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4};
// Large stages need at least three butterfly levels each; two slots levels
// cannot give that to any stage.
constexpr std::array<bool, 14> kLargeForbidden = {true, true};

// This 3 to 5 range applies when the log slot count falls outside a row (for example 13 for
// medium, 15 for large) and to any size other than 0 or 1.
constexpr int kDefaultMinStages = 3;
constexpr int kDefaultMaxStages = 5;

template <std::size_t N>
int row_value(const std::array<int, N>& row, int log_slot_count, int fallback) {
  // Log slot counts below 1 or above the row length get the fallback instead of an out-of-range
  // read.
  if (log_slot_count < 1 || log_slot_count > static_cast<int>(N)) return fallback;
  return row[static_cast<std::size_t>(log_slot_count - 1)];
}

// An empty vector fails with empty_reason. Otherwise each element is dereferenced and tested in
// order, and the first incompatible one throws with its ordinal position among count.
template <class Vector, class Compatible>
void check_vector(const std::string& label, const Vector& elements, std::string_view empty_reason,
                  const std::string& element_tail, Compatible compatible) {
  if (elements.empty()) fail(label, empty_reason);
  const int count = static_cast<int>(elements.size());
  for (int i = 0; i < count; ++i) {
    if (!compatible(*elements[static_cast<std::size_t>(i)])) {
      throw std::runtime_error(append_ordinal(label + ": the", count, i) + element_tail);
    }
  }
}

bool is_finite(double value) { return std::isfinite(value); }
// A complex value is finite only when both its real and imaginary parts are.
bool is_finite(std::complex<double> value) { return std::isfinite(value.real()) && std::isfinite(value.imag()); }

template <class T>
void check_all_finite(const std::string& label, const T* values, std::int64_t count) {
  for (std::int64_t i = 0; i < count; ++i) {
    // NaN and both infinities are refused. The first one found throws, and the rest are not
    // examined.
    if (!is_finite(values[i])) fail(label, "the input contains a value that is not finite.");
  }
}

// The largest magnitude among finite values (a complex value's modulus: the
// coefficients the encoder makes are bounded by it).
double largest_magnitude(const double* values, std::int64_t count) {
  double largest = 0;
  // Starting from 0 means an empty input yields 0, which fits accepts without taking a logarithm.
  for (std::int64_t i = 0; i < count; ++i) largest = std::max(largest, std::fabs(values[i]));
  return largest;
}
double largest_magnitude(const std::complex<double>* values, std::int64_t count) {
  double largest = 0;
  for (std::int64_t i = 0; i < count; ++i) largest = std::max(largest, std::abs(values[i]));
  return largest;
}

// |x| * scale below half the modulus, compared in log2 so that neither side
// overflows a double.
bool fits(double magnitude, long double scale, double log2_half_modulus) {
  // Zero returns early, before log2 is taken. Worked example: magnitude 1000 (log2 about 9.97) at
  // scale 2^40 gives about 49.97, so the half modulus must have a log2 above 49.97.
  return magnitude == 0 || std::log2(magnitude) + static_cast<double>(std::log2(scale)) < log2_half_modulus;
}

template <class T>
void check_fit(const std::string& label, const CKKSParameters& parameters, const CKKSTables* tables,
               const T* values, std::int64_t count, int level, long double product_scale) {
  // Finiteness is enforced even when the fit check below is skipped.
  check_all_finite(label, values, count);
  // Without tables, or with a level outside 0 to the maximum level, finite values pass with no
  // size limit.
  if (tables == nullptr || level < 0 || level > parameters.get_max_level()) return;
  // product_scale multiplies the level's encoding scale, so a caller can account for a further
  // scale factor the value will carry; passing 1 leaves the encoding scale unchanged.
  const long double scale = tables->get_encoding_scale(level) * product_scale;
  // The modulus bound is looked up by the back-end index that level_to_index gives for this level.
  if (!fits(largest_magnitude(values, count), scale, tables->get_log2_half_modulus(parameters.level_to_index(level)))) {
    fail(label, "the input contains a value that is too large for the modulus.");
  }
}

}  // namespace

// size follows parse_bootstrap_key_size: 0 is medium and 1 is large. Worked example: log slot
// count 4 with size 0 allows 1 to 2 stages, so 3 is refused. Log slot count 2 with size 1 is
// forbidden, so no stage count is valid.
bool is_valid_stage_count(int log_slot_count, int stage_count, int size) {
  int min = kDefaultMinStages;
  int max = kDefaultMaxStages;
  bool forbidden = false;
  if (size == 0) {
    min = row_value(kMediumMinStages, log_slot_count, kDefaultMinStages);
    max = row_value(kMediumMaxStages, log_slot_count, kDefaultMaxStages);
  } else if (size == 1) {
    min = row_value(kLargeMinStages, log_slot_count, kDefaultMinStages);
    max = row_value(kLargeMaxStages, log_slot_count, kDefaultMaxStages);
    // Entries of kLargeForbidden after the first two are zero-initialised to false, so only log
    // slot counts 1 and 2 are forbidden for large keys.
    forbidden = log_slot_count >= 1 && log_slot_count <= static_cast<int>(kLargeForbidden.size()) &&
                kLargeForbidden[static_cast<std::size_t>(log_slot_count - 1)];
  }
  return !forbidden && min <= stage_count && stage_count <= max;
}

void InputChecks::check_secret_key_coefficients_length(const std::string& label,
                                                       const std::vector<std::int64_t>& coefficients) const {
  // Only an upper bound applies. Shorter or empty coefficient vectors pass.
  if (coefficients.size() > static_cast<std::size_t>(parameters.get_coeff_count())) fail(label, kTooLong);
}

void InputChecks::check_double_vector_length(const std::string& label, const std::vector<double>& values) const {
  // The slot count is an upper bound only; an empty vector passes. The complex overload below
  // applies the same bound.
  if (values.size() > static_cast<std::size_t>(parameters.get_slot_count())) fail(label, kTooLong);
}

void InputChecks::check_complex_double_vector_length(const std::string& label,
                                                     const std::vector<std::complex<double>>& values) const {
  if (values.size() > static_cast<std::size_t>(parameters.get_slot_count())) fail(label, kTooLong);
}

// The type is told apart by its name string. A unit ciphertext takes at most one slot count of
// values. A ciphertext must need exactly its unit count, that is slots × (units − 1) < length ≤
// slots × units. For example, with 4096 slots and 3 units, lengths 8193 to 12288 pass and 8192 is
// too short. Other type names are not checked.
void InputChecks::check_vector_length(const std::string& label, const TextInterface* text,
                                      std::int64_t length) const {
  const std::int64_t slots = parameters.get_slot_count();
  const std::string type_name = text->get_type_name();
  if (type_name == "unit ciphertext") {
    if (length > slots) fail(label, kTooLong);
  } else if (type_name == "ciphertext") {
    const std::int64_t units = text->get_unit_count();
    if (length <= slots * (units - 1)) fail(label, kTooShort);
    if (length > slots * units) fail(label, kTooLong);
  }
}

void InputChecks::check_double_vector_length_for_text(const std::string& label, const TextInterface& text,
                                                      const std::vector<double>& values) const {
  check_vector_length(label, &text, static_cast<std::int64_t>(values.size()));
}

void InputChecks::check_complex_double_vector_length_for_text(const std::string& label, const TextInterface& text,
                                                              const std::vector<std::complex<double>>& values) const {
  check_vector_length(label, &text, static_cast<std::int64_t>(values.size()));
}

void InputChecks::check_buffer_length(const std::string& label, const TextInterface& text, int length) const {
  // Only long ciphertexts are length-checked here, so a unit text accepts any buffer length.
  // Negative lengths are left to check_buffer_length_not_negative.
  if (text.get_type_name() == "ciphertext") check_vector_length(label, &text, length);
}

void InputChecks::check_buffer_length_not_negative(const std::string& label, int length) const {
  if (length < 0) fail(label, "the given input length is negative.");
}

// A single value is checked as a one-element array.
void InputChecks::check_finite(const std::string& label, double value) const { check_all_finite(label, &value, 1); }

void InputChecks::check_finite(const std::string& label, const std::vector<double>& values) const {
  check_all_finite(label, values.data(), static_cast<std::int64_t>(values.size()));
}

void InputChecks::check_finite(const std::string& label, const std::vector<std::complex<double>>& values) const {
  check_all_finite(label, values.data(), static_cast<std::int64_t>(values.size()));
}

void InputChecks::check_finite(const std::string& label, const double* values, std::int64_t count) const {
  check_all_finite(label, values, count);
}

void InputChecks::check_finite(const std::string& label, const std::complex<double>* values,
                               std::int64_t count) const {
  check_all_finite(label, values, count);
}

void InputChecks::check_values_fit(const std::string& label, const std::vector<double>& values, int level, long double product_scale) const {
  check_fit(label, parameters, tables, values.data(), static_cast<std::int64_t>(values.size()), level, product_scale);
}

void InputChecks::check_values_fit(const std::string& label, const std::vector<std::complex<double>>& values,
                                   int level, long double product_scale) const {
  check_fit(label, parameters, tables, values.data(), static_cast<std::int64_t>(values.size()), level, product_scale);
}

void InputChecks::check_values_fit(const std::string& label, const double* values, std::int64_t count,
                                   int level, long double product_scale) const {
  check_fit(label, parameters, tables, values, count, level, product_scale);
}

void InputChecks::check_values_fit(const std::string& label, const std::complex<double>* values, std::int64_t count,
                                   int level, long double product_scale) const {
  check_fit(label, parameters, tables, values, count, level, product_scale);
}

// Without tables the message scale is 1; otherwise it is the tables' default scale.
long double InputChecks::get_message_scale() const { return tables == nullptr ? 1 : tables->get_default_scale(); }

// An addend is sized with the addend scale and may sit at level 0. A multiplier uses the
// multiplier scale and needs level 1 or more. Below those levels, above the maximum, or without
// tables, only finiteness is enforced. The sign is dropped with fabs before the fit test.
void InputChecks::check_scalar_fits(const std::string& label, double value, int level, bool addend,
                                    long double product_scale) const {
  constexpr std::string_view kScalar = "the given double scalar is not finite or too large.";
  check_all_finite(label, &value, 1);
  if (tables == nullptr || level < (addend ? 0 : 1) || level > parameters.get_max_level()) return;
  const long double scale =
      (addend ? tables->get_double_scalar_addend_scale(level) : tables->get_double_scalar_multiplier_scale(level)) *
      product_scale;
  if (!fits(std::fabs(value), scale, tables->get_log2_half_modulus(parameters.level_to_index(level)))) {
    fail(label, kScalar);
  }
}

void InputChecks::check_stage_count(const std::string& label, int stage_count, int size) const {
  // The stage count is judged against the engine's own log slot count, not one supplied by the
  // caller.
  if (!is_valid_stage_count(parameters.get_log_slot_count(), stage_count, size)) fail(label, "invalid stage count.");
}

// Matching is case-insensitive, so "Medium" and "LARGE" are accepted. The returned 0 or 1 is the
// size code that check_stage_count and is_valid_stage_count expect. Any other text throws.
int InputChecks::parse_bootstrap_key_size(const std::string& label, const std::string& size) const {
  const std::string lower = to_lower_copy(size);
  if (lower == "medium") return 0;
  if (lower == "large") return 1;
  fail(label, "invalid size.");
}

void InputChecks::check_decrypted_share_vector(const std::string& label,
                                               const std::vector<DecryptedShare*>& shares) const {
  // Each share object itself is tested for compatibility. The unit variant below does the same for
  // unit shares.
  check_vector(label, shares, "the input decrypted share vector is empty.",
               " input decrypted share is not compatible with this engine.",
               [this](const DecryptedShare& share) { return is_compatible_with_engine(share); });
}

void InputChecks::check_unit_decrypted_share_vector(const std::string& label,
                                                    const std::vector<UnitDecryptedShare*>& shares) const {
  check_vector(label, shares, "the input decrypted share vector is empty.",
               " input decrypted share is not compatible with this engine.",
               [this](const UnitDecryptedShare& share) { return is_compatible_with_engine(share); });
}

void InputChecks::check_public_key_b_vector(const std::string& label, const std::vector<PublicKeyB*>& keys) const {
  check_vector(label, keys, "the input public key b vector is empty.",
               " input public key b is not compatible with this engine.",
               [this](const PublicKeyB& key) { return is_compatible_with_engine(key); });
}

void InputChecks::check_conjugation_key_vector(const std::string& label,
                                               const std::vector<ConjugationKey*>& keys) const {
  check_vector(label, keys, "the input conjugation key vector is empty.",
               " input conjugation key is not compatible with this engine.",
               [this](const ConjugationKey& key) { return is_compatible_with_engine(*key.get_key()); });
}

void InputChecks::check_relinearization_key_vector(const std::string& label,
                                                   const std::vector<RelinearizationKey*>& keys) const {
  check_vector(label, keys, "the input relinearization key vector is empty.",
               " input relinearization key is not compatible with this engine.",
               [this](const RelinearizationKey& key) { return is_compatible_with_engine(*key.get_key()); });
}

void InputChecks::check_rotation_key_vector(const std::string& label, const std::vector<RotationKey*>& keys) const {
  // A rotation key counts as compatible only if each fixed key it holds is. A rotation key holding
  // no fixed keys passes.
  check_vector(label, keys, "the input rotation key vector is empty.",
               " input rotation key is not compatible with this engine.", [this](const RotationKey& key) {
                 for (const FixedRotationKey* fixed : key.get_keys()) {
                   if (!is_compatible_with_engine(*fixed->get_key())) return false;
                 }
                 return true;
               });
}

// This mirrors check_vector but also honours SameDelta. For each key, compatibility is checked
// before its delta is compared with that of keys[0]. An earlier key's mismatch is therefore
// reported before a later key's incompatibility. Codes other than SameDelta are ignored.
void InputChecks::check_fixed_rotation_key_vector(const std::string& label,
                                                  const std::vector<FixedRotationKey*>& keys,
                                                  std::initializer_list<TextCheck> codes) const {
  if (keys.empty()) fail(label, "the input fixed rotation key vector is empty.");
  const int count = static_cast<int>(keys.size());
  for (int i = 0; i < count; ++i) {
    const FixedRotationKey& key = *keys[static_cast<std::size_t>(i)];
    if (!is_compatible_with_engine(*key.get_key())) {
      throw std::runtime_error(append_ordinal(label + ": the", count, i) +
                               " input fixed rotation key is not compatible with this engine.");
    }
    for (TextCheck code : codes) {
      if (code == TextCheck::SameDelta && key.get_delta() != keys[0]->get_delta()) {
        fail(label, "the delta of the input fixed rotation keys does not match.");
      }
    }
  }
}

namespace {

// The level and back-end index of a ciphertext unit once decryption has
// brought it to the form the shares are made from: down one level out of the
// rescaled state (judged by the first unit for every unit), then coefficient
// form. False when the parameters have no such level.
bool decrypted_position(const CKKSParameters& parameters, const UnitCiphertext& unit, bool rescaled,
                        int rescaled_target, int& level, int& index) {
  // Without the rescaled state, the share keeps the unit's level, and its back-end index is the
  // one intt_index maps the unit's index to.
  if (!rescaled) {
    level = unit.get_level();
    index = parameters.intt_index(unit.get_backend_index());
    return true;
  }
  // In the rescaled state, the level is one below the first unit's level. For example, a first
  // unit at level 3 gives level 2 for every unit, and the index comes from level_to_index(2).
  level = rescaled_target;
  try {
    index = parameters.level_to_index(rescaled_target);
  } catch (const std::out_of_range&) {
    // A target level the parameters cannot map, such as −1 from a first unit at level 0, reports
    // false instead of letting out_of_range escape.
    return false;
  }
  return true;
}

void check_share_units(const CKKSParameters& parameters, const std::string& label,
                       const std::vector<const UnitCiphertext*>& ciphertext_units,
                       const std::vector<const UnitDecryptedShare*>& share_units, int share_count, int share_index) {
  // The rescaled state and target are read from the first unit only and used for all units, so
  // ciphertext_units must not be empty.
  const bool rescaled = is_rescaled(ciphertext_units[0]->get_flags());
  const int rescaled_target = ciphertext_units[0]->get_level() - 1;
  // share_units is indexed alongside ciphertext_units, so it must have at least as many entries.
  // Extra share units are not looked at.
  for (std::size_t i = 0; i < ciphertext_units.size(); ++i) {
    int level = 0;
    int index = 0;
    const bool known = decrypted_position(parameters, *ciphertext_units[i], rescaled, rescaled_target, level, index);
    // An unmappable position is reported with the same level-mismatch message as a plain
    // difference.
    if (!known || share_units[i]->get_level() != level || share_units[i]->get_backend_index() != index) {
      throw std::runtime_error(append_ordinal(label + ": the level of the", share_count, share_index) +
                               " input decrypted share does not match that of the input ciphertext.");
    }
  }
}

}  // namespace

// An empty share vector passes unchecked. Each share is first checked for having at least as many
// units as the ciphertext, which check_share_units relies on.
void InputChecks::check_decrypted_shares_match(const std::string& label, const Ciphertext& ciphertext,
                                               const std::vector<DecryptedShare*>& shares) const {
  const std::vector<const UnitCiphertext*> ciphertext_units(ciphertext.get_units().begin(),
                                                            ciphertext.get_units().end());
  const int count = static_cast<int>(shares.size());
  for (int j = 0; j < count; ++j) {
    const DecryptedShare& share = *shares[static_cast<std::size_t>(j)];
    // A share with more units than the ciphertext is accepted; only its leading units are
    // compared.
    if (share.get_unit_count() < ciphertext.get_unit_count()) {
      throw std::runtime_error(append_ordinal(label + ": the", count, j) +
                               " input decrypted share has fewer units than the input ciphertext.");
    }
    const std::vector<const UnitDecryptedShare*> share_units(share.get_units().begin(), share.get_units().end());
    check_share_units(parameters, label, ciphertext_units, share_units, count, j);
  }
}

void InputChecks::check_unit_decrypted_shares_match(const std::string& label, const UnitCiphertext& ciphertext,
                                                    const std::vector<UnitDecryptedShare*>& shares) const {
  const int count = static_cast<int>(shares.size());
  for (int j = 0; j < count; ++j) {
    // The unit ciphertext and each share are wrapped as one-element vectors, so the same per-unit
    // comparison applies.
    check_share_units(parameters, label, {&ciphertext}, {shares[static_cast<std::size_t>(j)]}, count, j);
  }
}

}  // namespace korvan::fhe
