/*
 * Builds and tears down host RNS polynomials. Each limb is taken from the thread's limb cache, and
 * on destruction each limb is wiped first when marked secret, then given back. nbytes reports the
 * container's size plus its coefficient words.
 */
#include "fhe/math/polynomial.h"

#include <utility>

#include "fhe/math/limb_cache.h"
#include "fhe/math/secure_clear.h"

namespace korvan::fhe {

namespace {

constexpr std::uint64_t kContainerBytes = 56;

}  // namespace

Polynomial::Polynomial(int limb_count, std::uint16_t flags, int backend_index, int coefficient_count)
    : PolynomialBase<long>(nullptr, std::vector<long*>(limb_count, nullptr), flags,
                           static_cast<std::uint16_t>(backend_index), static_cast<std::uint8_t>(limb_count),
                           coefficient_count) {
  // Should an allocation fail, the base destructor frees the limbs made so far.
  for (long*& limb : limbs) limb = allocate_limb(coefficient_count);
}

Polynomial::~Polynomial() {
  // The wipe comes before the release so that no secret word reaches the cache. A coefficient
  // count of zero or below skips the wipe.
  for (long* limb : limbs) {
    if (secret && coefficient_count > 0) secure_clear(limb, sizeof(long) * static_cast<std::size_t>(coefficient_count));
    release_limb(limb, coefficient_count);
  }
  // An empty list leaves the base destructor's delete[] loop nothing to free a second time.
  limbs.clear();
}

// The base starts with an empty list, and its limb count is read from the parameter before the
// body moves the addresses into the member.
Polynomial::Polynomial(std::vector<long*> limbs, std::uint16_t flags, int backend_index, int coefficient_count)
    : PolynomialBase<long>(nullptr, {}, flags, static_cast<std::uint16_t>(backend_index),
                           static_cast<std::uint8_t>(limbs.size()), coefficient_count) {
  this->limbs = std::move(limbs);
}

// Example: m = 3 and N = 4096 give 56 + 8 * 3 * 4096 = 98360. N is read as an unsigned 32-bit
// value before widening.
std::uint64_t Polynomial::nbytes() const {
  return kContainerBytes + 8 * static_cast<std::uint64_t>(limb_count) *
                               static_cast<std::uint64_t>(static_cast<std::uint32_t>(coefficient_count));
}

}  // namespace korvan::fhe
