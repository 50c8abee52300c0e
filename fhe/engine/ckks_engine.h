#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "fhe/ckks/ckks_config.h"
#include "fhe/data/cuda_data.h"
#include "fhe/data/data.h"
#include "fhe/data/text_interface.h"
#include "fhe/engine/abstract_engine.h"
#include "fhe/engine/input_checks.h"

namespace korvan::fhe {

class CKKSEngineCore;
class OperationFrame;

// The engine: the operations of AbstractEngine over the engine core, which
// does the scheme's work on single units. Every labelled operation follows
// one frame (see OperationFrame): label, checks (InputChecks, whose parameter
// record is the engine's), preparation of the inputs for the device, the work
// unit by unit, one synchronisation, release of the temporaries, and a new
// result owned by the caller.
//
// The engine keeps no key or text after an operation returns; keys and texts
// do not refer to the engine and may outlive it. Operations run on the
// calling thread, one at a time.
//
// The operations of each family live in the source named in its section,
// with the family's unit forms, unchecked `_impl` workers and check routines
// declared in that section.
class CKKSEngine final : public AbstractEngine, public InputChecks {
 public:
  // Builds the parameter record, then the core, which starts the worker
  // threads ("parallel") or selects the device ("gpu"). The configuration has
  // been validated. An exception of either passes on with nothing left behind.
  explicit CKKSEngine(const CKKSConfig& config);
  // Destroys the core first (queued jobs dropped, workers joined, device
  // contexts released), then the temporaries, then the parameter record.
  ~CKKSEngine() override;

  CKKSEngine(const CKKSEngine&) = delete;
  CKKSEngine& operator=(const CKKSEngine&) = delete;

  // ---------------------------------------------------------------------------
  // Engine object and operation frame (ckks_engine.cpp)
  // ---------------------------------------------------------------------------

  int get_slot_count() const override;
  // The default level of secret keys, public keys, encodings and encryptions.
  int get_max_level() const override;
  std::string get_device_name() const override;
  // The level of switching keys: the max level, one lower with the extra top level.
  int get_default_key_level() const;
  // The non-negative remainder of delta modulo the slot count, or N/2 when
  // `use_slot_count` is clear.
  int normalize_rotation_delta(int delta, bool use_slot_count) const;

  // "gpu" mode: brings each input, with all its parts, to the engine's
  // device, in order; nothing otherwise.
  void prepare_inputs(std::initializer_list<CudaData*> inputs);
  void prepare_public_key_b_vector(const std::vector<PublicKeyB*>& keys);
  void prepare_conjugation_key_vector(const std::vector<ConjugationKey*>& keys);
  void prepare_relinearization_key_vector(const std::vector<RelinearizationKey*>& keys);
  void prepare_rotation_key_vector(const std::vector<RotationKey*>& keys);
  void prepare_fixed_rotation_key_vector(const std::vector<FixedRotationKey*>& keys);
  void prepare_unit_decrypted_share_vector(const std::vector<UnitDecryptedShare*>& shares);
  void prepare_decrypted_share_vector(const std::vector<DecryptedShare*>& shares);
  void prepare_unit_ciphertext_vector(const std::vector<UnitCiphertext*>& ciphertexts);
  void prepare_ciphertext_vector(const std::vector<Ciphertext*>& ciphertexts);

  // Intermediate objects of the running operation, deleted by its frame after
  // its synchronisation (or after the discard of its queued work when it
  // fails). The engine takes them over.
  void record_unit_temporary(Data* unit);
  void record_text_temporary(TextInterface* text);
  // Deletes every recorded temporary, units first, each list in order.
  // Call only when no queued work refers to them.
  void release_temporaries();
  std::size_t get_unit_temporary_count() const { return unit_temporaries.size(); }
  std::size_t get_text_temporary_count() const { return text_temporaries.size(); }

  CKKSEngineCore& get_core() { return *core; }

  // ---------------------------------------------------------------------------
  // Key creation (ckks_engine_keys.cpp)
  // ---------------------------------------------------------------------------

  SecretKey* create_secret_key_at_default_level() override;
  SecretKey* create_secret_key(int level) override;
  SecretKey* create_custom_secret_key_at_default_level(const std::vector<std::int64_t>& coefficients) override;
  SecretKey* create_custom_secret_key(const std::vector<std::int64_t>& coefficients, int level) override;
  PublicKey* create_public_key_at_default_level(SecretKey* secret_key) override;
  PublicKey* create_public_key(SecretKey* secret_key, int level) override;
  PublicKeyA* create_public_key_a_at_default_level() override;
  PublicKeyA* create_public_key_a(int level) override;
  PublicKeyB* create_public_key_b_at_default_level(SecretKey* secret_key, PublicKeyA* public_key_a) override;
  PublicKeyB* create_public_key_b(SecretKey* secret_key, PublicKeyA* public_key_a, int level) override;
  PublicKey* create_multiparty_public_key_at_default_level(const std::vector<PublicKeyB*>& public_key_bs,
                                                           PublicKeyA* public_key_a) override;
  PublicKey* create_multiparty_public_key(const std::vector<PublicKeyB*>& public_key_bs, PublicKeyA* public_key_a,
                                          int level) override;
  ConjugationKey* create_conjugation_key_at_default_level(SecretKey* secret_key) override;
  ConjugationKey* create_conjugation_key(SecretKey* secret_key, int level) override;
  ConjugationKey* create_individual_conjugation_key_at_default_level(SecretKey* secret_key,
                                                                     PublicKey* public_key) override;
  ConjugationKey* create_individual_conjugation_key(SecretKey* secret_key, PublicKey* public_key, int level) override;
  ConjugationKey* create_multiparty_conjugation_key_at_default_level(
      const std::vector<ConjugationKey*>& individual_keys) override;
  ConjugationKey* create_multiparty_conjugation_key(const std::vector<ConjugationKey*>& individual_keys,
                                                    int level) override;
  RelinearizationKey* create_relinearization_key_at_default_level(SecretKey* secret_key) override;
  RelinearizationKey* create_relinearization_key(SecretKey* secret_key, int level) override;
  RelinearizationKey* create_individual_relinearization_key_at_default_level(SecretKey* secret_key,
                                                                             PublicKey* public_key) override;
  RelinearizationKey* create_individual_relinearization_key(SecretKey* secret_key, PublicKey* public_key,
                                                            int level) override;
  RelinearizationKey* create_multiparty_relinearization_key_at_default_level(
      const std::vector<RelinearizationKey*>& individual_keys) override;
  RelinearizationKey* create_multiparty_relinearization_key(const std::vector<RelinearizationKey*>& individual_keys,
                                                            int level) override;
  FixedRotationKey* create_fixed_rotation_key_at_default_level(SecretKey* secret_key, int delta) override;
  FixedRotationKey* create_fixed_rotation_key(SecretKey* secret_key, int delta, int level) override;
  FixedRotationKey* create_individual_fixed_rotation_key_at_default_level(SecretKey* secret_key, PublicKey* public_key,
                                                                          int delta) override;
  FixedRotationKey* create_individual_fixed_rotation_key(SecretKey* secret_key, PublicKey* public_key, int delta,
                                                         int level) override;
  FixedRotationKey* create_multiparty_fixed_rotation_key_at_default_level(
      const std::vector<FixedRotationKey*>& individual_keys) override;
  FixedRotationKey* create_multiparty_fixed_rotation_key(const std::vector<FixedRotationKey*>& individual_keys,
                                                         int level) override;
  RotationKey* create_rotation_key_at_default_level(SecretKey* secret_key) override;
  RotationKey* create_rotation_key(SecretKey* secret_key, int level) override;
  RotationKey* create_individual_rotation_key_at_default_level(SecretKey* secret_key, PublicKey* public_key) override;
  RotationKey* create_individual_rotation_key(SecretKey* secret_key, PublicKey* public_key, int level) override;
  RotationKey* create_multiparty_rotation_key_at_default_level(
      const std::vector<RotationKey*>& individual_keys) override;
  RotationKey* create_multiparty_rotation_key(const std::vector<RotationKey*>& individual_keys, int level) override;
  SmallBootstrapKey* create_small_bootstrap_key(SecretKey* secret_key) override;

  // ---------------------------------------------------------------------------
  // Bootstrap keys and the linear transforms of bootstrapping (ckks_engine_bootstrap_keys.cpp)
  // ---------------------------------------------------------------------------

  BootstrapKey* create_bootstrap_key(SecretKey* secret_key, int stage_count, const std::string& size) override;
  LossyBootstrapKey* create_lossy_bootstrap_key(SecretKey* secret_key, int stage_count,
                                                const std::string& size) override;

  // ---------------------------------------------------------------------------
  // Forms and levels (ckks_engine_levels.cpp)
  // ---------------------------------------------------------------------------

  Plaintext* ntt_plaintext(Plaintext* plaintext) override;
  Ciphertext* ntt_ciphertext(Ciphertext* ciphertext) override;
  Plaintext* intt_plaintext(Plaintext* plaintext) override;
  Ciphertext* intt_ciphertext(Ciphertext* ciphertext) override;
  Plaintext* rescale_plaintext(Plaintext* plaintext) override;
  Ciphertext* rescale_ciphertext(Ciphertext* ciphertext) override;
  Plaintext* level_down_plaintext(Plaintext* plaintext, int level) override;
  Ciphertext* level_down_ciphertext(Ciphertext* ciphertext, int level) override;
  Plaintext* clone_plaintext(Plaintext* plaintext) override;
  Ciphertext* clone_ciphertext(Ciphertext* ciphertext) override;

  // ---------------------------------------------------------------------------
  // Encoding and decoding (ckks_engine_encoding.cpp)
  // ---------------------------------------------------------------------------

  Plaintext* encode_double_vector_at_default_level(const std::vector<double>& values) override;
  Plaintext* encode_double_vector(const std::vector<double>& values, int level) override;
  Plaintext* encode_complex_double_vector_at_default_level(const std::vector<std::complex<double>>& values) override;
  Plaintext* encode_complex_double_vector(const std::vector<std::complex<double>>& values, int level) override;
  std::vector<double> decode_plaintext(Plaintext* plaintext) override;
  std::vector<std::complex<double>> decode_complex_plaintext(Plaintext* plaintext) override;

  // ---------------------------------------------------------------------------
  // Encryption and decryption (ckks_engine_encryption.cpp)
  // ---------------------------------------------------------------------------

  Ciphertext* encrypt_double_vector_at_default_level(const std::vector<double>& values, PublicKey* public_key) override;
  Ciphertext* encrypt_double_vector(const std::vector<double>& values, PublicKey* public_key, int level) override;
  Ciphertext* encrypt_complex_double_vector_at_default_level(const std::vector<std::complex<double>>& values,
                                                             PublicKey* public_key) override;
  Ciphertext* encrypt_complex_double_vector(const std::vector<std::complex<double>>& values, PublicKey* public_key,
                                            int level) override;
  Ciphertext* encrypt_plaintext(Plaintext* plaintext, PublicKey* public_key) override;
  Ciphertext* encrypt_double_vector_with_secret_key_at_default_level(const std::vector<double>& values,
                                                                     SecretKey* secret_key) override;
  Ciphertext* encrypt_double_vector_with_secret_key(const std::vector<double>& values, SecretKey* secret_key,
                                                    int level) override;
  Ciphertext* encrypt_complex_double_vector_with_secret_key_at_default_level(
      const std::vector<std::complex<double>>& values, SecretKey* secret_key) override;
  Ciphertext* encrypt_complex_double_vector_with_secret_key(const std::vector<std::complex<double>>& values,
                                                            SecretKey* secret_key, int level) override;
  Ciphertext* encrypt_plaintext_with_secret_key(Plaintext* plaintext, SecretKey* secret_key) override;
  std::vector<double> decrypt_to_double_vector(Ciphertext* ciphertext, SecretKey* secret_key) override;
  std::vector<std::complex<double>> decrypt_to_complex_double_vector(Ciphertext* ciphertext,
                                                                     SecretKey* secret_key) override;
  void decrypt_to_double_buffer(Ciphertext* ciphertext, double* buffer, SecretKey* secret_key) override;
  void decrypt_to_complex_double_buffer(Ciphertext* ciphertext, std::complex<double>* buffer,
                                        SecretKey* secret_key) override;
  Plaintext* decrypt_to_plaintext(Ciphertext* ciphertext, SecretKey* secret_key) override;
  DecryptedShare* individual_decrypt(Ciphertext* ciphertext, SecretKey* secret_key) override;
  std::vector<double> multiparty_decrypt_to_double_vector(Ciphertext* ciphertext,
                                                          const std::vector<DecryptedShare*>& shares) override;
  std::vector<std::complex<double>> multiparty_decrypt_to_complex_double_vector(
      Ciphertext* ciphertext, const std::vector<DecryptedShare*>& shares) override;
  Plaintext* multiparty_decrypt_to_plaintext(Ciphertext* ciphertext,
                                             const std::vector<DecryptedShare*>& shares) override;

  // ---------------------------------------------------------------------------
  // Addition, subtraction and negation (ckks_engine_addition.cpp)
  // ---------------------------------------------------------------------------

  Ciphertext* add_ciphertexts(Ciphertext* a, Ciphertext* b) override;
  Ciphertext* add_ciphertext_and_plaintext(Ciphertext* ciphertext, Plaintext* plaintext) override;
  Ciphertext* add_plaintext_and_ciphertext(Plaintext* plaintext, Ciphertext* ciphertext) override;
  Ciphertext* add_ciphertext_and_double_vector(Ciphertext* ciphertext, const std::vector<double>& values) override;
  Ciphertext* add_double_vector_and_ciphertext(const std::vector<double>& values, Ciphertext* ciphertext) override;
  Ciphertext* add_ciphertext_and_complex_double_vector(Ciphertext* ciphertext,
                                                       const std::vector<std::complex<double>>& values) override;
  Ciphertext* add_complex_double_vector_and_ciphertext(const std::vector<std::complex<double>>& values,
                                                       Ciphertext* ciphertext) override;
  Ciphertext* add_ciphertext_and_double_buffer(Ciphertext* ciphertext, const double* buffer, int length) override;
  Ciphertext* add_double_buffer_and_ciphertext(const double* buffer, Ciphertext* ciphertext, int length) override;
  Ciphertext* add_ciphertext_and_complex_double_buffer(Ciphertext* ciphertext, const std::complex<double>* buffer,
                                                       int length) override;
  Ciphertext* add_complex_double_buffer_and_ciphertext(const std::complex<double>* buffer, Ciphertext* ciphertext,
                                                       int length) override;
  Ciphertext* add_ciphertext_and_double_scalar(Ciphertext* ciphertext, double value) override;
  Ciphertext* add_double_scalar_and_ciphertext(double value, Ciphertext* ciphertext) override;
  void add_inplace_ciphertexts(Ciphertext* a, Ciphertext* b) override;
  void add_inplace_ciphertext_and_plaintext(Ciphertext* ciphertext, Plaintext* plaintext) override;
  void add_inplace_plaintext_and_ciphertext(Plaintext* plaintext, Ciphertext* ciphertext) override;
  UnitCiphertext* subtract_unit_ciphertexts(UnitCiphertext* a, UnitCiphertext* b) override;
  UnitCiphertext* subtract_unit_ciphertext_by_unit_plaintext(UnitCiphertext* ciphertext,
                                                             UnitPlaintext* plaintext) override;
  UnitCiphertext* subtract_unit_plaintext_by_unit_ciphertext(UnitPlaintext* plaintext,
                                                             UnitCiphertext* ciphertext) override;
  UnitCiphertext* subtract_unit_ciphertext_by_double_vector(UnitCiphertext* ciphertext,
                                                            const std::vector<double>& values) override;
  UnitCiphertext* subtract_double_vector_by_unit_ciphertext(const std::vector<double>& values,
                                                            UnitCiphertext* ciphertext) override;
  UnitCiphertext* subtract_unit_ciphertext_by_complex_double_vector(
      UnitCiphertext* ciphertext, const std::vector<std::complex<double>>& values) override;
  UnitCiphertext* subtract_complex_double_vector_by_unit_ciphertext(const std::vector<std::complex<double>>& values,
                                                                    UnitCiphertext* ciphertext) override;
  UnitCiphertext* subtract_unit_ciphertext_by_double_scalar(UnitCiphertext* ciphertext, double value) override;
  UnitCiphertext* subtract_double_scalar_by_unit_ciphertext(double value, UnitCiphertext* ciphertext) override;
  Ciphertext* subtract_ciphertexts(Ciphertext* a, Ciphertext* b) override;
  Ciphertext* subtract_ciphertext_by_plaintext(Ciphertext* ciphertext, Plaintext* plaintext) override;
  Ciphertext* subtract_plaintext_by_ciphertext(Plaintext* plaintext, Ciphertext* ciphertext) override;
  Ciphertext* subtract_ciphertext_by_double_vector(Ciphertext* ciphertext, const std::vector<double>& values) override;
  Ciphertext* subtract_double_vector_by_ciphertext(const std::vector<double>& values, Ciphertext* ciphertext) override;
  Ciphertext* subtract_ciphertext_by_complex_double_vector(Ciphertext* ciphertext,
                                                           const std::vector<std::complex<double>>& values) override;
  Ciphertext* subtract_complex_double_vector_by_ciphertext(const std::vector<std::complex<double>>& values,
                                                           Ciphertext* ciphertext) override;
  Ciphertext* subtract_ciphertext_by_double_buffer(Ciphertext* ciphertext, const double* buffer, int length) override;
  Ciphertext* subtract_double_buffer_by_ciphertext(const double* buffer, Ciphertext* ciphertext, int length) override;
  Ciphertext* subtract_ciphertext_by_complex_double_buffer(Ciphertext* ciphertext, const std::complex<double>* buffer,
                                                           int length) override;
  Ciphertext* subtract_complex_double_buffer_by_ciphertext(const std::complex<double>* buffer, Ciphertext* ciphertext,
                                                           int length) override;
  Ciphertext* subtract_ciphertext_by_double_scalar(Ciphertext* ciphertext, double value) override;
  Ciphertext* subtract_double_scalar_by_ciphertext(double value, Ciphertext* ciphertext) override;
  void subtract_inplace_ciphertexts(Ciphertext* a, Ciphertext* b) override;
  Ciphertext* negate_ciphertext(Ciphertext* ciphertext) override;

  // ---------------------------------------------------------------------------
  // Multiplication and relinearization (ckks_engine_multiplication.cpp)
  // ---------------------------------------------------------------------------

  Ciphertext* multiply_ciphertexts(Ciphertext* a, Ciphertext* b) override;
  Ciphertext* multiply_ciphertexts_then_relinearize(Ciphertext* a, Ciphertext* b,
                                                    RelinearizationKey* relinearization_key) override;
  Ciphertext* square_ciphertext(Ciphertext* ciphertext) override;
  Ciphertext* square_ciphertext_then_relinearize(Ciphertext* ciphertext,
                                                 RelinearizationKey* relinearization_key) override;
  Ciphertext* multiply_ciphertext_and_plaintext(Ciphertext* ciphertext, Plaintext* plaintext) override;
  Ciphertext* multiply_plaintext_and_ciphertext(Plaintext* plaintext, Ciphertext* ciphertext) override;
  Ciphertext* multiply_ciphertext_and_double_vector(Ciphertext* ciphertext, const std::vector<double>& values) override;
  Ciphertext* multiply_double_vector_and_ciphertext(const std::vector<double>& values, Ciphertext* ciphertext) override;
  Ciphertext* multiply_ciphertext_and_complex_double_vector(Ciphertext* ciphertext,
                                                            const std::vector<std::complex<double>>& values) override;
  Ciphertext* multiply_complex_double_vector_and_ciphertext(const std::vector<std::complex<double>>& values,
                                                            Ciphertext* ciphertext) override;
  Ciphertext* multiply_ciphertext_and_double_buffer(Ciphertext* ciphertext, const double* buffer, int length) override;
  Ciphertext* multiply_double_buffer_and_ciphertext(const double* buffer, Ciphertext* ciphertext, int length) override;
  Ciphertext* multiply_ciphertext_and_complex_double_buffer(Ciphertext* ciphertext, const std::complex<double>* buffer,
                                                            int length) override;
  Ciphertext* multiply_complex_double_buffer_and_ciphertext(const std::complex<double>* buffer, Ciphertext* ciphertext,
                                                            int length) override;
  Ciphertext* multiply_ciphertext_and_double_scalar(Ciphertext* ciphertext, double value) override;
  Ciphertext* multiply_double_scalar_and_ciphertext(double value, Ciphertext* ciphertext) override;
  Ciphertext* multiply_ciphertext_and_integer_scalar(Ciphertext* ciphertext, std::int64_t value) override;
  Ciphertext* multiply_integer_scalar_and_ciphertext(std::int64_t value, Ciphertext* ciphertext) override;
  Ciphertext* multiply_ciphertext_and_imaginary_integer_scalar(Ciphertext* ciphertext, std::int64_t value) override;
  Ciphertext* multiply_imaginary_integer_scalar_and_ciphertext(std::int64_t value, Ciphertext* ciphertext) override;
  Ciphertext* relinearize_ciphertext(Ciphertext* ciphertext, RelinearizationKey* relinearization_key) override;

  // ---------------------------------------------------------------------------
  // Rotation and conjugation (ckks_engine_rotation.cpp)
  // ---------------------------------------------------------------------------

  UnitPlaintext* conjugate_unit_plaintext(UnitPlaintext* plaintext) override;
  UnitCiphertext* conjugate_unit_ciphertext(UnitCiphertext* ciphertext, ConjugationKey* conjugation_key) override;
  Plaintext* conjugate_plaintext(Plaintext* plaintext) override;
  Ciphertext* conjugate_ciphertext(Ciphertext* ciphertext, ConjugationKey* conjugation_key) override;
  Plaintext* rotate_plaintext(Plaintext* plaintext, int delta) override;
  Ciphertext* rotate_ciphertext_with_fixed_rotation_key(Ciphertext* ciphertext,
                                                        FixedRotationKey* fixed_rotation_key) override;
  Ciphertext* rotate_ciphertext_with_rotation_key(Ciphertext* ciphertext, RotationKey* rotation_key,
                                                  int delta) override;
  std::vector<Ciphertext*> batch_rotate_ciphertext_with_fixed_rotation_keys(
      Ciphertext* ciphertext, const std::vector<FixedRotationKey*>& fixed_rotation_keys) override;
  std::vector<Ciphertext*> batch_rotate_ciphertext_with_rotation_key(Ciphertext* ciphertext, RotationKey* rotation_key,
                                                                     const std::vector<int>& deltas) override;

  // ---------------------------------------------------------------------------
  // Sums, bases and polynomial evaluation (ckks_engine_polynomials.cpp)
  // ---------------------------------------------------------------------------

  std::vector<Ciphertext*> make_power_basis_with_ciphertext(Ciphertext* ciphertext, int max_power,
                                                            RelinearizationKey* relinearization_key) override;
  std::vector<Ciphertext*> make_chebyshev_basis_with_ciphertext(Ciphertext* ciphertext, int max_power,
                                                                RelinearizationKey* relinearization_key) override;
  Ciphertext* weighted_sum_ciphertexts_integer(const std::vector<Ciphertext*>& basis,
                                               const std::vector<std::int64_t>& weights) override;
  Ciphertext* weighted_sum_ciphertexts_double(const std::vector<Ciphertext*>& basis,
                                              const std::vector<double>& weights) override;
  Ciphertext* evaluate_polynomial_with_ciphertext_integer(Ciphertext* ciphertext,
                                                          const std::vector<std::int64_t>& coefficients,
                                                          RelinearizationKey* relinearization_key) override;
  Ciphertext* evaluate_polynomial_with_ciphertext_double(Ciphertext* ciphertext,
                                                         const std::vector<double>& coefficients,
                                                         RelinearizationKey* relinearization_key) override;
  Ciphertext* evaluate_chebyshev_polynomial_with_ciphertext_integer(Ciphertext* ciphertext,
                                                                    const std::vector<std::int64_t>& coefficients,
                                                                    RelinearizationKey* relinearization_key) override;
  Ciphertext* evaluate_chebyshev_polynomial_with_ciphertext_double(Ciphertext* ciphertext,
                                                                   const std::vector<double>& coefficients,
                                                                   RelinearizationKey* relinearization_key) override;
  Ciphertext* sum_ciphertext_along_axis_1(Ciphertext* ciphertext, RotationKey* rotation_key) override;
  Ciphertext* sum_ciphertext_along_axis_0(Ciphertext* ciphertext) override;
  Ciphertext* sum_ciphertext_along_all_axes(Ciphertext* ciphertext, RotationKey* rotation_key) override;
  Ciphertext* stack_ciphertexts_vertically(const std::vector<Ciphertext*>& ciphertexts) override;

  // ---------------------------------------------------------------------------
  // Matrix-vector products (ckks_engine_matrices.cpp)
  // ---------------------------------------------------------------------------

  Ciphertext* multiply_double_matrix_and_ciphertext(const double* matrix, Ciphertext* ciphertext,
                                                    RotationKey* rotation_key) override;
  Ciphertext* multiply_complex_double_matrix_and_ciphertext(const std::complex<double>* matrix, Ciphertext* ciphertext,
                                                            RotationKey* rotation_key) override;
  Ciphertext* multiply_double_matrix_vector_and_ciphertext(const std::vector<double>& matrix, Ciphertext* ciphertext,
                                                           RotationKey* rotation_key) override;
  Ciphertext* multiply_complex_double_matrix_vector_and_ciphertext(const std::vector<std::complex<double>>& matrix,
                                                                   Ciphertext* ciphertext,
                                                                   RotationKey* rotation_key) override;

  // ---------------------------------------------------------------------------
  // Bootstrapping and mod raise (ckks_engine_bootstrapping.cpp)
  // ---------------------------------------------------------------------------

  Ciphertext* bootstrap_ciphertext_with_rotation_key(Ciphertext* ciphertext, RelinearizationKey* relinearization_key,
                                                     ConjugationKey* conjugation_key, RotationKey* rotation_key,
                                                     SmallBootstrapKey* small_bootstrap_key, int stage_count) override;
  Ciphertext* bootstrap_ciphertext_with_bootstrap_key(Ciphertext* ciphertext, RelinearizationKey* relinearization_key,
                                                      ConjugationKey* conjugation_key,
                                                      BootstrapKey* bootstrap_key) override;
  Ciphertext* lossy_bootstrap_ciphertext_with_rotation_key(Ciphertext* ciphertext,
                                                           RelinearizationKey* relinearization_key,
                                                           ConjugationKey* conjugation_key, RotationKey* rotation_key,
                                                           SmallBootstrapKey* small_bootstrap_key,
                                                           int stage_count) override;
  Ciphertext* lossy_bootstrap_ciphertext_with_lossy_bootstrap_key(Ciphertext* ciphertext,
                                                                  RelinearizationKey* relinearization_key,
                                                                  ConjugationKey* conjugation_key,
                                                                  LossyBootstrapKey* lossy_bootstrap_key) override;
  Ciphertext* mod_raise_with_small_bootstrap_key(Ciphertext* ciphertext,
                                                 SmallBootstrapKey* small_bootstrap_key) override;
  Ciphertext* mod_raise_with_bootstrap_key(Ciphertext* ciphertext, BootstrapKey* bootstrap_key) override;
  Ciphertext* mod_raise_with_lossy_bootstrap_key(Ciphertext* ciphertext,
                                                 LossyBootstrapKey* lossy_bootstrap_key) override;

  // ---------------------------------------------------------------------------
  // Reading, writing and serialising (ckks_engine_serialization.cpp)
  // ---------------------------------------------------------------------------

  SecretKey* read_secret_key(const std::string& path) override;
  SecretKey* deserialize_secret_key(const std::uint8_t* bytes, std::size_t size) override;
  void write_secret_key(SecretKey* secret_key, const std::string& path) override;
  void serialize_secret_key(SecretKey* secret_key, std::uint8_t* buffer, std::size_t size) override;
  PublicKey* read_public_key(const std::string& path) override;
  PublicKey* deserialize_public_key(const std::uint8_t* bytes, std::size_t size) override;
  void write_public_key(PublicKey* public_key, const std::string& path) override;
  void serialize_public_key(PublicKey* public_key, std::uint8_t* buffer, std::size_t size) override;
  PublicKeyA* read_public_key_a(const std::string& path) override;
  PublicKeyA* deserialize_public_key_a(const std::uint8_t* bytes, std::size_t size) override;
  void write_public_key_a(PublicKeyA* public_key_a, const std::string& path) override;
  void serialize_public_key_a(PublicKeyA* public_key_a, std::uint8_t* buffer, std::size_t size) override;
  PublicKeyB* read_public_key_b(const std::string& path) override;
  PublicKeyB* deserialize_public_key_b(const std::uint8_t* bytes, std::size_t size) override;
  void write_public_key_b(PublicKeyB* public_key_b, const std::string& path) override;
  void serialize_public_key_b(PublicKeyB* public_key_b, std::uint8_t* buffer, std::size_t size) override;
  ConjugationKey* read_conjugation_key(const std::string& path) override;
  ConjugationKey* deserialize_conjugation_key(const std::uint8_t* bytes, std::size_t size) override;
  void write_conjugation_key(ConjugationKey* conjugation_key, const std::string& path) override;
  void serialize_conjugation_key(ConjugationKey* conjugation_key, std::uint8_t* buffer, std::size_t size) override;
  FixedRotationKey* read_fixed_rotation_key(const std::string& path) override;
  FixedRotationKey* deserialize_fixed_rotation_key(const std::uint8_t* bytes, std::size_t size) override;
  void write_fixed_rotation_key(FixedRotationKey* fixed_rotation_key, const std::string& path) override;
  void serialize_fixed_rotation_key(FixedRotationKey* fixed_rotation_key, std::uint8_t* buffer,
                                    std::size_t size) override;
  RotationKey* read_rotation_key(const std::string& path) override;
  RotationKey* deserialize_rotation_key(const std::uint8_t* bytes, std::size_t size) override;
  void write_rotation_key(RotationKey* rotation_key, const std::string& path) override;
  void serialize_rotation_key(RotationKey* rotation_key, std::uint8_t* buffer, std::size_t size) override;
  RelinearizationKey* read_relinearization_key(const std::string& path) override;
  RelinearizationKey* deserialize_relinearization_key(const std::uint8_t* bytes, std::size_t size) override;
  void write_relinearization_key(RelinearizationKey* relinearization_key, const std::string& path) override;
  void serialize_relinearization_key(RelinearizationKey* relinearization_key, std::uint8_t* buffer,
                                     std::size_t size) override;
  SmallBootstrapKey* read_small_bootstrap_key(const std::string& path) override;
  SmallBootstrapKey* deserialize_small_bootstrap_key(const std::uint8_t* bytes, std::size_t size) override;
  void write_small_bootstrap_key(SmallBootstrapKey* small_bootstrap_key, const std::string& path) override;
  void serialize_small_bootstrap_key(SmallBootstrapKey* small_bootstrap_key, std::uint8_t* buffer,
                                     std::size_t size) override;
  BootstrapKey* read_bootstrap_key(const std::string& path) override;
  BootstrapKey* deserialize_bootstrap_key(const std::uint8_t* bytes, std::size_t size) override;
  void write_bootstrap_key(BootstrapKey* bootstrap_key, const std::string& path) override;
  void serialize_bootstrap_key(BootstrapKey* bootstrap_key, std::uint8_t* buffer, std::size_t size) override;
  LossyBootstrapKey* read_lossy_bootstrap_key(const std::string& path) override;
  LossyBootstrapKey* deserialize_lossy_bootstrap_key(const std::uint8_t* bytes, std::size_t size) override;
  void write_lossy_bootstrap_key(LossyBootstrapKey* lossy_bootstrap_key, const std::string& path) override;
  void serialize_lossy_bootstrap_key(LossyBootstrapKey* lossy_bootstrap_key, std::uint8_t* buffer,
                                     std::size_t size) override;
  Plaintext* read_plaintext(const std::string& path) override;
  Plaintext* deserialize_plaintext(const std::uint8_t* bytes, std::size_t size) override;
  void write_plaintext(Plaintext* plaintext, const std::string& path) override;
  void serialize_plaintext(Plaintext* plaintext, std::uint8_t* buffer, std::size_t size) override;
  Ciphertext* read_ciphertext(const std::string& path) override;
  Ciphertext* deserialize_ciphertext(const std::uint8_t* bytes, std::size_t size) override;
  void write_ciphertext(Ciphertext* ciphertext, const std::string& path) override;
  void serialize_ciphertext(Ciphertext* ciphertext, std::uint8_t* buffer, std::size_t size) override;
  DecryptedShare* read_decrypted_share(const std::string& path) override;
  DecryptedShare* deserialize_decrypted_share(const std::uint8_t* bytes, std::size_t size) override;
  void write_decrypted_share(DecryptedShare* decrypted_share, const std::string& path) override;
  void serialize_decrypted_share(DecryptedShare* decrypted_share, std::uint8_t* buffer, std::size_t size) override;

 private:
  friend class OperationFrame;

  bool parallel = false;
  bool gpu = false;
  std::vector<std::unique_ptr<Data>> unit_temporaries;
  std::vector<std::unique_ptr<TextInterface>> text_temporaries;
  std::unique_ptr<CKKSEngineCore> core;
};

}  // namespace korvan::fhe
