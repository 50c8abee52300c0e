/*
 * Checks encrypted-text inputs against a list of check codes before an engine operation runs. The
 * first failing check throws std::runtime_error, and its message begins with the operation label.
 * validate_texts is the shared loop. For each input it first checks engine compatibility, then
 * applies each requested code in the order given. Single-text codes test that input alone; pair
 * codes compare each later input with the first. The public wrappers turn a single text, an
 * initializer list or a vector of unit or long ciphertexts into a pointer array, and they set a
 * scope that some codes use to decide whether to act. validate_text_pair and
 * check_decomposed_ciphertext_size compare two objects directly and run no per-text codes.
 */
#include <cmath>
#include <stdexcept>

#include "fhe/data/decomposed_unit_ciphertext.h"
#include "fhe/engine/input_checks.h"
#include "fhe/engine/operation_label.h"

namespace korvan::fhe {

namespace {

// These readers keep the switch below readable; the flag bits are decoded by is_ntt_form,
// is_rescaled and is_multiparty.
int polynomial_count(const TextInterface& text) { return text.get_polynomial_count(); }
bool has_ntt_form(const TextInterface& text) { return is_ntt_form(text.get_flags()); }
bool has_rescaled_state(const TextInterface& text) { return is_rescaled(text.get_flags()); }
bool has_multiparty_state(const TextInterface& text) { return is_multiparty(text.get_flags()); }
int level_of(const TextInterface& text) { return text.get_level(); }

// "<label><piece><type>s does not match." for input `tested` against the first.
[[noreturn]] void fail_pair(const std::string& label, std::string_view piece, const TextInterface& tested) {
  // For example, label "Add", piece ": the level of the input " and a text of type "ciphertext"
  // give "Add: the level of the input ciphertexts does not match." The message does not say which
  // input differed.
  throw std::runtime_error(label + std::string(piece) + tested.get_type_name() + "s does not match.");
}

}  // namespace

// The difference is taken relative to the scale of `tested`, not `reference`. Swapping the
// arguments can therefore change a result that lies right at the tolerance.
bool scales_match(const TextInterface& tested, const TextInterface& reference) {
  const long double tested_scale = tested.get_scale();
  const long double reference_scale = reference.get_scale();
  // Worked example: tested 1000 and reference 1000.2 give a ratio of 0.0002, which exceeds 0.0001,
  // so the two count as apart. Tested 1000 and reference 1000.05 give 0.00005, which is within
  // tolerance.
  const long double ratio = std::fabs(tested_scale - reference_scale) / tested_scale;
  // Texts at different levels or states are aligned by the operation first,
  // which changes their scales; only otherwise equal texts must agree.
  const bool apart = ratio > static_cast<long double>(0.0001);
  // Scales that are apart count as a mismatch only when level and rescaled state also agree. For
  // example, scales 1000 and 1000.2 at levels 3 and 2 still match.
  return !(apart && level_of(tested) == level_of(reference) &&
           has_rescaled_state(tested) == has_rescaled_state(reference));
}

// texts must hold count dereferenceable pointers. Pair codes are measured against texts[0], so the
// order of the inputs decides which one the messages name as differing.
void InputChecks::validate_texts(const std::string& label, const TextInterface* const* texts, int count,
                                 std::initializer_list<TextCheck> codes, CodeScope scope) const {
  // An empty input list passes every code, and engine compatibility is not checked for it.
  if (count == 0) return;
  const TextInterface& first = *texts[0];
  for (int i = 0; i < count; ++i) {
    const TextInterface& text = *texts[i];
    // input_prefix identifies the failing input from count and i, so single-text failures name the
    // input's position. Pair failures go through fail_pair and do not.
    const auto fail = [&](std::string_view reason) -> void {
      throw std::runtime_error(input_prefix(label, count, i, text.get_type_name()) + std::string(reason));
    };
    // Pair codes compare every later input with the first.
    const bool paired = i > 0;
    // Compatibility is checked for each input, including the first, before any requested code,
    // whatever codes are requested.
    if (!is_compatible_with_engine(text)) fail("is not compatible with this engine.");
    // Codes run in the order the caller lists them. Only the first failing code is reported,
    // because fail and fail_pair throw.
    for (TextCheck code : codes) {
      switch (code) {
        case TextCheck::TwoPolynomials:
          if (polynomial_count(text) != 2) fail("should have 2 polynomials.");
          break;
        case TextCheck::ThreePolynomials:
          if (polynomial_count(text) != 3) fail("should have 3 polynomials.");
          break;
        case TextCheck::NttForm:
          if (!has_ntt_form(text)) fail("should be in NTT form.");
          break;
        case TextCheck::NotNttForm:
          if (has_ntt_form(text)) fail("should not be in NTT form.");
          break;
        case TextCheck::SameNttState:
          // Because of `paired`, the first input is never compared with itself. With a single
          // input, this code and the other "Same" pair codes do nothing.
          if (paired && has_ntt_form(text) != has_ntt_form(first)) fail_pair(label, ": the NTT state of the input ", text);
          break;
        case TextCheck::NotRescaled:
          if (has_rescaled_state(text)) fail("should not be rescaled.");
          break;
        // The range check applies to each input, including the first. Then, for example, a first
        // input with 2 polynomials and a second with 3 passes the range check but fails the pair
        // comparison.
        case TextCheck::SamePolynomialCountOfTwoOrThree:
          if (polynomial_count(text) != 2 && polynomial_count(text) != 3) {
            fail("should have either 2 or 3 polynomials.");
          }
          if (paired && polynomial_count(text) != polynomial_count(first)) {
            fail_pair(label, ": the polynomial count of the input ", text);
          }
          break;
        case TextCheck::LevelZero:
          if (level_of(text) != 0) fail("should be level 0.");
          break;
        case TextCheck::SameMultipartyState:
          if (paired && has_multiparty_state(text) != has_multiparty_state(first)) {
            fail_pair(label, ": the multiparty state of the input ", text);
          }
          break;
        case TextCheck::Multiparty:
          if (!has_multiparty_state(text)) fail("should be in multiparty state.");
          break;
        case TextCheck::SameScale:
          if (paired && !scales_match(text, first)) fail_pair(label, ": the ckks scale of the input ", text);
          break;
        case TextCheck::SameUnitCount:
          if (paired && text.get_unit_count() != first.get_unit_count()) fail_pair(label, ": the size of the input ", text);
          break;
        case TextCheck::NotAtMaxLevel:
          // The level number itself is not read here. Only when the parameters report one more
          // level is a text at back-end index 0 refused.
          if (parameters.has_one_more_level() && text.get_backend_index() == 0) fail("should not be at max level.");
          break;
        case TextCheck::SameLevel:
          if (paired && level_of(text) != level_of(first)) fail_pair(label, ": the level of the input ", text);
          break;
        case TextCheck::TwoOrThreePolynomials:
          if (polynomial_count(text) != 2 && polynomial_count(text) != 3) {
            fail("should have either 2 or 3 polynomials.");
          }
          break;
        case TextCheck::PositiveLevel:
          if (level_of(text) <= 0) fail("should have a positive level.");
          break;
        case TextCheck::NotRescaledAtLevelZero:
          // This applies only under the Texts scope. The vector wrappers pass CodeScope::Vectors,
          // so for them this check is skipped.
          if (scope == CodeScope::Texts && level_of(text) == 0 && has_rescaled_state(text)) {
            fail("should not be rescaled at level 0.");
          }
          break;
        case TextCheck::SameRescaledState:
          if (paired && has_rescaled_state(text) != has_rescaled_state(first)) {
            fail_pair(label, ": the rescaled state of the input ", text);
          }
          break;
        case TextCheck::NotMultiparty:
          // Under the Vectors scope, multiparty inputs are not refused by this code.
          if (scope == CodeScope::Texts && has_multiparty_state(text)) fail("should not be in multiparty state.");
          break;
        case TextCheck::SamePolynomialCount:
          // Unlike SamePolynomialCountOfTwoOrThree, this comparison runs only for the vector
          // wrappers. Under the Texts scope it never fails.
          if (scope == CodeScope::Vectors && paired && polynomial_count(text) != polynomial_count(first)) {
            fail_pair(label, ": the polynomial count of the input ", text);
          }
          break;
        // Both are accepted here without a test. SameDelta is acted on by
        // check_fixed_rotation_key_vector.
        case TextCheck::None:
        case TextCheck::SameDelta:
          break;
      }
    }
  }
}

void InputChecks::validate_unit_texts(const std::string& label, std::initializer_list<const TextInterface*> texts,
                                      std::initializer_list<TextCheck> codes) const {
  // An initializer_list stores its elements contiguously, so begin() can serve as the pointer
  // array that validate_texts indexes.
  validate_texts(label, texts.begin(), static_cast<int>(texts.size()), codes, CodeScope::Texts);
}

void InputChecks::validate_text(const std::string& label, const TextInterface& text,
                                std::initializer_list<TextCheck> codes) const {
  // A single text becomes a one-element array, so pair codes do nothing and only per-text codes
  // and compatibility apply.
  const TextInterface* texts[] = {&text};
  validate_texts(label, texts, 1, codes, CodeScope::Texts);
}

void InputChecks::validate_unit_text_vector(const std::string& label, const std::vector<UnitCiphertext*>& texts,
                                            std::initializer_list<TextCheck> codes) const {
  // This copies the pointers, converting each derived pointer to TextInterface, so the same loop
  // serves both unit and long vectors under the Vectors scope.
  const std::vector<const TextInterface*> views(texts.begin(), texts.end());
  validate_texts(label, views.data(), static_cast<int>(views.size()), codes, CodeScope::Vectors);
}

void InputChecks::validate_long_text_vector(const std::string& label, const std::vector<Ciphertext*>& texts,
                                            std::initializer_list<TextCheck> codes) const {
  const std::vector<const TextInterface*> views(texts.begin(), texts.end());
  validate_texts(label, views.data(), static_cast<int>(views.size()), codes, CodeScope::Vectors);
}

// Only the five pair codes listed act here; any other code falls to default and is ignored.
// Neither engine compatibility nor any per-text condition is checked. `a` is the tested side of
// scales_match.
void InputChecks::validate_text_pair(const std::string& label, const TextInterface& a, const TextInterface& b,
                                     std::initializer_list<TextCheck> codes) const {
  const auto fail = [&](std::string_view piece) {
    throw std::runtime_error(label + std::string(piece) + a.get_type_name() + " and " + b.get_type_name() +
                             " does not match.");
  };
  for (TextCheck code : codes) {
    switch (code) {
      case TextCheck::SameNttState:
        if (has_ntt_form(a) != has_ntt_form(b)) fail(": the NTT state of the input ");
        break;
      case TextCheck::SameScale:
        if (!scales_match(a, b)) fail(": the ckks scale of the input ");
        break;
      case TextCheck::SameUnitCount:
        if (a.get_unit_count() != b.get_unit_count()) fail(": the size of the input ");
        break;
      case TextCheck::SameLevel:
        if (level_of(a) != level_of(b)) fail(": the level of the input ");
        break;
      case TextCheck::SameRescaledState:
        if (has_rescaled_state(a) != has_rescaled_state(b)) fail(": the rescaled state of the input ");
        break;
      default:
        break;
    }
  }
}

void InputChecks::check_decomposed_ciphertext_size(const std::string& label, const TextInterface& text,
                                                   const DecomposedUnitCiphertext& decomposed,
                                                   std::initializer_list<TextCheck> codes) const {
  for (TextCheck code : codes) {
    // SameLevel is the only code with an effect. It compares the decomposed ciphertext's level
    // with the text's level and throws on the first difference.
    if (code == TextCheck::SameLevel && decomposed.get_level() != text.get_level()) {
      throw std::runtime_error(label + ": the size of the input " + text.get_type_name() +
                               " and decomposed ciphertext does not match.");
    }
  }
}

}  // namespace korvan::fhe
