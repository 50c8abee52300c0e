#pragma once

#include <complex>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "fhe/ckks/ckks_config.h"
#include "fhe/ckks/ckks_parameters.h"
#include "fhe/ckks/multiplier.h"
#include "fhe/ckks/permutation_parameters.h"
#include "fhe/math/decode_parameters.h"
#include "fhe/math/montgomery.h"

namespace korvan::fhe {

class CudaDeviceContext;

// Every constant the primitives, the encoder and rescaling read, computed once
// from a configuration. Per-prime arrays are flat and indexed by chain
// position, so the constants of an index's primes are the contiguous run from
// the index's position (the twiddles of one prime are N - 1 consecutive
// words). Values of the form x*R mod q are Montgomery forms (R = 2^62).
//
// In the power-of-two-modulus mode the chain is not a suffix structure: every
// back-end index gets its own per-prime lists, the accessors return those
// (host copies, whatever `device` says) and nothing per-prime is uploaded.
//
// Accessors taking `device` return the device copy when it is true; that is
// only meaningful after upload. Host values never change after construction.
class CKKSTables {
 public:
  // Throws what CKKSParameters throws, and std::out_of_range "map::at" on an
  // inconsistent parameter map.
  explicit CKKSTables(const CKKSConfig& config);
  // Frees the device copies; the context they were made on must still be alive.
  ~CKKSTables();

  CKKSTables(const CKKSTables&) = delete;
  CKKSTables& operator=(const CKKSTables&) = delete;

  const CKKSParameters& get_parameters() const { return parameters; }
  int get_log_coeff_count() const { return log_coeff_count; }
  int get_coeff_count() const { return coeff_count; }
  int get_log_slot_count() const { return log_slot_count; }
  int get_slot_count() const { return slot_count; }
  int get_log_twice_slot_count() const { return log_twice_slot_count; }
  int get_twice_slot_count() const { return twice_slot_count; }
  int get_montgomery_bits() const { return montgomery_bits; }
  int get_log_scale() const { return log_scale; }
  int get_top_prime_count() const { return top_prime_count; }
  int get_top_prime_count_with_special() const { return top_prime_count_with_special; }
  int get_special_prime_count() const { return special_prime_count; }
  bool uses_power_of_two_modulus() const { return power_of_two_modulus; }
  bool supports_multiparty() const { return multiparty; }
  bool has_one_more_level() const { return one_more_level; }
  bool is_tiny_ring() const { return tiny_ring; }
  double get_default_scale() const { return default_scale; }
  std::uint64_t get_montgomery_radix() const { return montgomery_radix; }
  const std::vector<double>& get_level_scales() const { return level_scales; }

  // Whole host tables, chain order (empty in the power-of-two-modulus mode).
  const std::vector<std::uint64_t>& get_moduli_list() const { return chain.moduli; }
  const std::vector<std::int64_t>& get_special_product_residue_list() const { return special_product_residues; }
  const std::vector<std::vector<std::int64_t>>& get_special_prime_inverse_lists() const {
    return special_prime_inverses;
  }
  const std::vector<std::vector<std::int64_t>>& get_rescale_prime_inverse_lists() const {
    return rescale_prime_inverses;
  }
  const std::vector<long double>& get_encoding_scales() const { return encoding_scales; }
  // Power-of-two-modulus mode: the moduli of each back-end index.
  const std::vector<std::vector<std::uint64_t>>& get_index_moduli_lists() const { return index_lists.moduli; }

  // Encoder: M = 2 * slots entries each.
  const std::uint64_t* get_inverse_slot_permutation(bool device) const;
  const std::uint64_t* get_slot_permutation(bool device) const;
  // Entry j = exp(-2 pi i j / M) / exp(+2 pi i j / M).
  const std::complex<double>* get_forward_fft_roots(bool device) const;
  const std::complex<double>* get_inverse_fft_roots(bool device) const;

  // Per-prime constants of entry index + offset.
  const std::uint64_t* get_moduli(int index, bool device, int offset = 0) const;
  const std::uint64_t* get_montgomery_inverses(int index, bool device, int offset = 0) const;
  const std::uint64_t* get_twice_moduli(int index, bool device, int offset = 0) const;
  const std::uint64_t* get_half_moduli(int index, bool device, int offset = 0) const;
  const std::int64_t* get_montgomery_squares(int index, bool device, int offset = 0) const;
  const std::int64_t* get_inverse_degree_factors(int index, bool device, int offset = 0) const;
  // The N - 1 twiddles of entry index + offset, then those of the next entries.
  const std::int64_t* get_forward_twiddles(int index, bool device, int offset = 0) const;
  const std::int64_t* get_inverse_twiddles(int index, bool device, int offset = 0) const;

  // R*P mod q_k from chain position `position` on, P the product of the
  // special primes (power-of-two-modulus mode: the list of index `position`).
  const std::int64_t* get_special_product_residues(int position, bool device) const;
  // q_(index-1)^-1 * R modulo the primes after it: the constants of the
  // rescale that lands on `index` (index >= 1).
  const std::int64_t* get_rescale_prime_inverses(int index, bool device) const;
  // Power-of-two-modulus mode: the constants of one rescale step.
  const std::int64_t* get_rescale_constants(int index, int target) const;
  // One pointer per special prime, the last special prime's first: its
  // inverses times R from chain position `position` on.
  std::vector<const std::int64_t*> make_mod_down_list(int position, bool device) const;

  // S_l, the scale of an encoded plaintext of level l, = W_l * 2^d_l.
  long double get_encoding_scale(int level) const;
  double get_encoding_normalized_scale(int level) const;
  std::int64_t get_encoding_scale_shift(int level) const;
  // The level's Montgomery-form multipliers, one per prime it encodes onto.
  const std::int64_t* get_encoding_scale_residues(int level, bool device) const;

  // delta reduced into 0 .. slots - 1.
  int normalize_delta(int delta) const;
  // The scale of a text rescaled from `index`.
  long double get_rescaled_scale(int index, long double scale) const;
  // CRT constants over `count` primes from chain position `index`.
  std::unique_ptr<DecodeParameters> make_decode_parameters(int count, int index) const;

  // Multipliers and permutations for single operations; the caller owns them.
  // value*R mod q over the primes of `index` (special primes not included).
  std::unique_ptr<Multiplier> make_integer_multiplier(std::uint64_t value, int index) const;
  // x scaled for a product at `level` (level >= 1). Throws
  // std::invalid_argument for a non-finite x or one whose scaled value
  // overflows a double.
  std::unique_ptr<Multiplier> make_double_scalar_multiplier(int level, double x) const;
  // x scaled as a constant term at `level`, plain residues; same failure.
  std::unique_ptr<Multiplier> make_double_scalar_addend(int level, double x) const;
  // Moves a rescaled text (a not rescaled one) from `level` to `target`.
  std::unique_ptr<Multiplier> make_rescaled_level_down_multiplier(int level, int target) const;
  std::unique_ptr<Multiplier> make_level_down_multiplier(int level, int target) const;
  // N entries: bit reversal over the first `count` (count <= N, else
  // std::invalid_argument), zeros after.
  std::unique_ptr<PermutationParameters> make_bit_reversal_permutation(int count) const;
  // NTT-form slot permutation of a rotation by delta (-1: conjugation).
  std::unique_ptr<PermutationParameters> make_rotation_permutation(int delta) const;
  // Coefficient-form automorphism: (sign table, index table).
  std::pair<std::unique_ptr<PermutationParameters>, std::unique_ptr<PermutationParameters>>
  make_rotation_index_tables(int delta) const;

  // Stream-ordered copies on the context (kept until free_device_tables). On
  // a CUDA failure everything allocated so far is freed and the error
  // propagates.
  void upload(CudaDeviceContext* context);
  // Frees the device copies through the recorded context; nothing when there
  // are none.
  void free_device_tables();
  CudaDeviceContext* get_cuda_context() const { return device.context; }
  // (top_prime_count + 1) * thread_count * 3 words of scratch for device decoding.
  uint128* get_decoding_scratch() const { return device.decoding_scratch; }
  int get_decoding_scratch_size() const;

 private:
  // The per-prime constants, one column each; Column<T> holds one column's
  // words: a host list, a device array, or one host list per index.
  template <template <class> class Column>
  struct PrimeColumns {
    Column<std::uint64_t> moduli;
    Column<std::uint64_t> montgomery_inverses;
    Column<std::uint64_t> twice_moduli;
    Column<std::uint64_t> half_moduli;
    Column<std::int64_t> montgomery_squares;
    Column<std::int64_t> inverse_degree_factors;
    Column<std::int64_t> forward_twiddles;
    Column<std::int64_t> inverse_twiddles;
  };
  template <class T>
  using HostColumn = std::vector<T>;
  template <class T>
  using DeviceColumn = T*;
  template <class T>
  using IndexColumn = std::vector<std::vector<T>>;
  // Host copies of one list of per-prime constants.
  using PrimeLists = PrimeColumns<HostColumn>;

  // Calls f once per column, with that column of every argument.
  template <class F, class... Columns>
  static void for_each_column(F&& f, Columns&... columns) {
    f(columns.moduli...);
    f(columns.montgomery_inverses...);
    f(columns.twice_moduli...);
    f(columns.half_moduli...);
    f(columns.montgomery_squares...);
    f(columns.inverse_degree_factors...);
    f(columns.forward_twiddles...);
    f(columns.inverse_twiddles...);
  }

  struct DeviceTables {
    CudaDeviceContext* context = nullptr;
    std::uint8_t decoding_scratch_factor = 3;
    std::uint64_t* inverse_slot_permutation = nullptr;
    std::uint64_t* slot_permutation = nullptr;
    std::complex<double>* forward_fft_roots = nullptr;
    std::complex<double>* inverse_fft_roots = nullptr;
    uint128* decoding_scratch = nullptr;
    bool power_of_two_modulus = false;
    PrimeColumns<DeviceColumn> primes{};
    std::int64_t* special_product_residues = nullptr;
    std::vector<std::int64_t*> special_prime_inverses;
    std::vector<std::int64_t*> rescale_prime_inverses;
    std::vector<std::int64_t*> encoding_scale_residues;
  };

  // Where the constants of a prime value were first computed: a list and
  // the value's position in it.
  using PrimeSources = std::map<std::uint64_t, std::pair<const PrimeLists*, std::size_t>>;
  // Fills `out` (sized here) with the constants of each modulus of `list`.
  // The NTT record of a value is computed only when `sources` does not know
  // it yet; a repeated value is copied from its first list.
  void fill_prime_lists(const std::vector<std::uint64_t>& list, PrimeLists& out, PrimeSources& sources) const;
  void build_chain_tables();
  void build_power_of_two_tables();
  void build_index_special_tables(int index);
  void make_rescale_constants(int a, int b, bool drops_prime);
  void build_encoding_scales();
  // The moduli of an index: a run of the chain, or the index's own list.
  const std::uint64_t* index_primes(int index) const;
  // One column of entry index + offset; `column` picks it from any PrimeColumns.
  template <class Pick>
  auto per_prime(Pick column, int index, bool device, int offset, int stride) const;
  void upload_device_tables(CudaDeviceContext* context);

  CKKSParameters parameters;
  std::int32_t log_coeff_count = 0;
  std::int32_t coeff_count = 0;
  std::int32_t log_slot_count = 0;
  std::int32_t slot_count = 0;
  std::int32_t log_twice_slot_count = 0;
  std::int32_t twice_slot_count = 0;
  std::int32_t montgomery_bits = kMontgomeryLogRadix;
  std::int32_t log_scale = 0;
  std::int32_t top_prime_count = 0;
  std::int32_t top_prime_count_with_special = 0;
  std::int32_t special_prime_count = 0;
  bool power_of_two_modulus = false;
  bool multiparty = false;
  bool one_more_level = false;
  bool tiny_ring = false;
  double default_scale = 0;
  std::uint64_t montgomery_radix = kMontgomeryRadix;
  std::vector<std::uint64_t> inverse_slot_permutation;
  std::vector<std::uint64_t> slot_permutation;
  std::vector<std::complex<double>> forward_fft_roots;
  std::vector<std::complex<double>> inverse_fft_roots;
  std::vector<double> level_scales;
  DeviceTables device;
  PrimeLists chain;
  std::vector<std::int64_t> special_product_residues;
  std::vector<std::vector<std::int64_t>> special_prime_inverses;
  std::vector<std::vector<std::int64_t>> rescale_prime_inverses;
  // Power-of-two-modulus mode: the lists of each back-end index.
  PrimeColumns<IndexColumn> index_lists;
  std::map<int, std::vector<std::int64_t>> index_special_product_residues;
  std::map<int, std::vector<std::vector<std::int64_t>>> index_special_prime_inverses;
  std::map<int, std::map<int, std::vector<std::int64_t>>> rescale_constants;
  std::vector<long double> encoding_scales;
  std::vector<double> encoding_normalized_scales;
  std::vector<std::int64_t> encoding_scale_shifts;
  std::vector<std::vector<std::int64_t>> encoding_scale_residues;
};

}  // namespace korvan::fhe
