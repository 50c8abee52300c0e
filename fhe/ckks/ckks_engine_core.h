// The road through fhe/ckks: config (ckks_config.h) -> parameters (ckks_parameters.h) -> tables (ckks_tables.h)
// -> core (this file, core_*.cpp) -> dispatch (core_dispatch_*.cpp) -> back end (serial, scheduler or CUDA queue).
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include "fhe/ckks/ckks_config.h"
#include "fhe/ckks/ckks_parameters.h"
#include "fhe/ckks/ckks_tables.h"
#include "fhe/ckks/limb_window.h"
#include "fhe/ckks/partition_cache.h"
#include "fhe/ckks/table_view.h"
#include "fhe/data/data_flags.h"
#include "fhe/math/random_sampler.h"
#include "fhe/math/serial_executor.h"

namespace korvan::fhe {

class CudaData;
class CudaDeviceContext;
class CudaJobQueue;
class Data;
class DecodeParameters;
class DecomposedUnitCiphertext;
class DoublePolynomial;
class ComplexDoublePolynomial;
class JobScheduler;
class KeySwitcher;
class KeySwitchingKey;
class Multiplier;
class PermutationParameters;
class Polynomial;
class PolynomialView;
class PublicKey;
class PublicKeyA;
class PublicKeyB;
class SecretKey;
class UnitCiphertext;
class UnitDecryptedShare;
class UnitPlaintext;
class UnitText;
class CKKSPartitionParameters;
class ConjugationKey;
class FixedRotationKey;
class RelinearizationKey;
class RotationKey;
template <class T>
class RoundTemporaries;

// What a key switch adds to its two results (NTT-form polynomials, none when
// null), and the object whose first two polynomials take them (a new key
// switcher when null).
struct SwitchAddends {
  const PolynomialBaseInterface<long>* first = nullptr;
  const PolynomialBaseInterface<long>* second = nullptr;
  Data* into = nullptr;
};

// Per-limb constants handed to a primitive: the tables' words, a Multiplier's
// residues or the key-switching constants, stored signed or unsigned alike.
class LimbConstants {
 public:
  LimbConstants(std::nullptr_t) {}
  LimbConstants(const std::uint64_t* words) : words(words) {}
  LimbConstants(const std::int64_t* words) : words(reinterpret_cast<const std::uint64_t*>(words)) {}

  // From entry `first` on.
  const std::uint64_t* from(int first) const { return words == nullptr ? nullptr : words + first; }

 private:
  const std::uint64_t* words = nullptr;
};

// Clears one mode flag of the core while it lives, so that the primitives in
// between run at once on the serial executor over host memory, and sets the
// flag back when it goes, exceptions included.
class ModeFlagSuspension {
 public:
  explicit ModeFlagSuspension(bool& flag, bool active = true) : flag(flag), saved(flag) {
    if (active) flag = false;
  }
  ~ModeFlagSuspension() { flag = saved; }
  ModeFlagSuspension(const ModeFlagSuspension&) = delete;
  ModeFlagSuspension& operator=(const ModeFlagSuspension&) = delete;

 private:
  bool& flag;
  bool saved;
};

// The object every scheme operation on single units runs on. It owns its
// parameters, tables, partition cache and sampler and the back ends of its
// mode: the serial executor always, the job scheduler in "parallel" mode, the
// CUDA contexts and job queue in "gpu" mode. Each primitive goes through one
// dispatch wrapper that runs it at once ("cpu"), stages it as a job
// ("parallel") or queues it for the device ("gpu"); results of the last two
// are in place after flush(). Only the engine's calling thread uses the core.
//
// Members are declared in construction order; destruction runs backwards:
// queue, scheduler, serial executor, sampler, partition cache, tables, CUDA
// contexts, parameters.
class CKKSEngineCore {
 public:
  using Poly = PolynomialBaseInterface<long>;

  // ---------------------------------------------------------------------------
  // Construction, back ends and synchronisation (ckks_engine_core.cpp)
  // ---------------------------------------------------------------------------

  // Throws what the parameters and tables throw, "CUDA Error: ..." from the
  // device, and "CKKS Parameters: unsupported config." for the power-of-two-
  // modulus preset in "gpu" mode. Whatever was built is torn down first.
  explicit CKKSEngineCore(const CKKSConfig& config);
  // Queued work is dropped, not run.
  ~CKKSEngineCore();

  CKKSEngineCore(const CKKSEngineCore&) = delete;
  CKKSEngineCore& operator=(const CKKSEngineCore&) = delete;

  const CKKSParameters& get_parameters() const { return parameters; }
  const CKKSTables& get_tables() const { return tables; }
  CKKSPartitionCache& get_partition_cache() { return partition_cache; }
  RandomSampler& get_sampler() { return sampler; }
  const SerialExecutor* get_serial_executor() const { return serial_executor.get(); }
  JobScheduler* get_job_scheduler() const { return job_scheduler.get(); }
  CudaJobQueue* get_cuda_job_queue() const { return cuda_job_queue.get(); }
  const std::vector<std::unique_ptr<CudaDeviceContext>>& get_cuda_contexts() const { return cuda_contexts; }
  int get_stream_index() const { return stream_index; }
  bool uses_thread_pool() const { return use_thread_pool; }
  bool uses_cuda() const { return use_cuda; }

  int get_coeff_count() const { return tables.get_coeff_count(); }
  int get_log_coeff_count() const { return tables.get_log_coeff_count(); }
  int get_slot_count() const { return tables.get_slot_count(); }
  int get_log_slot_count() const { return tables.get_log_slot_count(); }
  // M = 2 * slots, the length of the encoding FFT.
  int get_fft_length() const { return tables.get_twice_slot_count(); }
  int get_log_fft_length() const { return tables.get_log_twice_slot_count(); }

  // The context at the stream index ("gpu" mode only) and its device.
  CudaDeviceContext* current_cuda_context() const;
  int current_device_id() const;
  // The state of a plaintext encoded from complex values.
  static DataFlags complex_data_flags() { return DataFlags::Complex; }

  // Makes later primitives run at once on the serial executor over host memory
  // until the returned object goes out of scope.
  [[nodiscard]] ModeFlagSuspension suspend_thread_pool() { return ModeFlagSuspension(use_thread_pool); }
  [[nodiscard]] ModeFlagSuspension suspend_cuda() { return ModeFlagSuspension(use_cuda); }
  // Stages even small limb-wise operations until the returned object goes
  // out of scope: an operation made of several (a product's operands) runs
  // them in its one flush.
  [[nodiscard]] ModeFlagSuspension stage_small_work() { return ModeFlagSuspension(small_work_runs_inline); }

  // Keeps later primitives of the current stream out of the stages of earlier
  // ones ("parallel" mode; nothing otherwise).
  void barrier();
  // Runs everything staged or queued, then returns to stream 0. A CUDA error
  // propagates and leaves the stream index as it was.
  void flush();
  void synchronize() { flush(); }
  void reset_stream_index();
  void next_stream_index();
  // In "gpu" mode the caller keeps i below the context count.
  void set_stream_index(int i);

  // ---------------------------------------------------------------------------
  // Allocation, data factories and deferred release (core_allocation.cpp)
  // ---------------------------------------------------------------------------

  // New polynomials, owned by the caller; limbs are not initialised. Device
  // polynomials on the current context in "gpu" mode.
  Polynomial* new_polynomial(int index, int limb_count, DataFlags flags, int n);
  Polynomial* new_polynomial(int index, int limb_count, DataFlags flags);
  Polynomial* new_level_polynomial(int index);
  // The primes of the index and the special primes; flags ExtendedBasis.
  Polynomial* new_extended_polynomial(int index);
  Polynomial* new_special_polynomial();
  Polynomial* new_single_limb_polynomial();
  // n doubles, not initialised.
  DoublePolynomial* new_double_polynomial(int n);
  // n complex values, zero on the host, not initialised on the device.
  ComplexDoublePolynomial* new_complex_double_polynomial(int n);

  // Data objects of `polynomial_count` polynomials at the index; level and
  // limb count follow from the flags' Rescaled and ExtendedBasis bits. In "gpu"
  // mode they also get device copies on the engine's device.
  SecretKey* new_secret_key(DataFlags flags, int index, int polynomial_count);
  PublicKey* new_public_key(DataFlags flags, int index, int polynomial_count);
  PublicKeyA* new_public_key_a(DataFlags flags, int index, int polynomial_count);
  PublicKeyB* new_public_key_b(DataFlags flags, int index, int polynomial_count);
  KeySwitchingKey* new_key_switching_key(DataFlags flags, int index, int polynomial_count);
  UnitPlaintext* new_unit_plaintext(DataFlags flags, int index, int polynomial_count, long double scale);
  UnitCiphertext* new_unit_ciphertext(DataFlags flags, int index, int polynomial_count, long double scale);
  UnitDecryptedShare* new_unit_decrypted_share(DataFlags flags, int index, int polynomial_count);
  KeySwitcher* new_key_switcher(DataFlags flags, int index, int polynomial_count);
  DecomposedUnitCiphertext* new_decomposed_unit_ciphertext(DataFlags flags, int index, int polynomial_count);

  // Copies by copy primitives: complete after the next flush outside "cpu" mode.
  UnitPlaintext* clone_unit_plaintext(const UnitPlaintext* source);
  UnitCiphertext* clone_unit_ciphertext(const UnitCiphertext* source);

  // Polynomial i of the object in the memory the mode works on (the device
  // copy in "gpu" mode); the object keeps it.
  Polynomial* get_polynomial(const Data* data, int i) const;
  std::pair<Polynomial*, Polynomial*> get_polynomial_pair(const Data* data) const;
  std::tuple<Polynomial*, Polynomial*, Polynomial*> get_polynomial_triple(const Data* data) const;
  // A new view (owned by the caller) of polynomial i over the primes of
  // `index`, which has no more primes than the object's index.
  PolynomialView* get_view(const Data* data, int i, int index) const;
  std::pair<PolynomialView*, PolynomialView*> get_view_pair(const Data* data, int index) const;
  // Power-of-two-modulus mode: the borrowed-prime limbs followed by the limbs
  // of `index`'s odd primes. Throws std::out_of_range "map::at" for an index
  // without borrowed primes.
  PolynomialView* get_split_view(const Data* data, int i, int index) const;

  // "gpu" mode: brings the object to the engine's device (moving it off
  // another device); an object already there is left alone.
  void ensure_on_device(CudaData& object);
  // "cpu" and "parallel" modes: an object with a device copy may hold its
  // current words only there (a "gpu" engine wrote them), so they are copied
  // back before the host words are read. The device copy stays as it was.
  void ensure_on_host(CudaData& object);
  // Host modes, for an object about to change on the host: its device copy
  // would then hold stale words that a "gpu" engine would take as current,
  // so it goes.
  void drop_device_copy(CudaData& object);

  // Deletes the object now ("cpu"), or once the work staged or queued before
  // it has run. The caller must not touch it again. Null is ignored. Scope
  // guards of temporaries: ScopedRelease (scoped_release.h).
  void release_complex_double_polynomial(ComplexDoublePolynomial* object);
  void release_decode_parameters(DecodeParameters* object);
  void release_decomposed_unit_ciphertext(DecomposedUnitCiphertext* object);
  void release_double_polynomial(DoublePolynomial* object);
  void release_key_switcher(KeySwitcher* object);
  void release_multiplier(Multiplier* object);
  void release_permutation_parameters(PermutationParameters* object);
  void release_polynomial(Polynomial* object);
  void release_polynomial_interface(PolynomialBaseInterface<long>* object);
  void release_polynomial_view(PolynomialView* object);
  void release_public_key(PublicKey* object);
  void release_secret_key(SecretKey* object);
  void release_partition_parameters(std::vector<CKKSPartitionParameters>* object);
  void release_unit_ciphertext(UnitCiphertext* object);
  void release_unit_plaintext(UnitPlaintext* object);

  // ---------------------------------------------------------------------------
  // Primitive dispatch (core_dispatch_*.cpp)
  //
  // A LimbWindow says which limbs over which primes: w.index and w.shift
  // place the first prime, w.limb_count limbs (default: the primes of the
  // index), w.word_count words each (default: N), from w.x_first, w.y_first
  // and w.out_first of the operands. Checked builds abort with a sentence on
  // a window past an operand's limbs; release builds check nothing.
  // ---------------------------------------------------------------------------

  // Level lookups; unknown levels or indices throw std::out_of_range "map::at".
  int level_to_index(int level) const;
  int ntt_index_of_level(int level) const;
  int wide_index_of_level(int level) const;
  int wide_ntt_index_of_level(int level) const;
  int prime_count_difference(int i, int j) const;

  // The tables of the mode's memory (device copies in "gpu" mode).
  TableView table_view() const { return TableView(tables, use_cuda); }

  // out[out_first+i] = MontMul(in[x_first+i], k[shift+i]).
  void mont_enter(const Poly* in, Poly* out, LimbConstants k, LimbWindow w);
  // Enter Montgomery form (times R).
  void to_montgomery(const Poly* in, Poly* out, LimbWindow w);
  // out = in * q_(index-1)^-1 modulo the primes of the index (index >= 1).
  void multiply_by_dropped_prime_inverse(const Poly* in, Poly* out, LimbWindow w);
  // Limbs 1 .. of `in` (index a, the dropped prime's limb first) rescaled by
  // limb 0 into the primes of w.index, below q, in one pass: the words of
  // the step-by-step rescale. Host modes only.
  void rescale_by_dropped_prime(const Poly* in, Poly* out, int a, LimbWindow w);
  // A level down by the dropped prime in one pass: limb 1 + w.shift + i of
  // `in` (index a, the dropped prime's limb first) times multipliers[1 +
  // w.shift + i], rescaled by limb 0 times multipliers[0] into out's limb i,
  // prime w.shift + i of w.index, below q: the words of mont_enter,
  // reduce_2q_to_q and the rescale above. Host modes only.
  void level_down_by_dropped_prime(const Poly* in, Poly* out, LimbConstants multipliers, int a, LimbWindow w);
  // Whether a rescale drops one prime in one pass (host back ends, no
  // multiparty, no power-of-two modulus): its fused forms above then apply.
  bool rescales_in_one_pass() const {
    return !use_cuda && !parameters.uses_power_of_two_modulus() && !parameters.supports_multiparty();
  }
  // out = in - q where in > q/2.
  void make_signed(const Poly* in, Poly* out, LimbWindow w);
  void mont_add(const Poly* x, const Poly* y, Poly* z, LimbWindow w);
  void mont_mult(const Poly* x, const Poly* y, Poly* z, LimbWindow w);
  void reduce_2q_to_q(const Poly* x, Poly* y, LimbWindow w);
  // Limb 0 of y = [limb x_first of x > q/2] with q the prime at index + shift.
  void get_rounder(const Poly* x, Poly* y, LimbWindow w);
  // z[i] = x[i] + y[0], below 2q.
  void add_tiled(const Poly* x, const Poly* y, Poly* z, LimbWindow w);
  // z[out_first+i] = x[x_first+i] - y[0], lifted by 2q once.
  void sub_tiled(const Poly* x, const Poly* y, Poly* z, LimbWindow w);
  // out[out_first+i] = in[x_first] in Montgomery form modulo each prime.
  void mont_enter_tiled(const Poly* in, Poly* out, LimbWindow w);
  void mont_enter_tiled_add(const Poly* in, Poly* out, LimbConstants k, LimbWindow w);
  // As mont_enter_tiled_add, below q; k is read from entry 0 whatever the shift.
  void mont_enter_tiled_add_reduce_2q_to_q(const Poly* in, Poly* out, LimbConstants k, LimbWindow w);
  void mont_mult_add(const Poly* x, const Poly* y, Poly* z, LimbWindow w);
  // z[out_first+i] = MontMul(x[x_first+i] - y[y_first+i], k[i]) below q; k not shifted.
  void mont_sub_enter_reduce_2q_to_q(const Poly* x, const Poly* y, Poly* z, LimbConstants k, LimbWindow w);
  // z[out_first+i] = MontMul(x[x_first+i] - y[y_first], k[shift+i]).
  void mont_sub_tiled_enter(const Poly* x, const Poly* y, Poly* z, LimbConstants k, LimbWindow w);
  // Leaves Montgomery form and the factor N of the inverse NTT.
  void mont_enter_exit(const Poly* x, Poly* y, LimbWindow w);
  void mont_enter_exit_reduce_2q_to_q(const Poly* x, Poly* y, LimbWindow w);
  void mont_add_reduce_2q_to_q(const Poly* x, const Poly* y, Poly* z, LimbWindow w);
  void mont_sub_reduce_2q_to_q(const Poly* x, const Poly* y, Poly* z, LimbWindow w);
  // Signed words to [0, q).
  void make_unsigned_reduce_2q_to_q(const Poly* x, Poly* y, LimbWindow w);
  // y[out_first+i] = the signed limb x[x_first] modulo each prime.
  void tile_unsigned_reduce_2q_to_q(const Poly* x, Poly* y, LimbWindow w);
  void negate_make_unsigned(const Poly* x, Poly* y, LimbWindow w);
  // Limb i of z from limb 0 of x and limb 0 of y (the serial executor's
  // high and low operands), modulo each prime of the window.
  void concatenate_tile_unsigned(const Poly* x, const Poly* y, Poly* z, LimbWindow w);
  // y[i] = x[i] with s[i] added to coefficient 0.
  void add_scalar(const Poly* x, Poly* y, const std::int64_t* s, int c);
  // Whole limbs, no primes: the index is not read and limb_count must be set.
  void zero_fill(Poly* poly, LimbWindow w);
  void copy(const Poly* x, Poly* y, LimbWindow w);
  // Limb 0 of poly = the first N words of a.
  void copy_to_polynomial(const std::int64_t* a, Polynomial* poly);
  void compress_polynomial(const Poly* x, Poly* y, int c);
  void decompress_polynomial(const Poly* x, Poly* y, int c);
  void ntt(const Poly* in, Poly* out, LimbWindow w);
  // No N^-1 scaling.
  void intt(const Poly* in, Poly* out, LimbWindow w);
  // y[i][index[j]] = sign[j] * x[i][j]; in and out distinct.
  void rotate_polynomial(const Polynomial* x, Polynomial* y, const std::int32_t* index, const std::int32_t* sign,
                         int c);
  // y[i][j] = x[i][permutation[j]]; in and out distinct.
  void permute_polynomial(const Polynomial* x, Polynomial* y, const std::int32_t* permutation, int c);
  // Limbs out_first .. out_first+limb_count-1 = the M values modulo each prime.
  void double_to_rns(const double* a, Polynomial* poly, LimbWindow w);
  void round(const DoublePolynomial* d, Polynomial* poly, int c);
  void cast_int64_to_double(const Polynomial* poly, DoublePolynomial* d, int c);
  // The encoder's complex steps over M values.
  void bit_reversal_permute(std::complex<double>* v);
  void fft(const std::complex<double>* in, std::complex<double>* out);
  void inverse_fft(const std::complex<double>* in, std::complex<double>* out);
  void normalize(const std::complex<double>* in, std::complex<double>* out);
  // New rows of 2M doubles, owned by the caller. The twister reads M complex
  // values held as 2M doubles.
  DoublePolynomial* apply_twister(const DoublePolynomial* in, double scale);
  DoublePolynomial* apply_skewer(const DoublePolynomial* in);
  // At once outside "gpu" mode: callers flush first.
  void max_absolute(const DoublePolynomial* d, double* out);
  // New arrays of (b*t)^2 values (device memory in "gpu" mode, else zeroed
  // host memory freed with delete[]), at once outside "gpu" mode.
  double* extract_double_diagonals(const double* a, int b, int t);
  double* extract_double_diagonals_from_vector(const std::vector<double>& a, int b, int t);
  std::complex<double>* extract_complex_double_diagonals(const std::complex<double>* a, int b, int t);
  std::complex<double>* extract_complex_double_diagonals_from_vector(const std::vector<std::complex<double>>& a,
                                                                      int b, int t);

  // ---------------------------------------------------------------------------
  // NTT conversion and rescaling of unit texts (core_rescale.cpp)
  // ---------------------------------------------------------------------------

  // out := NTT form of in over out's limbs (in == out allowed).
  void ntt_polynomial(const Poly* in, Poly* out, int index);
  void intt_polynomial(const Poly* in, Poly* out, int index);
  UnitCiphertext* ntt_unit_ciphertext(const UnitCiphertext* source);
  UnitPlaintext* ntt_unit_plaintext(const UnitPlaintext* source);
  UnitCiphertext* intt_unit_ciphertext(const UnitCiphertext* source);
  UnitPlaintext* intt_unit_plaintext(const UnitPlaintext* source);
  // One rescale of the parameters' kind from index a.
  void rescale_polynomial(const Poly* in, Poly* out, int a, bool extended);
  // The same, its temporaries going to `temporaries`, so that the
  // polynomials of one text can share their stages.
  void rescale_polynomial(const Poly* in, Poly* out, int a, bool extended, RoundTemporaries<Polynomial>& temporaries);
  // out at next_index(a) := in / q_a rounded to the nearest integer.
  void rescale_by_last_prime(const Poly* in, Poly* out, int a, bool extended,
                             RoundTemporaries<Polynomial>& temporaries);
  void rescale_twice(const Poly* in, Poly* out, int a, bool extended, RoundTemporaries<Polynomial>& temporaries);
  // Coefficient-form sources; the ciphertext form also takes NTT form.
  UnitPlaintext* rescale_unit_plaintext(const UnitPlaintext* source);
  UnitCiphertext* rescale_unit_ciphertext_in_coefficient_form(const UnitCiphertext* source);
  UnitCiphertext* rescale_unit_ciphertext(const UnitCiphertext* source);
  long double rescaled_scale(const UnitText* text) const;

  // ---------------------------------------------------------------------------
  // Sampling (core_sampling.cpp). Draws are complete after the next flush
  // outside "cpu" mode.
  // ---------------------------------------------------------------------------

  // New one-limb polynomials.
  Polynomial* sample_uniform(std::uint64_t range, std::int64_t offset);
  Polynomial* sample_binary();
  Polynomial* sample_ternary();
  // Limb i uniform in [0, q_i) for every prime of the index.
  void sample_uniform_residues(Polynomial* poly, int index, bool extended);
  // Exactly h entries in {-1, +1}; host memory. 1 <= h <= N, else
  // std::invalid_argument.
  Polynomial* sample_sparse_ternary(int h);
  Polynomial* sample_discrete_gaussian();
  // The polynomial, marked to be cleared when it is freed: it will hold the
  // secret or noise (the draws above are marked already).
  static Polynomial* secret_polynomial(Polynomial* poly);

  // ---------------------------------------------------------------------------
  // Power-of-two-modulus conversions and rescale steps (core_power_of_two.cpp)
  // ---------------------------------------------------------------------------

  void spread_borrowed_primes(const Poly* in, Poly* out, int index, bool copy_rest, int in_limb, int out_offset);
  void gather_borrowed_primes(const Poly* in, Poly* out, int index, bool copy_rest, int in_first, int out_limb);
  void renormalize_borrowed_primes(Poly* poly, int index);
  // Throws std::out_of_range "map::at" for an index without rescale steps.
  void switch_modulus_steps(const Poly* in, Poly* out, int index, bool extended);
  void raise_to_wide_index(const Poly* in, Poly* out);
  void lower_to_main_index(const Poly* in, Poly* out);
  void lower_exponent_step(const Poly* in, Poly* out, int a, int b, bool extended);
  void raise_exponent_step(const Poly* in, Poly* out, int a, int b, bool extended);
  void drop_prime_step(const Poly* in, Poly* out, int a, int b, bool extended);

  // ---------------------------------------------------------------------------
  // Scheme operations on units live in their own sources and add their
  // declarations here.
  // ---------------------------------------------------------------------------

  // ---------------------------------------------------------------------------
  // Key generation (core_keys.cpp). Keys live in NTT form at the index of the
  // given level; every result is new and owned by the caller, inputs are not
  // changed. Input keys may lie at or above the target level: they are read
  // from the target's primes on.
  // ---------------------------------------------------------------------------

  // A secret key permuted in NTT form, with the coefficient-form tables of
  // the delta; everything belongs to the caller.
  struct PermutedSecretKey {
    std::unique_ptr<SecretKey> key;
    std::unique_ptr<PermutationParameters> index_table;
    std::unique_ptr<PermutationParameters> sign_table;
  };

  SecretKey* create_secret_key(int level);
  // N coefficients, each reduced modulo every prime (any int64 value).
  SecretKey* create_custom_secret_key(const std::vector<std::int64_t>& coefficients, int level);
  // Throws std::runtime_error for h > N or h < 1, before anything is made.
  SecretKey* create_sparse_secret_key(int hamming_weight, int level);
  PublicKey* create_public_key(const SecretKey* sk, int level);
  PublicKeyA* create_public_key_a(int level);
  PublicKeyB* create_public_key_b(const PublicKeyA* a, const SecretKey* sk, int level);
  // At least one half.
  PublicKey* create_multiparty_public_key(const std::vector<PublicKeyB*>& bs, const PublicKeyA* a, int level);
  // Switches texts under `from` to texts under `to`.
  KeySwitchingKey* create_key_switching_key(const SecretKey* from, const SecretKey* to, int level);
  RelinearizationKey* create_relinearization_key(const SecretKey* sk, int level);
  // Switches to the secret rotated by -delta: key switch first, permutation second.
  FixedRotationKey* create_fixed_rotation_key(const SecretKey* sk, int level, int delta);
  // Switches from the conjugated secret: permutation first, key switch second.
  ConjugationKey* create_conjugation_key(const SecretKey* sk, int level);
  // Deltas 1, 2, 4, ... below N/2.
  RotationKey* create_rotation_key(const SecretKey* sk, int level);
  // delta' = N/2 - delta when inverse is set.
  PermutedSecretKey permute_secret_key(const SecretKey* sk, int delta, bool inverse);

  // One party's shares under the joint public key, which must carry the
  // extended basis (a multiparty key; std::runtime_error otherwise).
  KeySwitchingKey* create_individual_key_switching_key(const SecretKey* sk, const PublicKey* pk, int level,
                                                       bool secret_in_second);
  RelinearizationKey* create_individual_relinearization_key(const SecretKey* sk, const PublicKey* pk, int level);
  FixedRotationKey* create_individual_fixed_rotation_key(const SecretKey* sk, const PublicKey* pk, int level,
                                                         int delta);
  ConjugationKey* create_individual_conjugation_key(const SecretKey* sk, const PublicKey* pk, int level);
  // Deltas 1, 2, 4, ... below the slot count; no keys when S <= 1.
  RotationKey* create_individual_rotation_key(const SecretKey* sk, const PublicKey* pk, int level);

  // Sums of shares (at least one, in party order) with the multiparty bit.
  KeySwitchingKey* sum_relinearization_key_shares(const std::vector<RelinearizationKey*>& shares, int level);
  KeySwitchingKey* sum_fixed_rotation_key_shares(const std::vector<FixedRotationKey*>& shares, int level);
  KeySwitchingKey* sum_conjugation_key_shares(const std::vector<ConjugationKey*>& shares, int level);
  RelinearizationKey* create_multiparty_relinearization_key(const std::vector<RelinearizationKey*>& shares, int level);
  // Shares of one delta; delta and tables are the first share's.
  FixedRotationKey* create_multiparty_fixed_rotation_key(const std::vector<FixedRotationKey*>& shares, int level);
  ConjugationKey* create_multiparty_conjugation_key(const std::vector<ConjugationKey*>& shares, int level);
  // Throws std::runtime_error when a share lacks one of the keys below S.
  RotationKey* create_multiparty_rotation_key(const std::vector<RotationKey*>& shares, int level);

  // ---------------------------------------------------------------------------
  // Key switching (core_key_switching.cpp): hybrid switching through the
  // special primes. x multiplies s_from; the result (k0, k1) has
  // k0 + k1*s_to ~ x*s_from. The key must lie at or above the text's index.
  // ---------------------------------------------------------------------------

  // Cached per (text index, key index); references stay valid for the core's life.
  const std::vector<PartitionDescriptor>& get_partition_descriptors(int text_index, int key_index);
  const std::vector<CKKSPartitionParameters>* get_partition_parameters(int text_index, int key_index);

  // x in NTT form at the index; result in coefficient form at the index.
  // Addends (NTT form at the index, switches_take_addends() only) come out
  // added to the result: (k0 + a0, k1 + a1), written into addends.into when
  // given (the call then returns null).
  KeySwitcher* create_key_switcher(const Poly* x, const KeySwitchingKey* key, int index, SwitchAddends addends = {});
  // One special prime and no power-of-two modulus: the switch's sums can
  // carry P times an NTT-form text through its mod-down.
  bool switches_take_addends() const;
  // One special prime, "cpu" and "gpu" modes only (std::runtime_error with
  // the thread pool on). limb_count = L + K.
  KeySwitcher* create_key_switcher_single(const Poly* x_ntt, const Poly* x_intt, const KeySwitchingKey* key,
                                          const std::vector<PartitionDescriptor>& descriptors, int index,
                                          const std::vector<const std::int64_t*>& mod_down_lists, int limb_count,
                                          SwitchAddends addends = {});
  // One special prime, one digit polynomial per partition. Given x in NTT
  // form too, each digit takes its own prime's limb from it untransformed.
  KeySwitcher* create_key_switcher_parallel(const Poly* x_intt, const KeySwitchingKey* key,
                                            const std::vector<PartitionDescriptor>& descriptors, int index,
                                            const std::vector<const std::int64_t*>& mod_down_lists,
                                            const Poly* x_ntt = nullptr, SwitchAddends addends = {});
  // sums[k] += P * addends[k] on the primes of the index (below 2q when the
  // sums were below q): the mod-down then gives k_k + addends[k].
  void add_special_multiples(std::pair<Polynomial*, Polynomial*> sums, SwitchAddends addends, int index);
  // The end of a one-special-prime switch: the sums (NTT form at sum_index,
  // lost) plus P times the addends, divided by P into addends.into, or into
  // a new key switcher at the index, which is returned.
  KeySwitcher* mod_down_switch_sums(std::pair<Polynomial*, Polynomial*> sums, SwitchAddends addends, int sum_index,
                                    int index, const std::vector<const std::int64_t*>& mod_down_lists,
                                    bool special_converted);
  // (a0, a1) = the inner product of that switch, below q, on the job
  // scheduler: one task per output limb and range of digits, each digit's
  // limb made and used while in cache. True when the special limb of both is
  // in coefficient form already, as a mod-down's first step leaves it.
  bool key_switch_product_by_limbs(const Poly* x_intt, const Poly* x_ntt, const KeySwitchingKey* key,
                                   const std::vector<PartitionDescriptor>& descriptors, int index, Polynomial* a0,
                                   Polynomial* a1);
  // Several special primes: exact mixed-radix digits, extended to all limbs.
  // Throws std::out_of_range for a partition without parameters.
  KeySwitcher* create_key_switcher_multi(const Poly* x_intt, const KeySwitchingKey* key,
                                         const std::vector<PartitionDescriptor>& descriptors, int index,
                                         const std::vector<const std::int64_t*>& mod_down_lists,
                                         const std::vector<CKKSPartitionParameters>* partition_parameters);
  // Limbs 0 .. c-1 of y = the partition's mixed-radix digits of x (coefficient form).
  void raise_partition(const Poly* x, Poly* y, const PartitionDescriptor& descriptor,
                       const CKKSPartitionParameters& parameters, int index);
  // z (extended, all limbs) = NTT of x's limb `prime` alone, a one-prime digit:
  // the same words as raising it into limb 0 of a digit polynomial first.
  void extend_residue(const Poly* x, Poly* z, int prime, int index);
  // z (extended, all limbs) = NTT of the c digits of y as one integer.
  void extend_partition_basis(const Poly* y, Poly* z, int c, const CKKSPartitionParameters& parameters, int index);
  // y (normal basis, coefficient form, [0, q)) = x / P, x in NTT form on the
  // extended basis. With reuse_input x serves as the working copy and is lost.
  void mod_down(Poly* x, Poly* y, const std::vector<const std::int64_t*>& mod_down_lists, bool reuse_input);
  // The same for y[k] = x[k] / P, the polynomials (of one index) side by side.
  // special_converted (in place, one special prime): that limb of each x is
  // in coefficient form below q already (key_switch_product_by_limbs).
  void mod_down(std::span<Poly* const> x, std::span<Poly* const> y,
                const std::vector<const std::int64_t*>& mod_down_lists, bool reuse_input, bool special_converted);
  // Both polynomials of a switch, x serving as the working copies.
  void mod_down_pair(std::pair<Polynomial*, Polynomial*> x, std::pair<Polynomial*, Polynomial*> y,
                     const std::vector<const std::int64_t*>& mod_down_lists, bool special_converted);
  // Hoisting: c1 decomposed once, switched by many keys.
  DecomposedUnitCiphertext* decompose_unit_ciphertext(const UnitCiphertext* ct);
  DecomposedUnitCiphertext* decompose_extended_unit_ciphertext(const UnitCiphertext* ct);
  // NTT form on the extended basis, before the mod-down.
  KeySwitcher* create_key_switcher_from_decomposed(const DecomposedUnitCiphertext* dc, const KeySwitchingKey* key);
  // The above with P*c0 folded into k0.
  KeySwitcher* key_switch_decomposed_unit_ciphertext(const UnitCiphertext* ct, const DecomposedUnitCiphertext* dc,
                                                     const FixedRotationKey* key);
  // c1 alone switched for one key without the decomposition kept: each digit
  // is accumulated as soon as it is extended. "cpu" mode, not the power-of-two
  // modulus (the digit temporaries serve every partition). P*c0 is not added
  // (rotate_switched_c1 adds c0 after the mod-down).
  KeySwitcher* key_switch_unit_ciphertext_by_digits(const UnitCiphertext* ct, const FixedRotationKey* key);
  // The same in "parallel" mode with one special prime, not the power-of-two
  // modulus: the inner product by output limb (key_switch_product_by_limbs),
  // no digit stored; special_converted tells whether the switcher's special
  // limbs are in coefficient form already (see key_switch_product_by_limbs).
  KeySwitcher* key_switch_unit_ciphertext_by_limbs(const UnitCiphertext* ct, const FixedRotationKey* key,
                                                   bool& special_converted);
  // k0 (NTT form, extended basis) += P*c0, which vanishes modulo the special primes.
  void add_special_product(const UnitCiphertext* ct, Polynomial* k0);
  // The same in two steps: t = P*c0 in NTT form, then k0 += t.
  Polynomial* make_special_product(const UnitCiphertext* ct);
  void add_special_product(const UnitCiphertext* ct, const Polynomial* t, Polynomial* k0);
  // Both polynomials of ks divided by P (ks's polynomials are used up); flags,
  // index and scale of ct. See mod_down for special_converted.
  UnitCiphertext* mod_down_key_switcher(const UnitCiphertext* ct, KeySwitcher* ks, bool special_converted);
  // The three above in the power-of-two-modulus mode, as the general key
  // switch runs: at the wide index of ct's level (c0 and c1 raised to it),
  // the decomposition and the switcher at its NTT index, and the result
  // lowered back to ct's index after the mod-down.
  DecomposedUnitCiphertext* decompose_at_wide_index(const UnitCiphertext* ct);
  KeySwitcher* key_switch_decomposed_at_wide_index(const UnitCiphertext* ct, const DecomposedUnitCiphertext* dc,
                                                   const FixedRotationKey* key);
  UnitCiphertext* mod_down_key_switcher_from_wide_index(const UnitCiphertext* ct, KeySwitcher* ks);

  // ---------------------------------------------------------------------------
  // Encoding and decoding (core_encoding.cpp). S = slot count, M = 2S.
  // ---------------------------------------------------------------------------

  // S slot values to a new coefficient-form plaintext at the level, with the
  // level's encoding scale; on the extended basis when asked. Throws
  // std::invalid_argument when that scale exceeds the level's modulus (or is
  // not finite). Vectors must hold at least S values.
  UnitPlaintext* encode_double_buffer(const double* values, int level, bool extended);
  UnitPlaintext* encode_double_vector(const std::vector<double>& values, int level, bool extended);
  UnitPlaintext* encode_complex_buffer(const std::complex<double>* values, int level, bool extended);
  UnitPlaintext* encode_complex_vector(const std::vector<std::complex<double>>& values, int level, bool extended);
  // The slot polynomial stays the caller's.
  UnitPlaintext* encode_double_slots(const DoublePolynomial* slots, int level, bool extended);
  UnitPlaintext* encode_complex_slots(const ComplexDoublePolynomial* slots, int level, bool extended);
  // (scale, M signed coefficients); the polynomial is the caller's. Throws
  // std::runtime_error for one limb and std::invalid_argument for a scale
  // above the product of the plaintext's primes.
  std::pair<long double, DoublePolynomial*> decode_to_double_polynomial(const UnitPlaintext* pt);
  // S values into out, complete on return.
  void decode_to_double_buffer(const UnitPlaintext* pt, double* out);
  void decode_to_complex_buffer(const UnitPlaintext* pt, std::complex<double>* out);
  std::vector<double> decode_to_double_vector(const UnitPlaintext* pt);
  std::vector<std::complex<double>> decode_to_complex_vector(const UnitPlaintext* pt);
  // The input itself when count >= S, else a new buffer of S values (the
  // values, then zeros; delete[], or the context's free in "gpu" mode).
  const double* pad_double_buffer(const double* values, int count);
  const std::complex<double>* pad_complex_buffer(const std::complex<double>* values, int count);
  // Copies zero-padded to S (to n) entries; longer inputs are copied as they are.
  std::vector<double> pad_double_vector(const std::vector<double>& values) const;
  std::vector<std::complex<double>> pad_complex_vector(const std::vector<std::complex<double>>& values) const;
  std::vector<std::int64_t> pad_long_vector(const std::vector<std::int64_t>& values, int n) const;
  std::vector<std::int64_t> pad_long_vector(const std::vector<std::int64_t>& values) const;
  // c * X^(N/2) at the level, scale 1: times c*i in every slot.
  UnitPlaintext* make_imaginary_integer_plaintext(std::int64_t c, int level);
  // An encoding of `count` limbs runs on the serial executor in "parallel" mode.
  bool encoding_bypasses_thread_pool(int count) const;
  // "parallel" mode with nothing staged: a limb-wise operation on a text this
  // small could not pay for waking a worker, so it runs on the serial
  // executor (the same words).
  bool limb_work_bypasses_thread_pool(const Data* text) const;
  // New rows of 4S doubles (M complex values): x_j and its conjugate at the
  // FFT positions of slot j.
  DoublePolynomial* pre_permute(const DoublePolynomial* in);
  DoublePolynomial* pre_permute_complex(const ComplexDoublePolynomial* in);
  // out[slot] = value at the slot's FFT position / scale (real part only for
  // the double form).
  void permute_after_ifft_to_double(const DoublePolynomial* in, double* out, long double scale);
  void permute_after_ifft_to_complex_double(const DoublePolynomial* in, std::complex<double>* out, long double scale);
  // M centred CRT values of the first `count` limbs of poly at the index.
  void rns_to_double(const Polynomial* poly, double* out, const DecodeParameters* dp, int index, int count);

  // ---------------------------------------------------------------------------
  // Encryption, decryption and multiparty shares (core_encryption.cpp). The
  // caller brings inputs to the stated forms and matching levels; results are
  // new and owned by the caller.
  // ---------------------------------------------------------------------------

  // (v*b + e0 + m, v*a + e1), coefficient form; takes the key's multiparty bit.
  UnitCiphertext* encrypt_with_public_key(const UnitPlaintext* pt, const PublicKey* pk);
  // (-a*s + e + m, a), coefficient form, the plaintext's flags.
  UnitCiphertext* encrypt_with_secret_key(const UnitPlaintext* pt, const SecretKey* sk);
  // c0 + c1*s from two coefficient-form polynomials; flags: complex bit only.
  UnitPlaintext* decrypt_unit_ciphertext(const UnitCiphertext* ct, const SecretKey* sk);
  // c0 + c1*s + c2*s^2 from three NTT-form polynomials.
  UnitPlaintext* decrypt_unrelinearized_unit_ciphertext(const UnitCiphertext* ct, const SecretKey* sk);
  // One party's c1*s_i plus wide uniform noise, scale 1.
  UnitDecryptedShare* individual_decrypt(const UnitCiphertext* ct, const SecretKey* sk);
  // c0 + the sum of the shares. Throws std::runtime_error when there is no
  // share or a share is not at the ciphertext's index.
  UnitPlaintext* multiparty_decrypt(const UnitCiphertext* ct, const std::vector<UnitDecryptedShare*>& shares);

  // ---------------------------------------------------------------------------
  // Unit-text arithmetic (core_arithmetic.cpp). The caller aligns the
  // operands (index, polynomial count, form). Results are new, owned by the
  // caller and cover every limb of the text (special primes included on the
  // extended basis); inputs are never changed, except the first argument of
  // the in-place forms, whose flags, index and scale stay.
  // ---------------------------------------------------------------------------

  // Times x, then one rescale: level - 1 and scale f^2, f the scale after one
  // rescale. The input must not carry the rescaled bit.
  UnitCiphertext* multiply_by_double_scalar(const UnitCiphertext* ct, double x);
  // Times c, negative values included; index and scale stay.
  UnitCiphertext* multiply_by_integer_scalar(const UnitCiphertext* ct, std::int64_t c);
  // NTT-form operands at one index: the rescaled bit clears, the scales multiply.
  UnitCiphertext* multiply_by_unit_plaintext(const UnitCiphertext* ct, const UnitPlaintext* pt);
  // Two polynomials each -> three.
  UnitCiphertext* multiply_unit_ciphertexts(const UnitCiphertext* ct1, const UnitCiphertext* ct2);
  UnitCiphertext* square_unit_ciphertext(const UnitCiphertext* ct);
  // Coefficient form: x goes to the constant coefficient, so to every slot.
  UnitCiphertext* add_double_scalar(const UnitCiphertext* ct, double x);
  void add_double_scalar_in_place(UnitCiphertext* ct, double x);
  // A coefficient-form pt is converted (a copy) when ct is in NTT form.
  UnitCiphertext* add_unit_plaintext(const UnitCiphertext* ct, const UnitPlaintext* pt);
  // Same form; nothing is converted.
  void add_unit_plaintext_in_place(UnitCiphertext* ct, const UnitPlaintext* pt);
  UnitCiphertext* add_unit_ciphertexts(const UnitCiphertext* ct1, const UnitCiphertext* ct2);
  // ct1 has three polynomials, ct2 two.
  UnitCiphertext* add_unit_ciphertexts_extra_first(const UnitCiphertext* ct1, const UnitCiphertext* ct2);
  void add_unit_ciphertexts_in_place(UnitCiphertext* ct1, const UnitCiphertext* ct2);
  // pt - ct, with ct's flags, index and scale.
  UnitCiphertext* subtract_from_unit_plaintext(const UnitPlaintext* pt, const UnitCiphertext* ct);
  UnitCiphertext* subtract_unit_plaintext(const UnitCiphertext* ct, const UnitPlaintext* pt);
  void subtract_unit_plaintext_in_place(UnitCiphertext* ct, const UnitPlaintext* pt);
  UnitCiphertext* subtract_unit_ciphertexts(const UnitCiphertext* ct1, const UnitCiphertext* ct2);
  // ct1 has three polynomials, ct2 two.
  UnitCiphertext* subtract_unit_ciphertexts_extra_first(const UnitCiphertext* ct1, const UnitCiphertext* ct2);
  // ct1 has two polynomials, ct2 three; index and scale are ct2's.
  UnitCiphertext* subtract_unit_ciphertexts_extra_second(const UnitCiphertext* ct1, const UnitCiphertext* ct2);
  void subtract_unit_ciphertexts_in_place(UnitCiphertext* ct1, const UnitCiphertext* ct2);
  UnitCiphertext* negate_unit_ciphertext(const UnitCiphertext* ct);
  // out = q - in over c limbs; reduce_first brings words below 2q (NTT form)
  // under q first, into out.
  void negate_polynomial(const Poly* in, Poly* out, int index, int c, bool reduce_first);
  // Three NTT-form polynomials -> two in coefficient form under s.
  UnitCiphertext* relinearize_unit_ciphertext(const UnitCiphertext* ct, const RelinearizationKey* key);
  // Coefficient form; the result is under the key's target secret.
  UnitCiphertext* key_switch_unit_ciphertext(const UnitCiphertext* ct, const KeySwitchingKey* key);
  // The general key-switch path on x in coefficient form at the index: one or
  // several special primes through the partitions, at the wide index in the
  // power-of-two-modulus mode. Result in coefficient form at the index.
  KeySwitcher* key_switch_coefficient_form(const Poly* x, const KeySwitchingKey* key, int index);

  // ---------------------------------------------------------------------------
  // Rotation and conjugation (core_rotation.cpp). Delta -1 is conjugation.
  // ---------------------------------------------------------------------------

  // Coefficient-form plaintexts.
  UnitPlaintext* rotate_unit_plaintext(const UnitPlaintext* pt, int delta);
  UnitPlaintext* conjugate_unit_plaintext(const UnitPlaintext* pt);
  // NTT-form plaintexts.
  UnitPlaintext* rotate_unit_plaintext_in_ntt_form(const UnitPlaintext* pt, int delta);
  UnitPlaintext* conjugate_unit_plaintext_in_ntt_form(const UnitPlaintext* pt);
  // Coefficient form, every polynomial; the tables stay the caller's.
  UnitCiphertext* rotate_unit_ciphertext_by_tables(const UnitCiphertext* ct, const PermutationParameters* index_table,
                                                   const PermutationParameters* sign_table);
  // Hoisted rotation: dc is ct's decomposition, shared by many rotations.
  UnitCiphertext* rotate_decomposed_unit_ciphertext(const UnitCiphertext* ct, const DecomposedUnitCiphertext* dc,
                                                    const FixedRotationKey* key);
  // The mod-down and the permutation of a rotation after its key switch
  // (switched is taken over and released).
  UnitCiphertext* rotate_switched_unit_ciphertext(const UnitCiphertext* ct, KeySwitcher* switched,
                                                  const FixedRotationKey* key);
  // The same for a switch of c1 alone: c0 is added after the mod-down, the
  // same words as P*c0 added before it (P*c0 vanishes modulo the special
  // primes and divides by P exactly), without transforming c0.
  UnitCiphertext* rotate_switched_c1(const UnitCiphertext* ct, KeySwitcher* switched, const FixedRotationKey* key,
                                     bool special_converted);
  // Coefficient form, two polynomials.
  UnitCiphertext* rotate_unit_ciphertext(const UnitCiphertext* ct, const FixedRotationKey* key);
  UnitCiphertext* conjugate_unit_ciphertext(const UnitCiphertext* ct, const ConjugationKey* key);
  // NTT form on the extended basis, c0 already times P; stays there.
  UnitCiphertext* rotate_unit_ciphertext_in_ntt_form(const UnitCiphertext* ct, const DecomposedUnitCiphertext* dc,
                                                     const FixedRotationKey* key,
                                                     const PermutationParameters* permutation);
  // The NTT-form slot permutation of delta, on the current device in "gpu" mode.
  PermutationParameters* make_permutation_parameters(int delta);

  // ---------------------------------------------------------------------------
  // Level changes and the extended basis (core_levels.cpp)
  // ---------------------------------------------------------------------------

  // To a lower level, not rescaled, scale default^2 * r_target; texts on the
  // normal basis (the level-down constants cover the level primes only).
  UnitPlaintext* level_down_rescaled_unit_plaintext(const UnitPlaintext* pt, int target);
  UnitCiphertext* level_down_rescaled_unit_ciphertext(const UnitCiphertext* ct, int target);
  UnitPlaintext* level_down_unit_plaintext(const UnitPlaintext* pt, int target);
  UnitCiphertext* level_down_unit_ciphertext(const UnitCiphertext* ct, int target);
  // default^2 * r_target, the scale of a text at the target that is not rescaled.
  long double level_down_scale(int target) const;
  // P * text on the extended basis, NTT form.
  UnitCiphertext* raise_unit_ciphertext_to_extended_basis(const UnitCiphertext* ct);
  UnitPlaintext* raise_unit_plaintext_to_extended_basis(const UnitPlaintext* pt);
  // out limbs [0, limbs) = P * in (the power-of-two limb taken directly).
  void multiply_by_special_product(const Poly* in, Poly* out, int index, int limbs);
  // mont_enter that also serves a window starting at the power-of-two factor
  // (power-of-two-modulus mode): that limb has no Montgomery form, so its
  // constant is a plain residue and the product is taken modulo 2^e on the
  // host; the odd limbs go through mont_enter. Elsewhere it is mont_enter.
  void mont_enter_with_power_of_two_limb(const Poly* in, Poly* out, LimbConstants k, LimbWindow w);
  // Power-of-two-modulus mode: a text's polynomial (scale `scale`, rescaled
  // or not, either form) moved to the main index of `target`, not rescaled,
  // in out's form. A lower level may hold a larger power-of-two factor, so no
  // prime suffix carries the value: the text goes down one level at a time,
  // times an integer and one rescale.
  void level_down_power_of_two(const Poly* in, Poly* out, long double scale, bool rescaled, int target);
  // NTT form on the extended basis -> text / P in coefficient form.
  UnitCiphertext* reduce_unit_ciphertext_from_extended_basis(const UnitCiphertext* ct);
  UnitPlaintext* reduce_unit_plaintext_from_extended_basis(const UnitPlaintext* pt);
  // A coefficient-form text of the lowest level lifted to the default key level.
  UnitCiphertext* mod_raise_unit_ciphertext(const UnitCiphertext* ct);
  // round(default^2 / (q0 * 2^(logN - log slots - 1))) and round(q0 / default).
  std::int64_t mod_raise_integer_factor() const;
  std::int64_t bootstrap_integer_factor() const;

 private:
  // Runs one primitive on the back end of the mode. A generic `call` gets the
  // scheduler, the CUDA queue or the serial executor, whose operations of one
  // name take the same arguments; the three-callable form is for primitives
  // whose back ends differ.
  template <class Call>
  void dispatch(Call&& call) {
    if (use_thread_pool) {
      call(*job_scheduler);
    } else if (use_cuda) {
      call(*cuda_job_queue);
    } else {
      call(*serial_executor);
    }
  }
  template <class OnScheduler, class OnQueue, class OnHost>
  void dispatch(OnScheduler&& on_scheduler, OnQueue&& on_queue, OnHost&& on_host) {
    if (use_thread_pool) {
      on_scheduler(*job_scheduler);
    } else if (use_cuda) {
      on_queue(*cuda_job_queue);
    } else {
      on_host(*serial_executor);
    }
  }

  template <class T>
  void release(T* object);
  template <class T, class... Extra>
  T* new_data(DataFlags flags, int index, int polynomial_count, Extra... extra);
  template <class T>
  T* extract_diagonals(const T* a, int b, int t);
  template <class T>
  T* extract_diagonals_from_vector(const std::vector<T>& a, int b, int t);

  // One sampling draw into limb `limb`.
  void draw_uniform(Polynomial* poly, std::uint64_t range, std::int64_t offset, int limb);
  // out[1+i] = MontMul(x[x_first+i], k[i]) modulo the primes of the index
  // from position 1: constants that have no entry for the power-of-two position.
  void mont_enter_odd_limbs(const Poly* x, Poly* out, const std::int64_t* k, LimbWindow w);

  // Prime counts of the level of idx: the short forms' defaults.
  int level_prime_count(int idx) const { return parameters.get_prime_count(idx, false); }
  // The window with its defaults filled in; checked builds also check that
  // its primes exist.
  LimbWindow resolve(LimbWindow w) const;
  // Checked builds: limbs first .. first+count-1 exist in the operand.
  static void expect_limbs(const Poly* operand, int first, int count);
  // Checked builds: the key holds every prime of the text's index.
  void expect_key_covers(const KeySwitchingKey* key, int index) const;
  // Host loops read limbs directly: in "parallel" mode whatever is staged runs
  // first, and the scheduler stays on the current stream.
  void complete_staged_work();

  CKKSParameters parameters;
  std::int32_t stream_index = 0;
  std::vector<std::unique_ptr<CudaDeviceContext>> cuda_contexts;
  CKKSTables tables;
  CKKSPartitionCache partition_cache;
  RandomSampler sampler;
  std::unique_ptr<SerialExecutor> serial_executor;
  std::unique_ptr<JobScheduler> job_scheduler;
  std::unique_ptr<CudaJobQueue> cuda_job_queue;
  bool use_thread_pool = false;
  bool use_cuda = false;
  bool small_work_runs_inline = true;
};

}  // namespace korvan::fhe
