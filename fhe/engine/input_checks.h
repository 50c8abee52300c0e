#pragma once

#include <complex>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "fhe/ckks/ckks_parameters.h"
#include "fhe/data/data.h"
#include "fhe/data/text_interface.h"
#include "fhe/engine/text_aliases.h"

namespace korvan::fhe {

class BootstrapKey;
class CKKSTables;
class BootstrapKeyBase;
class ConjugationKey;
class DecomposedUnitCiphertext;
class FixedRotationKey;
class LossyBootstrapKey;
class PublicKey;
class PublicKeyA;
class PublicKeyB;
class RelinearizationKey;
class RotationKey;
class SecretKey;
class SmallBootstrapKey;

// What an operation requires of each text it checks. "Same" codes compare an
// input with the first input (or the two texts of a pair check); the others
// look at one input. Of a long text, every property but the unit count is its
// first unit's.
enum class TextCheck : std::uint8_t {
  None = 0,
  TwoPolynomials = 1,
  ThreePolynomials = 2,
  NttForm = 3,
  NotNttForm = 4,
  SameNttState = 5,
  NotRescaled = 6,
  SamePolynomialCountOfTwoOrThree = 7,  // 2 or 3 polynomials, then the same count
  LevelZero = 8,
  SameMultipartyState = 9,
  SameDelta = 10,  // fixed rotation key vectors only
  Multiparty = 11,
  SameScale = 12,
  SameUnitCount = 13,
  NotAtMaxLevel = 14,  // only with the extra top level: not at back-end index 0
  SameLevel = 15,
  TwoOrThreePolynomials = 16,
  PositiveLevel = 17,
  NotRescaledAtLevelZero = 18,
  SameRescaledState = 19,
  NotMultiparty = 20,
  SamePolynomialCount = 21,
};

// The input checks every engine operation runs before it allocates or queues
// anything: each takes the operation's label first and returns, or throws
// std::runtime_error "<label>: <reason>" and changes nothing. Inputs are
// visited in order, and for each the compatibility test comes before its
// codes, so the first failing input's first failing test names the message.
//
// The checks judge inputs against the engine's parameter record, which lives
// here; the engine derives from this class, so these are engine members.
class InputChecks {
 public:
  explicit InputChecks(const CKKSConfig& config) : parameters(config) {}

  const CKKSParameters& get_parameters() const { return parameters; }

  // Made by an engine of these parameters: same preset, log slot count, log
  // coefficient count and special prime count.
  bool is_compatible_with_engine(const DataInterface& data) const;
  // The text is at the key's level or below it (a larger back-end index), or,
  // with the extra top level, on that level with a switching key made one
  // level lower.
  bool is_key_level_sufficient(const DataInterface& text, const Data& key) const;
  // A small bootstrap key's switching keys lie where the engine makes them:
  // the first (secret to sparse secret) at level 0, the second (back) at the
  // default key level. Nothing else tells them apart; swapped or repeated,
  // the mod raise would switch a text at the default key level with a key of
  // fewer primes.
  bool has_small_bootstrap_key_levels(const SmallBootstrapKey& key) const;

  // Engine capabilities.
  void check_bootstrap_supported(const std::string& label) const;
  void check_multiparty_supported(const std::string& label) const;

  // Keys made by this engine; a composite key through its switching keys.
  void check_secret_key_compatible(const std::string& label, const SecretKey& key) const;
  void check_public_key_compatible(const std::string& label, const PublicKey& key) const;
  void check_public_key_a_compatible(const std::string& label, const PublicKeyA& key) const;
  void check_fixed_rotation_key_compatible(const std::string& label, const FixedRotationKey& key) const;
  void check_conjugation_key_compatible(const std::string& label, const ConjugationKey& key) const;
  void check_relinearization_key_compatible(const std::string& label, const RelinearizationKey& key) const;
  void check_rotation_key_compatible(const std::string& label, const RotationKey& key) const;
  // Both switching keys compatible and at their levels (see above).
  void check_small_bootstrap_key_compatible(const std::string& label, const SmallBootstrapKey& key) const;
  // Its fixed rotation keys, the diagonals of both plan lists and its small
  // key (as the check above).
  void check_bootstrap_key_compatible(const std::string& label, const BootstrapKey& key) const;
  void check_lossy_bootstrap_key_compatible(const std::string& label, const LossyBootstrapKey& key) const;

  // Compatibility, then the level the key was made at against a minimum.
  void check_conjugation_key_level(const std::string& label, const ConjugationKey& key, int min_level) const;
  void check_relinearization_key_level(const std::string& label, const RelinearizationKey& key,
                                       int min_level) const;
  void check_rotation_key_level(const std::string& label, const RotationKey& key, int min_level) const;

  // Target levels: 0 <= level <= the max level (the default key level).
  void check_target_level(const std::string& label, int level) const;
  void check_key_target_level(const std::string& label, int level) const;
  void check_level_down_target(const std::string& label, int target, int current_level) const;
  // check_target_level, then every key given is at the level or above it.
  // `keys` are secret, public and public A keys.
  void check_target_level_with_keys(const std::string& label, std::initializer_list<const Data*> keys,
                                    int level) const;
  void check_target_level_with_public_key_bs(const std::string& label, const std::vector<PublicKeyB*>& keys,
                                             int level) const;
  void check_target_level_with_relinearization_keys(const std::string& label,
                                                    const std::vector<RelinearizationKey*>& keys, int level) const;
  void check_target_level_with_conjugation_keys(const std::string& label, const std::vector<ConjugationKey*>& keys,
                                                int level) const;
  void check_target_level_with_fixed_rotation_keys(const std::string& label,
                                                   const std::vector<FixedRotationKey*>& keys, int level) const;
  void check_target_level_with_rotation_keys(const std::string& label, const std::vector<RotationKey*>& keys,
                                             int level) const;
  // check_target_level, then the text is at the level or above it.
  void check_depth_for_target_level(const std::string& label, const TextInterface& text, int level) const;

  // Lengths of caller values. A unit ciphertext takes at most one slot-count
  // chunk; a ciphertext of u units takes more than u - 1 chunks and at most u.
  void check_secret_key_coefficients_length(const std::string& label,
                                            const std::vector<std::int64_t>& coefficients) const;
  void check_double_vector_length(const std::string& label, const std::vector<double>& values) const;
  void check_complex_double_vector_length(const std::string& label,
                                          const std::vector<std::complex<double>>& values) const;
  void check_double_vector_length_for_text(const std::string& label, const TextInterface& text,
                                           const std::vector<double>& values) const;
  void check_complex_double_vector_length_for_text(const std::string& label, const TextInterface& text,
                                                   const std::vector<std::complex<double>>& values) const;
  // The ciphertext bounds for a ciphertext; other texts pass.
  void check_buffer_length(const std::string& label, const TextInterface& text, int length) const;
  // A negative length would make a text without units.
  void check_buffer_length_not_negative(const std::string& label, int length) const;

  // NaN and infinities would be scaled and rounded into garbage residues:
  // "<label>: the input contains a value that is not finite.".
  void check_finite(const std::string& label, double value) const;
  void check_finite(const std::string& label, const std::vector<double>& values) const;
  void check_finite(const std::string& label, const std::vector<std::complex<double>>& values) const;
  void check_finite(const std::string& label, const double* values, std::int64_t count) const;
  void check_finite(const std::string& label, const std::complex<double>* values, std::int64_t count) const;

  // Values encoded at `level` must also fit its modulus: a value times the
  // level's encoding scale at or beyond half the product of its primes would
  // wrap and decode as garbage. A factor of a product (`product_scale`, the
  // other operand's scale, above 1) must keep that product within the bound
  // for a message of magnitude one. check_finite, then "<label>: the input
  // contains a value that is too large for the modulus.". Without tables
  // (see attach_tables) only check_finite.
  void check_values_fit(const std::string& label, const std::vector<double>& values, int level,
                        long double product_scale = 1) const;
  void check_values_fit(const std::string& label, const std::vector<std::complex<double>>& values, int level,
                        long double product_scale = 1) const;
  void check_values_fit(const std::string& label, const double* values, std::int64_t count, int level,
                        long double product_scale = 1) const;
  void check_values_fit(const std::string& label, const std::complex<double>* values, std::int64_t count,
                        int level, long double product_scale = 1) const;
  // A double scalar as the factor of a product at `level` (level >= 1) with a
  // text of `product_scale`, or as an added constant (addend, product_scale
  // 1), scaled as the tables scale it: check_finite, then "<label>: the given
  // double scalar is not finite or too large.".
  void check_scalar_fits(const std::string& label, double value, int level, bool addend,
                         long double product_scale = 1) const;
  // The scale a message is encoded at (2^log scale), for the vector bounds of
  // products; 1 without tables.
  long double get_message_scale() const;
  // The tables the bounds above are read from; they must outlive the checks.
  void attach_tables(const CKKSTables& engine_tables) { tables = &engine_tables; }

  // Bootstrap parameters. The stage count must suit the log slot count and
  // the size code (0 "medium", 1 "large").
  void check_stage_count(const std::string& label, int stage_count, int size) const;
  // "medium" 0, "large" 1, in any case.
  int parse_bootstrap_key_size(const std::string& label, const std::string& size) const;

  // Non-empty vectors of keys and shares made by this engine.
  void check_decrypted_share_vector(const std::string& label, const std::vector<DecryptedShare*>& shares) const;
  void check_unit_decrypted_share_vector(const std::string& label,
                                         const std::vector<UnitDecryptedShare*>& shares) const;
  void check_public_key_b_vector(const std::string& label, const std::vector<PublicKeyB*>& keys) const;
  void check_conjugation_key_vector(const std::string& label, const std::vector<ConjugationKey*>& keys) const;
  void check_relinearization_key_vector(const std::string& label,
                                        const std::vector<RelinearizationKey*>& keys) const;
  void check_rotation_key_vector(const std::string& label, const std::vector<RotationKey*>& keys) const;
  // Code SameDelta also requires every delta to be the first key's.
  void check_fixed_rotation_key_vector(const std::string& label, const std::vector<FixedRotationKey*>& keys,
                                       std::initializer_list<TextCheck> codes) const;

  // Shares that belong to the ciphertext: at least as many units, and unit by
  // unit the level and back-end index the ciphertext's unit has once
  // decryption has brought it down from the rescaled state. Run after the
  // share vector check.
  void check_decrypted_shares_match(const std::string& label, const Ciphertext& ciphertext,
                                    const std::vector<DecryptedShare*>& shares) const;
  void check_unit_decrypted_shares_match(const std::string& label, const UnitCiphertext& ciphertext,
                                         const std::vector<UnitDecryptedShare*>& shares) const;

  // Texts. The unit and single-text routines honour codes 1-9 and 11-20,
  // the vector routines 1-9, 11-17, 19 and 21, the pair routine 5, 12, 13,
  // 15 and 19; other codes do nothing.
  void validate_unit_texts(const std::string& label, std::initializer_list<const TextInterface*> texts,
                           std::initializer_list<TextCheck> codes) const;
  void validate_text(const std::string& label, const TextInterface& text,
                     std::initializer_list<TextCheck> codes) const;
  void validate_unit_text_vector(const std::string& label, const std::vector<UnitCiphertext*>& texts,
                                 std::initializer_list<TextCheck> codes) const;
  void validate_long_text_vector(const std::string& label, const std::vector<Ciphertext*>& texts,
                                 std::initializer_list<TextCheck> codes) const;
  // Two texts of different classes, a against b.
  void validate_text_pair(const std::string& label, const TextInterface& a, const TextInterface& b,
                          std::initializer_list<TextCheck> codes) const;
  // Code SameLevel: the decomposition was made at the text's level.
  void check_decomposed_ciphertext_size(const std::string& label, const TextInterface& text,
                                        const DecomposedUnitCiphertext& decomposed,
                                        std::initializer_list<TextCheck> codes) const;

  // Texts against keys: the level rule (is_key_level_sufficient), then for
  // switching keys the multiparty state of text and key. With `allowance`,
  // a text exactly one level above the relinearization key also passes.
  void check_level_against_secret_key(const std::string& label, const TextInterface& text,
                                      const SecretKey& key) const;
  void check_level_against_public_key(const std::string& label, const TextInterface& text,
                                      const PublicKey& key) const;
  void check_level_against_relinearization_key(const std::string& label, const TextInterface& text,
                                               const RelinearizationKey& key, bool allowance) const;
  void check_level_against_fixed_rotation_key(const std::string& label, const TextInterface& text,
                                              const FixedRotationKey& key) const;
  void check_level_against_fixed_rotation_keys(const std::string& label, const TextInterface& text,
                                               const std::vector<FixedRotationKey*>& keys) const;
  void check_level_against_rotation_key(const std::string& label, const TextInterface& text,
                                        const RotationKey& key) const;
  void check_level_against_conjugation_key(const std::string& label, const TextInterface& text,
                                           const ConjugationKey& key) const;

 protected:
  // The engine's parameter record; the engine reads it too.
  CKKSParameters parameters;
  const CKKSTables* tables = nullptr;

 private:
  // Which codes a text routine honours.
  enum class CodeScope { Texts, Vectors };

  void validate_texts(const std::string& label, const TextInterface* const* texts, int count,
                      std::initializer_list<TextCheck> codes, CodeScope scope) const;
  void check_vector_length(const std::string& label, const TextInterface* text, std::int64_t length) const;
  void check_key_multiparty_state(const std::string& label, const TextInterface& text, const Data& key) const;
  bool is_bootstrap_key_compatible(const BootstrapKeyBase& key) const;
};

// The scale rule of code SameScale: `tested` fails against `reference` only
// when their scales differ by more than a relative 0.0001 (of the tested
// scale) while their levels and rescaled states agree. A ratio that is not a
// number passes.
bool scales_match(const TextInterface& tested, const TextInterface& reference);

// Whether the stage count suits the log slot count and size code.
bool is_valid_stage_count(int log_slot_count, int stage_count, int size);

}  // namespace korvan::fhe
