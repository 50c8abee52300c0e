/*
 * Computes the unit checksums and version-3 levels the container reader and writer compare,
 * refuses paths with null bytes, and packs a scale into a unit's extras and back. A checksum adds
 * the shared body (P, every limb word, E, every extra) to the header fields of its version, all
 * modulo 2^64. A scale travels as its text length and then one int per character, and is parsed
 * back in the classic locale.
 */
#include "fhe/data/container_format.h"

#include <locale.h>
#include <stdlib.h>

#include <cmath>
#include <stdexcept>
#include <string>

#include "fhe/data/scale_text.h"

namespace korvan::fhe {

namespace {

// Words of P polynomials, limbs 0..m-1, N coefficients each, as 64-bit patterns.
std::uint64_t sum_words(std::uint8_t limb_count, int coefficient_count,
                        const std::vector<PolynomialBase<long>*>& polynomials) {
  std::uint64_t sum = 0;
  const auto n = static_cast<std::size_t>(coefficient_count);
  for (const PolynomialBase<long>* polynomial : polynomials) {
    for (int l = 0; l < limb_count; ++l) {
      // Reads N words from each of limbs 0..m-1, so every polynomial must hold at least m limbs of
      // N coefficients.
      const long* limb = polynomial->get_limb(l);
      for (std::size_t i = 0; i < n; ++i) sum += static_cast<std::uint64_t>(limb[i]);
    }
  }
  return sum;
}

// P, the words, E and the extras: the part every version shares.
std::uint64_t sum_body(std::uint8_t limb_count, int coefficient_count,
                       const std::vector<PolynomialBase<long>*>& polynomials, const std::vector<std::int32_t>& extras) {
  std::uint64_t sum = polynomials.size();
  sum += sum_words(limb_count, coefficient_count, polynomials);
  sum += extras.size();
  // Goes through int64 first so that a negative extra is sign-extended: -3 adds 2^64 - 3, the same
  // as subtracting 3.
  for (std::int32_t extra : extras) sum += static_cast<std::uint64_t>(static_cast<std::int64_t>(extra));
  return sum;
}

// The classic locale, made once and kept for the process: parsing must not
// depend on the numeric locale a host program has set.
locale_t classic_locale() {
  // A function-local static is created once, even with concurrent first callers; a null result is
  // kept as well, so every later call throws too.
  static const locale_t classic = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  if (classic == static_cast<locale_t>(0)) throw std::runtime_error("Scale text mismatch");
  return classic;
}

}  // namespace

std::uint64_t raw_data_checksum(DataFlags flags, std::uint16_t backend_index, std::uint8_t level,
                                std::uint8_t limb_count, int coefficient_count,
                                const std::vector<PolynomialBase<long>*>& polynomials,
                                const std::vector<std::int32_t>& extras) {
  // Adds the 16-bit back-end index as stored: flags 3, index 1, level 2 and m 4 add 10 to the body
  // sum.
  return sum_body(limb_count, coefficient_count, polynomials, extras) + static_cast<std::uint16_t>(flags) +
         backend_index + level + limb_count;
}

std::uint64_t raw_data_checksum_v4(DataFlags flags, std::uint8_t backend_index, std::uint8_t level,
                                   std::uint8_t limb_count, int coefficient_count,
                                   const std::vector<PolynomialBase<long>*>& polynomials,
                                   const std::vector<std::int32_t>& extras) {
  return sum_body(limb_count, coefficient_count, polynomials, extras) + static_cast<std::uint16_t>(flags) +
         backend_index + level + limb_count;
}

std::uint64_t raw_data_checksum_v3(DataFlags flags, std::uint8_t backend_index, std::uint8_t limb_count,
                                   int coefficient_count, const std::vector<PolynomialBase<long>*>& polynomials,
                                   const std::vector<std::int32_t>& extras) {
  // Has no level term, because version-3 records store none.
  return sum_body(limb_count, coefficient_count, polynomials, extras) + static_cast<std::uint16_t>(flags) +
         backend_index + limb_count;
}

std::uint8_t raw_data_level_v3(std::uint8_t limb_count, DataFlags flags, std::uint8_t special_prime_count,
                               SchemePreset preset) {
  // Special primes are not level primes: with the extended-basis flag, 10 limbs and 2 special
  // primes leave 8.
  const std::int32_t level_primes =
      is_extended_basis(flags) ? std::int32_t{limb_count} - special_prime_count : std::int32_t{limb_count};
  const bool two_primes_per_level = preset == SchemePreset::kMultiparty;
  std::int32_t level;
  // A text that is not rescaled still holds the prime its next rescale drops.
  if (is_rescaled(flags)) {
    // With 8 level primes this gives level 7, or 3 with the multiparty preset ((8 - 2) / 2).
    level = two_primes_per_level ? (level_primes - 2) / 2 : level_primes - 1;
  } else {
    // With 8 level primes this gives 6, or 2 with the multiparty preset ((8 - 4) / 2).
    level = two_primes_per_level ? (level_primes - 4) / 2 : level_primes - 2;
  }
  return static_cast<std::uint8_t>(level);
}

void check_file_path(const std::string& path) {
  if (path.find('\0') != std::string::npos) throw std::invalid_argument("The given file path contains a null byte.");
}

void scale_to_extra_ints(long double scale, std::vector<std::int32_t>& extras) {
  const std::string text = scale_to_text(scale);
  extras.reserve(extras.size() + 1 + text.size());
  extras.push_back(static_cast<std::int32_t>(text.size()));
  // Goes through signed char, so each character gives the same 32-bit value whatever the
  // signedness of char; the reader masks it back to the low byte.
  for (char c : text) extras.push_back(static_cast<std::int32_t>(static_cast<signed char>(c)));
}

long double scale_from_extra_ints(const std::vector<std::int32_t>& extras) {
  const std::size_t count = extras.size();
  if (count < raw_data_min_scale_extra_count || count > raw_data_max_scale_extra_count) {
    throw std::runtime_error("Extra size mismatch");
  }
  const std::int32_t n = extras[0];
  // n counts only the characters after the length: with E = 5, n may be 1 to 4, and n = 5 would
  // read past the extras.
  if (n < 1 || static_cast<std::size_t>(n) > count - 1) throw std::runtime_error("Extra size mismatch");

  char text[raw_data_max_scale_extra_count];
  // The mask undoes the sign widening of scale_to_extra_ints: an extra of -1 gives the byte 0xff.
  for (std::int32_t i = 0; i < n; ++i) text[i] = static_cast<char>(extras[static_cast<std::size_t>(i) + 1] & 0xff);
  text[n] = '\0';

  char* end = nullptr;
  // end marks the first character not parsed; an embedded null byte or trailing characters leave
  // it short of text + n.
  const long double scale = strtold_l(text, &end, classic_locale());
  // The whole text must be the number; a scale must be usable as a divisor.
  if (end != text + n || !std::isfinite(scale) || !(scale > 0.0L)) throw std::runtime_error("Scale text mismatch");
  return scale;
}

}  // namespace korvan::fhe
