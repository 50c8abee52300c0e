/*
 * Declares the operations of the engine as pure virtual functions with no state, so every back end
 * fills in the same set. Key types are only forward-declared, and the text types come in through
 * text_aliases.h, because every operand passes by pointer, reference or plain value. Most
 * operations come in pairs or groups that differ in one respect: an explicit level or a default
 * one, a vector or a raw buffer with a length, a real or a complex value, or the order of the
 * operands. For bootstrapping, the stage count is given either on each call or once when the
 * combined key is made.
 */
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fhe/engine/text_aliases.h"

namespace korvan::fhe {

// Declarations are enough here because the interface only passes these keys by pointer.
class BootstrapKey;
class ConjugationKey;
class FixedRotationKey;
class LossyBootstrapKey;
class PublicKey;
class PublicKeyA;
class PublicKeyB;
class RelinearizationKey;
class RotationKey;
class SecretKey;
class SmallBootstrapKey;

// The library's public interface: every key creation, encoding, encryption,
// computation, decryption, reading and writing is one of these operations,
// in this order (the Python module reaches the engine through them alone).
//
// Keys, texts and vectors passed in stay the caller's: they are borrowed for
// the call, read (and moved to the engine's device in "gpu" mode), and changed
// only by the in-place operations. Every key, text or vector of texts
// returned is new and belongs to the caller. Forms without a level use the
// max level (secret and public keys, encodings, encryptions) or the default
// key level (switching keys). Buffers hold whole slot-count chunks; lengths
// count their elements.
class AbstractEngine {
 public:
  // Virtual, so deleting a concrete engine through an AbstractEngine pointer runs the concrete
  // destructor.
  virtual ~AbstractEngine() = default;

  // Keys.
  virtual SecretKey* create_secret_key_at_default_level() = 0;
  virtual SecretKey* create_secret_key(int level) = 0;
  // The coefficients are signed 64-bit values, so negative coefficients can be given directly.
  virtual SecretKey* create_custom_secret_key_at_default_level(const std::vector<std::int64_t>& coefficients) = 0;
  virtual SecretKey* create_custom_secret_key(const std::vector<std::int64_t>& coefficients, int level) = 0;
  virtual PublicKey* create_public_key_at_default_level(SecretKey* secret_key) = 0;
  virtual PublicKey* create_public_key(SecretKey* secret_key, int level) = 0;
  // A PublicKeyA depends on no secret key. The same PublicKeyA is passed to create_public_key_b
  // and again to create_multiparty_public_key along with the resulting PublicKeyB list.
  virtual PublicKeyA* create_public_key_a_at_default_level() = 0;
  virtual PublicKeyA* create_public_key_a(int level) = 0;
  virtual PublicKeyB* create_public_key_b_at_default_level(SecretKey* secret_key, PublicKeyA* public_key_a) = 0;
  virtual PublicKeyB* create_public_key_b(SecretKey* secret_key, PublicKeyA* public_key_a, int level) = 0;
  // Many PublicKeyB objects and one PublicKeyA in, one PublicKey out.
  virtual PublicKey* create_multiparty_public_key_at_default_level(const std::vector<PublicKeyB*>& public_key_bs,
                                                                  PublicKeyA* public_key_a) = 0;
  virtual PublicKey* create_multiparty_public_key(const std::vector<PublicKeyB*>& public_key_bs,
                                                  PublicKeyA* public_key_a, int level) = 0;
  virtual ConjugationKey* create_conjugation_key_at_default_level(SecretKey* secret_key) = 0;
  virtual ConjugationKey* create_conjugation_key(SecretKey* secret_key, int level) = 0;
  // The individual forms take a public key as well as a secret key. The multiparty forms below
  // take a list of such individual keys and return one combined key. The relinearization, fixed
  // rotation and rotation keys follow the same pattern.
  virtual ConjugationKey* create_individual_conjugation_key_at_default_level(SecretKey* secret_key,
                                                                            PublicKey* public_key) = 0;
  virtual ConjugationKey* create_individual_conjugation_key(SecretKey* secret_key, PublicKey* public_key,
                                                            int level) = 0;
  virtual ConjugationKey* create_multiparty_conjugation_key_at_default_level(
      const std::vector<ConjugationKey*>& individual_keys) = 0;
  virtual ConjugationKey* create_multiparty_conjugation_key(const std::vector<ConjugationKey*>& individual_keys,
                                                            int level) = 0;
  virtual RelinearizationKey* create_relinearization_key_at_default_level(SecretKey* secret_key) = 0;
  virtual RelinearizationKey* create_relinearization_key(SecretKey* secret_key, int level) = 0;
  virtual RelinearizationKey* create_individual_relinearization_key_at_default_level(SecretKey* secret_key,
                                                                                    PublicKey* public_key) = 0;
  virtual RelinearizationKey* create_individual_relinearization_key(SecretKey* secret_key, PublicKey* public_key,
                                                                    int level) = 0;
  virtual RelinearizationKey* create_multiparty_relinearization_key_at_default_level(
      const std::vector<RelinearizationKey*>& individual_keys) = 0;
  virtual RelinearizationKey* create_multiparty_relinearization_key(
      const std::vector<RelinearizationKey*>& individual_keys, int level) = 0;
  // A fixed rotation key serves one delta only. The unit read back for it must carry that delta in
  // its extras, as check_unit_shape requires.
  virtual FixedRotationKey* create_fixed_rotation_key_at_default_level(SecretKey* secret_key, int delta) = 0;
  virtual FixedRotationKey* create_fixed_rotation_key(SecretKey* secret_key, int delta, int level) = 0;
  virtual FixedRotationKey* create_individual_fixed_rotation_key_at_default_level(SecretKey* secret_key,
                                                                                PublicKey* public_key,
                                                                                int delta) = 0;
  virtual FixedRotationKey* create_individual_fixed_rotation_key(SecretKey* secret_key, PublicKey* public_key,
                                                                 int delta, int level) = 0;
  virtual FixedRotationKey* create_multiparty_fixed_rotation_key_at_default_level(
      const std::vector<FixedRotationKey*>& individual_keys) = 0;
  virtual FixedRotationKey* create_multiparty_fixed_rotation_key(
      const std::vector<FixedRotationKey*>& individual_keys, int level) = 0;
  // Takes no delta: a RotationKey holds one fixed rotation key per power-of-two delta, as its
  // class describes.
  virtual RotationKey* create_rotation_key_at_default_level(SecretKey* secret_key) = 0;
  virtual RotationKey* create_rotation_key(SecretKey* secret_key, int level) = 0;
  virtual RotationKey* create_individual_rotation_key_at_default_level(SecretKey* secret_key,
                                                                      PublicKey* public_key) = 0;
  virtual RotationKey* create_individual_rotation_key(SecretKey* secret_key, PublicKey* public_key, int level) = 0;
  virtual RotationKey* create_multiparty_rotation_key_at_default_level(
      const std::vector<RotationKey*>& individual_keys) = 0;
  virtual RotationKey* create_multiparty_rotation_key(const std::vector<RotationKey*>& individual_keys,
                                                      int level) = 0;
  // size: "medium" or "large", in any case.
  virtual BootstrapKey* create_bootstrap_key(SecretKey* secret_key, int stage_count, const std::string& size) = 0;
  virtual LossyBootstrapKey* create_lossy_bootstrap_key(SecretKey* secret_key, int stage_count,
                                                        const std::string& size) = 0;
  // Takes only a secret key. The levels of its two switching keys are set as SmallBootstrapKey
  // describes.
  virtual SmallBootstrapKey* create_small_bootstrap_key(SecretKey* secret_key) = 0;

  // Encoding and decoding.
  virtual Plaintext* encode_double_vector_at_default_level(const std::vector<double>& values) = 0;
  // Values arrive as a std::vector. The encryption forms below take the same inputs plus a key.
  virtual Plaintext* encode_double_vector(const std::vector<double>& values, int level) = 0;
  virtual Plaintext* encode_complex_double_vector_at_default_level(
      const std::vector<std::complex<double>>& values) = 0;
  virtual Plaintext* encode_complex_double_vector(const std::vector<std::complex<double>>& values, int level) = 0;
  virtual std::vector<double> decode_plaintext(Plaintext* plaintext) = 0;
  // The real and complex decoders return new vectors and change nothing in the plaintext.
  virtual std::vector<std::complex<double>> decode_complex_plaintext(Plaintext* plaintext) = 0;

  // Encryption and decryption. A decrypting buffer holds units * slot count values.
  virtual Ciphertext* encrypt_double_vector_at_default_level(const std::vector<double>& values,
                                                             PublicKey* public_key) = 0;
  virtual Ciphertext* encrypt_double_vector(const std::vector<double>& values, PublicKey* public_key,
                                            int level) = 0;
  virtual Ciphertext* encrypt_complex_double_vector_at_default_level(const std::vector<std::complex<double>>& values,
                                                                     PublicKey* public_key) = 0;
  virtual Ciphertext* encrypt_complex_double_vector(const std::vector<std::complex<double>>& values,
                                                    PublicKey* public_key, int level) = 0;
  // Takes no level, unlike the value forms, because the plaintext passed in already has one.
  virtual Ciphertext* encrypt_plaintext(Plaintext* plaintext, PublicKey* public_key) = 0;
  // The with_secret_key forms mirror the public-key forms above, using a SecretKey in the key's
  // place.
  virtual Ciphertext* encrypt_double_vector_with_secret_key_at_default_level(const std::vector<double>& values,
                                                                             SecretKey* secret_key) = 0;
  virtual Ciphertext* encrypt_double_vector_with_secret_key(const std::vector<double>& values, SecretKey* secret_key,
                                                            int level) = 0;
  virtual Ciphertext* encrypt_complex_double_vector_with_secret_key_at_default_level(
      const std::vector<std::complex<double>>& values, SecretKey* secret_key) = 0;
  virtual Ciphertext* encrypt_complex_double_vector_with_secret_key(const std::vector<std::complex<double>>& values,
                                                                    SecretKey* secret_key, int level) = 0;
  virtual Ciphertext* encrypt_plaintext_with_secret_key(Plaintext* plaintext, SecretKey* secret_key) = 0;
  virtual std::vector<double> decrypt_to_double_vector(Ciphertext* ciphertext, SecretKey* secret_key) = 0;
  virtual std::vector<std::complex<double>> decrypt_to_complex_double_vector(Ciphertext* ciphertext,
                                                                             SecretKey* secret_key) = 0;
  // The buffer forms take no length. The caller sizes the buffer from the ciphertext's unit count
  // and the slot count.
  virtual void decrypt_to_double_buffer(Ciphertext* ciphertext, double* buffer, SecretKey* secret_key) = 0;
  virtual void decrypt_to_complex_double_buffer(Ciphertext* ciphertext, std::complex<double>* buffer,
                                                SecretKey* secret_key) = 0;
  virtual Plaintext* decrypt_to_plaintext(Ciphertext* ciphertext, SecretKey* secret_key) = 0;
  // Returns one party's DecryptedShare. The multiparty forms below combine the ciphertext with the
  // list of such shares, which read back with scale 1.0.
  virtual DecryptedShare* individual_decrypt(Ciphertext* ciphertext, SecretKey* secret_key) = 0;
  virtual std::vector<double> multiparty_decrypt_to_double_vector(Ciphertext* ciphertext,
                                                                  const std::vector<DecryptedShare*>& shares) = 0;
  virtual std::vector<std::complex<double>> multiparty_decrypt_to_complex_double_vector(
      Ciphertext* ciphertext, const std::vector<DecryptedShare*>& shares) = 0;
  virtual Plaintext* multiparty_decrypt_to_plaintext(Ciphertext* ciphertext,
                                                     const std::vector<DecryptedShare*>& shares) = 0;

  // Addition. The in-place forms change the ciphertext they name first.
  virtual Ciphertext* add_ciphertexts(Ciphertext* a, Ciphertext* b) = 0;
  virtual Ciphertext* add_ciphertext_and_plaintext(Ciphertext* ciphertext, Plaintext* plaintext) = 0;
  virtual Ciphertext* add_plaintext_and_ciphertext(Plaintext* plaintext, Ciphertext* ciphertext) = 0;
  // The vector and buffer forms each come in both operand orders, so the text can be named on
  // either side.
  virtual Ciphertext* add_ciphertext_and_double_vector(Ciphertext* ciphertext, const std::vector<double>& values) = 0;
  virtual Ciphertext* add_double_vector_and_ciphertext(const std::vector<double>& values, Ciphertext* ciphertext) = 0;
  virtual Ciphertext* add_ciphertext_and_complex_double_vector(Ciphertext* ciphertext,
                                                               const std::vector<std::complex<double>>& values) = 0;
  virtual Ciphertext* add_complex_double_vector_and_ciphertext(const std::vector<std::complex<double>>& values,
                                                               Ciphertext* ciphertext) = 0;
  // length counts the buffer's elements.
  virtual Ciphertext* add_ciphertext_and_double_buffer(Ciphertext* ciphertext, const double* buffer,
                                                       int length) = 0;
  virtual Ciphertext* add_double_buffer_and_ciphertext(const double* buffer, Ciphertext* ciphertext,
                                                       int length) = 0;
  virtual Ciphertext* add_ciphertext_and_complex_double_buffer(Ciphertext* ciphertext,
                                                               const std::complex<double>* buffer, int length) = 0;
  virtual Ciphertext* add_complex_double_buffer_and_ciphertext(const std::complex<double>* buffer,
                                                               Ciphertext* ciphertext, int length) = 0;
  // The scalar forms take a single double.
  virtual Ciphertext* add_ciphertext_and_double_scalar(Ciphertext* ciphertext, double value) = 0;
  virtual Ciphertext* add_double_scalar_and_ciphertext(double value, Ciphertext* ciphertext) = 0;
  virtual void add_inplace_ciphertexts(Ciphertext* a, Ciphertext* b) = 0;
  virtual void add_inplace_ciphertext_and_plaintext(Ciphertext* ciphertext, Plaintext* plaintext) = 0;
  // The ciphertext is the second argument here, so it is the one changed; the plaintext is only
  // read.
  virtual void add_inplace_plaintext_and_ciphertext(Plaintext* plaintext, Ciphertext* ciphertext) = 0;

  // Subtraction: the first operand minus the second.
  virtual UnitCiphertext* subtract_unit_ciphertexts(UnitCiphertext* a, UnitCiphertext* b) = 0;
  virtual UnitCiphertext* subtract_unit_ciphertext_by_unit_plaintext(UnitCiphertext* ciphertext,
                                                                     UnitPlaintext* plaintext) = 0;
  // Operand order matters here: this gives the plaintext minus the ciphertext.
  virtual UnitCiphertext* subtract_unit_plaintext_by_unit_ciphertext(UnitPlaintext* plaintext,
                                                                     UnitCiphertext* ciphertext) = 0;
  virtual UnitCiphertext* subtract_unit_ciphertext_by_double_vector(UnitCiphertext* ciphertext,
                                                                    const std::vector<double>& values) = 0;
  virtual UnitCiphertext* subtract_double_vector_by_unit_ciphertext(const std::vector<double>& values,
                                                                    UnitCiphertext* ciphertext) = 0;
  virtual UnitCiphertext* subtract_unit_ciphertext_by_complex_double_vector(
      UnitCiphertext* ciphertext, const std::vector<std::complex<double>>& values) = 0;
  virtual UnitCiphertext* subtract_complex_double_vector_by_unit_ciphertext(
      const std::vector<std::complex<double>>& values, UnitCiphertext* ciphertext) = 0;
  virtual UnitCiphertext* subtract_unit_ciphertext_by_double_scalar(UnitCiphertext* ciphertext, double value) = 0;
  // The value minus the ciphertext, for each slot.
  virtual UnitCiphertext* subtract_double_scalar_by_unit_ciphertext(double value, UnitCiphertext* ciphertext) = 0;
  virtual Ciphertext* subtract_ciphertexts(Ciphertext* a, Ciphertext* b) = 0;
  virtual Ciphertext* subtract_ciphertext_by_plaintext(Ciphertext* ciphertext, Plaintext* plaintext) = 0;
  virtual Ciphertext* subtract_plaintext_by_ciphertext(Plaintext* plaintext, Ciphertext* ciphertext) = 0;
  virtual Ciphertext* subtract_ciphertext_by_double_vector(Ciphertext* ciphertext,
                                                           const std::vector<double>& values) = 0;
  virtual Ciphertext* subtract_double_vector_by_ciphertext(const std::vector<double>& values,
                                                           Ciphertext* ciphertext) = 0;
  virtual Ciphertext* subtract_ciphertext_by_complex_double_vector(Ciphertext* ciphertext,
                                                                   const std::vector<std::complex<double>>& values) = 0;
  virtual Ciphertext* subtract_complex_double_vector_by_ciphertext(const std::vector<std::complex<double>>& values,
                                                                   Ciphertext* ciphertext) = 0;
  virtual Ciphertext* subtract_ciphertext_by_double_buffer(Ciphertext* ciphertext, const double* buffer,
                                                           int length) = 0;
  virtual Ciphertext* subtract_double_buffer_by_ciphertext(const double* buffer, Ciphertext* ciphertext,
                                                           int length) = 0;
  virtual Ciphertext* subtract_ciphertext_by_complex_double_buffer(Ciphertext* ciphertext,
                                                                   const std::complex<double>* buffer,
                                                                   int length) = 0;
  virtual Ciphertext* subtract_complex_double_buffer_by_ciphertext(const std::complex<double>* buffer,
                                                                   Ciphertext* ciphertext, int length) = 0;
  virtual Ciphertext* subtract_ciphertext_by_double_scalar(Ciphertext* ciphertext, double value) = 0;
  virtual Ciphertext* subtract_double_scalar_by_ciphertext(double value, Ciphertext* ciphertext) = 0;
  // Changes a to a - b; b is only read.
  virtual void subtract_inplace_ciphertexts(Ciphertext* a, Ciphertext* b) = 0;

  // Multiplication and relinearization.
  virtual Ciphertext* multiply_ciphertexts(Ciphertext* a, Ciphertext* b) = 0;
  virtual Ciphertext* multiply_ciphertexts_then_relinearize(Ciphertext* a, Ciphertext* b,
                                                            RelinearizationKey* relinearization_key) = 0;
  // The square forms take one operand, with or without a relinearization key.
  virtual Ciphertext* square_ciphertext(Ciphertext* ciphertext) = 0;
  virtual Ciphertext* square_ciphertext_then_relinearize(Ciphertext* ciphertext,
                                                         RelinearizationKey* relinearization_key) = 0;
  virtual Ciphertext* multiply_ciphertext_and_plaintext(Ciphertext* ciphertext, Plaintext* plaintext) = 0;
  virtual Ciphertext* multiply_plaintext_and_ciphertext(Plaintext* plaintext, Ciphertext* ciphertext) = 0;
  virtual Ciphertext* multiply_ciphertext_and_double_vector(Ciphertext* ciphertext,
                                                            const std::vector<double>& values) = 0;
  virtual Ciphertext* multiply_double_vector_and_ciphertext(const std::vector<double>& values,
                                                            Ciphertext* ciphertext) = 0;
  virtual Ciphertext* multiply_ciphertext_and_complex_double_vector(Ciphertext* ciphertext,
                                                                    const std::vector<std::complex<double>>& values) = 0;
  virtual Ciphertext* multiply_complex_double_vector_and_ciphertext(const std::vector<std::complex<double>>& values,
                                                                    Ciphertext* ciphertext) = 0;
  virtual Ciphertext* multiply_ciphertext_and_double_buffer(Ciphertext* ciphertext, const double* buffer,
                                                            int length) = 0;
  virtual Ciphertext* multiply_double_buffer_and_ciphertext(const double* buffer, Ciphertext* ciphertext,
                                                            int length) = 0;
  virtual Ciphertext* multiply_ciphertext_and_complex_double_buffer(Ciphertext* ciphertext,
                                                                    const std::complex<double>* buffer,
                                                                    int length) = 0;
  virtual Ciphertext* multiply_complex_double_buffer_and_ciphertext(const std::complex<double>* buffer,
                                                                    Ciphertext* ciphertext, int length) = 0;
  virtual Ciphertext* multiply_ciphertext_and_double_scalar(Ciphertext* ciphertext, double value) = 0;
  virtual Ciphertext* multiply_double_scalar_and_ciphertext(double value, Ciphertext* ciphertext) = 0;
  // The integer scalar is a signed 64-bit value, passed in either operand order.
  virtual Ciphertext* multiply_ciphertext_and_integer_scalar(Ciphertext* ciphertext, std::int64_t value) = 0;
  virtual Ciphertext* multiply_integer_scalar_and_ciphertext(std::int64_t value, Ciphertext* ciphertext) = 0;
  // Multiplies by value times the imaginary unit.
  virtual Ciphertext* multiply_ciphertext_and_imaginary_integer_scalar(Ciphertext* ciphertext,
                                                                       std::int64_t value) = 0;
  virtual Ciphertext* multiply_imaginary_integer_scalar_and_ciphertext(std::int64_t value,
                                                                       Ciphertext* ciphertext) = 0;
  // Matrices of slot count x slot count entries, row-major.
  virtual Ciphertext* multiply_double_matrix_and_ciphertext(const double* matrix, Ciphertext* ciphertext,
                                                            RotationKey* rotation_key) = 0;
  virtual Ciphertext* multiply_complex_double_matrix_and_ciphertext(const std::complex<double>* matrix,
                                                                    Ciphertext* ciphertext,
                                                                    RotationKey* rotation_key) = 0;
  virtual Ciphertext* multiply_double_matrix_vector_and_ciphertext(const std::vector<double>& matrix,
                                                                   Ciphertext* ciphertext,
                                                                   RotationKey* rotation_key) = 0;
  virtual Ciphertext* multiply_complex_double_matrix_vector_and_ciphertext(
      const std::vector<std::complex<double>>& matrix, Ciphertext* ciphertext, RotationKey* rotation_key) = 0;
  // Needs a RelinearizationKey. The multiply and square forms without one leave this step to this
  // call.
  virtual Ciphertext* relinearize_ciphertext(Ciphertext* ciphertext, RelinearizationKey* relinearization_key) = 0;

  // Conjugation and rotation. A rotation by delta moves slot k to slot k + delta.
  virtual UnitPlaintext* conjugate_unit_plaintext(UnitPlaintext* plaintext) = 0;
  virtual UnitCiphertext* conjugate_unit_ciphertext(UnitCiphertext* ciphertext, ConjugationKey* conjugation_key) = 0;
  virtual Plaintext* conjugate_plaintext(Plaintext* plaintext) = 0;
  virtual Ciphertext* conjugate_ciphertext(Ciphertext* ciphertext, ConjugationKey* conjugation_key) = 0;
  virtual Plaintext* rotate_plaintext(Plaintext* plaintext, int delta) = 0;
  // Takes no delta argument: the delta comes from the fixed rotation key.
  virtual Ciphertext* rotate_ciphertext_with_fixed_rotation_key(Ciphertext* ciphertext,
                                                                FixedRotationKey* fixed_rotation_key) = 0;
  // delta is given per call. The RotationKey holds keys for power-of-two deltas only.
  virtual Ciphertext* rotate_ciphertext_with_rotation_key(Ciphertext* ciphertext, RotationKey* rotation_key,
                                                          int delta) = 0;
  // One result per key, in key order.
  virtual std::vector<Ciphertext*> batch_rotate_ciphertext_with_fixed_rotation_keys(
      Ciphertext* ciphertext, const std::vector<FixedRotationKey*>& fixed_rotation_keys) = 0;
  // One result per delta, in delta order.
  virtual std::vector<Ciphertext*> batch_rotate_ciphertext_with_rotation_key(Ciphertext* ciphertext,
                                                                             RotationKey* rotation_key,
                                                                             const std::vector<int>& deltas) = 0;

  // Forms and levels.
  virtual Plaintext* ntt_plaintext(Plaintext* plaintext) = 0;
  virtual Ciphertext* ntt_ciphertext(Ciphertext* ciphertext) = 0;
  virtual Plaintext* intt_plaintext(Plaintext* plaintext) = 0;
  virtual Ciphertext* intt_ciphertext(Ciphertext* ciphertext) = 0;
  // The rescale forms take only the text.
  virtual Plaintext* rescale_plaintext(Plaintext* plaintext) = 0;
  virtual Ciphertext* rescale_ciphertext(Ciphertext* ciphertext) = 0;
  // level is the target level of the returned text.
  virtual Plaintext* level_down_plaintext(Plaintext* plaintext, int level) = 0;
  virtual Ciphertext* level_down_ciphertext(Ciphertext* ciphertext, int level) = 0;
  virtual Ciphertext* negate_ciphertext(Ciphertext* ciphertext) = 0;
  // Returns a new copy owned by the caller. The argument is only read.
  virtual Plaintext* clone_plaintext(Plaintext* plaintext) = 0;
  virtual Ciphertext* clone_ciphertext(Ciphertext* ciphertext) = 0;

  // Bootstrapping.
  virtual Ciphertext* bootstrap_ciphertext_with_rotation_key(Ciphertext* ciphertext,
                                                             RelinearizationKey* relinearization_key,
                                                             ConjugationKey* conjugation_key,
                                                             RotationKey* rotation_key,
                                                             SmallBootstrapKey* small_bootstrap_key,
                                                             int stage_count) = 0;
  virtual Ciphertext* bootstrap_ciphertext_with_bootstrap_key(Ciphertext* ciphertext,
                                                              RelinearizationKey* relinearization_key,
                                                              ConjugationKey* conjugation_key,
                                                              BootstrapKey* bootstrap_key) = 0;
  // The lossy forms mirror the two bootstrap forms above, with LossyBootstrapKey in place of
  // BootstrapKey.
  virtual Ciphertext* lossy_bootstrap_ciphertext_with_rotation_key(Ciphertext* ciphertext,
                                                                   RelinearizationKey* relinearization_key,
                                                                   ConjugationKey* conjugation_key,
                                                                   RotationKey* rotation_key,
                                                                   SmallBootstrapKey* small_bootstrap_key,
                                                                   int stage_count) = 0;
  virtual Ciphertext* lossy_bootstrap_ciphertext_with_lossy_bootstrap_key(
      Ciphertext* ciphertext, RelinearizationKey* relinearization_key, ConjugationKey* conjugation_key,
      LossyBootstrapKey* lossy_bootstrap_key) = 0;
  // One modulus raise per kind of bootstrap key, each taking only the ciphertext and the key.
  virtual Ciphertext* mod_raise_with_small_bootstrap_key(Ciphertext* ciphertext,
                                                         SmallBootstrapKey* small_bootstrap_key) = 0;
  virtual Ciphertext* mod_raise_with_bootstrap_key(Ciphertext* ciphertext, BootstrapKey* bootstrap_key) = 0;
  virtual Ciphertext* mod_raise_with_lossy_bootstrap_key(Ciphertext* ciphertext,
                                                         LossyBootstrapKey* lossy_bootstrap_key) = 0;

  // Bases, sums and polynomials. Weights and coefficients start with the constant term.
  virtual std::vector<Ciphertext*> make_power_basis_with_ciphertext(Ciphertext* ciphertext, int max_power,
                                                                    RelinearizationKey* relinearization_key) = 0;
  virtual std::vector<Ciphertext*> make_chebyshev_basis_with_ciphertext(Ciphertext* ciphertext, int max_power,
                                                                        RelinearizationKey* relinearization_key) = 0;
  // weights pairs with basis entry by entry, as integers or as doubles.
  virtual Ciphertext* weighted_sum_ciphertexts_integer(const std::vector<Ciphertext*>& basis,
                                                       const std::vector<std::int64_t>& weights) = 0;
  virtual Ciphertext* weighted_sum_ciphertexts_double(const std::vector<Ciphertext*>& basis,
                                                      const std::vector<double>& weights) = 0;
  // These forms take the coefficients and a relinearization key, and build their own basis from
  // the ciphertext.
  virtual Ciphertext* evaluate_polynomial_with_ciphertext_integer(Ciphertext* ciphertext,
                                                                  const std::vector<std::int64_t>& coefficients,
                                                                  RelinearizationKey* relinearization_key) = 0;
  virtual Ciphertext* evaluate_polynomial_with_ciphertext_double(Ciphertext* ciphertext,
                                                                 const std::vector<double>& coefficients,
                                                                 RelinearizationKey* relinearization_key) = 0;
  virtual Ciphertext* evaluate_chebyshev_polynomial_with_ciphertext_integer(
      Ciphertext* ciphertext, const std::vector<std::int64_t>& coefficients,
      RelinearizationKey* relinearization_key) = 0;
  virtual Ciphertext* evaluate_chebyshev_polynomial_with_ciphertext_double(
      Ciphertext* ciphertext, const std::vector<double>& coefficients, RelinearizationKey* relinearization_key) = 0;
  // Only sum_ciphertext_along_axis_0 takes no rotation key. The other two sums need one.
  virtual Ciphertext* sum_ciphertext_along_axis_1(Ciphertext* ciphertext, RotationKey* rotation_key) = 0;
  virtual Ciphertext* sum_ciphertext_along_axis_0(Ciphertext* ciphertext) = 0;
  virtual Ciphertext* sum_ciphertext_along_all_axes(Ciphertext* ciphertext, RotationKey* rotation_key) = 0;
  // Many ciphertexts in, one new ciphertext out.
  virtual Ciphertext* stack_ciphertexts_vertically(const std::vector<Ciphertext*>& ciphertexts) = 0;

  // Reading, writing and serialising. A serialising buffer holds the object's
  // serialized_nbytes() bytes.
  virtual SecretKey* read_secret_key(const std::string& path) = 0;
  virtual SecretKey* deserialize_secret_key(const std::uint8_t* bytes, std::size_t size) = 0;
  virtual void write_secret_key(SecretKey* secret_key, const std::string& path) = 0;
  virtual void serialize_secret_key(SecretKey* secret_key, std::uint8_t* buffer, std::size_t size) = 0;
  virtual PublicKey* read_public_key(const std::string& path) = 0;
  virtual PublicKey* deserialize_public_key(const std::uint8_t* bytes, std::size_t size) = 0;
  virtual void write_public_key(PublicKey* public_key, const std::string& path) = 0;
  virtual void serialize_public_key(PublicKey* public_key, std::uint8_t* buffer, std::size_t size) = 0;
  virtual PublicKeyA* read_public_key_a(const std::string& path) = 0;
  virtual PublicKeyA* deserialize_public_key_a(const std::uint8_t* bytes, std::size_t size) = 0;
  virtual void write_public_key_a(PublicKeyA* public_key_a, const std::string& path) = 0;
  virtual void serialize_public_key_a(PublicKeyA* public_key_a, std::uint8_t* buffer, std::size_t size) = 0;
  virtual PublicKeyB* read_public_key_b(const std::string& path) = 0;
  virtual PublicKeyB* deserialize_public_key_b(const std::uint8_t* bytes, std::size_t size) = 0;
  virtual void write_public_key_b(PublicKeyB* public_key_b, const std::string& path) = 0;
  virtual void serialize_public_key_b(PublicKeyB* public_key_b, std::uint8_t* buffer, std::size_t size) = 0;
  virtual ConjugationKey* read_conjugation_key(const std::string& path) = 0;
  virtual ConjugationKey* deserialize_conjugation_key(const std::uint8_t* bytes, std::size_t size) = 0;
  virtual void write_conjugation_key(ConjugationKey* conjugation_key, const std::string& path) = 0;
  virtual void serialize_conjugation_key(ConjugationKey* conjugation_key, std::uint8_t* buffer,
                                         std::size_t size) = 0;
  virtual FixedRotationKey* read_fixed_rotation_key(const std::string& path) = 0;
  virtual FixedRotationKey* deserialize_fixed_rotation_key(const std::uint8_t* bytes, std::size_t size) = 0;
  virtual void write_fixed_rotation_key(FixedRotationKey* fixed_rotation_key, const std::string& path) = 0;
  virtual void serialize_fixed_rotation_key(FixedRotationKey* fixed_rotation_key, std::uint8_t* buffer,
                                            std::size_t size) = 0;
  // A rotation key's serialized size is worked out in its class, and the serialize buffer must
  // have exactly that size.
  virtual RotationKey* read_rotation_key(const std::string& path) = 0;
  virtual RotationKey* deserialize_rotation_key(const std::uint8_t* bytes, std::size_t size) = 0;
  virtual void write_rotation_key(RotationKey* rotation_key, const std::string& path) = 0;
  virtual void serialize_rotation_key(RotationKey* rotation_key, std::uint8_t* buffer, std::size_t size) = 0;
  virtual RelinearizationKey* read_relinearization_key(const std::string& path) = 0;
  virtual RelinearizationKey* deserialize_relinearization_key(const std::uint8_t* bytes, std::size_t size) = 0;
  virtual void write_relinearization_key(RelinearizationKey* relinearization_key, const std::string& path) = 0;
  virtual void serialize_relinearization_key(RelinearizationKey* relinearization_key, std::uint8_t* buffer,
                                             std::size_t size) = 0;
  // The small bootstrap key's two switching keys share one container header, as
  // SmallBootstrapKey::serialized_nbytes counts.
  virtual SmallBootstrapKey* read_small_bootstrap_key(const std::string& path) = 0;
  virtual SmallBootstrapKey* deserialize_small_bootstrap_key(const std::uint8_t* bytes, std::size_t size) = 0;
  virtual void write_small_bootstrap_key(SmallBootstrapKey* small_bootstrap_key, const std::string& path) = 0;
  virtual void serialize_small_bootstrap_key(SmallBootstrapKey* small_bootstrap_key, std::uint8_t* buffer,
                                             std::size_t size) = 0;
  virtual BootstrapKey* read_bootstrap_key(const std::string& path) = 0;
  virtual BootstrapKey* deserialize_bootstrap_key(const std::uint8_t* bytes, std::size_t size) = 0;
  virtual void write_bootstrap_key(BootstrapKey* bootstrap_key, const std::string& path) = 0;
  virtual void serialize_bootstrap_key(BootstrapKey* bootstrap_key, std::uint8_t* buffer, std::size_t size) = 0;
  virtual LossyBootstrapKey* read_lossy_bootstrap_key(const std::string& path) = 0;
  virtual LossyBootstrapKey* deserialize_lossy_bootstrap_key(const std::uint8_t* bytes, std::size_t size) = 0;
  virtual void write_lossy_bootstrap_key(LossyBootstrapKey* lossy_bootstrap_key, const std::string& path) = 0;
  virtual void serialize_lossy_bootstrap_key(LossyBootstrapKey* lossy_bootstrap_key, std::uint8_t* buffer,
                                             std::size_t size) = 0;
  // Plaintexts and ciphertexts are long texts, stored as one container with one unit per unit
  // text.
  virtual Plaintext* read_plaintext(const std::string& path) = 0;
  virtual Plaintext* deserialize_plaintext(const std::uint8_t* bytes, std::size_t size) = 0;
  virtual void write_plaintext(Plaintext* plaintext, const std::string& path) = 0;
  virtual void serialize_plaintext(Plaintext* plaintext, std::uint8_t* buffer, std::size_t size) = 0;
  virtual Ciphertext* read_ciphertext(const std::string& path) = 0;
  virtual Ciphertext* deserialize_ciphertext(const std::uint8_t* bytes, std::size_t size) = 0;
  virtual void write_ciphertext(Ciphertext* ciphertext, const std::string& path) = 0;
  virtual void serialize_ciphertext(Ciphertext* ciphertext, std::uint8_t* buffer, std::size_t size) = 0;
  // Decrypted shares carry no scale in their containers.
  virtual DecryptedShare* read_decrypted_share(const std::string& path) = 0;
  virtual DecryptedShare* deserialize_decrypted_share(const std::uint8_t* bytes, std::size_t size) = 0;
  virtual void write_decrypted_share(DecryptedShare* decrypted_share, const std::string& path) = 0;
  virtual void serialize_decrypted_share(DecryptedShare* decrypted_share, std::uint8_t* buffer,
                                         std::size_t size) = 0;

  // Queries.
  virtual int get_slot_count() const = 0;
  virtual int get_max_level() const = 0;
  // "cpu", "parallel" or "gpu".
  virtual std::string get_device_name() const = 0;
};

}  // namespace korvan::fhe
