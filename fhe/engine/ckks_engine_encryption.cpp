// Encryption, decryption and multiparty decryption.

#include <complex>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fhe/ckks/ckks_engine_core.h"
#include "fhe/data/public_key.h"
#include "fhe/data/secret_key.h"
#include "fhe/engine/ckks_engine.h"
#include "fhe/engine/operation_frame.h"
#include "fhe/engine/text_workers.h"

namespace korvan::fhe {

namespace {

// Decryption reads a rescaled text one level down, out of the rescaled state
// (a long text is judged by its first unit). The copy is a temporary.
template <class Text>
Text* out_of_rescaled_state(CKKSEngine& engine, Text* ciphertext) {
  // A text not flagged as rescaled is returned as it is, with no copy, so later steps see the
  // caller's own object. A rescaled text at level 5 is read at level 4. Level 0 would ask for -1,
  // but every caller first validates NotRescaledAtLevelZero, so that case never gets here.
  if (!is_rescaled(ciphertext->get_flags())) return ciphertext;
  return level_down_borrowed(engine, ciphertext, ciphertext->get_level() - 1);
}

// Two polynomials decrypt in coefficient form, three (before
// relinearization) in NTT form.
template <class Text>
Text* ready_for_decryption(CKKSEngine& engine, Text* ciphertext) {
  // The level is lowered before the form is changed, so the form conversion works on the copy that
  // will actually be decrypted.
  Text* lowered = out_of_rescaled_state(engine, ciphertext);
  // The polynomial count picks the form. Two polynomials go to coefficient form. Any other count
  // goes to NTT form, and the checks allow only three. decrypt_unit dispatches on the same count,
  // so the two tests must stay in step.
  return lowered->get_polynomial_count() == 2 ? intt_borrowed(engine, lowered) : ntt_borrowed(engine, lowered);
}

// Shares are made from, and combined with, the coefficient form of the
// lowered ciphertext.
template <class Text>
Text* ready_for_shares(CKKSEngine& engine, Text* ciphertext) {
  // There is no NTT branch here, unlike ready_for_decryption. Every multiparty path validates
  // TwoPolynomials first, so the coefficient form is the only one needed.
  return intt_borrowed(engine, out_of_rescaled_state(engine, ciphertext));
}

// The routine is chosen per unit by polynomial count. This is the same test that
// ready_for_decryption used to pick coefficient or NTT form, so each unit reaches the core routine
// that expects the form it was given.
UnitPlaintext* decrypt_unit(CKKSEngineCore& core, const UnitCiphertext* unit, const SecretKey* secret_key) {
  // Two polynomials use the ordinary secret-key decryption. Three polynomials (not yet
  // relinearized) use the unrelinearized routine.
  return unit->get_polynomial_count() == 2 ? core.decrypt_unit_ciphertext(unit, secret_key)
                                           : core.decrypt_unrelinearized_unit_ciphertext(unit, secret_key);
}

// Both public decrypt checks, for unit and long ciphertexts, share this template. Text shape comes
// first, then key compatibility, then the ciphertext level against the key, and prepare_inputs
// runs last, once every check has been called.
template <class Ct>
void check_decryption(CKKSEngine& engine, const std::string& label, Ct* ciphertext, SecretKey* secret_key) {
  // TwoOrThreePolynomials matches the two branches of ready_for_decryption and decrypt_unit.
  // NotRescaledAtLevelZero guarantees that out_of_rescaled_state never asks for level -1.
  engine.validate_text(label, *ciphertext, {TextCheck::TwoOrThreePolynomials, TextCheck::NotRescaledAtLevelZero});
  // The key is checked for compatibility before its level is compared with the ciphertext's.
  engine.check_secret_key_compatible(label, *secret_key);
  engine.check_level_against_secret_key(label, *ciphertext, *secret_key);
  engine.prepare_inputs({ciphertext, secret_key});
}

// The key half of encryption, by key class: the key's compatibility, the
// text's level against it, and the core's encryption of one unit.
void check_encryption_key(CKKSEngine& engine, const std::string& label, const TextInterface& plaintext,
                          PublicKey* key) {
  // Overload resolution on the key pointer type picks the public-key or secret-key checks, so
  // encrypt_text can call check_encryption_key without knowing the key class.
  engine.check_public_key_compatible(label, *key);
  engine.check_level_against_public_key(label, plaintext, *key);
}
void check_encryption_key(CKKSEngine& engine, const std::string& label, const TextInterface& plaintext,
                          SecretKey* key) {
  // This is the secret-key twin of the public-key overload: the same two checks in the same order,
  // using the secret-key variants.
  engine.check_secret_key_compatible(label, *key);
  engine.check_level_against_secret_key(label, plaintext, *key);
}
// encrypt_text's lambda calls encrypt_unit with its Key type, so this overload is chosen whenever
// Key is PublicKey.
UnitCiphertext* encrypt_unit(CKKSEngineCore& core, const UnitPlaintext* unit, const PublicKey* key) {
  return core.encrypt_with_public_key(unit, key);
}
// This overload is chosen whenever Key is SecretKey, and it sends the unit to the core's
// secret-key encryption.
UnitCiphertext* encrypt_unit(CKKSEngineCore& core, const UnitPlaintext* unit, const SecretKey* key) {
  return core.encrypt_with_secret_key(unit, key);
}

// An NTT-form plaintext is encrypted from its coefficient form: the core
// adds the message to coefficient-form noise.
template <class Pt, class Key>
auto encrypt_text(CKKSEngine& engine, std::string label, Pt* plaintext, Key* key) {
  // The frame takes ownership of the label string. Every check and the final finish use
  // frame.label, so errors carry the public method's name, for example "Encrypt Plaintext".
  OperationFrame frame(engine, std::move(label));
  // The plaintext must not be rescaled at all. Unlike decryption, encryption has no lowering step
  // that could handle a rescaled input.
  engine.validate_text(frame.label, *plaintext, {TextCheck::NotRescaled});
  check_encryption_key(engine, frame.label, *plaintext, key);
  // Preparation of the plaintext and key happens only after the text and key checks have been
  // called.
  frame.prepare({plaintext, key});
  // The plaintext passes through intt_borrowed after the checks. The core always receives the
  // coefficient form, whatever form the caller's plaintext was in.
  Pt* source = intt_borrowed(engine, plaintext);
  CKKSEngineCore& core = engine.get_core();
  // each_unit calls the lambda once per unit index of the coefficient-form source. A unit
  // plaintext gives one call and a long plaintext gives one per unit. The core and key are
  // captured by reference and only used within this call.
  return frame.finish(each_unit(frame, source, [&](int i) { return encrypt_unit(core, unit_of(source, i), key); }));
}

// The decryption routines by text class and by key (a secret key, or the
// parties' shares): checks, the plaintext, and its decoding.
void check_decryption_inputs(CKKSEngine& engine, const std::string& label, UnitCiphertext* ct, SecretKey* key) {
  // The four overloads are chosen by ciphertext class (unit or long) and by key kind (secret key
  // or share vector). This lets decrypt_to_values run the matching public check with one generic
  // call.
  engine.check_decrypt_unit_ciphertext_inputs(label, ct, key);
}
void check_decryption_inputs(CKKSEngine& engine, const std::string& label, Ciphertext* ct, SecretKey* key) {
  engine.check_decrypt_inputs(label, ct, key);
}
// The multiparty overloads take the share vector by reference, and its element type must match the
// ciphertext class: UnitDecryptedShare for a unit ciphertext, DecryptedShare for a long one.
void check_decryption_inputs(CKKSEngine& engine, const std::string& label, UnitCiphertext* ct,
                             const std::vector<UnitDecryptedShare*>& shares) {
  engine.check_multiparty_decrypt_unit_ciphertext_inputs(label, ct, shares);
}
void check_decryption_inputs(CKKSEngine& engine, const std::string& label, Ciphertext* ct,
                             const std::vector<DecryptedShare*>& shares) {
  engine.check_multiparty_decrypt_inputs(label, ct, shares);
}
// Each decrypted overload calls a public engine method. That method opens its own frame under its
// own label and reruns its own input checks, besides the checks decrypt_to_values already made.
UnitPlaintext* decrypted(CKKSEngine& engine, UnitCiphertext* ct, SecretKey* key) {
  return engine.decrypt_unit_ciphertext_to_unit_plaintext(ct, key);
}
// For a long ciphertext with a secret key, the decryption goes through decrypt_to_plaintext and so
// through decrypt_text.
Plaintext* decrypted(CKKSEngine& engine, Ciphertext* ct, SecretKey* key) { return engine.decrypt_to_plaintext(ct, key); }
UnitPlaintext* decrypted(CKKSEngine& engine, UnitCiphertext* ct, const std::vector<UnitDecryptedShare*>& shares) {
  return engine.multiparty_decrypt_unit_ciphertext_to_unit_plaintext(ct, shares);
}
// For a long ciphertext with shares, the decryption goes through multiparty_decrypt_to_plaintext
// and so through multiparty_decrypt_text, which combines each unit with the same unit of every
// share.
Plaintext* decrypted(CKKSEngine& engine, Ciphertext* ct, const std::vector<DecryptedShare*>& shares) {
  return engine.multiparty_decrypt_to_plaintext(ct, shares);
}
// The decode_into overloads are chosen by plaintext class and by the element type of the output
// vector. The decoded vector replaces whatever values held before.
void decode_into(CKKSEngine& engine, UnitPlaintext* pt, std::vector<double>& values) {
  values = engine.decode_unit_plaintext_to_double_vector(pt);
}
void decode_into(CKKSEngine& engine, UnitPlaintext* pt, std::vector<std::complex<double>>& values) {
  values = engine.decode_unit_plaintext_to_complex_vector(pt);
}
// Long plaintexts use the general decoders rather than the unit decoders, which handle a single
// unit.
void decode_into(CKKSEngine& engine, Plaintext* pt, std::vector<double>& values) {
  values = engine.decode_plaintext(pt);
}
void decode_into(CKKSEngine& engine, Plaintext* pt, std::vector<std::complex<double>>& values) {
  values = engine.decode_complex_plaintext(pt);
}

// Decryption to values: the labelled plaintext, decoded.
template <class Value, class Ct, class Key>
std::vector<Value> decrypt_to_values(CKKSEngine& engine, std::string label, Ct* ciphertext, const Key& key) {
  // A single generic body serves all ten vector-returning decrypt methods. Value selects real or
  // complex decoding, Ct selects unit or long, and Key selects a secret key or shares.
  OperationFrame frame(engine, std::move(label));
  check_decryption_inputs(engine, frame.label, ciphertext, key);
  // The decrypted plaintext is held through owned(...). Only its raw pointer is handed to
  // decoding.
  auto plaintext = owned(decrypted(engine, ciphertext, key));
  std::vector<Value> values;
  decode_into(engine, plaintext.get(), values);
  // finish is called without a text, because the result is a std::vector returned by value rather
  // than an engine text.
  frame.finish();
  return values;
}

// One template serves both secret-key routes: decrypt_to_plaintext for long ciphertexts and
// decrypt_unit_ciphertext_to_unit_plaintext for unit ciphertexts.
template <class Ct>
auto decrypt_text(CKKSEngine& engine, std::string label, Ct* ciphertext, SecretKey* secret_key) {
  OperationFrame frame(engine, std::move(label));
  check_decryption_inputs(engine, frame.label, ciphertext, secret_key);
  // The source may be lowered by one level and converted in form. The checks above have already
  // ruled out a rescaled text at level zero.
  Ct* source = ready_for_decryption(engine, ciphertext);
  CKKSEngineCore& core = engine.get_core();
  // The units are decrypted one by one. Each unit's polynomial count chooses the core routine that
  // fits the form ready_for_decryption gave it.
  return frame.finish(
      each_unit(frame, source, [&](int i) { return decrypt_unit(core, unit_of(source, i), secret_key); }));
}

// Produces one party's decryption share. The checks are written out here rather than delegated.
// The ciphertext must have exactly two polynomials, carry the Multiparty flag and not be rescaled
// at level zero, and the engine must support multiparty.
template <class Ct>
auto individual_decrypt_text(CKKSEngine& engine, std::string label, Ct* ciphertext, SecretKey* secret_key) {
  OperationFrame frame(engine, std::move(label));
  engine.validate_text(frame.label, *ciphertext,
                       {TextCheck::TwoPolynomials, TextCheck::NotRescaledAtLevelZero, TextCheck::Multiparty});
  engine.check_secret_key_compatible(frame.label, *secret_key);
  // The ciphertext's level is compared with the secret key's, as in single-party decryption.
  engine.check_level_against_secret_key(frame.label, *ciphertext, *secret_key);
  engine.check_multiparty_supported(frame.label);
  frame.prepare({ciphertext, secret_key});
  // Shares are computed from the lowered, coefficient-form ciphertext. This matches the form
  // multiparty_decrypt_text later combines them with.
  Ct* source = ready_for_shares(engine, ciphertext);
  CKKSEngineCore& core = engine.get_core();
  // The result holds one share unit per ciphertext unit. The public return types are
  // DecryptedShare for a long ciphertext and UnitDecryptedShare for a unit one.
  return frame.finish(
      each_unit(frame, source, [&](int i) { return core.individual_decrypt(unit_of(source, i), secret_key); }));
}

// Each unit combines with the same unit of every share.
template <class Ct, class Share>
auto multiparty_decrypt_text(CKKSEngine& engine, std::string label, Ct* ciphertext,
                             const std::vector<Share*>& shares) {
  // One template serves long and unit ciphertexts. Share is DecryptedShare or UnitDecryptedShare,
  // matching the ciphertext class.
  OperationFrame frame(engine, std::move(label));
  // The public multiparty check validates the share vector and its match to the ciphertext before
  // any unit is combined.
  check_decryption_inputs(engine, frame.label, ciphertext, shares);
  Ct* source = ready_for_shares(engine, ciphertext);
  // The buffer of per-unit share pointers is sized once to the number of shares and refilled for
  // every unit, rather than rebuilt on each call.
  std::vector<UnitDecryptedShare*> unit_shares(shares.size());
  CKKSEngineCore& core = engine.get_core();
  return frame.finish(each_unit(frame, source, [&](int i) {
    // With 3 shares and a ciphertext of 2 units, unit 0 is paired with unit 0 of shares 0, 1 and
    // 2. The same slots are then overwritten with unit 1 of each share.
    for (std::size_t k = 0; k < shares.size(); ++k) unit_shares[k] = unit_of(shares[k], i);
    // The core combines this ciphertext unit with the gathered share units to produce one
    // plaintext unit.
    return core.multiparty_decrypt(unit_of(source, i), unit_shares);
  }));
}

}  // namespace

// ---------------------------------------------------------------------------
// Checks
// ---------------------------------------------------------------------------

void CKKSEngine::check_encrypt_double_vector_inputs(const std::string& label, const std::vector<double>& values,
                                                    PublicKey* public_key, int level, bool unit) {
  // Length is checked only when unit is true. The encode_..._to_unit_ciphertext callers pass true,
  // and the long-text encryptors pass false.
  if (unit) check_double_vector_length(label, values);
  check_public_key_compatible(label, *public_key);
  // The key is prepared before check_target_level_with_keys compares the requested level with it.
  prepare_inputs({public_key});
  check_target_level_with_keys(label, {public_key}, level);
  // Finiteness is checked last, after every key and level check.
  check_finite(label, values);
}

// This is the complex counterpart of the double-vector check. The steps run in the same order, but
// the length check uses the complex length rule.
void CKKSEngine::check_encrypt_complex_double_vector_inputs(const std::string& label,
                                                            const std::vector<std::complex<double>>& values,
                                                            PublicKey* public_key, int level, bool unit) {
  if (unit) check_complex_double_vector_length(label, values);
  check_public_key_compatible(label, *public_key);
  prepare_inputs({public_key});
  check_target_level_with_keys(label, {public_key}, level);
  check_finite(label, values);
}

// This is the secret-key form of the double-vector check. The steps are the same, with secret-key
// compatibility in place of public-key compatibility.
void CKKSEngine::check_encrypt_double_vector_with_secret_key_inputs(const std::string& label,
                                                                    const std::vector<double>& values,
                                                                    SecretKey* secret_key, int level, bool unit) {
  if (unit) check_double_vector_length(label, values);
  check_secret_key_compatible(label, *secret_key);
  prepare_inputs({secret_key});
  check_target_level_with_keys(label, {secret_key}, level);
  check_finite(label, values);
}

// This is the secret-key form of the complex-vector check, with the same step order as the other
// three.
void CKKSEngine::check_encrypt_complex_double_vector_with_secret_key_inputs(
    const std::string& label, const std::vector<std::complex<double>>& values, SecretKey* secret_key, int level,
    bool unit) {
  if (unit) check_complex_double_vector_length(label, values);
  check_secret_key_compatible(label, *secret_key);
  prepare_inputs({secret_key});
  check_target_level_with_keys(label, {secret_key}, level);
  check_finite(label, values);
}

void CKKSEngine::check_decrypt_unit_ciphertext_inputs(const std::string& label, UnitCiphertext* ciphertext,
                                                      SecretKey* secret_key) {
  // Both the unit and the long-ciphertext secret-key checks go through the shared check_decryption
  // template.
  check_decryption(*this, label, ciphertext, secret_key);
}

void CKKSEngine::check_decrypt_inputs(const std::string& label, Ciphertext* ciphertext, SecretKey* secret_key) {
  check_decryption(*this, label, ciphertext, secret_key);
}

// The core adds share polynomials over the ciphertext's primes without
// looking at them: shares of another ciphertext, or too few of them, are
// refused here.
void CKKSEngine::check_multiparty_decrypt_unit_ciphertext_inputs(const std::string& label, UnitCiphertext* ciphertext,
                                                                 const std::vector<UnitDecryptedShare*>& shares) {
  // Only two-polynomial ciphertexts carrying the Multiparty flag can be combined with shares,
  // which matches the rules individual_decrypt_text applies when the shares are made.
  validate_text(label, *ciphertext,
                {TextCheck::TwoPolynomials, TextCheck::NotRescaledAtLevelZero, TextCheck::Multiparty});
  check_unit_decrypted_share_vector(label, shares);
  // The shares are matched against this ciphertext only after the share vector itself has passed
  // check_unit_decrypted_share_vector.
  check_unit_decrypted_shares_match(label, *ciphertext, shares);
  check_multiparty_supported(label);
  // The ciphertext and the shares are prepared separately, the shares through their own vector
  // routine.
  prepare_inputs({ciphertext});
  prepare_unit_decrypted_share_vector(shares);
}

void CKKSEngine::check_multiparty_decrypt_inputs(const std::string& label, Ciphertext* ciphertext,
                                                 const std::vector<DecryptedShare*>& shares) {
  validate_text(label, *ciphertext,
                {TextCheck::TwoPolynomials, TextCheck::NotRescaledAtLevelZero, TextCheck::Multiparty});
  // The long-ciphertext form uses the DecryptedShare vector checks, in the same order as the unit
  // form.
  check_decrypted_share_vector(label, shares);
  check_decrypted_shares_match(label, *ciphertext, shares);
  check_multiparty_supported(label);
  prepare_inputs({ciphertext});
  prepare_decrypted_share_vector(shares);
}

// ---------------------------------------------------------------------------
// Encryption of long texts. Vectors and buffers are encoded by the public
// encoders and encrypted by encrypt_plaintext, each with its own checks.
// ---------------------------------------------------------------------------

Ciphertext* CKKSEngine::encrypt_double_vector_at_default_level(const std::vector<double>& values,
                                                               PublicKey* public_key) {
  // The default level is get_max_level(), so these wrappers encrypt at the top level.
  return encrypt_double_vector(values, public_key, get_max_level());
}

Ciphertext* CKKSEngine::encrypt_double_vector(const std::vector<double>& values, PublicKey* public_key, int level) {
  OperationFrame frame(*this, "Encrypt Double Vector");
  // Passing false skips the per-unit length check, because a long text takes a vector of any
  // length.
  check_encrypt_double_vector_inputs(frame.label, values, public_key, level, false);
  // The encoded plaintext is owned here and released when the method returns, after
  // encrypt_plaintext has read it.
  std::unique_ptr<Plaintext> plaintext(encode_double_vector(values, level));
  // encrypt_plaintext opens its own frame and reruns the plaintext and key checks before
  // encrypting.
  return frame.finish(encrypt_plaintext(plaintext.get(), public_key));
}

Ciphertext* CKKSEngine::encrypt_complex_double_vector_at_default_level(const std::vector<std::complex<double>>& values,
                                                                       PublicKey* public_key) {
  return encrypt_complex_double_vector(values, public_key, get_max_level());
}

Ciphertext* CKKSEngine::encrypt_complex_double_vector(const std::vector<std::complex<double>>& values,
                                                      PublicKey* public_key, int level) {
  OperationFrame frame(*this, "Encrypt Complex Double Vector");
  check_encrypt_complex_double_vector_inputs(frame.label, values, public_key, level, false);
  std::unique_ptr<Plaintext> plaintext(encode_complex_double_vector(values, level));
  return frame.finish(encrypt_plaintext(plaintext.get(), public_key));
}

Ciphertext* CKKSEngine::encrypt_double_vector_with_secret_key_at_default_level(const std::vector<double>& values,
                                                                               SecretKey* secret_key) {
  return encrypt_double_vector_with_secret_key(values, secret_key, get_max_level());
}

Ciphertext* CKKSEngine::encrypt_double_vector_with_secret_key(const std::vector<double>& values, SecretKey* secret_key,
                                                              int level) {
  OperationFrame frame(*this, "Encrypt Double Vector With Secret Key");
  check_encrypt_double_vector_with_secret_key_inputs(frame.label, values, secret_key, level, false);
  std::unique_ptr<Plaintext> plaintext(encode_double_vector(values, level));
  return frame.finish(encrypt_plaintext_with_secret_key(plaintext.get(), secret_key));
}

Ciphertext* CKKSEngine::encrypt_complex_double_vector_with_secret_key_at_default_level(
    const std::vector<std::complex<double>>& values, SecretKey* secret_key) {
  return encrypt_complex_double_vector_with_secret_key(values, secret_key, get_max_level());
}

Ciphertext* CKKSEngine::encrypt_complex_double_vector_with_secret_key(const std::vector<std::complex<double>>& values,
                                                                      SecretKey* secret_key, int level) {
  OperationFrame frame(*this, "Encrypt Complex Double Vector With Secret Key");
  check_encrypt_complex_double_vector_with_secret_key_inputs(frame.label, values, secret_key, level, false);
  std::unique_ptr<Plaintext> plaintext(encode_complex_double_vector(values, level));
  return frame.finish(encrypt_plaintext_with_secret_key(plaintext.get(), secret_key));
}

Ciphertext* CKKSEngine::encrypt_double_buffer_at_default_level(const double* buffer, PublicKey* public_key,
                                                               int length) {
  return encrypt_double_buffer(buffer, public_key, length, get_max_level());
}

// The buffer variants repeat the vector checks inline, adding a check that the length is not
// negative. A length of 0 passes that check.
Ciphertext* CKKSEngine::encrypt_double_buffer(const double* buffer, PublicKey* public_key, int length, int level) {
  OperationFrame frame(*this, "Encrypt Double Buffer");
  check_public_key_compatible(frame.label, *public_key);
  frame.prepare({public_key});
  check_target_level_with_keys(frame.label, {public_key}, level);
  // The length is checked before check_finite reads that many elements from the buffer.
  check_buffer_length_not_negative(frame.label, length);
  check_finite(frame.label, buffer, length);
  // The encoder receives the buffer with its length and the target level.
  std::unique_ptr<Plaintext> plaintext(encode_double_buffer(buffer, length, level));
  return frame.finish(encrypt_plaintext(plaintext.get(), public_key));
}

Ciphertext* CKKSEngine::encrypt_complex_double_buffer_at_default_level(const std::complex<double>* buffer,
                                                                       PublicKey* public_key, int length) {
  return encrypt_complex_double_buffer(buffer, public_key, length, get_max_level());
}

Ciphertext* CKKSEngine::encrypt_complex_double_buffer(const std::complex<double>* buffer, PublicKey* public_key,
                                                      int length, int level) {
  // This is the complex counterpart of encrypt_double_buffer, with the same check order:
  // compatibility, prepare, level, length, finiteness.
  OperationFrame frame(*this, "Encrypt Complex Double Buffer");
  check_public_key_compatible(frame.label, *public_key);
  frame.prepare({public_key});
  check_target_level_with_keys(frame.label, {public_key}, level);
  check_buffer_length_not_negative(frame.label, length);
  check_finite(frame.label, buffer, length);
  std::unique_ptr<Plaintext> plaintext(encode_complex_double_buffer(buffer, length, level));
  return frame.finish(encrypt_plaintext(plaintext.get(), public_key));
}

Ciphertext* CKKSEngine::encrypt_double_buffer_with_secret_key_at_default_level(const double* buffer,
                                                                               SecretKey* secret_key, int length) {
  return encrypt_double_buffer_with_secret_key(buffer, secret_key, length, get_max_level());
}

Ciphertext* CKKSEngine::encrypt_double_buffer_with_secret_key(const double* buffer, SecretKey* secret_key, int length,
                                                              int level) {
  // This is the secret-key form of encrypt_double_buffer. Encryption finishes through
  // encrypt_plaintext_with_secret_key.
  OperationFrame frame(*this, "Encrypt Double Buffer With Secret Key");
  check_secret_key_compatible(frame.label, *secret_key);
  frame.prepare({secret_key});
  check_target_level_with_keys(frame.label, {secret_key}, level);
  check_buffer_length_not_negative(frame.label, length);
  check_finite(frame.label, buffer, length);
  std::unique_ptr<Plaintext> plaintext(encode_double_buffer(buffer, length, level));
  return frame.finish(encrypt_plaintext_with_secret_key(plaintext.get(), secret_key));
}

Ciphertext* CKKSEngine::encrypt_complex_double_buffer_with_secret_key_at_default_level(
    const std::complex<double>* buffer, SecretKey* secret_key, int length) {
  return encrypt_complex_double_buffer_with_secret_key(buffer, secret_key, length, get_max_level());
}

Ciphertext* CKKSEngine::encrypt_complex_double_buffer_with_secret_key(const std::complex<double>* buffer,
                                                                      SecretKey* secret_key, int length, int level) {
  // This is the secret-key form of the complex buffer encryption.
  OperationFrame frame(*this, "Encrypt Complex Double Buffer With Secret Key");
  check_secret_key_compatible(frame.label, *secret_key);
  frame.prepare({secret_key});
  check_target_level_with_keys(frame.label, {secret_key}, level);
  check_buffer_length_not_negative(frame.label, length);
  check_finite(frame.label, buffer, length);
  std::unique_ptr<Plaintext> plaintext(encode_complex_double_buffer(buffer, length, level));
  return frame.finish(encrypt_plaintext_with_secret_key(plaintext.get(), secret_key));
}

Ciphertext* CKKSEngine::encrypt_plaintext(Plaintext* plaintext, PublicKey* public_key) {
  // encrypt_text selects the public-key checks and core routine from the PublicKey pointer type.
  return encrypt_text(*this, "Encrypt Plaintext", plaintext, public_key);
}

Ciphertext* CKKSEngine::encrypt_plaintext_with_secret_key(Plaintext* plaintext, SecretKey* secret_key) {
  // encrypt_text selects the secret-key checks and core routine from the SecretKey pointer type.
  return encrypt_text(*this, "Encrypt Plaintext With Secret Key", plaintext, secret_key);
}

// ---------------------------------------------------------------------------
// Encryption of one unit
// ---------------------------------------------------------------------------

UnitCiphertext* CKKSEngine::encrypt_unit_plaintext(UnitPlaintext* plaintext, PublicKey* public_key) {
  // Unit plaintexts share encrypt_text with long ones, and each_unit runs once.
  return encrypt_text(*this, "Encrypt Unit Plaintext", plaintext, public_key);
}

UnitCiphertext* CKKSEngine::encrypt_unit_plaintext_with_secret_key(UnitPlaintext* plaintext, SecretKey* secret_key) {
  return encrypt_text(*this, "Encrypt Unit Plaintext With Secret Key", plaintext, secret_key);
}

// The plaintexts below live until the frame's synchronisation has run the
// encryption that reads them.
UnitCiphertext* CKKSEngine::encode_double_vector_to_unit_ciphertext(const std::vector<double>& values,
                                                                    PublicKey* public_key, int level) {
  // The length is checked because unit is true. The unit plaintext is then given straight to the
  // core, without encrypt_unit_plaintext, so no NotRescaled check or coefficient-form conversion
  // is added here.
  OperationFrame frame(*this, "Encode Double Vector To Unit Ciphertext");
  check_encrypt_double_vector_inputs(frame.label, values, public_key, level, true);
  std::unique_ptr<UnitPlaintext> plaintext(encode_double_vector_to_unit_plaintext(values, level));
  // The core is reached through the core member here rather than through get_core().
  return frame.finish(core->encrypt_with_public_key(plaintext.get(), public_key));
}

UnitCiphertext* CKKSEngine::encode_double_vector_to_unit_ciphertext_at_default_level(const std::vector<double>& values,
                                                                                     PublicKey* public_key) {
  return encode_double_vector_to_unit_ciphertext(values, public_key, get_max_level());
}

UnitCiphertext* CKKSEngine::encode_complex_double_vector_to_unit_ciphertext(
    const std::vector<std::complex<double>>& values, PublicKey* public_key, int level) {
  // This is the complex form of encode_double_vector_to_unit_ciphertext.
  OperationFrame frame(*this, "Encode Complex Double Vector To Unit Ciphertext");
  check_encrypt_complex_double_vector_inputs(frame.label, values, public_key, level, true);
  std::unique_ptr<UnitPlaintext> plaintext(encode_complex_double_vector_to_unit_plaintext(values, level));
  return frame.finish(core->encrypt_with_public_key(plaintext.get(), public_key));
}

UnitCiphertext* CKKSEngine::encode_complex_double_vector_to_unit_ciphertext_at_default_level(
    const std::vector<std::complex<double>>& values, PublicKey* public_key) {
  return encode_complex_double_vector_to_unit_ciphertext(values, public_key, get_max_level());
}

UnitCiphertext* CKKSEngine::encode_double_vector_to_unit_ciphertext_with_secret_key(const std::vector<double>& values,
                                                                                    SecretKey* secret_key, int level) {
  // This is the secret-key form. It checks the length with unit set to true and calls the core's
  // secret-key encryption directly.
  OperationFrame frame(*this, "Encode Double Vector To Unit Ciphertext With Secret Key");
  check_encrypt_double_vector_with_secret_key_inputs(frame.label, values, secret_key, level, true);
  std::unique_ptr<UnitPlaintext> plaintext(encode_double_vector_to_unit_plaintext(values, level));
  return frame.finish(core->encrypt_with_secret_key(plaintext.get(), secret_key));
}

UnitCiphertext* CKKSEngine::encode_double_vector_to_unit_ciphertext_with_secret_key_at_default_level(
    const std::vector<double>& values, SecretKey* secret_key) {
  return encode_double_vector_to_unit_ciphertext_with_secret_key(values, secret_key, get_max_level());
}

UnitCiphertext* CKKSEngine::encode_complex_double_vector_to_unit_ciphertext_with_secret_key(
    const std::vector<std::complex<double>>& values, SecretKey* secret_key, int level) {
  OperationFrame frame(*this, "Encode Complex Double Vector To Unit Ciphertext With Secret Key");
  check_encrypt_complex_double_vector_with_secret_key_inputs(frame.label, values, secret_key, level, true);
  std::unique_ptr<UnitPlaintext> plaintext(encode_complex_double_vector_to_unit_plaintext(values, level));
  return frame.finish(core->encrypt_with_secret_key(plaintext.get(), secret_key));
}

UnitCiphertext* CKKSEngine::encode_complex_double_vector_to_unit_ciphertext_with_secret_key_at_default_level(
    const std::vector<std::complex<double>>& values, SecretKey* secret_key) {
  return encode_complex_double_vector_to_unit_ciphertext_with_secret_key(values, secret_key, get_max_level());
}

// ---------------------------------------------------------------------------
// Decryption
// ---------------------------------------------------------------------------

Plaintext* CKKSEngine::decrypt_to_plaintext(Ciphertext* ciphertext, SecretKey* secret_key) {
  // A long ciphertext goes through decrypt_text, which lowers a rescaled text and picks the form
  // by polynomial count.
  return decrypt_text(*this, "Decrypt To Plaintext", ciphertext, secret_key);
}

std::vector<double> CKKSEngine::decrypt_to_double_vector(Ciphertext* ciphertext, SecretKey* secret_key) {
  // Decrypts under its own frame and then decodes to real values through decrypt_to_values.
  return decrypt_to_values<double>(*this, "Decrypt To Double Vector", ciphertext, secret_key);
}

std::vector<std::complex<double>> CKKSEngine::decrypt_to_complex_double_vector(Ciphertext* ciphertext,
                                                                               SecretKey* secret_key) {
  return decrypt_to_values<std::complex<double>>(*this, "Decrypt To Complex Double Vector", ciphertext, secret_key);
}

void CKKSEngine::decrypt_to_double_buffer(Ciphertext* ciphertext, double* buffer, SecretKey* secret_key) {
  OperationFrame frame(*this, "Decrypt To Double Buffer");
  // The buffer routes refuse texts flagged Multiparty through validate_unit_texts. The
  // vector-returning routes do not add this check.
  validate_unit_texts(frame.label, {ciphertext}, {TextCheck::NotMultiparty});
  check_decrypt_inputs(frame.label, ciphertext, secret_key);
  // decrypt_to_plaintext reruns check_decrypt_inputs under its own label before decrypting.
  std::unique_ptr<Plaintext> plaintext(decrypt_to_plaintext(ciphertext, secret_key));
  // The buffer's size is not passed on, so the caller's buffer must hold every value the plaintext
  // decodes to.
  decode_plaintext_to_buffer(plaintext.get(), buffer);
  frame.finish();
}

void CKKSEngine::decrypt_to_complex_double_buffer(Ciphertext* ciphertext, std::complex<double>* buffer,
                                                  SecretKey* secret_key) {
  OperationFrame frame(*this, "Decrypt To Complex Double Buffer");
  // This is the complex twin of decrypt_to_double_buffer, with the same NotMultiparty check before
  // the decryption checks.
  validate_unit_texts(frame.label, {ciphertext}, {TextCheck::NotMultiparty});
  check_decrypt_inputs(frame.label, ciphertext, secret_key);
  std::unique_ptr<Plaintext> plaintext(decrypt_to_plaintext(ciphertext, secret_key));
  decode_complex_plaintext_to_buffer(plaintext.get(), buffer);
  frame.finish();
}

UnitPlaintext* CKKSEngine::decrypt_unit_ciphertext_to_unit_plaintext(UnitCiphertext* ciphertext,
                                                                     SecretKey* secret_key) {
  // A unit ciphertext goes through the same decrypt_text template, and each_unit runs once.
  return decrypt_text(*this, "Decrypt Unit Ciphertext To Unit Plaintext", ciphertext, secret_key);
}

std::vector<double> CKKSEngine::decrypt_unit_ciphertext_to_double_vector(UnitCiphertext* ciphertext,
                                                                         SecretKey* secret_key) {
  // The unit overloads of check_decryption_inputs and decrypted are selected here by the
  // UnitCiphertext type.
  return decrypt_to_values<double>(*this, "Decrypt Unit Ciphertext To Double Vector", ciphertext, secret_key);
}

std::vector<std::complex<double>> CKKSEngine::decrypt_unit_ciphertext_to_complex_double_vector(
    UnitCiphertext* ciphertext, SecretKey* secret_key) {
  return decrypt_to_values<std::complex<double>>(*this, "Decrypt Unit Ciphertext To Complex Double Vector", ciphertext, secret_key);
}

// ---------------------------------------------------------------------------
// Multiparty decryption
// ---------------------------------------------------------------------------

DecryptedShare* CKKSEngine::individual_decrypt(Ciphertext* ciphertext, SecretKey* secret_key) {
  // Returns this party's DecryptedShare for a long ciphertext, with one share unit per ciphertext
  // unit.
  return individual_decrypt_text(*this, "Individual Decrypt", ciphertext, secret_key);
}

UnitDecryptedShare* CKKSEngine::individual_decrypt_unit_ciphertext(UnitCiphertext* ciphertext, SecretKey* secret_key) {
  // Returns a UnitDecryptedShare for a unit ciphertext, made from its coefficient form.
  return individual_decrypt_text(*this, "Individual Decrypt Unit DecryptedShare", ciphertext, secret_key);
}

Plaintext* CKKSEngine::multiparty_decrypt_to_plaintext(Ciphertext* ciphertext,
                                                       const std::vector<DecryptedShare*>& shares) {
  // Combines the ciphertext with all the parties' shares unit by unit and returns the plaintext.
  return multiparty_decrypt_text(*this, "Multiparty Decrypt To Plaintext", ciphertext, shares);
}

std::vector<double> CKKSEngine::multiparty_decrypt_to_double_vector(Ciphertext* ciphertext,
                                                                    const std::vector<DecryptedShare*>& shares) {
  // Decrypting with shares through decrypt_to_values calls multiparty_decrypt_to_plaintext, which
  // reruns the multiparty checks under its own label.
  return decrypt_to_values<double>(*this, "Multiparty Decrypt To Double Vector", ciphertext, shares);
}

std::vector<std::complex<double>> CKKSEngine::multiparty_decrypt_to_complex_double_vector(
    Ciphertext* ciphertext, const std::vector<DecryptedShare*>& shares) {
  return decrypt_to_values<std::complex<double>>(*this, "Multiparty Decrypt To Complex Double Vector", ciphertext, shares);
}

UnitPlaintext* CKKSEngine::multiparty_decrypt_unit_ciphertext_to_unit_plaintext(
    UnitCiphertext* ciphertext, const std::vector<UnitDecryptedShare*>& shares) {
  // The unit form pairs the single ciphertext unit with unit 0 of each share.
  return multiparty_decrypt_text(*this, "Multiparty Decrypt Unit Ciphertext To Unit Plaintext", ciphertext, shares);
}

std::vector<double> CKKSEngine::multiparty_decrypt_unit_ciphertext_to_double_vector(
    UnitCiphertext* ciphertext, const std::vector<UnitDecryptedShare*>& shares) {
  // This is the unit, real-valued form of multiparty decryption through decrypt_to_values.
  return decrypt_to_values<double>(*this, "Multiparty Decrypt Unit Ciphertext To Double Vector", ciphertext, shares);
}

std::vector<std::complex<double>> CKKSEngine::multiparty_decrypt_unit_ciphertext_to_complex_double_vector(
    UnitCiphertext* ciphertext, const std::vector<UnitDecryptedShare*>& shares) {
  // This is the unit, complex-valued form. It decodes with
  // decode_unit_plaintext_to_complex_vector.
  return decrypt_to_values<std::complex<double>>(*this, "Multiparty Decrypt Unit Ciphertext To Complex Double Vector", ciphertext, shares);
}

}  // namespace korvan::fhe
