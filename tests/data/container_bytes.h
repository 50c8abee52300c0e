/*
 * Builds container bytes field by field, so that tests can hold the library's reader and writer
 * against a layout made apart from them. HeaderSpec and UnitSpec hold the field values.
 * header_bytes and unit_bytes lay those values out for versions 3, 4 and 5 through the
 * little-endian appends of Bytes. container_bytes joins one header with units written in the
 * header's version. The test_word helpers fill polynomials with words that differ by seed,
 * polynomial, limb and coefficient, and words_of and scale_extras turn library objects and scale
 * texts back into the same plain vectors for comparison.
 */
#pragma once

// Containers built byte by byte, independently of the library's writer, and
// small data objects with recognisable words.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fhe/math/polynomial.h"

namespace korvan::fhe::testing {

// Little-endian appends.
struct Bytes {
  std::vector<std::uint8_t> data;

  Bytes& u8(std::uint64_t v) { return put(v, 1); }
  Bytes& u16(std::uint64_t v) { return put(v, 2); }
  Bytes& u32(std::uint64_t v) { return put(v, 4); }
  Bytes& u64(std::uint64_t v) { return put(v, 8); }
  Bytes& i32(std::int32_t v) { return put(static_cast<std::uint32_t>(v), 4); }
  Bytes& append(const Bytes& other) {
    data.insert(data.end(), other.data.begin(), other.data.end());
    return *this;
  }
  std::size_t size() const { return data.size(); }

 private:
  // Appends the low n bytes of v, least significant first: u16(0x1234) gives 0x34 then 0x12, and
  // any higher bits of v are dropped.
  Bytes& put(std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) data.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
};

// One unit as the bytes hold it: words[p][l * N + i].
struct UnitSpec {
  std::uint16_t flags = 0;
  std::uint16_t backend_index = 0;
  std::uint8_t level = 0;
  std::uint8_t limb_count = 1;
  std::vector<std::vector<std::int64_t>> words;
  std::vector<std::int32_t> extras;
};

// The checksum from its definition: P, the words, E, the extras sign-extended,
// then the fixed fields; version 3 has no level, versions 3 and 4 a one-byte index.
inline std::uint64_t reference_checksum(const UnitSpec& unit, int version) {
  // Sums in unsigned 64-bit arithmetic, so the total wraps modulo 2^64. For flags 6, index 0,
  // level 2, one limb, words 1 and 2 and the extra -1 it gives 1 + 3 + 1 - 1 + 6 + 0 + 2 + 1 = 13,
  // and 11 for version 3, which leaves out the level.
  std::uint64_t sum = unit.words.size();
  for (const auto& polynomial : unit.words) {
    for (std::int64_t w : polynomial) sum += static_cast<std::uint64_t>(w);
  }
  sum += unit.extras.size();
  for (std::int32_t e : unit.extras) sum += static_cast<std::uint64_t>(static_cast<std::int64_t>(e));
  sum += unit.flags;
  sum += version == 5 ? unit.backend_index : (unit.backend_index & 0xff);
  if (version != 3) sum += unit.level;
  sum += unit.limb_count;
  return sum;
}

struct HeaderSpec {
  int version = 5;
  std::uint8_t type = 1;
  std::uint8_t preset = 6;
  std::uint8_t log_slot_count = 1;
  std::uint8_t log_n = 2;
  std::uint8_t special_prime_count = 1;
  std::vector<std::uint8_t> unit_types{1};
  std::vector<std::int32_t> ints;
};

inline Bytes header_bytes(const HeaderSpec& h) {
  Bytes b;
  // The second byte is always 1, and log_slot_count is written only in version 5. With no unit
  // types and no ints, a version 5 header is 14 bytes and an older one 13.
  b.u16(h.version).u8(1).u8(h.type).u8(h.preset);
  if (h.version == 5) b.u8(h.log_slot_count);
  b.u8(h.log_n).u8(h.special_prime_count).u16(h.unit_types.size()).u32(h.ints.size());
  for (std::uint8_t t : h.unit_types) b.u8(t);
  for (std::int32_t v : h.ints) b.i32(v);
  return b;
}

inline Bytes unit_bytes(const UnitSpec& u, int version = 5) {
  Bytes b;
  b.u16(u.flags);
  if (version == 5) {
    b.u16(u.backend_index);
  } else {
    b.u8(u.backend_index);
  }
  if (version != 3) b.u8(u.level);
  // Version 5 gives a fixed part of 2 + 2 + 1 + 1 + 1 + 4 + 8 = 19 bytes before the words. The
  // polynomial count is one byte and no ring size is written per unit, so the number of words
  // follows from the limb count, the polynomial count and the header's log_n.
  b.u8(u.limb_count).u8(u.words.size()).u32(u.extras.size()).u64(reference_checksum(u, version));
  for (const auto& polynomial : u.words) {
    for (std::int64_t w : polynomial) b.u64(static_cast<std::uint64_t>(w));
  }
  for (std::int32_t e : u.extras) b.i32(e);
  return b;
}

inline Bytes container_bytes(const HeaderSpec& h, const std::vector<UnitSpec>& units) {
  Bytes b = header_bytes(h);
  for (const UnitSpec& u : units) b.append(unit_bytes(u, h.version));
  return b;
}

// Words that tell polynomial, limb and coefficient apart and use all 64 bits.
inline std::int64_t test_word(int seed, int p, int l, int i) {
  // Places seed, p, l and i in separate bit ranges, which stay apart while i and l are below 2^16
  // and p below 256. Multiplying modulo 2^64 by an odd constant is one-to-one, so distinct inputs
  // keep distinct words.
  const std::uint64_t x = (static_cast<std::uint64_t>(seed) << 40) ^ (static_cast<std::uint64_t>(p) << 32) ^
                          (static_cast<std::uint64_t>(l) << 16) ^ static_cast<std::uint64_t>(i);
  return static_cast<std::int64_t>(x * 0x9e3779b97f4a7c15ull);
}

inline std::vector<std::vector<std::int64_t>> test_words(int seed, int polynomial_count, int limb_count, int n) {
  std::vector<std::vector<std::int64_t>> words(polynomial_count);
  for (int p = 0; p < polynomial_count; ++p) {
    for (int l = 0; l < limb_count; ++l) {
      for (int i = 0; i < n; ++i) words[p].push_back(test_word(seed, p, l, i));
    }
  }
  return words;
}

// Host polynomials holding test_words(seed, ...); the caller owns them.
inline std::vector<Polynomial*> test_polynomials(int seed, int polynomial_count, int limb_count, int n,
                                                 std::uint16_t flags, int backend_index) {
  std::vector<Polynomial*> polynomials;
  for (int p = 0; p < polynomial_count; ++p) {
    // Each polynomial is made with the given flags, backend index and n coefficients per limb; the
    // pointers are raw and nothing here frees them.
    auto* polynomial = new Polynomial(limb_count, flags, backend_index, n);
    for (int l = 0; l < limb_count; ++l) {
      for (int i = 0; i < n; ++i) polynomial->get_limb(l)[i] = test_word(seed, p, l, i);
    }
    polynomials.push_back(polynomial);
  }
  return polynomials;
}

// The words of a data object's polynomials, as test_words lays them out.
template <class D>
std::vector<std::vector<std::int64_t>> words_of(const D& data) {
  std::vector<std::vector<std::int64_t>> words;
  for (int p = 0; p < data.get_polynomial_count(); ++p) {
    const Polynomial* polynomial = data.get_polynomial(p);
    words.emplace_back();
    for (int l = 0; l < polynomial->get_limb_count(); ++l) {
      // Limbs are joined in order, each get_coefficient_count() words long, which matches the l *
      // N + i index of UnitSpec::words.
      const long* limb = polynomial->get_limb(l);
      words.back().insert(words.back().end(), limb, limb + polynomial->get_coefficient_count());
    }
  }
  return words;
}

// The scale text's extras as written: length, then characters.
inline std::vector<std::int32_t> scale_extras(const std::string& text) {
  std::vector<std::int32_t> extras{static_cast<std::int32_t>(text.size())};
  // Going through signed char sign-extends bytes above 0x7f, as the checksum does with extras; for
  // "1024" the result is {4, 49, 48, 50, 52}.
  for (char c : text) extras.push_back(static_cast<signed char>(c));
  return extras;
}

}  // namespace korvan::fhe::testing
