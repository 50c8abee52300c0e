// Encryption, decryption and multiparty decryption.

#include <complex>
#include <memory>
#include <string>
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
  if (!is_rescaled(ciphertext->get_flags())) return ciphertext;
  return level_down_borrowed(engine, ciphertext, ciphertext->get_level() - 1);
}

// Two polynomials decrypt in coefficient form, three (before
// relinearization) in NTT form.
template <class Text>
Text* ready_for_decryption(CKKSEngine& engine, Text* ciphertext) {
  Text* lowered = out_of_rescaled_state(engine, ciphertext);
  return lowered->get_polynomial_count() == 2 ? intt_borrowed(engine, lowered) : ntt_borrowed(engine, lowered);
}

// Shares are made from, and combined with, the coefficient form of the
// lowered ciphertext.
template <class Text>
Text* ready_for_shares(CKKSEngine& engine, Text* ciphertext) {
  return intt_borrowed(engine, out_of_rescaled_state(engine, ciphertext));
}

UnitPlaintext* decrypt_unit(CKKSEngineCore& core, const UnitCiphertext* unit, const SecretKey* secret_key) {
  return unit->get_polynomial_count() == 2 ? core.decrypt_unit_ciphertext(unit, secret_key)
                                           : core.decrypt_unrelinearized_unit_ciphertext(unit, secret_key);
}

}  // namespace

// ---------------------------------------------------------------------------
// Checks
// ---------------------------------------------------------------------------

void CKKSEngine::check_encrypt_double_vector_inputs(const std::string& label, const std::vector<double>& values,
                                                    PublicKey* public_key, int level, bool unit) {
  if (unit) check_double_vector_length(label, values);
  check_public_key_compatible(label, *public_key);
  prepare_inputs({public_key});
  check_target_level_with_keys(label, {public_key}, level);
  check_values_fit(label, values, level);
}

void CKKSEngine::check_encrypt_complex_double_vector_inputs(const std::string& label,
                                                            const std::vector<std::complex<double>>& values,
                                                            PublicKey* public_key, int level, bool unit) {
  if (unit) check_complex_double_vector_length(label, values);
  check_public_key_compatible(label, *public_key);
  prepare_inputs({public_key});
  check_target_level_with_keys(label, {public_key}, level);
  check_values_fit(label, values, level);
}

void CKKSEngine::check_encrypt_double_vector_with_secret_key_inputs(const std::string& label,
                                                                    const std::vector<double>& values,
                                                                    SecretKey* secret_key, int level, bool unit) {
  if (unit) check_double_vector_length(label, values);
  check_secret_key_compatible(label, *secret_key);
  prepare_inputs({secret_key});
  check_target_level_with_keys(label, {secret_key}, level);
  check_values_fit(label, values, level);
}

void CKKSEngine::check_encrypt_complex_double_vector_with_secret_key_inputs(
    const std::string& label, const std::vector<std::complex<double>>& values, SecretKey* secret_key, int level,
    bool unit) {
  if (unit) check_complex_double_vector_length(label, values);
  check_secret_key_compatible(label, *secret_key);
  prepare_inputs({secret_key});
  check_target_level_with_keys(label, {secret_key}, level);
  check_values_fit(label, values, level);
}

void CKKSEngine::check_decrypt_unit_ciphertext_inputs(const std::string& label, UnitCiphertext* ciphertext,
                                                      SecretKey* secret_key) {
  validate_text(label, *ciphertext, {TextCheck::TwoOrThreePolynomials, TextCheck::NotRescaledAtLevelZero});
  check_secret_key_compatible(label, *secret_key);
  check_level_against_secret_key(label, *ciphertext, *secret_key);
  prepare_inputs({ciphertext, secret_key});
}

void CKKSEngine::check_decrypt_inputs(const std::string& label, Ciphertext* ciphertext, SecretKey* secret_key) {
  validate_text(label, *ciphertext, {TextCheck::TwoOrThreePolynomials, TextCheck::NotRescaledAtLevelZero});
  check_secret_key_compatible(label, *secret_key);
  check_level_against_secret_key(label, *ciphertext, *secret_key);
  prepare_inputs({ciphertext, secret_key});
}

// The core adds share polynomials over the ciphertext's primes without
// looking at them: shares of another ciphertext, or too few of them, are
// refused here.
void CKKSEngine::check_multiparty_decrypt_unit_ciphertext_inputs(const std::string& label, UnitCiphertext* ciphertext,
                                                                 const std::vector<UnitDecryptedShare*>& shares) {
  validate_text(label, *ciphertext,
                {TextCheck::TwoPolynomials, TextCheck::NotRescaledAtLevelZero, TextCheck::Multiparty});
  check_unit_decrypted_share_vector(label, shares);
  check_unit_decrypted_shares_match(label, *ciphertext, shares);
  check_multiparty_supported(label);
  prepare_inputs({ciphertext});
  prepare_unit_decrypted_share_vector(shares);
}

void CKKSEngine::check_multiparty_decrypt_inputs(const std::string& label, Ciphertext* ciphertext,
                                                 const std::vector<DecryptedShare*>& shares) {
  validate_text(label, *ciphertext,
                {TextCheck::TwoPolynomials, TextCheck::NotRescaledAtLevelZero, TextCheck::Multiparty});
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
  return encrypt_double_vector(values, public_key, get_max_level());
}

Ciphertext* CKKSEngine::encrypt_double_vector(const std::vector<double>& values, PublicKey* public_key, int level) {
  OperationFrame frame(*this, "Encrypt Double Vector");
  check_encrypt_double_vector_inputs(frame.label, values, public_key, level, false);
  std::unique_ptr<Plaintext> plaintext(encode_double_vector(values, level));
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

Ciphertext* CKKSEngine::encrypt_double_buffer(const double* buffer, PublicKey* public_key, int length, int level) {
  OperationFrame frame(*this, "Encrypt Double Buffer");
  check_public_key_compatible(frame.label, *public_key);
  frame.prepare({public_key});
  check_target_level_with_keys(frame.label, {public_key}, level);
  check_buffer_length_not_negative(frame.label, length);
  check_values_fit(frame.label, buffer, length, level);
  std::unique_ptr<Plaintext> plaintext(encode_double_buffer(buffer, length, level));
  return frame.finish(encrypt_plaintext(plaintext.get(), public_key));
}

Ciphertext* CKKSEngine::encrypt_complex_double_buffer_at_default_level(const std::complex<double>* buffer,
                                                                       PublicKey* public_key, int length) {
  return encrypt_complex_double_buffer(buffer, public_key, length, get_max_level());
}

Ciphertext* CKKSEngine::encrypt_complex_double_buffer(const std::complex<double>* buffer, PublicKey* public_key,
                                                      int length, int level) {
  OperationFrame frame(*this, "Encrypt Complex Double Buffer");
  check_public_key_compatible(frame.label, *public_key);
  frame.prepare({public_key});
  check_target_level_with_keys(frame.label, {public_key}, level);
  check_buffer_length_not_negative(frame.label, length);
  check_values_fit(frame.label, buffer, length, level);
  std::unique_ptr<Plaintext> plaintext(encode_complex_double_buffer(buffer, length, level));
  return frame.finish(encrypt_plaintext(plaintext.get(), public_key));
}

Ciphertext* CKKSEngine::encrypt_double_buffer_with_secret_key_at_default_level(const double* buffer,
                                                                               SecretKey* secret_key, int length) {
  return encrypt_double_buffer_with_secret_key(buffer, secret_key, length, get_max_level());
}

Ciphertext* CKKSEngine::encrypt_double_buffer_with_secret_key(const double* buffer, SecretKey* secret_key, int length,
                                                              int level) {
  OperationFrame frame(*this, "Encrypt Double Buffer With Secret Key");
  check_secret_key_compatible(frame.label, *secret_key);
  frame.prepare({secret_key});
  check_target_level_with_keys(frame.label, {secret_key}, level);
  check_buffer_length_not_negative(frame.label, length);
  check_values_fit(frame.label, buffer, length, level);
  std::unique_ptr<Plaintext> plaintext(encode_double_buffer(buffer, length, level));
  return frame.finish(encrypt_plaintext_with_secret_key(plaintext.get(), secret_key));
}

Ciphertext* CKKSEngine::encrypt_complex_double_buffer_with_secret_key_at_default_level(
    const std::complex<double>* buffer, SecretKey* secret_key, int length) {
  return encrypt_complex_double_buffer_with_secret_key(buffer, secret_key, length, get_max_level());
}

Ciphertext* CKKSEngine::encrypt_complex_double_buffer_with_secret_key(const std::complex<double>* buffer,
                                                                      SecretKey* secret_key, int length, int level) {
  OperationFrame frame(*this, "Encrypt Complex Double Buffer With Secret Key");
  check_secret_key_compatible(frame.label, *secret_key);
  frame.prepare({secret_key});
  check_target_level_with_keys(frame.label, {secret_key}, level);
  check_buffer_length_not_negative(frame.label, length);
  check_values_fit(frame.label, buffer, length, level);
  std::unique_ptr<Plaintext> plaintext(encode_complex_double_buffer(buffer, length, level));
  return frame.finish(encrypt_plaintext_with_secret_key(plaintext.get(), secret_key));
}

// An NTT-form plaintext is encrypted from its coefficient form: the core
// adds the message to coefficient-form noise.
Ciphertext* CKKSEngine::encrypt_plaintext(Plaintext* plaintext, PublicKey* public_key) {
  OperationFrame frame(*this, "Encrypt Plaintext");
  validate_text(frame.label, *plaintext, {TextCheck::NotRescaled});
  check_public_key_compatible(frame.label, *public_key);
  check_level_against_public_key(frame.label, *plaintext, *public_key);
  frame.prepare({plaintext, public_key});
  Plaintext* source = intt_borrowed(*this, plaintext);
  return frame.finish(frame.for_each_unit(
      source->get_unit_count(), [&](int i) { return core->encrypt_with_public_key(source->get_unit(i), public_key); }));
}

Ciphertext* CKKSEngine::encrypt_plaintext_with_secret_key(Plaintext* plaintext, SecretKey* secret_key) {
  OperationFrame frame(*this, "Encrypt Plaintext With Secret Key");
  validate_text(frame.label, *plaintext, {TextCheck::NotRescaled});
  check_secret_key_compatible(frame.label, *secret_key);
  check_level_against_secret_key(frame.label, *plaintext, *secret_key);
  frame.prepare({plaintext, secret_key});
  Plaintext* source = intt_borrowed(*this, plaintext);
  return frame.finish(frame.for_each_unit(
      source->get_unit_count(), [&](int i) { return core->encrypt_with_secret_key(source->get_unit(i), secret_key); }));
}

// ---------------------------------------------------------------------------
// Encryption of one unit
// ---------------------------------------------------------------------------

UnitCiphertext* CKKSEngine::encrypt_unit_plaintext(UnitPlaintext* plaintext, PublicKey* public_key) {
  OperationFrame frame(*this, "Encrypt Unit Plaintext");
  validate_text(frame.label, *plaintext, {TextCheck::NotRescaled});
  check_public_key_compatible(frame.label, *public_key);
  check_level_against_public_key(frame.label, *plaintext, *public_key);
  frame.prepare({plaintext, public_key});
  return frame.finish(core->encrypt_with_public_key(intt_borrowed(*this, plaintext), public_key));
}

UnitCiphertext* CKKSEngine::encrypt_unit_plaintext_with_secret_key(UnitPlaintext* plaintext, SecretKey* secret_key) {
  OperationFrame frame(*this, "Encrypt Unit Plaintext With Secret Key");
  validate_text(frame.label, *plaintext, {TextCheck::NotRescaled});
  check_secret_key_compatible(frame.label, *secret_key);
  check_level_against_secret_key(frame.label, *plaintext, *secret_key);
  frame.prepare({plaintext, secret_key});
  return frame.finish(core->encrypt_with_secret_key(intt_borrowed(*this, plaintext), secret_key));
}

// The plaintexts below live until the frame's synchronisation has run the
// encryption that reads them.
UnitCiphertext* CKKSEngine::encode_double_vector_to_unit_ciphertext(const std::vector<double>& values,
                                                                    PublicKey* public_key, int level) {
  OperationFrame frame(*this, "Encode Double Vector To Unit Ciphertext");
  check_encrypt_double_vector_inputs(frame.label, values, public_key, level, true);
  std::unique_ptr<UnitPlaintext> plaintext(encode_double_vector_to_unit_plaintext(values, level));
  return frame.finish(core->encrypt_with_public_key(plaintext.get(), public_key));
}

UnitCiphertext* CKKSEngine::encode_double_vector_to_unit_ciphertext_at_default_level(const std::vector<double>& values,
                                                                                     PublicKey* public_key) {
  return encode_double_vector_to_unit_ciphertext(values, public_key, get_max_level());
}

UnitCiphertext* CKKSEngine::encode_complex_double_vector_to_unit_ciphertext(
    const std::vector<std::complex<double>>& values, PublicKey* public_key, int level) {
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
  OperationFrame frame(*this, "Decrypt To Plaintext");
  check_decrypt_inputs(frame.label, ciphertext, secret_key);
  Ciphertext* source = ready_for_decryption(*this, ciphertext);
  return frame.finish(frame.for_each_unit(source->get_unit_count(),
                                          [&](int i) { return decrypt_unit(*core, source->get_unit(i), secret_key); }));
}

std::vector<double> CKKSEngine::decrypt_to_double_vector(Ciphertext* ciphertext, SecretKey* secret_key) {
  OperationFrame frame(*this, "Decrypt To Double Vector");
  check_decrypt_inputs(frame.label, ciphertext, secret_key);
  std::unique_ptr<Plaintext> plaintext(decrypt_to_plaintext(ciphertext, secret_key));
  std::vector<double> values = decode_plaintext(plaintext.get());
  frame.finish();
  return values;
}

std::vector<std::complex<double>> CKKSEngine::decrypt_to_complex_double_vector(Ciphertext* ciphertext,
                                                                               SecretKey* secret_key) {
  OperationFrame frame(*this, "Decrypt To Complex Double Vector");
  check_decrypt_inputs(frame.label, ciphertext, secret_key);
  std::unique_ptr<Plaintext> plaintext(decrypt_to_plaintext(ciphertext, secret_key));
  std::vector<std::complex<double>> values = decode_complex_plaintext(plaintext.get());
  frame.finish();
  return values;
}

void CKKSEngine::decrypt_to_double_buffer(Ciphertext* ciphertext, double* buffer, SecretKey* secret_key) {
  OperationFrame frame(*this, "Decrypt To Double Buffer");
  validate_unit_texts(frame.label, {ciphertext}, {TextCheck::NotMultiparty});
  check_decrypt_inputs(frame.label, ciphertext, secret_key);
  std::unique_ptr<Plaintext> plaintext(decrypt_to_plaintext(ciphertext, secret_key));
  decode_plaintext_to_buffer(plaintext.get(), buffer);
  frame.finish();
}

void CKKSEngine::decrypt_to_complex_double_buffer(Ciphertext* ciphertext, std::complex<double>* buffer,
                                                  SecretKey* secret_key) {
  OperationFrame frame(*this, "Decrypt To Complex Double Buffer");
  validate_unit_texts(frame.label, {ciphertext}, {TextCheck::NotMultiparty});
  check_decrypt_inputs(frame.label, ciphertext, secret_key);
  std::unique_ptr<Plaintext> plaintext(decrypt_to_plaintext(ciphertext, secret_key));
  decode_complex_plaintext_to_buffer(plaintext.get(), buffer);
  frame.finish();
}

UnitPlaintext* CKKSEngine::decrypt_unit_ciphertext_to_unit_plaintext(UnitCiphertext* ciphertext,
                                                                     SecretKey* secret_key) {
  OperationFrame frame(*this, "Decrypt Unit Ciphertext To Unit Plaintext");
  check_decrypt_unit_ciphertext_inputs(frame.label, ciphertext, secret_key);
  return frame.finish(decrypt_unit(*core, ready_for_decryption(*this, ciphertext), secret_key));
}

std::vector<double> CKKSEngine::decrypt_unit_ciphertext_to_double_vector(UnitCiphertext* ciphertext,
                                                                         SecretKey* secret_key) {
  OperationFrame frame(*this, "Decrypt Unit Ciphertext To Double Vector");
  check_decrypt_unit_ciphertext_inputs(frame.label, ciphertext, secret_key);
  std::unique_ptr<UnitPlaintext> plaintext(decrypt_unit_ciphertext_to_unit_plaintext(ciphertext, secret_key));
  std::vector<double> values = decode_unit_plaintext_to_double_vector(plaintext.get());
  frame.finish();
  return values;
}

std::vector<std::complex<double>> CKKSEngine::decrypt_unit_ciphertext_to_complex_double_vector(
    UnitCiphertext* ciphertext, SecretKey* secret_key) {
  OperationFrame frame(*this, "Decrypt Unit Ciphertext To Complex Double Vector");
  check_decrypt_unit_ciphertext_inputs(frame.label, ciphertext, secret_key);
  std::unique_ptr<UnitPlaintext> plaintext(decrypt_unit_ciphertext_to_unit_plaintext(ciphertext, secret_key));
  std::vector<std::complex<double>> values = decode_unit_plaintext_to_complex_vector(plaintext.get());
  frame.finish();
  return values;
}

// ---------------------------------------------------------------------------
// Multiparty decryption
// ---------------------------------------------------------------------------

DecryptedShare* CKKSEngine::individual_decrypt(Ciphertext* ciphertext, SecretKey* secret_key) {
  OperationFrame frame(*this, "Individual Decrypt");
  validate_text(frame.label, *ciphertext,
                {TextCheck::TwoPolynomials, TextCheck::NotRescaledAtLevelZero, TextCheck::Multiparty});
  check_secret_key_compatible(frame.label, *secret_key);
  check_level_against_secret_key(frame.label, *ciphertext, *secret_key);
  check_multiparty_supported(frame.label);
  frame.prepare({ciphertext, secret_key});
  Ciphertext* source = ready_for_shares(*this, ciphertext);
  return frame.finish(frame.for_each_unit(
      source->get_unit_count(), [&](int i) { return core->individual_decrypt(source->get_unit(i), secret_key); }));
}

UnitDecryptedShare* CKKSEngine::individual_decrypt_unit_ciphertext(UnitCiphertext* ciphertext, SecretKey* secret_key) {
  OperationFrame frame(*this, "Individual Decrypt Unit DecryptedShare");
  validate_text(frame.label, *ciphertext,
                {TextCheck::TwoPolynomials, TextCheck::NotRescaledAtLevelZero, TextCheck::Multiparty});
  check_secret_key_compatible(frame.label, *secret_key);
  check_level_against_secret_key(frame.label, *ciphertext, *secret_key);
  check_multiparty_supported(frame.label);
  frame.prepare({ciphertext, secret_key});
  return frame.finish(core->individual_decrypt(ready_for_shares(*this, ciphertext), secret_key));
}

Plaintext* CKKSEngine::multiparty_decrypt_to_plaintext(Ciphertext* ciphertext,
                                                       const std::vector<DecryptedShare*>& shares) {
  OperationFrame frame(*this, "Multiparty Decrypt To Plaintext");
  check_multiparty_decrypt_inputs(frame.label, ciphertext, shares);
  Ciphertext* source = ready_for_shares(*this, ciphertext);
  std::vector<UnitDecryptedShare*> unit_shares(shares.size());
  return frame.finish(frame.for_each_unit(source->get_unit_count(), [&](int i) {
    for (std::size_t k = 0; k < shares.size(); ++k) unit_shares[k] = shares[k]->get_unit(i);
    return core->multiparty_decrypt(source->get_unit(i), unit_shares);
  }));
}

std::vector<double> CKKSEngine::multiparty_decrypt_to_double_vector(Ciphertext* ciphertext,
                                                                    const std::vector<DecryptedShare*>& shares) {
  OperationFrame frame(*this, "Multiparty Decrypt To Double Vector");
  check_multiparty_decrypt_inputs(frame.label, ciphertext, shares);
  std::unique_ptr<Plaintext> plaintext(multiparty_decrypt_to_plaintext(ciphertext, shares));
  std::vector<double> values = decode_plaintext(plaintext.get());
  frame.finish();
  return values;
}

std::vector<std::complex<double>> CKKSEngine::multiparty_decrypt_to_complex_double_vector(
    Ciphertext* ciphertext, const std::vector<DecryptedShare*>& shares) {
  OperationFrame frame(*this, "Multiparty Decrypt To Complex Double Vector");
  check_multiparty_decrypt_inputs(frame.label, ciphertext, shares);
  std::unique_ptr<Plaintext> plaintext(multiparty_decrypt_to_plaintext(ciphertext, shares));
  std::vector<std::complex<double>> values = decode_complex_plaintext(plaintext.get());
  frame.finish();
  return values;
}

UnitPlaintext* CKKSEngine::multiparty_decrypt_unit_ciphertext_to_unit_plaintext(
    UnitCiphertext* ciphertext, const std::vector<UnitDecryptedShare*>& shares) {
  OperationFrame frame(*this, "Multiparty Decrypt Unit Ciphertext To Unit Plaintext");
  check_multiparty_decrypt_unit_ciphertext_inputs(frame.label, ciphertext, shares);
  return frame.finish(core->multiparty_decrypt(ready_for_shares(*this, ciphertext), shares));
}

std::vector<double> CKKSEngine::multiparty_decrypt_unit_ciphertext_to_double_vector(
    UnitCiphertext* ciphertext, const std::vector<UnitDecryptedShare*>& shares) {
  OperationFrame frame(*this, "Multiparty Decrypt Unit Ciphertext To Double Vector");
  check_multiparty_decrypt_unit_ciphertext_inputs(frame.label, ciphertext, shares);
  std::unique_ptr<UnitPlaintext> plaintext(multiparty_decrypt_unit_ciphertext_to_unit_plaintext(ciphertext, shares));
  std::vector<double> values = decode_unit_plaintext_to_double_vector(plaintext.get());
  frame.finish();
  return values;
}

std::vector<std::complex<double>> CKKSEngine::multiparty_decrypt_unit_ciphertext_to_complex_double_vector(
    UnitCiphertext* ciphertext, const std::vector<UnitDecryptedShare*>& shares) {
  OperationFrame frame(*this, "Multiparty Decrypt Unit Ciphertext To Complex Double Vector");
  check_multiparty_decrypt_unit_ciphertext_inputs(frame.label, ciphertext, shares);
  std::unique_ptr<UnitPlaintext> plaintext(multiparty_decrypt_unit_ciphertext_to_unit_plaintext(ciphertext, shares));
  std::vector<std::complex<double>> values = decode_unit_plaintext_to_complex_vector(plaintext.get());
  frame.finish();
  return values;
}

}  // namespace korvan::fhe
