/*
 * Implements the Data constructor, destructor, getters and the two size figures; device copies are
 * handled in data_residency.cpp. The constructor takes ownership of the polynomials. The
 * destructor deletes them and then releases any device copies. nbytes estimates the host memory
 * held. serialized_nbytes gives the exact length of a one-unit container, so callers can size a
 * buffer before writing.
 */
#include "fhe/data/data.h"

#include <utility>

#include "fhe/math/polynomial.h"

namespace korvan::fhe {

namespace {

// Fixed charge for the object itself in nbytes. Each polynomial pointer, host or device, adds
// kPointerBytes.
constexpr std::uint64_t kObjectBytes = 96;
constexpr std::uint64_t kPointerBytes = 8;
// Header, one unit type byte and one unit record without its extras.
constexpr std::uint64_t kSingleUnitContainerBytes = 14 + 1 + 19;

}  // namespace

// The members are stored as given: level, limb_count and coefficient_count are not checked against
// the polynomials here.
Data::Data(std::vector<Polynomial*>&& polynomials, DataType type, DataFlags flags, std::uint8_t scheme_preset,
           std::uint8_t log_slot_count, std::uint8_t log_coefficient_count, std::uint8_t special_prime_count,
           std::uint16_t backend_index, std::uint8_t level, std::uint8_t limb_count, int coefficient_count)
    : type(static_cast<std::uint8_t>(type)),
      flags(static_cast<std::uint16_t>(flags)),
      scheme_preset(scheme_preset),
      log_slot_count(log_slot_count),
      log_coefficient_count(log_coefficient_count),
      special_prime_count(special_prime_count),
      backend_index(backend_index),
      level(level),
      limb_count(limb_count),
      coefficient_count(coefficient_count),
      polynomials(std::move(polynomials)) {
  // A secret key's words are cleared when it goes, wherever it came from.
  if (type == DataType::SecretKey) {
    // Every entry must be non-null, since each one is dereferenced to mark its words for clearing
    // when it is deleted.
    for (Polynomial* polynomial : this->polynomials) polynomial->clear_on_release();
  }
}

Data::~Data() {
  // Host polynomials go first. The on_device guard is needed because free_on_device throws without
  // device copies. Called from the destructor, it runs Data's own version.
  for (Polynomial* polynomial : polynomials) delete polynomial;
  if (on_device) free_on_device();
}

DataFlags Data::get_flags() const { return static_cast<DataFlags>(flags); }

std::uint8_t Data::get_scheme_preset() const { return scheme_preset; }

std::uint8_t Data::get_log_slot_count() const { return log_slot_count; }

std::uint8_t Data::get_log_coefficient_count() const { return log_coefficient_count; }

std::uint8_t Data::get_special_prime_count() const { return special_prime_count; }

std::uint16_t Data::get_backend_index() const { return backend_index; }

std::uint8_t Data::get_level() const { return level; }

int Data::get_polynomial_count() const { return static_cast<int>(polynomials.size()); }

std::uint64_t Data::nbytes() const {
  std::uint64_t total = kObjectBytes;
  // For example, two polynomials of 1000 bytes each give 96 + 2*(1000 + 8) = 2112, plus 16 if both
  // have device copies.
  for (const Polynomial* polynomial : polynomials) total += polynomial->nbytes() + kPointerBytes;
  return total + kPointerBytes * device_polynomials.size();
}

std::uint64_t Data::serialized_nbytes() const {
  // 64-bit throughout: a key-switching key of a large ring passes 2^32 words.
  const std::uint64_t words =
      static_cast<std::uint64_t>(get_polynomial_count()) * limb_count * static_cast<std::uint32_t>(coefficient_count);
  // Each word takes 8 bytes. For example, P=2, m=3, N=4096 gives 24576 words and 34 + 196608 =
  // 196642 bytes.
  return kSingleUnitContainerBytes + 8 * words;
}

}  // namespace korvan::fhe
