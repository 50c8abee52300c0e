/*
 * Declares the CKKS engine: the AbstractEngine operations plus, for each family, unit forms,
 * unchecked workers, check routines and alignment helpers, all working through one engine core
 * held by unique pointer. A public operation checks its inputs through the InputChecks base and
 * prepares them with the prepare_* methods. It brings its operands to a common level and form with
 * the align_* helpers and the *_impl workers, then hands the per-unit work to the core.
 * Intermediates of a running operation are recorded with the engine, which owns them in two lists
 * until the friend OperationFrame deletes them. The two mode flags choose between preparing inputs
 * for the device and refreshing their host words.
 */
#pragma once

// The road through fhe/engine: label (operation_label) -> checks (input_checks) -> frame (operation_frame) ->
// per-unit loop (text_workers) -> core (fhe/ckks) -> synchronise and release (OperationFrame::finish).

#include <complex>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fhe/ckks/ckks_config.h"
#include "fhe/data/cuda_data.h"
#include "fhe/data/data.h"
#include "fhe/data/text_interface.h"
#include "fhe/engine/abstract_engine.h"
#include "fhe/engine/input_checks.h"
#include "fhe/engine/row_major_matrix.h"

namespace korvan::fhe {

// Only named here. This header uses these classes through pointers, references and unique
// pointers. Any code that destroys a std::unique_ptr of CKKSEngineCore or LinearTransformPlan must
// see the complete type, which is why the destructor is declared here but defined in a source
// file.
class CKKSEngineCore;
// Plans reach callers in two ways. The make_*_matrix*_plan makers return raw pointers the caller
// must delete, while the bootstrap stage makers return std::unique_ptr owners.
class LinearTransformPlan;
// Made a friend at the end of the class. That gives it access to release_temporaries_from, the
// call that deletes only the temporaries recorded after a given position.
class OperationFrame;
// Returned paired with a FixedRotationKey pointer by the find_rotation_context_* lookups.
class PermutationParameters;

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

  // Copying is deleted. Because copy operations are user-declared, no move constructor or move
  // assignment is generated either, so an engine can be neither copied nor moved. Its unique_ptr
  // members could not be copied in any case.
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
  // device, in order. Host modes: refreshes the host words of an input that
  // has a device copy (another engine's "gpu" work may be there only).
  void prepare_inputs(std::initializer_list<CudaData*> inputs);
  // List forms of the device preparation, for operations that take a variable number of keys,
  // shares or texts. Examples are the multiparty key combinations, the multiparty decryptions and
  // the batch rotations over fixed keys.
  void prepare_public_key_b_vector(const std::vector<PublicKeyB*>& keys);
  void prepare_conjugation_key_vector(const std::vector<ConjugationKey*>& keys);
  void prepare_relinearization_key_vector(const std::vector<RelinearizationKey*>& keys);
  void prepare_rotation_key_vector(const std::vector<RotationKey*>& keys);
  void prepare_fixed_rotation_key_vector(const std::vector<FixedRotationKey*>& keys);
  // Unit shares and whole-text shares are separate types, so each has its own list form. The
  // multiparty unit decryption prepares the first kind, the whole-text decryption the second.
  void prepare_unit_decrypted_share_vector(const std::vector<UnitDecryptedShare*>& shares);
  void prepare_decrypted_share_vector(const std::vector<DecryptedShare*>& shares);
  // Unit and whole-text lists are prepared separately because their element types differ. Bases
  // for weighted sums and the inputs of stack_ciphertexts_vertically arrive as such lists.
  void prepare_unit_ciphertext_vector(const std::vector<UnitCiphertext*>& ciphertexts);
  void prepare_ciphertext_vector(const std::vector<Ciphertext*>& ciphertexts);

  // Intermediate objects of the running operation, deleted by its frame after
  // its synchronisation (or after the discard of its queued work when it
  // fails). The engine takes them over.
  void record_unit_temporary(Data* unit);
  // A unit goes into one list as a Data and a whole text into the other as a TextInterface, since
  // their owners have different types. After recording, the caller keeps only a borrowed pointer
  // and must not delete it. The pointer stays valid until the running operation's frame releases
  // the lists.
  void record_text_temporary(TextInterface* text);
  // Deletes every recorded temporary, units first, each list in order, when no
  // queued work refers to them any more. Operations let their frame's finish()
  // do it, which leaves an enclosing operation's temporaries alone.
  void release_temporaries();
  // These counts are the positions an operation can note when it opens and later pass to
  // release_temporaries_from. Example: counts of 3 units and 1 text at the start of a nested
  // operation leave those first entries, which belong to the enclosing operation, in place when
  // the nested one finishes.
  std::size_t get_unit_temporary_count() const { return unit_temporaries.size(); }
  std::size_t get_text_temporary_count() const { return text_temporaries.size(); }

  // Dereferences the owning pointer without a null test. The core exists from the end of
  // construction until the destructor runs, so a reference kept past the engine's life dangles.
  CKKSEngineCore& get_core() { return *core; }

  // ---------------------------------------------------------------------------
  // Key creation (ckks_engine_keys.cpp)
  // ---------------------------------------------------------------------------

  SecretKey* create_secret_key_at_default_level() override;
  // Each _at_default_level entry of this family is its level-taking form at a fixed level. Per the
  // comments above, that level is get_max_level() for secret keys and public keys, and
  // get_default_key_level() for switching keys.
  SecretKey* create_secret_key(int level) override;
  // The coefficients are signed 64-bit integers, so negative entries such as -1 are passed as they
  // are.
  SecretKey* create_custom_secret_key_at_default_level(const std::vector<std::int64_t>& coefficients) override;
  SecretKey* create_custom_secret_key(const std::vector<std::int64_t>& coefficients, int level) override;
  // The single-party public key: one call from the secret key, in contrast to the A/B split below
  // used when several parties share a key.
  PublicKey* create_public_key_at_default_level(SecretKey* secret_key) override;
  PublicKey* create_public_key(SecretKey* secret_key, int level) override;
  // The A part takes no secret key, so one A can serve every party. Each party then makes its B
  // part against that A with create_public_key_b. The Bs are combined with the same A by
  // create_multiparty_public_key.
  PublicKeyA* create_public_key_a_at_default_level() override;
  PublicKeyA* create_public_key_a(int level) override;
  PublicKeyB* create_public_key_b_at_default_level(SecretKey* secret_key, PublicKeyA* public_key_a) override;
  PublicKeyB* create_public_key_b(SecretKey* secret_key, PublicKeyA* public_key_a, int level) override;
  // Combines the parties' B parts over their shared A into one public key. The list is brought to
  // the device with prepare_public_key_b_vector.
  PublicKey* create_multiparty_public_key_at_default_level(const std::vector<PublicKeyB*>& public_key_bs,
                                                           PublicKeyA* public_key_a) override;
  PublicKey* create_multiparty_public_key(const std::vector<PublicKeyB*>& public_key_bs, PublicKeyA* public_key_a,
                                          int level) override;
  // The plain form: one secret key makes the whole key. The individual and multiparty forms below
  // exist for keys built by several parties.
  ConjugationKey* create_conjugation_key_at_default_level(SecretKey* secret_key) override;
  ConjugationKey* create_conjugation_key(SecretKey* secret_key, int level) override;
  // An individual key takes a party's own secret and the joint public key. The multiparty form
  // then combines every party's individual key into one key of the same kind. The same three forms
  // repeat for relinearization, fixed rotation and rotation keys.
  ConjugationKey* create_individual_conjugation_key_at_default_level(SecretKey* secret_key,
                                                                     PublicKey* public_key) override;
  ConjugationKey* create_individual_conjugation_key(SecretKey* secret_key, PublicKey* public_key, int level) override;
  ConjugationKey* create_multiparty_conjugation_key_at_default_level(
      const std::vector<ConjugationKey*>& individual_keys) override;
  ConjugationKey* create_multiparty_conjugation_key(const std::vector<ConjugationKey*>& individual_keys,
                                                    int level) override;
  // The key that the _then_relinearize products and relinearize_ciphertext take. Per the
  // relinearization check, ciphertexts may lie one level above it.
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
  // Delegates to create_fixed_rotation_key_impl reducing modulo the slot count, so deltas that
  // differ by a multiple of it make the same key. Example: with 8 slots, delta -1 and delta 7 both
  // reduce to 7.
  FixedRotationKey* create_fixed_rotation_key_at_default_level(SecretKey* secret_key, int delta) override;
  FixedRotationKey* create_fixed_rotation_key(SecretKey* secret_key, int delta, int level) override;
  FixedRotationKey* create_individual_fixed_rotation_key_at_default_level(SecretKey* secret_key, PublicKey* public_key,
                                                                          int delta) override;
  // Individual fixed rotation keys carry their delta, like the plain form. The multiparty
  // combination takes no delta, so its inputs must be individual keys for the same delta.
  FixedRotationKey* create_individual_fixed_rotation_key(SecretKey* secret_key, PublicKey* public_key, int delta,
                                                         int level) override;
  FixedRotationKey* create_multiparty_fixed_rotation_key_at_default_level(
      const std::vector<FixedRotationKey*>& individual_keys) override;
  FixedRotationKey* create_multiparty_fixed_rotation_key(const std::vector<FixedRotationKey*>& individual_keys,
                                                         int level) override;
  // Takes no delta. Rotations with it chain the key's fixed keys over the set bits of the
  // requested delta. Example: a delta of 5 (binary 101) becomes the fixed rotations of 4 and 1
  // applied in turn.
  RotationKey* create_rotation_key_at_default_level(SecretKey* secret_key) override;
  RotationKey* create_rotation_key(SecretKey* secret_key, int level) override;
  RotationKey* create_individual_rotation_key_at_default_level(SecretKey* secret_key, PublicKey* public_key) override;
  RotationKey* create_individual_rotation_key(SecretKey* secret_key, PublicKey* public_key, int level) override;
  RotationKey* create_multiparty_rotation_key_at_default_level(
      const std::vector<RotationKey*>& individual_keys) override;
  RotationKey* create_multiparty_rotation_key(const std::vector<RotationKey*>& individual_keys, int level) override;
  // Used by the rotation-key bootstrap paths and by mod_raise_with_small_bootstrap_key, which take
  // it beside separate relinearization, conjugation and rotation keys.
  SmallBootstrapKey* create_small_bootstrap_key(SecretKey* secret_key) override;

  // create_fixed_rotation_key with its label, checks and synchronisation; the
  // delta is reduced modulo the slot count, or modulo N/2 when
  // `use_slot_count` is clear (the bootstrap keys' rotations).
  FixedRotationKey* create_fixed_rotation_key_impl(SecretKey* secret_key, int delta, int level, bool use_slot_count);
  // A ternary secret of Hamming weight 128 at the max level; no label, no checks.
  SecretKey* create_sparse_secret_key();

  // ---------------------------------------------------------------------------
  // Bootstrap keys and the linear transforms of bootstrapping (ckks_engine_bootstrap_keys.cpp)
  // ---------------------------------------------------------------------------

  BootstrapKey* create_bootstrap_key(SecretKey* secret_key, int stage_count, const std::string& size) override;
  // Same arguments as create_bootstrap_key. The size is a string here, while make_dft_stage_plan
  // takes the integer code (0 for "medium", 1 for "large").
  LossyBootstrapKey* create_lossy_bootstrap_key(SecretKey* secret_key, int stage_count,
                                                const std::string& size) override;

  // The stages of the two transforms. No labels of their own: every step is a
  // complete nested operation. Rotation-key forms take the stage matrices at
  // run time; key forms use the key's plans and rotation contexts, staying in
  // NTT form on the extended basis within a stage. Results are new.
  UnitCiphertext* apply_dft_stage_with_rotation_key(UnitCiphertext* ciphertext,
                                                    const std::vector<std::vector<std::complex<double>>>& diagonals,
                                                    RotationKey* rotation_key, int stride);
  // Returns two new unit ciphertexts. slots_to_coefficients_with_rotation_key takes them back as
  // first and second, while the lossy counterpart takes a single ciphertext.
  std::pair<UnitCiphertext*, UnitCiphertext*> coefficients_to_slots_with_rotation_key(
      UnitCiphertext* ciphertext, ConjugationKey* conjugation_key, RotationKey* rotation_key, int stage_count);
  // Combines the two halves produced by coefficients_to_slots_with_rotation_key into one result.
  // stage_count again sets the number of stages applied.
  UnitCiphertext* slots_to_coefficients_with_rotation_key(UnitCiphertext* first, UnitCiphertext* second,
                                                          RotationKey* rotation_key, int stage_count);
  // The one-input form, for the lossy path, which keeps a single ciphertext through the
  // transforms.
  UnitCiphertext* lossy_slots_to_coefficients_with_rotation_key(UnitCiphertext* ciphertext, RotationKey* rotation_key,
                                                                int stage_count);
  // Prepares both, multiplies (NTT form, one index), synchronises; no checks.
  UnitCiphertext* multiply_unit_ciphertext_and_unit_plaintext_impl(UnitCiphertext* ciphertext,
                                                                   UnitPlaintext* plaintext);
  // The plan is passed explicitly, so the caller chooses which of the key's stage plans to run. No
  // stage matrices are built at run time here.
  UnitCiphertext* apply_dft_stage_with_bootstrap_key(UnitCiphertext* ciphertext, BootstrapKey* bootstrap_key,
                                                     LinearTransformPlan* plan);
  // The lossy counterpart of the stage above. It finds its rotation contexts in a
  // LossyBootstrapKey instead.
  UnitCiphertext* apply_dft_stage_with_lossy_bootstrap_key(UnitCiphertext* ciphertext,
                                                           LossyBootstrapKey* lossy_bootstrap_key,
                                                           LinearTransformPlan* plan);
  // Same pair of outputs as the rotation-key form, but the stages come from the key's own plans,
  // so no stage_count is passed.
  std::pair<UnitCiphertext*, UnitCiphertext*> coefficients_to_slots_with_bootstrap_key(
      UnitCiphertext* ciphertext, ConjugationKey* conjugation_key, BootstrapKey* bootstrap_key);
  std::pair<UnitCiphertext*, UnitCiphertext*> coefficients_to_slots_with_lossy_bootstrap_key(
      UnitCiphertext* ciphertext, ConjugationKey* conjugation_key, LossyBootstrapKey* lossy_bootstrap_key);
  // Takes the pair made by coefficients_to_slots_with_bootstrap_key and applies the key's
  // slots-to-coefficients plans.
  UnitCiphertext* slots_to_coefficients_with_bootstrap_key(UnitCiphertext* first, UnitCiphertext* second,
                                                           BootstrapKey* bootstrap_key);
  // Single-input form matching the lossy coefficients-to-slots, which also yields two outputs.
  UnitCiphertext* slots_to_coefficients_with_lossy_bootstrap_key(UnitCiphertext* ciphertext,
                                                                 LossyBootstrapKey* lossy_bootstrap_key);

  // ---------------------------------------------------------------------------
  // Forms and levels (ckks_engine_levels.cpp)
  // ---------------------------------------------------------------------------

  Plaintext* ntt_plaintext(Plaintext* plaintext) override;
  // The whole-text forms of this family act unit by unit. Each returns a new text and leaves its
  // input unchanged, apart from the preparation of its inputs for the device.
  Ciphertext* ntt_ciphertext(Ciphertext* ciphertext) override;
  Plaintext* intt_plaintext(Plaintext* plaintext) override;
  Ciphertext* intt_ciphertext(Ciphertext* ciphertext) override;
  // The rescaled state this sets is what the slot sums refuse (see check_sum_inputs), and what the
  // multiplication alignment produces for product operands.
  Plaintext* rescale_plaintext(Plaintext* plaintext) override;
  Ciphertext* rescale_ciphertext(Ciphertext* ciphertext) override;
  // The target level is an absolute level, not a number of levels to drop.
  Plaintext* level_down_plaintext(Plaintext* plaintext, int level) override;
  Ciphertext* level_down_ciphertext(Ciphertext* ciphertext, int level) override;
  // A copy of the text at its own level and form, in a new object the caller owns.
  Plaintext* clone_plaintext(Plaintext* plaintext) override;
  Ciphertext* clone_ciphertext(Ciphertext* ciphertext) override;

  // Unit forms, each with its own label, checks and synchronisation.
  UnitPlaintext* ntt_unit_plaintext(UnitPlaintext* plaintext);
  // Checked counterparts of the workers below. Each one labels, checks, works and synchronises,
  // returning a text the caller owns.
  UnitCiphertext* ntt_unit_ciphertext(UnitCiphertext* ciphertext);
  UnitPlaintext* intt_unit_plaintext(UnitPlaintext* plaintext);
  UnitCiphertext* intt_unit_ciphertext(UnitCiphertext* ciphertext);
  UnitPlaintext* rescale_unit_plaintext(UnitPlaintext* plaintext);
  UnitCiphertext* rescale_unit_ciphertext(UnitCiphertext* ciphertext);
  UnitPlaintext* level_down_unit_plaintext(UnitPlaintext* plaintext, int level);
  UnitCiphertext* level_down_unit_ciphertext(UnitCiphertext* ciphertext, int level);
  UnitPlaintext* clone_unit_plaintext(UnitPlaintext* plaintext);
  UnitCiphertext* clone_unit_ciphertext(UnitCiphertext* ciphertext);

  // Unchecked workers that bring a text into a form or to a level, without a
  // label or a synchronisation; a long text is judged by its first unit. With
  // `record_temporary` the result is borrowed: the input itself when there is
  // nothing to do, else a new text recorded as a temporary of the running
  // operation. Without it the result is always a new text the caller owns (a
  // clone when there is nothing to do). Level downs do not check the level.
  UnitPlaintext* ntt_unit_plaintext_impl(UnitPlaintext* plaintext, bool record_temporary);
  // Workers of the same kind share one contract, set by the flag. Alignment helpers call them with
  // the flag set to get borrowed intermediates. The checked forms call them with the flag clear to
  // get a result they can hand to the caller.
  UnitCiphertext* ntt_unit_ciphertext_impl(UnitCiphertext* ciphertext, bool record_temporary);
  // Example with record_temporary set: a plaintext already in NTT form comes back as the same
  // pointer, which the caller must not delete. With the flag clear, the same call returns a clone
  // the caller deletes.
  Plaintext* ntt_plaintext_impl(Plaintext* plaintext, bool record_temporary);
  Ciphertext* ntt_ciphertext_impl(Ciphertext* ciphertext, bool record_temporary);
  UnitPlaintext* intt_unit_plaintext_impl(UnitPlaintext* plaintext, bool record_temporary);
  UnitCiphertext* intt_unit_ciphertext_impl(UnitCiphertext* ciphertext, bool record_temporary);
  Plaintext* intt_plaintext_impl(Plaintext* plaintext, bool record_temporary);
  Ciphertext* intt_ciphertext_impl(Ciphertext* ciphertext, bool record_temporary);
  UnitPlaintext* rescale_unit_plaintext_impl(UnitPlaintext* plaintext, bool record_temporary);
  UnitCiphertext* rescale_unit_ciphertext_impl(UnitCiphertext* ciphertext, bool record_temporary);
  Plaintext* rescale_plaintext_impl(Plaintext* plaintext, bool record_temporary);
  Ciphertext* rescale_ciphertext_impl(Ciphertext* ciphertext, bool record_temporary);
  // Callers bound the target level themselves before calling. The multiplication alignment, for
  // one, aligns to a target that is at most the text's own level.
  UnitPlaintext* level_down_unit_plaintext_impl(UnitPlaintext* plaintext, int level, bool record_temporary);
  UnitCiphertext* level_down_unit_ciphertext_impl(UnitCiphertext* ciphertext, int level, bool record_temporary);
  Plaintext* level_down_plaintext_impl(Plaintext* plaintext, int level, bool record_temporary);
  Ciphertext* level_down_ciphertext_impl(Ciphertext* ciphertext, int level, bool record_temporary);

  // ---------------------------------------------------------------------------
  // Encoding and decoding (ckks_engine_encoding.cpp)
  // ---------------------------------------------------------------------------

  Plaintext* encode_double_vector_at_default_level(const std::vector<double>& values) override;
  // With 8 slots, 20 values become three units: 8, 8, and 4 values followed by 4 zeros.
  Plaintext* encode_double_vector(const std::vector<double>& values, int level) override;
  Plaintext* encode_complex_double_vector_at_default_level(const std::vector<std::complex<double>>& values) override;
  Plaintext* encode_complex_double_vector(const std::vector<std::complex<double>>& values, int level) override;
  // Decodes every unit of the plaintext; the complex form below returns the full complex values
  // instead of their real parts.
  std::vector<double> decode_plaintext(Plaintext* plaintext) override;
  std::vector<std::complex<double>> decode_complex_plaintext(Plaintext* plaintext) override;

  // One unit of at most one slot-count of values; no synchronisation (the
  // callers synchronise after their own work).
  UnitPlaintext* encode_double_vector_to_unit_plaintext(const std::vector<double>& values, int level);
  // Unit encoders refuse more than one slot count of values. The whole-text encoders above split
  // the values across units instead.
  UnitPlaintext* encode_double_vector_to_unit_plaintext_at_default_level(const std::vector<double>& values);
  UnitPlaintext* encode_complex_double_vector_to_unit_plaintext(const std::vector<std::complex<double>>& values,
                                                                int level);
  UnitPlaintext* encode_complex_double_vector_to_unit_plaintext_at_default_level(
      const std::vector<std::complex<double>>& values);
  // Host buffers of `length` values, cut into slot-count chunks like vectors.
  Plaintext* encode_double_buffer(const double* buffer, int length, int level);
  // The pointer must reach length values; nothing here checks that. length counts values, not
  // bytes.
  Plaintext* encode_double_buffer_at_default_level(const double* buffer, int length);
  // length counts complex values. Room for 2 * length doubles must be readable at the pointer.
  Plaintext* encode_complex_double_buffer(const std::complex<double>* buffer, int length, int level);
  Plaintext* encode_complex_double_buffer_at_default_level(const std::complex<double>* buffer, int length);
  // Reads one unit. Unit plaintexts from the whole-text encoders carry their zero padding, which
  // decodes as values near zero.
  std::vector<double> decode_unit_plaintext_to_double_vector(UnitPlaintext* plaintext);
  std::vector<std::complex<double>> decode_unit_plaintext_to_complex_vector(UnitPlaintext* plaintext);
  // Writes units * slot count values; the caller provides the room (device
  // memory in "gpu" mode).
  void decode_plaintext_to_buffer(Plaintext* plaintext, double* buffer);
  // Same count as the real form, but complex. Example: 3 units of 8 slots need 24 complex values,
  // or 48 doubles of room.
  void decode_complex_plaintext_to_buffer(Plaintext* plaintext, std::complex<double>* buffer);

  // Unchecked encoders: one unit per slot-count chunk, the last one
  // zero-padded, one unit of zeros for no values; they synchronise once.
  Plaintext* encode_double_vector_impl(const std::vector<double>& values, int level);
  // The checked encode_* entries above run their checks, then one of these. Because these
  // synchronise once for all units, many units cost a single wait.
  Plaintext* encode_complex_double_vector_impl(const std::vector<std::complex<double>>& values, int level);
  Plaintext* encode_double_buffer_impl(const double* buffer, int length, int level);
  Plaintext* encode_complex_double_buffer_impl(const std::complex<double>* buffer, int length, int level);

  // ---------------------------------------------------------------------------
  // Encryption and decryption (ckks_engine_encryption.cpp)
  // ---------------------------------------------------------------------------

  Ciphertext* encrypt_double_vector_at_default_level(const std::vector<double>& values, PublicKey* public_key) override;
  // The values are encoded and encrypted under the public key, split into units as the encoders
  // do.
  Ciphertext* encrypt_double_vector(const std::vector<double>& values, PublicKey* public_key, int level) override;
  Ciphertext* encrypt_complex_double_vector_at_default_level(const std::vector<std::complex<double>>& values,
                                                             PublicKey* public_key) override;
  Ciphertext* encrypt_complex_double_vector(const std::vector<std::complex<double>>& values, PublicKey* public_key,
                                            int level) override;
  // No level parameter, unlike the vector forms: the plaintext already carries one.
  Ciphertext* encrypt_plaintext(Plaintext* plaintext, PublicKey* public_key) override;
  // Secret-key encryption takes the same values and levels as the public-key forms. It needs no
  // public key at all.
  Ciphertext* encrypt_double_vector_with_secret_key_at_default_level(const std::vector<double>& values,
                                                                     SecretKey* secret_key) override;
  Ciphertext* encrypt_double_vector_with_secret_key(const std::vector<double>& values, SecretKey* secret_key,
                                                    int level) override;
  Ciphertext* encrypt_complex_double_vector_with_secret_key_at_default_level(
      const std::vector<std::complex<double>>& values, SecretKey* secret_key) override;
  Ciphertext* encrypt_complex_double_vector_with_secret_key(const std::vector<std::complex<double>>& values,
                                                            SecretKey* secret_key, int level) override;
  Ciphertext* encrypt_plaintext_with_secret_key(Plaintext* plaintext, SecretKey* secret_key) override;
  // The whole-text decryption runs check_decrypt_inputs, which prepares both the ciphertext and
  // the key before any work.
  std::vector<double> decrypt_to_double_vector(Ciphertext* ciphertext, SecretKey* secret_key) override;
  std::vector<std::complex<double>> decrypt_to_complex_double_vector(Ciphertext* ciphertext,
                                                                     SecretKey* secret_key) override;
  void decrypt_to_double_buffer(Ciphertext* ciphertext, double* buffer, SecretKey* secret_key) override;
  void decrypt_to_complex_double_buffer(Ciphertext* ciphertext, std::complex<double>* buffer,
                                        SecretKey* secret_key) override;
  Plaintext* decrypt_to_plaintext(Ciphertext* ciphertext, SecretKey* secret_key) override;
  // The first half of multiparty decryption. Each party calls this with its own secret, and the
  // shares are later combined by the multiparty_decrypt_* entries.
  DecryptedShare* individual_decrypt(Ciphertext* ciphertext, SecretKey* secret_key) override;
  // The shares must all belong to this ciphertext; check_multiparty_decrypt_inputs refuses any
  // that do not before any work is queued.
  std::vector<double> multiparty_decrypt_to_double_vector(Ciphertext* ciphertext,
                                                          const std::vector<DecryptedShare*>& shares) override;
  std::vector<std::complex<double>> multiparty_decrypt_to_complex_double_vector(
      Ciphertext* ciphertext, const std::vector<DecryptedShare*>& shares) override;
  Plaintext* multiparty_decrypt_to_plaintext(Ciphertext* ciphertext,
                                             const std::vector<DecryptedShare*>& shares) override;

  // Host buffers of `length` values, encoded like vectors and encrypted.
  Ciphertext* encrypt_double_buffer(const double* buffer, PublicKey* public_key, int length, int level);
  // Buffer variants of the vector encryptions. The pointer must reach length values.
  Ciphertext* encrypt_double_buffer_at_default_level(const double* buffer, PublicKey* public_key, int length);
  Ciphertext* encrypt_complex_double_buffer(const std::complex<double>* buffer, PublicKey* public_key, int length,
                                            int level);
  Ciphertext* encrypt_complex_double_buffer_at_default_level(const std::complex<double>* buffer,
                                                             PublicKey* public_key, int length);
  Ciphertext* encrypt_double_buffer_with_secret_key(const double* buffer, SecretKey* secret_key, int length,
                                                    int level);
  Ciphertext* encrypt_double_buffer_with_secret_key_at_default_level(const double* buffer, SecretKey* secret_key,
                                                                     int length);
  Ciphertext* encrypt_complex_double_buffer_with_secret_key(const std::complex<double>* buffer,
                                                            SecretKey* secret_key, int length, int level);
  Ciphertext* encrypt_complex_double_buffer_with_secret_key_at_default_level(const std::complex<double>* buffer,
                                                                             SecretKey* secret_key, int length);

  // Unit forms.
  UnitCiphertext* encode_double_vector_to_unit_ciphertext(const std::vector<double>& values, PublicKey* public_key,
                                                          int level);
  // Unit forms take at most one slot count of values, enforced through the check's unit flag. They
  // produce a single unit ciphertext.
  UnitCiphertext* encode_double_vector_to_unit_ciphertext_at_default_level(const std::vector<double>& values,
                                                                           PublicKey* public_key);
  UnitCiphertext* encode_complex_double_vector_to_unit_ciphertext(const std::vector<std::complex<double>>& values,
                                                                  PublicKey* public_key, int level);
  UnitCiphertext* encode_complex_double_vector_to_unit_ciphertext_at_default_level(
      const std::vector<std::complex<double>>& values, PublicKey* public_key);
  UnitCiphertext* encode_double_vector_to_unit_ciphertext_with_secret_key(const std::vector<double>& values,
                                                                          SecretKey* secret_key, int level);
  UnitCiphertext* encode_double_vector_to_unit_ciphertext_with_secret_key_at_default_level(
      const std::vector<double>& values, SecretKey* secret_key);
  UnitCiphertext* encode_complex_double_vector_to_unit_ciphertext_with_secret_key(
      const std::vector<std::complex<double>>& values, SecretKey* secret_key, int level);
  UnitCiphertext* encode_complex_double_vector_to_unit_ciphertext_with_secret_key_at_default_level(
      const std::vector<std::complex<double>>& values, SecretKey* secret_key);
  // Encrypts an already encoded unit; the level is the plaintext's.
  UnitCiphertext* encrypt_unit_plaintext(UnitPlaintext* plaintext, PublicKey* public_key);
  UnitCiphertext* encrypt_unit_plaintext_with_secret_key(UnitPlaintext* plaintext, SecretKey* secret_key);
  // Decrypts to a unit plaintext. The double-vector and complex forms below go on to decode it.
  UnitPlaintext* decrypt_unit_ciphertext_to_unit_plaintext(UnitCiphertext* ciphertext, SecretKey* secret_key);
  std::vector<double> decrypt_unit_ciphertext_to_double_vector(UnitCiphertext* ciphertext, SecretKey* secret_key);
  std::vector<std::complex<double>> decrypt_unit_ciphertext_to_complex_double_vector(UnitCiphertext* ciphertext,
                                                                                     SecretKey* secret_key);
  // The per-party share for one unit. The unit multiparty decryptions take a list of these, all of
  // the same ciphertext.
  UnitDecryptedShare* individual_decrypt_unit_ciphertext(UnitCiphertext* ciphertext, SecretKey* secret_key);
  // Combines the shares with the ciphertext into a unit plaintext. The vector forms below also
  // decode it.
  UnitPlaintext* multiparty_decrypt_unit_ciphertext_to_unit_plaintext(
      UnitCiphertext* ciphertext, const std::vector<UnitDecryptedShare*>& shares);
  std::vector<double> multiparty_decrypt_unit_ciphertext_to_double_vector(
      UnitCiphertext* ciphertext, const std::vector<UnitDecryptedShare*>& shares);
  std::vector<std::complex<double>> multiparty_decrypt_unit_ciphertext_to_complex_double_vector(
      UnitCiphertext* ciphertext, const std::vector<UnitDecryptedShare*>& shares);

  // Checks under the calling operation's label. The encryption checks take
  // the values (at most one slot count when `unit` is set; all finite), the
  // key (prepared for the device) and the target level; the decryption checks
  // prepare the ciphertext and the key; the multiparty checks also require
  // the shares to belong to the ciphertext and prepare them.
  void check_encrypt_double_vector_inputs(const std::string& label, const std::vector<double>& values,
                                          PublicKey* public_key, int level, bool unit);
  // unit is set by the unit forms and clear for whole texts. Example with 8 slots: 9 values are
  // refused with unit set, but split into two units when it is clear.
  void check_encrypt_complex_double_vector_inputs(const std::string& label,
                                                  const std::vector<std::complex<double>>& values,
                                                  PublicKey* public_key, int level, bool unit);
  // The secret key is prepared here as the public key is in the public-key checks.
  void check_encrypt_double_vector_with_secret_key_inputs(const std::string& label, const std::vector<double>& values,
                                                          SecretKey* secret_key, int level, bool unit);
  void check_encrypt_complex_double_vector_with_secret_key_inputs(const std::string& label,
                                                                  const std::vector<std::complex<double>>& values,
                                                                  SecretKey* secret_key, int level, bool unit);
  // Unit and whole-text decryption checks differ only in the text type they accept.
  void check_decrypt_unit_ciphertext_inputs(const std::string& label, UnitCiphertext* ciphertext,
                                            SecretKey* secret_key);
  void check_decrypt_inputs(const std::string& label, Ciphertext* ciphertext, SecretKey* secret_key);
  // Besides preparing the shares, this requires each one to come from this ciphertext. A share of
  // another ciphertext is refused before any work.
  void check_multiparty_decrypt_unit_ciphertext_inputs(const std::string& label, UnitCiphertext* ciphertext,
                                                       const std::vector<UnitDecryptedShare*>& shares);
  void check_multiparty_decrypt_inputs(const std::string& label, Ciphertext* ciphertext,
                                       const std::vector<DecryptedShare*>& shares);

  // ---------------------------------------------------------------------------
  // Addition, subtraction and negation (ckks_engine_addition.cpp)
  // ---------------------------------------------------------------------------

  Ciphertext* add_ciphertexts(Ciphertext* a, Ciphertext* b) override;
  // The whole-text additions align both operands with align_ciphertexts_for_addition or
  // align_ciphertext_and_plaintext_for_addition, then add unit by unit into a new result.
  Ciphertext* add_ciphertext_and_plaintext(Ciphertext* ciphertext, Plaintext* plaintext) override;
  // Same sum as add_ciphertext_and_plaintext with the operands reversed. Addition is commutative,
  // so the result is the same.
  Ciphertext* add_plaintext_and_ciphertext(Plaintext* plaintext, Ciphertext* ciphertext) override;
  Ciphertext* add_ciphertext_and_double_vector(Ciphertext* ciphertext, const std::vector<double>& values) override;
  Ciphertext* add_double_vector_and_ciphertext(const std::vector<double>& values, Ciphertext* ciphertext) override;
  Ciphertext* add_ciphertext_and_complex_double_vector(Ciphertext* ciphertext,
                                                       const std::vector<std::complex<double>>& values) override;
  Ciphertext* add_complex_double_vector_and_ciphertext(const std::vector<std::complex<double>>& values,
                                                       Ciphertext* ciphertext) override;
  // length counts values. The check requires them to fit the ciphertext's units, for example at
  // most 24 values for 3 units of 8 slots.
  Ciphertext* add_ciphertext_and_double_buffer(Ciphertext* ciphertext, const double* buffer, int length) override;
  Ciphertext* add_double_buffer_and_ciphertext(const double* buffer, Ciphertext* ciphertext, int length) override;
  Ciphertext* add_ciphertext_and_complex_double_buffer(Ciphertext* ciphertext, const std::complex<double>* buffer,
                                                       int length) override;
  Ciphertext* add_complex_double_buffer_and_ciphertext(const std::complex<double>* buffer, Ciphertext* ciphertext,
                                                       int length) override;
  // A real constant; the check requires it to be finite.
  Ciphertext* add_ciphertext_and_double_scalar(Ciphertext* ciphertext, double value) override;
  Ciphertext* add_double_scalar_and_ciphertext(double value, Ciphertext* ciphertext) override;
  // Writes the sum into a and returns nothing. The check routine for in-place additions is
  // separate from the one for new results.
  void add_inplace_ciphertexts(Ciphertext* a, Ciphertext* b) override;
  void add_inplace_ciphertext_and_plaintext(Ciphertext* ciphertext, Plaintext* plaintext) override;
  void add_inplace_plaintext_and_ciphertext(Plaintext* plaintext, Ciphertext* ciphertext) override;
  // Unlike the addition unit forms, the unit subtractions carry override and so belong to the
  // AbstractEngine interface.
  UnitCiphertext* subtract_unit_ciphertexts(UnitCiphertext* a, UnitCiphertext* b) override;
  UnitCiphertext* subtract_unit_ciphertext_by_unit_plaintext(UnitCiphertext* ciphertext,
                                                             UnitPlaintext* plaintext) override;
  // Order matters here: the result is plaintext minus ciphertext, the negation of
  // subtract_unit_ciphertext_by_unit_plaintext's result.
  UnitCiphertext* subtract_unit_plaintext_by_unit_ciphertext(UnitPlaintext* plaintext,
                                                             UnitCiphertext* ciphertext) override;
  UnitCiphertext* subtract_unit_ciphertext_by_double_vector(UnitCiphertext* ciphertext,
                                                            const std::vector<double>& values) override;
  // Values minus ciphertext, checked with the routine of the matching addition.
  UnitCiphertext* subtract_double_vector_by_unit_ciphertext(const std::vector<double>& values,
                                                            UnitCiphertext* ciphertext) override;
  UnitCiphertext* subtract_unit_ciphertext_by_complex_double_vector(
      UnitCiphertext* ciphertext, const std::vector<std::complex<double>>& values) override;
  UnitCiphertext* subtract_complex_double_vector_by_unit_ciphertext(const std::vector<std::complex<double>>& values,
                                                                    UnitCiphertext* ciphertext) override;
  // Ciphertext minus the constant; subtract_double_scalar_by_unit_ciphertext gives the constant
  // minus the ciphertext.
  UnitCiphertext* subtract_unit_ciphertext_by_double_scalar(UnitCiphertext* ciphertext, double value) override;
  UnitCiphertext* subtract_double_scalar_by_unit_ciphertext(double value, UnitCiphertext* ciphertext) override;
  // Whole-text subtraction aligns its operands as addition does. The first ciphertext's form is
  // kept.
  Ciphertext* subtract_ciphertexts(Ciphertext* a, Ciphertext* b) override;
  Ciphertext* subtract_ciphertext_by_plaintext(Ciphertext* ciphertext, Plaintext* plaintext) override;
  // Plaintext minus ciphertext, the negation of subtract_ciphertext_by_plaintext's result.
  Ciphertext* subtract_plaintext_by_ciphertext(Plaintext* plaintext, Ciphertext* ciphertext) override;
  Ciphertext* subtract_ciphertext_by_double_vector(Ciphertext* ciphertext, const std::vector<double>& values) override;
  Ciphertext* subtract_double_vector_by_ciphertext(const std::vector<double>& values, Ciphertext* ciphertext) override;
  Ciphertext* subtract_ciphertext_by_complex_double_vector(Ciphertext* ciphertext,
                                                           const std::vector<std::complex<double>>& values) override;
  Ciphertext* subtract_complex_double_vector_by_ciphertext(const std::vector<std::complex<double>>& values,
                                                           Ciphertext* ciphertext) override;
  // length counts values, as in the matching addition whose check routine it uses.
  Ciphertext* subtract_ciphertext_by_double_buffer(Ciphertext* ciphertext, const double* buffer, int length) override;
  Ciphertext* subtract_double_buffer_by_ciphertext(const double* buffer, Ciphertext* ciphertext, int length) override;
  Ciphertext* subtract_ciphertext_by_complex_double_buffer(Ciphertext* ciphertext, const std::complex<double>* buffer,
                                                           int length) override;
  Ciphertext* subtract_complex_double_buffer_by_ciphertext(const std::complex<double>* buffer, Ciphertext* ciphertext,
                                                           int length) override;
  // A finite real constant, as in the scalar addition.
  Ciphertext* subtract_ciphertext_by_double_scalar(Ciphertext* ciphertext, double value) override;
  Ciphertext* subtract_double_scalar_by_ciphertext(double value, Ciphertext* ciphertext) override;
  // Writes a - b into a; b is only read.
  void subtract_inplace_ciphertexts(Ciphertext* a, Ciphertext* b) override;
  // Returns a new text; the input is left as it was.
  Ciphertext* negate_ciphertext(Ciphertext* ciphertext) override;

  // Unit forms, each with its own label, checks and synchronisation.
  UnitCiphertext* add_unit_ciphertexts(UnitCiphertext* a, UnitCiphertext* b);
  // Writes into a. For ciphertext-and-plaintext in-place forms,
  // align_unit_plaintext_for_inplace_addition changes only the plaintext's form.
  void add_inplace_unit_ciphertexts(UnitCiphertext* a, UnitCiphertext* b);
  UnitCiphertext* add_unit_ciphertext_and_unit_plaintext(UnitCiphertext* ciphertext, UnitPlaintext* plaintext);
  UnitCiphertext* add_unit_plaintext_and_unit_ciphertext(UnitPlaintext* plaintext, UnitCiphertext* ciphertext);
  void add_inplace_unit_ciphertext_and_unit_plaintext(UnitCiphertext* ciphertext, UnitPlaintext* plaintext);
  // The plaintext-first in-place form still writes into the ciphertext, since a plaintext cannot
  // hold an encrypted sum.
  void add_inplace_unit_plaintext_and_unit_ciphertext(UnitPlaintext* plaintext, UnitCiphertext* ciphertext);
  // Unit forms with vectors take at most one slot count of values. The check requires them to fit
  // the ciphertext's single unit.
  UnitCiphertext* add_unit_ciphertext_and_double_vector(UnitCiphertext* ciphertext, const std::vector<double>& values);
  UnitCiphertext* add_double_vector_and_unit_ciphertext(const std::vector<double>& values, UnitCiphertext* ciphertext);
  UnitCiphertext* add_unit_ciphertext_and_complex_double_vector(UnitCiphertext* ciphertext,
                                                                const std::vector<std::complex<double>>& values);
  UnitCiphertext* add_complex_double_vector_and_unit_ciphertext(const std::vector<std::complex<double>>& values,
                                                                UnitCiphertext* ciphertext);
  // Adds the same constant to every slot of the unit.
  UnitCiphertext* add_unit_ciphertext_and_double_scalar(UnitCiphertext* ciphertext, double value);
  UnitCiphertext* add_double_scalar_and_unit_ciphertext(double value, UnitCiphertext* ciphertext);
  // Writes a - b into a.
  void subtract_inplace_unit_ciphertexts(UnitCiphertext* a, UnitCiphertext* b);
  // A new unit; the input stays unchanged.
  UnitCiphertext* negate_unit_ciphertext(UnitCiphertext* ciphertext);

  // Checks under the calling operation's label, then the operands prepared
  // for the device. Values must be finite; vectors and buffers must fit the
  // ciphertext's units. Subtraction uses the routines of the same addition.
  void check_add_unit_ciphertexts_inputs(const std::string& label, UnitCiphertext* a, UnitCiphertext* b);
  // Each routine names failures with the label of the operation that called it. A nested
  // operation's failure is reported under its own label.
  void check_add_ciphertexts_inputs(const std::string& label, Ciphertext* a, Ciphertext* b);
  void check_add_inplace_unit_ciphertexts_inputs(const std::string& label, UnitCiphertext* a, UnitCiphertext* b);
  // In-place checks are separate because the first operand receives the result. That is why only
  // the plaintext side is realigned for in-place additions.
  void check_add_inplace_ciphertexts_inputs(const std::string& label, Ciphertext* a, Ciphertext* b);
  void check_add_unit_ciphertext_and_unit_plaintext_inputs(const std::string& label, UnitCiphertext* ciphertext,
                                                           UnitPlaintext* plaintext);
  void check_add_ciphertext_and_plaintext_inputs(const std::string& label, Ciphertext* ciphertext,
                                                 Plaintext* plaintext);
  void check_add_inplace_unit_ciphertext_and_unit_plaintext_inputs(const std::string& label,
                                                                   UnitCiphertext* ciphertext,
                                                                   UnitPlaintext* plaintext);
  void check_add_inplace_ciphertext_and_plaintext_inputs(const std::string& label, Ciphertext* ciphertext,
                                                         Plaintext* plaintext);
  void check_add_unit_ciphertext_and_double_vector_inputs(const std::string& label, UnitCiphertext* ciphertext,
                                                          const std::vector<double>& values);
  void check_add_unit_ciphertext_and_complex_double_vector_inputs(const std::string& label,
                                                                  UnitCiphertext* ciphertext,
                                                                  const std::vector<std::complex<double>>& values);
  void check_add_ciphertext_and_double_vector_inputs(const std::string& label, Ciphertext* ciphertext,
                                                     const std::vector<double>& values);
  void check_add_ciphertext_and_complex_double_vector_inputs(const std::string& label, Ciphertext* ciphertext,
                                                             const std::vector<std::complex<double>>& values);
  // Two overloads with one name: the buffer's element type, double or std::complex<double>,
  // chooses between them. length counts elements in both.
  void check_add_ciphertext_and_double_buffer_inputs(const std::string& label, Ciphertext* ciphertext,
                                                     const double* buffer, int length);
  void check_add_ciphertext_and_double_buffer_inputs(const std::string& label, Ciphertext* ciphertext,
                                                     const std::complex<double>* buffer, int length);
  // The constant must be finite; NaN or an infinity is refused.
  void check_add_unit_ciphertext_and_double_scalar_inputs(const std::string& label, UnitCiphertext* ciphertext,
                                                          double value);
  void check_add_ciphertext_and_double_scalar_inputs(const std::string& label, Ciphertext* ciphertext, double value);

  // Alignment for addition and subtraction: both operands at the lower level,
  // rescaled when either is, in the first ciphertext's form (a plaintext stays
  // in coefficient form; the core converts its own copy). For in-place
  // additions only the plaintext's form follows the ciphertext's. Results are
  // borrowed (the operand itself, or a temporary of the running operation).
  std::pair<UnitCiphertext*, UnitCiphertext*> align_unit_ciphertexts_for_addition(UnitCiphertext* a,
                                                                                  UnitCiphertext* b);
  // Example: a at level 5 and b at level 3. a is leveled down to 3 into a temporary, and b comes
  // back as the same pointer. If either was rescaled, both come out rescaled.
  std::pair<Ciphertext*, Ciphertext*> align_ciphertexts_for_addition(Ciphertext* a, Ciphertext* b);
  // A plaintext stays in coefficient form even when the ciphertext is in NTT form, since the core
  // converts its own copy.
  std::pair<UnitCiphertext*, UnitPlaintext*> align_unit_ciphertext_and_unit_plaintext_for_addition(
      UnitCiphertext* ciphertext, UnitPlaintext* plaintext);
  // The whole-text counterpart of the unit form, with the same rules.
  std::pair<Ciphertext*, Plaintext*> align_ciphertext_and_plaintext_for_addition(Ciphertext* ciphertext,
                                                                                 Plaintext* plaintext);
  // Only the plaintext is changed; the ciphertext comes back as the same pointer so the sum can be
  // written into it.
  std::pair<UnitCiphertext*, UnitPlaintext*> align_unit_plaintext_for_inplace_addition(UnitCiphertext* ciphertext,
                                                                                       UnitPlaintext* plaintext);
  std::pair<Ciphertext*, Plaintext*> align_plaintext_for_inplace_addition(Ciphertext* ciphertext,
                                                                          Plaintext* plaintext);

  // ---------------------------------------------------------------------------
  // Multiplication and relinearization (ckks_engine_multiplication.cpp)
  // ---------------------------------------------------------------------------

  Ciphertext* multiply_ciphertexts(Ciphertext* a, Ciphertext* b) override;
  // A product without relinearization. relinearize_ciphertext, or the _then_relinearize forms,
  // finish the job with a relinearization key.
  Ciphertext* multiply_ciphertexts_then_relinearize(Ciphertext* a, Ciphertext* b,
                                                    RelinearizationKey* relinearization_key) override;
  // Squaring the same text needs only one operand's alignment, unlike multiplying two.
  Ciphertext* square_ciphertext(Ciphertext* ciphertext) override;
  Ciphertext* square_ciphertext_then_relinearize(Ciphertext* ciphertext,
                                                 RelinearizationKey* relinearization_key) override;
  // The plaintext is aligned with align_plaintext_for_multiplication to the same target level as
  // the ciphertext.
  Ciphertext* multiply_ciphertext_and_plaintext(Ciphertext* ciphertext, Plaintext* plaintext) override;
  Ciphertext* multiply_plaintext_and_ciphertext(Plaintext* plaintext, Ciphertext* ciphertext) override;
  Ciphertext* multiply_ciphertext_and_double_vector(Ciphertext* ciphertext, const std::vector<double>& values) override;
  Ciphertext* multiply_double_vector_and_ciphertext(const std::vector<double>& values, Ciphertext* ciphertext) override;
  Ciphertext* multiply_ciphertext_and_complex_double_vector(Ciphertext* ciphertext,
                                                            const std::vector<std::complex<double>>& values) override;
  Ciphertext* multiply_complex_double_vector_and_ciphertext(const std::vector<std::complex<double>>& values,
                                                            Ciphertext* ciphertext) override;
  // The buffer must reach length values, which must fit the ciphertext's units.
  Ciphertext* multiply_ciphertext_and_double_buffer(Ciphertext* ciphertext, const double* buffer, int length) override;
  Ciphertext* multiply_double_buffer_and_ciphertext(const double* buffer, Ciphertext* ciphertext, int length) override;
  Ciphertext* multiply_ciphertext_and_complex_double_buffer(Ciphertext* ciphertext, const std::complex<double>* buffer,
                                                            int length) override;
  Ciphertext* multiply_complex_double_buffer_and_ciphertext(const std::complex<double>* buffer, Ciphertext* ciphertext,
                                                            int length) override;
  // A real constant, finite by the check.
  Ciphertext* multiply_ciphertext_and_double_scalar(Ciphertext* ciphertext, double value) override;
  Ciphertext* multiply_double_scalar_and_ciphertext(double value, Ciphertext* ciphertext) override;
  // An integer constant. Per the scalar check it is allowed at level 0, unlike a real constant.
  Ciphertext* multiply_ciphertext_and_integer_scalar(Ciphertext* ciphertext, std::int64_t value) override;
  Ciphertext* multiply_integer_scalar_and_ciphertext(std::int64_t value, Ciphertext* ciphertext) override;
  // Multiplies by the constant times i. The integer check applies, so level 0 is allowed here too.
  Ciphertext* multiply_ciphertext_and_imaginary_integer_scalar(Ciphertext* ciphertext, std::int64_t value) override;
  Ciphertext* multiply_imaginary_integer_scalar_and_ciphertext(std::int64_t value, Ciphertext* ciphertext) override;
  // Takes a product of two ciphertexts and the key. Like the combined forms, its check lets the
  // text lie one level above the key.
  Ciphertext* relinearize_ciphertext(Ciphertext* ciphertext, RelinearizationKey* relinearization_key) override;

  // Unit forms, each with its own label, checks and synchronisation.
  UnitCiphertext* multiply_unit_ciphertexts(UnitCiphertext* a, UnitCiphertext* b);
  // Unit squaring without relinearization.
  UnitCiphertext* square_unit_ciphertext(UnitCiphertext* ciphertext);
  // Example for the combined check: with the key at level 6, each ciphertext may lie at level 6 or
  // 7.
  UnitCiphertext* multiply_unit_ciphertexts_then_relinearize(UnitCiphertext* a, UnitCiphertext* b,
                                                             RelinearizationKey* relinearization_key);
  UnitCiphertext* square_unit_ciphertext_then_relinearize(UnitCiphertext* ciphertext,
                                                          RelinearizationKey* relinearization_key);
  // Unit product with a plaintext; both are aligned to one level, rescaled and in NTT form.
  UnitCiphertext* multiply_unit_ciphertext_and_unit_plaintext(UnitCiphertext* ciphertext, UnitPlaintext* plaintext);
  UnitCiphertext* multiply_unit_plaintext_and_unit_ciphertext(UnitPlaintext* plaintext, UnitCiphertext* ciphertext);
  // At most one slot count of values, by the check's rules for units.
  UnitCiphertext* multiply_unit_ciphertext_and_double_vector(UnitCiphertext* ciphertext,
                                                             const std::vector<double>& values);
  UnitCiphertext* multiply_double_vector_and_unit_ciphertext(const std::vector<double>& values,
                                                             UnitCiphertext* ciphertext);
  UnitCiphertext* multiply_unit_ciphertext_and_complex_double_vector(UnitCiphertext* ciphertext,
                                                                     const std::vector<std::complex<double>>& values);
  UnitCiphertext* multiply_complex_double_vector_and_unit_ciphertext(const std::vector<std::complex<double>>& values,
                                                                     UnitCiphertext* ciphertext);
  UnitCiphertext* multiply_unit_ciphertext_and_double_scalar(UnitCiphertext* ciphertext, double value);
  UnitCiphertext* multiply_double_scalar_and_unit_ciphertext(double value, UnitCiphertext* ciphertext);
  // An integer constant; level 0 is allowed.
  UnitCiphertext* multiply_unit_ciphertext_and_integer_scalar(UnitCiphertext* ciphertext, std::int64_t value);
  UnitCiphertext* multiply_integer_scalar_and_unit_ciphertext(std::int64_t value, UnitCiphertext* ciphertext);
  UnitCiphertext* multiply_unit_ciphertext_and_imaginary_integer_scalar(UnitCiphertext* ciphertext,
                                                                        std::int64_t value);
  UnitCiphertext* multiply_imaginary_integer_scalar_and_unit_ciphertext(std::int64_t value,
                                                                        UnitCiphertext* ciphertext);
  // Relinearizes a single unit with the given key.
  UnitCiphertext* relinearize_unit_ciphertext(UnitCiphertext* ciphertext, RelinearizationKey* relinearization_key);

  // Checks under the calling operation's label, then the operands prepared
  // for the device. Values must be finite; vectors and buffers must fit the
  // ciphertext's units. The relinearization check lets each ciphertext lie
  // one level above the key: the product lands on the key's level.
  void check_multiply_unit_ciphertexts_then_relinearize_inputs(const std::string& label, UnitCiphertext* a,
                                                               UnitCiphertext* b,
                                                               RelinearizationKey* relinearization_key);
  // Both ciphertexts are checked against the key's level, allowing each one level above it.
  void check_multiply_ciphertexts_then_relinearize_inputs(const std::string& label, Ciphertext* a, Ciphertext* b,
                                                          RelinearizationKey* relinearization_key);
  void check_square_unit_ciphertext_then_relinearize_inputs(const std::string& label, UnitCiphertext* ciphertext,
                                                            RelinearizationKey* relinearization_key);
  void check_square_ciphertext_then_relinearize_inputs(const std::string& label, Ciphertext* ciphertext,
                                                       RelinearizationKey* relinearization_key);
  // Unlike the relinearization checks, no key is involved here: only the text and plaintext are
  // checked and prepared.
  void check_multiply_unit_ciphertext_and_unit_plaintext_inputs(const std::string& label, UnitCiphertext* ciphertext,
                                                                UnitPlaintext* plaintext);
  void check_multiply_ciphertext_and_plaintext_inputs(const std::string& label, Ciphertext* ciphertext,
                                                      Plaintext* plaintext);
  void check_multiply_unit_ciphertext_and_double_vector_inputs(const std::string& label, UnitCiphertext* ciphertext,
                                                               const std::vector<double>& values);
  void check_multiply_unit_ciphertext_and_complex_double_vector_inputs(
      const std::string& label, UnitCiphertext* ciphertext, const std::vector<std::complex<double>>& values);
  void check_multiply_ciphertext_and_double_vector_inputs(const std::string& label, Ciphertext* ciphertext,
                                                          const std::vector<double>& values);
  void check_multiply_ciphertext_and_complex_double_vector_inputs(const std::string& label, Ciphertext* ciphertext,
                                                                  const std::vector<std::complex<double>>& values);
  // Overloaded on the buffer type, like the addition buffer checks.
  void check_multiply_ciphertext_and_double_buffer_inputs(const std::string& label, Ciphertext* ciphertext,
                                                          const double* buffer, int length);
  void check_multiply_ciphertext_and_double_buffer_inputs(const std::string& label, Ciphertext* ciphertext,
                                                          const std::complex<double>* buffer, int length);
  // `integer` for integer and imaginary-integer constants (level 0 allowed);
  // otherwise `value` is the real constant, which must be finite.
  void check_multiply_unit_ciphertext_and_scalar_inputs(const std::string& label, UnitCiphertext* ciphertext,
                                                        bool integer, double value = 0.0);
  // The default of 0.0 serves the integer callers, which pass integer set and leave value out.
  void check_multiply_ciphertext_and_scalar_inputs(const std::string& label, Ciphertext* ciphertext, bool integer,
                                                   double value = 0.0);

  // A text at the target level (at most its own), rescaled, in NTT form:
  // the operand of a product. Borrowed, like the workers' results.
  UnitCiphertext* align_unit_ciphertext_for_multiplication(UnitCiphertext* ciphertext, int level);
  // Example: a text at level 7 aligned to level 5 comes back leveled down, rescaled and in NTT
  // form as a temporary. One already in that state at level 5 comes back as itself.
  Ciphertext* align_ciphertext_for_multiplication(Ciphertext* ciphertext, int level);
  // The plaintext counterpart; in products the plaintext meets the ciphertext at the same target
  // level.
  UnitPlaintext* align_unit_plaintext_for_multiplication(UnitPlaintext* plaintext, int level);
  Plaintext* align_plaintext_for_multiplication(Plaintext* plaintext, int level);

  // ---------------------------------------------------------------------------
  // Rotation and conjugation (ckks_engine_rotation.cpp)
  // ---------------------------------------------------------------------------

  UnitPlaintext* conjugate_unit_plaintext(UnitPlaintext* plaintext) override;
  // Conjugating a plaintext needs no key; conjugating a ciphertext needs a ConjugationKey.
  UnitCiphertext* conjugate_unit_ciphertext(UnitCiphertext* ciphertext, ConjugationKey* conjugation_key) override;
  Plaintext* conjugate_plaintext(Plaintext* plaintext) override;
  Ciphertext* conjugate_ciphertext(Ciphertext* ciphertext, ConjugationKey* conjugation_key) override;
  // Rotating a plaintext needs no key. The delta is reduced as described for the unit rotations.
  Plaintext* rotate_plaintext(Plaintext* plaintext, int delta) override;
  // The fixed key carries its own delta, so none is passed here.
  Ciphertext* rotate_ciphertext_with_fixed_rotation_key(Ciphertext* ciphertext,
                                                        FixedRotationKey* fixed_rotation_key) override;
  Ciphertext* rotate_ciphertext_with_rotation_key(Ciphertext* ciphertext, RotationKey* rotation_key,
                                                  int delta) override;
  // Returns a vector of new ciphertexts, one for each fixed key given.
  std::vector<Ciphertext*> batch_rotate_ciphertext_with_fixed_rotation_keys(
      Ciphertext* ciphertext, const std::vector<FixedRotationKey*>& fixed_rotation_keys) override;
  // One new ciphertext for each delta. The unit worker hoists, so equal partial rotations across
  // the deltas are done once.
  std::vector<Ciphertext*> batch_rotate_ciphertext_with_rotation_key(Ciphertext* ciphertext, RotationKey* rotation_key,
                                                                     const std::vector<int>& deltas) override;

  // Unit forms, each with its own label, checks and synchronisation. Deltas
  // are reduced modulo the slot count, or modulo N/2 when `use_slot_count` is
  // clear; a reduced delta of 0 gives a copy.
  UnitPlaintext* rotate_unit_plaintext(UnitPlaintext* plaintext, int delta);
  // Reduction example for the unit rotations: with 8 slots, delta -3 becomes 5, delta 19 becomes
  // 3, and delta 8 becomes 0, which yields a copy. With use_slot_count clear and N = 32, the
  // modulus is 16, so -3 becomes 13.
  UnitCiphertext* rotate_unit_ciphertext_with_fixed_rotation_key(UnitCiphertext* ciphertext,
                                                                 FixedRotationKey* fixed_rotation_key);
  // Chains the key's fixed keys over the set bits of the delta. A key whose
  // fixed keys do not add up to the delta is refused before any work.
  UnitCiphertext* rotate_unit_ciphertext_with_rotation_key(UnitCiphertext* ciphertext, RotationKey* rotation_key,
                                                           int delta, bool use_slot_count);
  // Hoisted: each distinct partial rotation is decomposed and switched once.
  // Runs no text or key check of its own (its callers do).
  std::vector<UnitCiphertext*> batch_rotate_unit_ciphertext_with_rotation_key(UnitCiphertext* ciphertext,
                                                                              RotationKey* rotation_key,
                                                                              const std::vector<int>& deltas);
  // use_slot_count chooses the modulus of the reduction. The delta then selects a rotation context
  // in the key, and a delta the key has none for fails under this operation's label.
  UnitCiphertext* rotate_unit_ciphertext_with_bootstrap_key(UnitCiphertext* ciphertext, BootstrapKey* bootstrap_key,
                                                            int delta, bool use_slot_count);
  // Whole-text form over every unit, with the slot count as the modulus.
  Ciphertext* rotate_ciphertext_with_bootstrap_key(Ciphertext* ciphertext, BootstrapKey* bootstrap_key, int delta);
  // An NTT-form text with its decomposition, on the extended basis.
  UnitCiphertext* rotate_unit_ciphertext_in_ntt_form_with_bootstrap_key(UnitCiphertext* ciphertext,
                                                                        DecomposedUnitCiphertext* decomposed,
                                                                        BootstrapKey* bootstrap_key, int delta);
  // The lossy key's counterpart, with the same reduction rules.
  UnitCiphertext* rotate_unit_ciphertext_with_lossy_bootstrap_key(UnitCiphertext* ciphertext,
                                                                  LossyBootstrapKey* lossy_bootstrap_key, int delta,
                                                                  bool use_slot_count);
  Ciphertext* rotate_ciphertext_with_lossy_bootstrap_key(Ciphertext* ciphertext,
                                                         LossyBootstrapKey* lossy_bootstrap_key, int delta);
  // The decomposition is passed in, so several rotations of one text can share it. The text stays
  // in NTT form on the extended basis.
  UnitCiphertext* rotate_unit_ciphertext_in_ntt_form_with_lossy_bootstrap_key(UnitCiphertext* ciphertext,
                                                                              DecomposedUnitCiphertext* decomposed,
                                                                              LossyBootstrapKey* lossy_bootstrap_key,
                                                                              int delta);

  // The rotation context of a reduced delta in a bootstrap key; the caller's
  // label names the failure when the key has none.
  std::pair<FixedRotationKey*, PermutationParameters*> find_rotation_context_in_bootstrap_key(
      const std::string& label, BootstrapKey* bootstrap_key, int delta);
  // The lossy key's lookup, with the same failure rule when the key has no context for the delta.
  std::pair<FixedRotationKey*, PermutationParameters*> find_rotation_context_in_lossy_bootstrap_key(
      const std::string& label, LossyBootstrapKey* lossy_bootstrap_key, int delta);
  std::pair<FixedRotationKey*, PermutationParameters*> find_rotation_context_in_bootstrap_key_forward(
      const std::string& label, BootstrapKey* bootstrap_key, int delta);
  std::pair<FixedRotationKey*, PermutationParameters*> find_rotation_context_in_lossy_bootstrap_key_forward(
      const std::string& label, LossyBootstrapKey* lossy_bootstrap_key, int delta);

  // ---------------------------------------------------------------------------
  // Sums, bases and polynomial evaluation (ckks_engine_polynomials.cpp)
  // ---------------------------------------------------------------------------

  std::vector<Ciphertext*> make_power_basis_with_ciphertext(Ciphertext* ciphertext, int max_power,
                                                            RelinearizationKey* relinearization_key) override;
  // Whole-text basis: m new texts per the unit form's rules, built over every unit.
  std::vector<Ciphertext*> make_chebyshev_basis_with_ciphertext(Ciphertext* ciphertext, int max_power,
                                                                RelinearizationKey* relinearization_key) override;
  // The weighted sum over a basis of whole texts, with integer weights.
  Ciphertext* weighted_sum_ciphertexts_integer(const std::vector<Ciphertext*>& basis,
                                               const std::vector<std::int64_t>& weights) override;
  // Double weights cost one level, which the check's depth rule accounts for.
  Ciphertext* weighted_sum_ciphertexts_double(const std::vector<Ciphertext*>& basis,
                                              const std::vector<double>& weights) override;
  // Evaluates the polynomial with the given coefficients at the text.
  Ciphertext* evaluate_polynomial_with_ciphertext_integer(Ciphertext* ciphertext,
                                                          const std::vector<std::int64_t>& coefficients,
                                                          RelinearizationKey* relinearization_key) override;
  Ciphertext* evaluate_polynomial_with_ciphertext_double(Ciphertext* ciphertext,
                                                         const std::vector<double>& coefficients,
                                                         RelinearizationKey* relinearization_key) override;
  // Same as above, but the coefficients are read in Chebyshev form, built on the Chebyshev basis.
  Ciphertext* evaluate_chebyshev_polynomial_with_ciphertext_integer(Ciphertext* ciphertext,
                                                                    const std::vector<std::int64_t>& coefficients,
                                                                    RelinearizationKey* relinearization_key) override;
  Ciphertext* evaluate_chebyshev_polynomial_with_ciphertext_double(Ciphertext* ciphertext,
                                                                   const std::vector<double>& coefficients,
                                                                   RelinearizationKey* relinearization_key) override;
  // Takes a rotation key, as does sum_ciphertext_along_all_axes. sum_ciphertext_along_axis_0 needs
  // none.
  Ciphertext* sum_ciphertext_along_axis_1(Ciphertext* ciphertext, RotationKey* rotation_key) override;
  // No rotation key. check_sum_inputs still requires a two-polynomial text in coefficient form
  // that is not rescaled.
  Ciphertext* sum_ciphertext_along_axis_0(Ciphertext* ciphertext) override;
  Ciphertext* sum_ciphertext_along_all_axes(Ciphertext* ciphertext, RotationKey* rotation_key) override;
  // Stacks the given texts into one new text. check_stack_ciphertexts_vertically_inputs checks the
  // list.
  Ciphertext* stack_ciphertexts_vertically(const std::vector<Ciphertext*>& ciphertexts) override;

  // Unit forms, each with its own label, checks and synchronisation. A basis
  // up to m is m new texts, x^1 .. x^m or T1(x) .. Tm(x); entry k lies
  // ceil(log2 k) levels below x. A weighted sum is w0 + sum of wi * basis[i - 1]
  // (entries past the last weight are ignored); double weights cost a level.
  std::vector<UnitCiphertext*> make_power_basis_with_unit_ciphertext(UnitCiphertext* ciphertext, int max_power,
                                                                     RelinearizationKey* relinearization_key);
  // Example with m = 8: x^2 lies 1 level below x, x^3 and x^4 lie 2 below, and x^5 through x^8 lie
  // 3 below. The check therefore needs 3 levels of room.
  std::vector<UnitCiphertext*> make_chebyshev_basis_with_unit_ciphertext(UnitCiphertext* ciphertext, int max_power,
                                                                         RelinearizationKey* relinearization_key);
  // Example: weights {2, 0, 5} give 2 + 5 * basis[1]. The basis needs at least 2 entries, and 5
  // satisfies the nonzero rule among w1 and w2.
  UnitCiphertext* weighted_sum_unit_ciphertexts_integer(const std::vector<UnitCiphertext*>& basis,
                                                        const std::vector<std::int64_t>& weights);
  // Same shape as the integer form, but each weight must be finite and the result lies one level
  // lower.
  UnitCiphertext* weighted_sum_unit_ciphertexts_double(const std::vector<UnitCiphertext*>& basis,
                                                       const std::vector<double>& weights);
  // Example: six coefficients make a degree-5 polynomial, which needs ceil(log2 5) = 3 levels. The
  // double form below needs 4.
  UnitCiphertext* evaluate_polynomial_with_unit_ciphertext_integer(UnitCiphertext* ciphertext,
                                                                   const std::vector<std::int64_t>& coefficients,
                                                                   RelinearizationKey* relinearization_key);
  UnitCiphertext* evaluate_polynomial_with_unit_ciphertext_double(UnitCiphertext* ciphertext,
                                                                  const std::vector<double>& coefficients,
                                                                  RelinearizationKey* relinearization_key);
  UnitCiphertext* evaluate_chebyshev_polynomial_with_unit_ciphertext_integer(
      UnitCiphertext* ciphertext, const std::vector<std::int64_t>& coefficients,
      RelinearizationKey* relinearization_key);
  UnitCiphertext* evaluate_chebyshev_polynomial_with_unit_ciphertext_double(UnitCiphertext* ciphertext,
                                                                            const std::vector<double>& coefficients,
                                                                            RelinearizationKey* relinearization_key);

  // The workers of the integer and double entries above: each runs its
  // entry's label, checks and work.
  UnitCiphertext* weighted_sum_unit_ciphertexts_integer_impl(const std::vector<UnitCiphertext*>& basis,
                                                             const std::vector<std::int64_t>& weights);
  // The public unit entries delegate to these. The whole-text impls below do the same for whole
  // ciphertexts.
  UnitCiphertext* weighted_sum_unit_ciphertexts_double_impl(const std::vector<UnitCiphertext*>& basis,
                                                            const std::vector<double>& weights);
  Ciphertext* weighted_sum_ciphertexts_integer_impl(const std::vector<Ciphertext*>& basis,
                                                    const std::vector<std::int64_t>& weights);
  Ciphertext* weighted_sum_ciphertexts_double_impl(const std::vector<Ciphertext*>& basis,
                                                   const std::vector<double>& weights);
  UnitCiphertext* evaluate_polynomial_with_unit_ciphertext_integer_impl(UnitCiphertext* ciphertext,
                                                                        const std::vector<std::int64_t>& coefficients,
                                                                        RelinearizationKey* relinearization_key);
  UnitCiphertext* evaluate_polynomial_with_unit_ciphertext_double_impl(UnitCiphertext* ciphertext,
                                                                       const std::vector<double>& coefficients,
                                                                       RelinearizationKey* relinearization_key);
  Ciphertext* evaluate_polynomial_with_ciphertext_integer_impl(Ciphertext* ciphertext,
                                                               const std::vector<std::int64_t>& coefficients,
                                                               RelinearizationKey* relinearization_key);
  Ciphertext* evaluate_polynomial_with_ciphertext_double_impl(Ciphertext* ciphertext,
                                                              const std::vector<double>& coefficients,
                                                              RelinearizationKey* relinearization_key);
  UnitCiphertext* evaluate_chebyshev_polynomial_with_unit_ciphertext_integer_impl(
      UnitCiphertext* ciphertext, const std::vector<std::int64_t>& coefficients,
      RelinearizationKey* relinearization_key);
  UnitCiphertext* evaluate_chebyshev_polynomial_with_unit_ciphertext_double_impl(
      UnitCiphertext* ciphertext, const std::vector<double>& coefficients, RelinearizationKey* relinearization_key);
  Ciphertext* evaluate_chebyshev_polynomial_with_ciphertext_integer_impl(
      Ciphertext* ciphertext, const std::vector<std::int64_t>& coefficients, RelinearizationKey* relinearization_key);
  Ciphertext* evaluate_chebyshev_polynomial_with_ciphertext_double_impl(Ciphertext* ciphertext,
                                                                        const std::vector<double>& coefficients,
                                                                        RelinearizationKey* relinearization_key);

  // Checks under the calling operation's label, then the inputs prepared for
  // the device. Bases need a depth of ceil(log2 m) below the text's level
  // (m <= 0 is refused as an unreachable level); evaluations ceil(log2 d), one
  // more for double coefficients; double weights and coefficients must be
  // finite. A weighted sum takes at least two weights, a nonzero one among w1
  // .. wk, and a basis of at least k entries.
  void check_make_power_basis_with_unit_ciphertext_inputs(const std::string& label, UnitCiphertext* ciphertext,
                                                          int max_power, RelinearizationKey* relinearization_key);
  // Example: max_power 0 or -2 is refused, since it maps to no reachable level. max_power 4 on a
  // text at level 2 passes, since ceil(log2 4) = 2.
  void check_make_power_basis_with_ciphertext_inputs(const std::string& label, Ciphertext* ciphertext,
                                                     int max_power, RelinearizationKey* relinearization_key);
  void check_make_chebyshev_basis_with_unit_ciphertext_inputs(const std::string& label, UnitCiphertext* ciphertext,
                                                              int max_power, RelinearizationKey* relinearization_key);
  void check_make_chebyshev_basis_with_ciphertext_inputs(const std::string& label, Ciphertext* ciphertext,
                                                         int max_power, RelinearizationKey* relinearization_key);
  // Example of refusals: the single weight {3} is too few, and {3, 0, 0} has no nonzero weight
  // among w1 and w2.
  void check_weighted_sum_unit_ciphertexts_integer_inputs(const std::string& label,
                                                          const std::vector<UnitCiphertext*>& basis,
                                                          const std::vector<std::int64_t>& weights);
  void check_weighted_sum_unit_ciphertexts_double_inputs(const std::string& label,
                                                         const std::vector<UnitCiphertext*>& basis,
                                                         const std::vector<double>& weights);
  void check_weighted_sum_ciphertexts_integer_inputs(const std::string& label, const std::vector<Ciphertext*>& basis,
                                                     const std::vector<std::int64_t>& weights);
  void check_weighted_sum_ciphertexts_double_inputs(const std::string& label, const std::vector<Ciphertext*>& basis,
                                                    const std::vector<double>& weights);
  // The key is checked against the text because the evaluation multiplies and relinearizes.
  void check_evaluate_polynomial_with_unit_ciphertext_integer_inputs(const std::string& label,
                                                                     UnitCiphertext* ciphertext,
                                                                     const std::vector<std::int64_t>& coefficients,
                                                                     RelinearizationKey* relinearization_key);
  void check_evaluate_polynomial_with_unit_ciphertext_double_inputs(const std::string& label,
                                                                    UnitCiphertext* ciphertext,
                                                                    const std::vector<double>& coefficients,
                                                                    RelinearizationKey* relinearization_key);
  void check_evaluate_polynomial_with_ciphertext_integer_inputs(const std::string& label, Ciphertext* ciphertext,
                                                                const std::vector<std::int64_t>& coefficients,
                                                                RelinearizationKey* relinearization_key);
  void check_evaluate_polynomial_with_ciphertext_double_inputs(const std::string& label, Ciphertext* ciphertext,
                                                               const std::vector<double>& coefficients,
                                                               RelinearizationKey* relinearization_key);
  void check_evaluate_chebyshev_polynomial_with_unit_ciphertext_integer_inputs(
      const std::string& label, UnitCiphertext* ciphertext, const std::vector<std::int64_t>& coefficients,
      RelinearizationKey* relinearization_key);
  void check_evaluate_chebyshev_polynomial_with_unit_ciphertext_double_inputs(
      const std::string& label, UnitCiphertext* ciphertext, const std::vector<double>& coefficients,
      RelinearizationKey* relinearization_key);
  void check_evaluate_chebyshev_polynomial_with_ciphertext_integer_inputs(
      const std::string& label, Ciphertext* ciphertext, const std::vector<std::int64_t>& coefficients,
      RelinearizationKey* relinearization_key);
  void check_evaluate_chebyshev_polynomial_with_ciphertext_double_inputs(const std::string& label,
                                                                         Ciphertext* ciphertext,
                                                                         const std::vector<double>& coefficients,
                                                                         RelinearizationKey* relinearization_key);
  // The slot sums: a two-polynomial text in coefficient form outside the
  // rescaled state, and a rotation key it may use.
  void check_sum_inputs(const std::string& label, Ciphertext* ciphertext, RotationKey* rotation_key);
  // Checks the list of texts to stack and prepares them for the device.
  void check_stack_ciphertexts_vertically_inputs(const std::string& label, const std::vector<Ciphertext*>& ciphertexts);

  // ---------------------------------------------------------------------------
  // Matrix-vector products (ckks_engine_matrices.cpp)
  // ---------------------------------------------------------------------------

  Ciphertext* multiply_double_matrix_and_ciphertext(const double* matrix, Ciphertext* ciphertext,
                                                    RotationKey* rotation_key) override;
  // With n = 8 slots the pointer must reach 64 doubles in row-major order. Only the vector forms
  // can detect a short matrix.
  Ciphertext* multiply_complex_double_matrix_and_ciphertext(const std::complex<double>* matrix, Ciphertext* ciphertext,
                                                            RotationKey* rotation_key) override;
  // The vector form: fewer than n * n entries is refused.
  Ciphertext* multiply_double_matrix_vector_and_ciphertext(const std::vector<double>& matrix, Ciphertext* ciphertext,
                                                           RotationKey* rotation_key) override;
  Ciphertext* multiply_complex_double_matrix_vector_and_ciphertext(const std::vector<std::complex<double>>& matrix,
                                                                   Ciphertext* ciphertext,
                                                                   RotationKey* rotation_key) override;

  // Unit forms, each with its own label, checks and synchronisation. The
  // matrix is n x n, row-major, n the slot count: a pointer must reach n * n
  // values, a shorter vector is refused. Values must be finite.
  UnitCiphertext* multiply_double_matrix_and_unit_ciphertext(const double* matrix, UnitCiphertext* ciphertext,
                                                             RotationKey* rotation_key);
  // A complex matrix: with n = 8 the pointer must reach 64 complex values.
  UnitCiphertext* multiply_complex_double_matrix_and_unit_ciphertext(const std::complex<double>* matrix,
                                                                     UnitCiphertext* ciphertext,
                                                                     RotationKey* rotation_key);
  UnitCiphertext* multiply_double_matrix_vector_and_unit_ciphertext(const std::vector<double>& matrix,
                                                                    UnitCiphertext* ciphertext,
                                                                    RotationKey* rotation_key);
  // Complex vector form; a vector shorter than n * n is refused.
  UnitCiphertext* multiply_complex_double_matrix_vector_and_unit_ciphertext(
      const std::vector<std::complex<double>>& matrix, UnitCiphertext* ciphertext, RotationKey* rotation_key);

  // The workers of the long entries: label, checks, one plan for every unit.
  Ciphertext* multiply_double_matrix_and_ciphertext_impl(const double* matrix, Ciphertext* ciphertext,
                                                         RotationKey* rotation_key);
  // A single plan serves every unit, so the diagonals are encoded once however many units the text
  // has.
  Ciphertext* multiply_complex_double_matrix_and_ciphertext_impl(const std::complex<double>* matrix,
                                                                 Ciphertext* ciphertext, RotationKey* rotation_key);
  Ciphertext* multiply_double_matrix_vector_and_ciphertext_impl(const std::vector<double>& matrix,
                                                                Ciphertext* ciphertext, RotationKey* rotation_key);
  Ciphertext* multiply_complex_double_matrix_vector_and_ciphertext_impl(
      const std::vector<std::complex<double>>& matrix, Ciphertext* ciphertext, RotationKey* rotation_key);

  // Checks under the calling operation's label: a two-polynomial text above
  // level 0 and a rotation key it may use, both prepared for the device.
  void check_multiply_matrix_and_unit_ciphertext_inputs(const std::string& label, UnitCiphertext* ciphertext,
                                                        RotationKey* rotation_key);
  // The whole-text check, with the same rules as the unit check.
  void check_multiply_matrix_and_ciphertext_inputs(const std::string& label, Ciphertext* ciphertext,
                                                   RotationKey* rotation_key);

  // The baby-step giant-step plan of an n x n matrix, its diagonals encoded at
  // the level: g = n >> (floor(log2 n) / 2) giant steps of b = n / g slots,
  // centred on 0, and baby steps 0 .. b - 1. New, owned by the caller. A
  // vector shorter than n * n is refused (std::invalid_argument).
  LinearTransformPlan* make_double_matrix_plan(const double* matrix, int level);
  // Example: n = 16 gives floor(log2 16) / 2 = 2, so g = 16 >> 2 = 4 giant steps of b = 4 slots. n
  // = 32 gives floor(5 / 2) = 2, so g = 8 and b = 4.
  LinearTransformPlan* make_complex_double_matrix_plan(const std::complex<double>* matrix, int level);
  // Unlike the pointer forms, the vector forms can refuse a short matrix, with
  // std::invalid_argument.
  LinearTransformPlan* make_double_matrix_vector_plan(const std::vector<double>& matrix, int level);
  LinearTransformPlan* make_complex_double_matrix_vector_plan(const std::vector<std::complex<double>>& matrix,
                                                              int level);
  // The same plans from a matrix object holding such a vector.
  LinearTransformPlan* make_double_matrix_vector_plan_from_matrix(const RowMajorMatrix<double>& matrix, int level);
  // Complex counterpart of the matrix-object form.
  LinearTransformPlan* make_complex_double_matrix_vector_plan_from_matrix(
      const RowMajorMatrix<std::complex<double>>& matrix, int level);
  // The plan's matrix times the slots of x, with complete nested operations:
  // hoisted baby rotations, plaintext products summed per giant step, one
  // giant rotation per step. Runs no check of its own.
  UnitCiphertext* apply_linear_transform_plan(UnitCiphertext* ciphertext, LinearTransformPlan* plan,
                                              RotationKey* rotation_key);

  // ---------------------------------------------------------------------------
  // Bootstrapping and mod raise (ckks_engine_bootstrapping.cpp)
  // ---------------------------------------------------------------------------

  Ciphertext* bootstrap_ciphertext_with_rotation_key(Ciphertext* ciphertext, RelinearizationKey* relinearization_key,
                                                     ConjugationKey* conjugation_key, RotationKey* rotation_key,
                                                     SmallBootstrapKey* small_bootstrap_key, int stage_count) override;
  // Uses the bootstrap key's own stage plans, so no small bootstrap key or stage count is passed.
  Ciphertext* bootstrap_ciphertext_with_bootstrap_key(Ciphertext* ciphertext, RelinearizationKey* relinearization_key,
                                                      ConjugationKey* conjugation_key,
                                                      BootstrapKey* bootstrap_key) override;
  // The lossy path with a rotation key: stage matrices at run time, as in the non-lossy
  // rotation-key form.
  Ciphertext* lossy_bootstrap_ciphertext_with_rotation_key(Ciphertext* ciphertext,
                                                           RelinearizationKey* relinearization_key,
                                                           ConjugationKey* conjugation_key, RotationKey* rotation_key,
                                                           SmallBootstrapKey* small_bootstrap_key,
                                                           int stage_count) override;
  // Lossy bootstrapping with a key that carries its own plans and rotation contexts.
  Ciphertext* lossy_bootstrap_ciphertext_with_lossy_bootstrap_key(Ciphertext* ciphertext,
                                                                  RelinearizationKey* relinearization_key,
                                                                  ConjugationKey* conjugation_key,
                                                                  LossyBootstrapKey* lossy_bootstrap_key) override;
  // Whole-text mod raise: each unit is lifted as mod_raise_unit_ciphertext_impl describes.
  Ciphertext* mod_raise_with_small_bootstrap_key(Ciphertext* ciphertext,
                                                 SmallBootstrapKey* small_bootstrap_key) override;
  // Mod raise with a bootstrap key instead of a small bootstrap key.
  Ciphertext* mod_raise_with_bootstrap_key(Ciphertext* ciphertext, BootstrapKey* bootstrap_key) override;
  Ciphertext* mod_raise_with_lossy_bootstrap_key(Ciphertext* ciphertext,
                                                 LossyBootstrapKey* lossy_bootstrap_key) override;

  // Unit forms, each with its own label, checks and synchronisation.
  UnitCiphertext* bootstrap_unit_ciphertext_with_rotation_key(UnitCiphertext* ciphertext,
                                                              RelinearizationKey* relinearization_key,
                                                              ConjugationKey* conjugation_key,
                                                              RotationKey* rotation_key,
                                                              SmallBootstrapKey* small_bootstrap_key, int stage_count);
  // Needs the relinearization and conjugation keys beside the bootstrap key.
  UnitCiphertext* bootstrap_unit_ciphertext_with_bootstrap_key(UnitCiphertext* ciphertext,
                                                               RelinearizationKey* relinearization_key,
                                                               ConjugationKey* conjugation_key,
                                                               BootstrapKey* bootstrap_key);
  // stage_count is passed through to the rotation-key transforms.
  UnitCiphertext* lossy_bootstrap_unit_ciphertext_with_rotation_key(UnitCiphertext* ciphertext,
                                                                    RelinearizationKey* relinearization_key,
                                                                    ConjugationKey* conjugation_key,
                                                                    RotationKey* rotation_key,
                                                                    SmallBootstrapKey* small_bootstrap_key,
                                                                    int stage_count);
  // Unit form of the lossy bootstrap with its own key.
  UnitCiphertext* lossy_bootstrap_unit_ciphertext_with_lossy_bootstrap_key(UnitCiphertext* ciphertext,
                                                                           RelinearizationKey* relinearization_key,
                                                                           ConjugationKey* conjugation_key,
                                                                           LossyBootstrapKey* lossy_bootstrap_key);

  // A level-0 text lifted to the default key level, times the raise factor.
  // With `record_temporary` the intermediates are recorded, else deleted.
  UnitCiphertext* mod_raise_unit_ciphertext_impl(UnitCiphertext* ciphertext, SmallBootstrapKey* small_bootstrap_key,
                                                 bool record_temporary);
  // slot count, 2 slot count, ... below N/2: the rotations that fold a sparse
  // packing's copies together.
  std::vector<int> make_sparse_slot_rotation_deltas() const;
  // Changes its argument and returns nothing, using the deltas of
  // make_sparse_slot_rotation_deltas. When the slot count is N/2, that list is empty, so the text
  // is left as it was.
  void sum_sparse_slots_with_rotation_key(UnitCiphertext* ciphertext, RotationKey* rotation_key);
  // Same folding, with the rotation contexts of a bootstrap key instead of a rotation key.
  void sum_sparse_slots_with_bootstrap_key(UnitCiphertext* ciphertext, BootstrapKey* bootstrap_key);
  void sum_sparse_slots_with_lossy_bootstrap_key(UnitCiphertext* ciphertext, LossyBootstrapKey* lossy_bootstrap_key);
  // The modular reduction: f(x) in Chebyshev form, g = three double angles of
  // f, and the complement 28 x - g(x).
  UnitCiphertext* evaluate_mod_reduction_polynomial(UnitCiphertext* ciphertext,
                                                    RelinearizationKey* relinearization_key);
  // Both block forms take the basis and t14 and return a new text. This one also takes a
  // relinearization key.
  UnitCiphertext* evaluate_mod_reduction_block_relinearized(UnitCiphertext* t14,
                                                            const std::vector<UnitCiphertext*>& basis,
                                                            RelinearizationKey* relinearization_key);
  // The same block without a key, so nothing in it is relinearized.
  UnitCiphertext* evaluate_mod_reduction_block(UnitCiphertext* t14, const std::vector<UnitCiphertext*>& basis);
  // count is the number of double-angle steps; evaluate_mod_reduction's g uses three.
  UnitCiphertext* apply_double_angle(UnitCiphertext* ciphertext, RelinearizationKey* relinearization_key,
                                     int count);
  // Builds g from f as the comment above describes.
  UnitCiphertext* evaluate_mod_reduction(UnitCiphertext* ciphertext, RelinearizationKey* relinearization_key);
  // The complement built from g, as given above.
  UnitCiphertext* evaluate_mod_reduction_complement(UnitCiphertext* ciphertext,
                                                    RelinearizationKey* relinearization_key);

  // Checks under the calling operation's label, then the inputs prepared.
  void check_bootstrap_unit_ciphertext_with_rotation_key_inputs(
      const std::string& label, TextInterface* ciphertext, RelinearizationKey* relinearization_key,
      ConjugationKey* conjugation_key, RotationKey* rotation_key, SmallBootstrapKey* small_bootstrap_key,
      int stage_count);
  // Takes TextInterface, so one check serves both unit and whole ciphertexts.
  void check_bootstrap_unit_ciphertext_with_bootstrap_key_inputs(const std::string& label, TextInterface* ciphertext,
                                                                 RelinearizationKey* relinearization_key,
                                                                 ConjugationKey* conjugation_key,
                                                                 BootstrapKey* bootstrap_key);
  // Same text and key checks as the non-lossy rotation-key form, under the lossy operation's
  // label.
  void check_lossy_bootstrap_unit_ciphertext_with_rotation_key_inputs(
      const std::string& label, TextInterface* ciphertext, RelinearizationKey* relinearization_key,
      ConjugationKey* conjugation_key, RotationKey* rotation_key, SmallBootstrapKey* small_bootstrap_key,
      int stage_count);
  // Checks the lossy bootstrap key together with the relinearization and conjugation keys.
  void check_lossy_bootstrap_unit_ciphertext_with_lossy_bootstrap_key_inputs(
      const std::string& label, TextInterface* ciphertext, RelinearizationKey* relinearization_key,
      ConjugationKey* conjugation_key, LossyBootstrapKey* lossy_bootstrap_key);

  // ---------------------------------------------------------------------------
  // Reading, writing and serialising (ckks_engine_serialization.cpp)
  // ---------------------------------------------------------------------------

  SecretKey* read_secret_key(const std::string& path) override;
  // read_* and write_* work on files by path, while deserialize_* and serialize_* work on caller
  // memory of size bytes. The same four forms repeat for every key, text and share type below.
  SecretKey* deserialize_secret_key(const std::uint8_t* bytes, std::size_t size) override;
  void write_secret_key(SecretKey* secret_key, const std::string& path) override;
  // The caller supplies the buffer and its size in bytes.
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
  // A bootstrap key read back gets plans made by this engine, so reading it also builds the stage
  // plans.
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

  // The stage plans of the bootstrap keys, which their containers do not
  // hold: a key read back gets plans made by this engine
  // (ckks_engine_bootstrap_plans.cpp). Levels are (coefficients-to-slots
  // start, slots-to-coefficients start); stage i of a list is encoded at its
  // start level - i. No labels and no checks of their own: the encodings go
  // through "Rescale Unit Plaintext" and "NTT Unit Plaintext".
  std::pair<int, int> get_bootstrap_key_levels(int stage_count) const;
  // Example for either function: a start level of 20 with 3 stages encodes the stages at 20, 19
  // and 18.
  std::pair<int, int> get_lossy_bootstrap_key_levels(int stage_count) const;
  // One stage: `diagonals` (d lists of slot-count values, the diagonal of
  // signed offset k at position k mod d), its rotation stride, the level of
  // its encodings and the size code (0 "medium", 1 "large").
  std::unique_ptr<LinearTransformPlan> make_dft_stage_plan(
      const std::vector<std::vector<std::complex<double>>>& diagonals, int stride, int level, int size);
  // Returns owning pointers, so the plans are freed with the vector, unlike the raw plans of
  // make_double_matrix_plan. In make_dft_stage_plan's layout with d = 5, the diagonal of offset -2
  // sits at position 3 and offset 2 at position 2.
  std::vector<std::unique_ptr<LinearTransformPlan>> make_coefficients_to_slots_plans(int stage_count, int size,
                                                                                     int level);
  // Same ownership as the coefficients-to-slots plans, built from the given level.
  std::vector<std::unique_ptr<LinearTransformPlan>> make_slots_to_coefficients_plans(int stage_count, int size,
                                                                                     int level);

 private:
  // Gives the frame access to release_temporaries_from, the one private method.
  friend class OperationFrame;

  // Deletes the temporaries from these positions of the two lists on.
  void release_temporaries_from(std::size_t first_unit, std::size_t first_text);

  // Set by the constructor in "parallel" mode. Defaults to false.
  bool parallel = false;
  // Set in "gpu" mode. When clear, prepare_inputs refreshes host words instead of moving inputs to
  // the device.
  bool gpu = false;
  // Owns recorded units. release_temporaries deletes units first, while the members' own
  // destruction order runs text_temporaries before this list.
  std::vector<std::unique_ptr<Data>> unit_temporaries;
  // Owns recorded whole texts.
  std::vector<std::unique_ptr<TextInterface>> text_temporaries;
  // Declared last, so it is destroyed first, before both temporary lists. That lets queued work be
  // dropped and workers joined before anything they refer to is freed; declaring it earlier would
  // change that order.
  std::unique_ptr<CKKSEngineCore> core;
};

}  // namespace korvan::fhe
