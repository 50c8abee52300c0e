/*
 * Builds every constant table a CKKS context reads from one configuration, then serves it through
 * read-only accessors. The constructor copies scalar settings from CKKSParameters, builds the
 * encoder's slot permutations and FFT roots, then fills the per-prime tables either as one chain
 * (`chain`, read as suffix runs by position) or as per-index lists (power-of-two-modulus mode).
 * Encoding scales are built last because they read the prime lists through index_primes. The
 * accessors pick the host vector or the uploaded device pointer from a flag; per_prime hides the
 * difference between the two storage modes.
 */
#include "fhe/ckks/ckks_tables.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "fhe/ckks/table_words.h"
#include "fhe/math/ntt.h"
#include "fhe/math/number_theory.h"
#include "fhe/math/slot_permutation.h"

namespace korvan::fhe {

CKKSTables::CKKSTables(const CKKSConfig& config) : parameters(config) {
  log_coeff_count = parameters.get_log_coeff_count();
  coeff_count = parameters.get_coeff_count();
  log_slot_count = parameters.get_log_slot_count();
  slot_count = parameters.get_slot_count();
  log_twice_slot_count = parameters.get_log_twice_slot_count();
  twice_slot_count = parameters.get_twice_slot_count();
  log_scale = parameters.get_log_scale();
  top_prime_count = parameters.get_top_prime_count();
  top_prime_count_with_special = parameters.get_top_prime_count_with_special();
  special_prime_count = parameters.get_special_prime_count();
  power_of_two_modulus = parameters.uses_power_of_two_modulus();
  multiparty = parameters.supports_multiparty();
  one_more_level = parameters.has_one_more_level();
  tiny_ring = parameters.is_tiny_ring();
  default_scale = parameters.get_default_scale();

  // The permutations are over M = 2 * slots entries; the forward one combines the Galois index
  // order with the slot shift order, and its inverse is stored too so the encoder can go either
  // way without recomputing.
  const int m = twice_slot_count;
  const std::vector<std::uint64_t> galois = make_galois_index_permutation(m);
  const std::vector<std::uint64_t> shift = make_slot_shift_permutation(m);
  slot_permutation = conjugating_permutation(galois.data(), shift.data(), m);
  inverse_slot_permutation = inverse_permutation(slot_permutation.data(), m);

  // Root j is exp(i*j*theta) = exp(-2 pi i j / M) and the inverse root is its conjugate; for M = 8
  // and j = 2 the angle is -pi/2, giving forward (0, -1) and inverse (0, 1).
  const double theta = -2 * std::numbers::pi / m;
  forward_fft_roots.resize(static_cast<std::size_t>(m));
  inverse_fft_roots.resize(static_cast<std::size_t>(m));
  for (int j = 0; j < m; ++j) {
    const double angle = j * theta;
    forward_fft_roots[static_cast<std::size_t>(j)] = {std::cos(angle), std::sin(angle)};
    inverse_fft_roots[static_cast<std::size_t>(j)] = {std::cos(angle), std::sin(-angle)};
  }

  level_scales = parameters.get_level_scales();

  // This must run before build_encoding_scales, which reads the moduli through index_primes from
  // whichever table this call fills.
  if (power_of_two_modulus) {
    build_power_of_two_tables();
  } else {
    build_chain_tables();
  }
  build_encoding_scales();
}

// Entry i's twiddles occupy words i*span to i*span + span - 1; with N = 8 the span is 7, so the
// third prime's twiddles start at word 14.
void CKKSTables::fill_prime_lists(const std::vector<std::uint64_t>& list, PrimeLists& out,
                                  PrimeSources& sources) const {
  const std::size_t count = list.size();
  const std::size_t span = static_cast<std::size_t>(coeff_count - 1);
  out.moduli = list;
  out.montgomery_inverses.resize(count);
  out.twice_moduli.resize(count);
  out.half_moduli.resize(count);
  out.montgomery_squares.resize(count);
  out.inverse_degree_factors.resize(count);
  // Sized once: repeated values copy from earlier positions of these vectors.
  out.forward_twiddles.resize(count * span);
  out.inverse_twiddles.resize(count * span);
  const std::vector<std::int32_t> order = make_inverse_twiddle_order(coeff_count);

  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t q = list[i];
    // A hit can point into an earlier list or an earlier position of `out` itself, so a value
    // repeated within one list is also computed only once.
    const auto known = sources.find(q);
    if (known != sources.end()) {
      const PrimeLists& from = *known->second.first;
      const std::size_t k = known->second.second;
      out.montgomery_inverses[i] = from.montgomery_inverses[k];
      out.twice_moduli[i] = from.twice_moduli[k];
      out.half_moduli[i] = from.half_moduli[k];
      out.montgomery_squares[i] = from.montgomery_squares[k];
      out.inverse_degree_factors[i] = from.inverse_degree_factors[k];
      std::copy_n(from.forward_twiddles.begin() + static_cast<std::ptrdiff_t>(k * span), span,
                  out.forward_twiddles.begin() + static_cast<std::ptrdiff_t>(i * span));
      std::copy_n(from.inverse_twiddles.begin() + static_cast<std::ptrdiff_t>(k * span), span,
                  out.inverse_twiddles.begin() + static_cast<std::ptrdiff_t>(i * span));
      continue;
    }
    // The record lives only for this entry: keeping every record of a large
    // chain would double the memory of construction.
    const NTTParameters record(q, montgomery_radix, log_coeff_count, coeff_count, order);
    out.montgomery_inverses[i] = record.montgomery_inverse;
    out.twice_moduli[i] = record.twice_modulus;
    out.half_moduli[i] = record.half_modulus;
    out.montgomery_squares[i] = static_cast<std::int64_t>(record.montgomery_square);
    out.inverse_degree_factors[i] = static_cast<std::int64_t>(record.inverse_degree_factor);
    std::copy(record.forward_twiddles.begin(), record.forward_twiddles.end(),
              out.forward_twiddles.begin() + static_cast<std::ptrdiff_t>(i * span));
    std::copy(record.inverse_twiddles.begin(), record.inverse_twiddles.end(),
              out.inverse_twiddles.begin() + static_cast<std::ptrdiff_t>(i * span));
    // Registering after the copy makes later occurrences of q copy from this list; the stored
    // pointer to `out` must stay valid for as long as `sources` is used.
    sources.emplace(q, std::make_pair(&out, i));
  }
}

void CKKSTables::build_chain_tables() {
  PrimeSources sources;
  // Level 0's moduli are the whole chain: the first top_prime_count entries are the ciphertext
  // primes and the rest are the special primes.
  fill_prime_lists(parameters.get_level_moduli(0), chain, sources);

  const std::vector<std::uint64_t>& moduli = chain.moduli;
  const std::size_t length = moduli.size();
  const auto top = static_cast<std::size_t>(top_prime_count);

  // R*P mod q_k, P the product of the special primes (the chain's tail).
  special_product_residues.reserve(top);
  for (std::size_t k = 0; k < top; ++k) {
    // Starting from montgomery_form(1, q_k), i.e. R mod q_k, and multiplying in each special prime
    // reduced mod q_k leaves R*P mod q_k without forming P itself.
    std::uint64_t value = montgomery_form(1, moduli[k]);
    for (std::size_t j = top; j < length; ++j) value = product_mod(value, moduli[j] % moduli[k], moduli[k]);
    special_product_residues.push_back(static_cast<std::int64_t>(value));
  }

  // From the last special prime down: q_j^-1 * R modulo every earlier entry.
  for (std::size_t j = length; j-- > top;) {
    std::vector<std::int64_t> inverses(j);
    for (std::size_t k = 0; k < j; ++k)
      inverses[k] = static_cast<std::int64_t>(montgomery_form(inverse_mod(moduli[j], moduli[k]), moduli[k]));
    special_prime_inverses.push_back(std::move(inverses));
  }

  // q_i^-1 * R modulo every later entry: the constants of dropping q_i.
  for (std::size_t i = 0; i + 1 < length; ++i) {
    std::vector<std::int64_t> inverses;
    inverses.reserve(length - i - 1);
    for (std::size_t m = i + 1; m < length; ++m)
      inverses.push_back(static_cast<std::int64_t>(montgomery_form(inverse_mod(moduli[i], moduli[m]), moduli[m])));
    rescale_prime_inverses.push_back(std::move(inverses));
  }
}

// For each level, splits the plaintext scale S into a double W and a power-of-two shift d with S =
// W * 2^d, and stores 2^d * R mod q for each prime so the shift can be applied in residue form.
void CKKSTables::build_encoding_scales() {
  const int max_level = parameters.get_computed_max_level();
  const long double delta = default_scale;
  for (int level = 0; level <= max_level; ++level) {
    const int index = parameters.level_to_index(level);
    int prime_count = parameters.get_prime_count(index, true);
    const std::uint64_t* primes = index_primes(index);
    const double factor = level_scales[static_cast<std::size_t>(level)];
    const bool extra_top = index == 0 && one_more_level;

    // The scale is delta times level_scales[level] times delta; the extra top level instead uses
    // delta times its first prime.
    long double scale = delta * (static_cast<long double>(factor) * delta);
    if (extra_top) scale = delta * static_cast<long double>(primes[0]);

    double normalized = 0;
    std::int64_t shift = 0;
    std::vector<std::int64_t> residues;
    // When the index carries the power-of-two factor, that factor sits at position 0, so the first
    // odd prime is at position 1.
    const std::uint64_t top_prime = primes[parameters.has_power_of_two_factor(index) ? 1 : 0];
    // The extra top level encodes onto the level below and multiplies by its
    // own top prime. The chain's primes are 1 mod 2N and round down to double.
    if (extra_top && scale >= static_cast<long double>(static_cast<double>(top_prime) * default_scale)) {
      normalized = static_cast<double>(scale / static_cast<long double>(top_prime));
      const int below = parameters.level_to_index(level - 1);
      primes = index_primes(below);
      prime_count -= 1;
      for (int i = 0; i < prime_count; ++i)
        residues.push_back(static_cast<std::int64_t>(montgomery_form(top_prime, primes[i])));
    } else {
      int exponent = 0;
      // Example with log_scale 40 and default_scale 2^40: scale 2^80 gives mantissa 0.5 and
      // exponent 81, so normalized = 2^39 and shift = 41, and 2^39 * 2^41 = 2^80.
      const long double mantissa = std::frexp(scale, &exponent);
      // A scale whose exponent is below log_scale fits unshifted: shift stays 0 and every residue
      // is R mod q, a multiplier of one.
      if (exponent < log_scale) {
        normalized = static_cast<double>(scale);
      } else {
        normalized = static_cast<double>(mantissa) * default_scale;
        shift = exponent - log_scale;
      }
      for (int i = 0; i < prime_count; ++i) {
        const std::uint64_t q = primes[i];
        std::uint64_t value = montgomery_form(1, q);
        // 2^shift in factors of at most 2^60.
        for (std::int64_t left = shift; left > 0; left -= 60) {
          const std::uint64_t power = std::uint64_t{1} << std::min<std::int64_t>(left, 60);
          value = product_mod(value, power % q, q);
        }
        residues.push_back(static_cast<std::int64_t>(value));
      }
    }
    // All four vectors gain exactly one entry per level, so the getters index them by level
    // directly.
    encoding_scales.push_back(scale);
    encoding_normalized_scales.push_back(normalized);
    encoding_scale_shifts.push_back(shift);
    encoding_scale_residues.push_back(std::move(residues));
  }
}

const std::uint64_t* CKKSTables::index_primes(int index) const {
  if (power_of_two_modulus) return index_lists.moduli.at(static_cast<std::size_t>(index)).data();
  // In chain mode an index's primes are the chain positions from `index` to the end, so a pointer
  // into the chain is enough.
  return chain.moduli.data() + index;
}

template <class Pick>
auto CKKSTables::per_prime(Pick column, int index, bool on_device, int offset, int stride) const {
  if (power_of_two_modulus)
    return column(index_lists).at(static_cast<std::size_t>(index)).data() +
           static_cast<std::ptrdiff_t>(offset) * stride;
  const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(index + offset) * stride;
  return (on_device ? column(device.primes) : column(chain).data()) + at;
}

const std::uint64_t* CKKSTables::get_inverse_slot_permutation(bool on_device) const {
  return on_device ? device.inverse_slot_permutation : inverse_slot_permutation.data();
}

const std::uint64_t* CKKSTables::get_slot_permutation(bool on_device) const {
  return on_device ? device.slot_permutation : slot_permutation.data();
}

const std::complex<double>* CKKSTables::get_forward_fft_roots(bool on_device) const {
  return on_device ? device.forward_fft_roots : forward_fft_roots.data();
}

const std::complex<double>* CKKSTables::get_inverse_fft_roots(bool on_device) const {
  return on_device ? device.inverse_fft_roots : inverse_fft_roots.data();
}

const std::uint64_t* CKKSTables::get_moduli(int index, bool on_device, int offset) const {
  return per_prime(
      [](const auto& lists) -> const auto& { return lists.moduli; }, index, on_device, offset, 1);
}

const std::uint64_t* CKKSTables::get_montgomery_inverses(int index, bool on_device, int offset) const {
  return per_prime(
      [](const auto& lists) -> const auto& { return lists.montgomery_inverses; }, index, on_device, offset, 1);
}

const std::uint64_t* CKKSTables::get_twice_moduli(int index, bool on_device, int offset) const {
  return per_prime(
      [](const auto& lists) -> const auto& { return lists.twice_moduli; }, index, on_device, offset, 1);
}

const std::uint64_t* CKKSTables::get_half_moduli(int index, bool on_device, int offset) const {
  return per_prime(
      [](const auto& lists) -> const auto& { return lists.half_moduli; }, index, on_device, offset, 1);
}

const std::int64_t* CKKSTables::get_montgomery_squares(int index, bool on_device, int offset) const {
  return per_prime(
      [](const auto& lists) -> const auto& { return lists.montgomery_squares; }, index, on_device, offset, 1);
}

const std::int64_t* CKKSTables::get_inverse_degree_factors(int index, bool on_device, int offset) const {
  return per_prime(
      [](const auto& lists) -> const auto& { return lists.inverse_degree_factors; }, index, on_device, offset, 1);
}

const std::int64_t* CKKSTables::get_forward_twiddles(int index, bool on_device, int offset) const {
  return per_prime(
      [](const auto& lists) -> const auto& { return lists.forward_twiddles; }, index, on_device, offset,
      coeff_count - 1);
}

const std::int64_t* CKKSTables::get_inverse_twiddles(int index, bool on_device, int offset) const {
  return per_prime(
      [](const auto& lists) -> const auto& { return lists.inverse_twiddles; }, index, on_device, offset,
      coeff_count - 1);
}

const std::int64_t* CKKSTables::get_special_product_residues(int position, bool on_device) const {
  // In chain mode the residues of a position are the suffix of one flat list, so the position is
  // just an offset.
  if (power_of_two_modulus) return index_special_product_residues.at(position).data();
  return (on_device ? device.special_product_residues : special_product_residues.data()) + position;
}

const std::int64_t* CKKSTables::get_rescale_prime_inverses(int index, bool on_device) const {
  // Index 0 has no preceding prime; its cast wraps to the largest size_t, so both branches throw
  // std::out_of_range from at.
  const auto at = static_cast<std::size_t>(index - 1);
  return on_device ? device.rescale_prime_inverses.at(at) : rescale_prime_inverses.at(at).data();
}

const std::int64_t* CKKSTables::get_rescale_constants(int index, int target) const {
  return rescale_constants.at(index).at(target).data();
}

std::vector<const std::int64_t*> CKKSTables::make_mod_down_list(int position, bool on_device) const {
  std::vector<const std::int64_t*> list;
  list.reserve(static_cast<std::size_t>(special_prime_count));
  for (std::size_t i = 0; i < static_cast<std::size_t>(special_prime_count); ++i) {
    if (power_of_two_modulus) {
      list.push_back(index_special_prime_inverses.at(position).at(i).data());
    } else {
      // Each special prime's list starts at chain position 0, so adding `position` skips the
      // primes already dropped.
      list.push_back((on_device ? device.special_prime_inverses.at(i) : special_prime_inverses.at(i).data()) +
                     position);
    }
  }
  return list;
}

long double CKKSTables::get_encoding_scale(int level) const {
  return encoding_scales.at(static_cast<std::size_t>(level));
}

double CKKSTables::get_encoding_normalized_scale(int level) const {
  return encoding_normalized_scales.at(static_cast<std::size_t>(level));
}

std::int64_t CKKSTables::get_encoding_scale_shift(int level) const {
  return encoding_scale_shifts.at(static_cast<std::size_t>(level));
}

const std::int64_t* CKKSTables::get_encoding_scale_residues(int level, bool on_device) const {
  const auto at = static_cast<std::size_t>(level);
  return on_device ? device.encoding_scale_residues.at(at) : encoding_scale_residues.at(at).data();
}

// For 8 slots, a delta of -1 becomes 7 and a delta of 9 becomes 1.
int CKKSTables::normalize_delta(int delta) const { return positive_mod(delta, slot_count); }

long double CKKSTables::get_rescaled_scale(int index, long double scale) const {
  // Chain mode divides by the dropped prime at position `index`; with multiparty a rescale drops
  // two primes, so the next position divides as well.
  if (!power_of_two_modulus) {
    scale /= static_cast<long double>(chain.moduli.at(static_cast<std::size_t>(index)));
    if (multiparty) scale /= static_cast<long double>(chain.moduli.at(static_cast<std::size_t>(index) + 1));
    return scale;
  }
  // A step that drops a prime divides by the first odd modulus of that step's list; any other step
  // only changes the power-of-two factor, so an exponent change of -20 multiplies the scale by
  // 2^-20.
  for (int step : parameters.get_rescale_steps(index)) {
    if (parameters.rescale_drops_prime(step)) {
      const std::vector<std::uint64_t>& list = index_lists.moduli.at(static_cast<std::size_t>(step));
      const auto odd = std::find_if(list.begin(), list.end(), [](std::uint64_t q) { return !is_even_modulus(q); });
      scale /= static_cast<long double>(*odd);
    } else {
      scale = std::ldexp(scale, parameters.get_rescale_exponent_change(step));
    }
  }
  return scale;
}

std::unique_ptr<DecodeParameters> CKKSTables::make_decode_parameters(int count, int index) const {
  // The residue kernels read primes as signed words; the layouts agree.
  const auto* primes = reinterpret_cast<const std::int64_t*>(get_moduli(index, false, 0));
  return std::make_unique<DecodeParameters>(primes, get_montgomery_inverses(index, false, 0), montgomery_radix,
                                            count);
}

}  // namespace korvan::fhe
