/*
 * Builds non-owning views over an RNS polynomial's limbs. Each constructor copies the borrowed
 * limb pointers and the source's metadata, and the getters return them as stored. Nothing is freed
 * when a view is destroyed.
 */
#include "fhe/math/polynomial_view.h"

#include <utility>

namespace korvan::fhe {

// limb_count reads the member list, which is declared before it and already filled; the moved-from
// parameter may be empty by then.
PolynomialView::PolynomialView(long* data, std::vector<long*> limbs, std::uint16_t flags, int backend_index,
                               int coefficient_count)
    : data(data),
      limbs(std::move(limbs)),
      flags(flags),
      backend_index(static_cast<std::uint16_t>(backend_index)),
      limb_count(static_cast<std::uint8_t>(this->limbs.size())),
      coefficient_count(coefficient_count) {}

// Example: with m = 5 and skip = 2, the view holds limbs 2, 3 and 4 and a limb count of 3, while
// data stays the source's pointer.
PolynomialView::PolynomialView(const PolynomialBase<long>& source, int skip)
    : data(source.get_data()),
      limbs(source.get_limb_count() - skip),  // negative when skip > m: std::length_error
      flags(source.get_flags()),
      backend_index(source.get_backend_index()),
      limb_count(static_cast<std::uint8_t>(limbs.size())),
      coefficient_count(source.get_coefficient_count()) {
  for (std::size_t i = 0; i < limbs.size(); ++i) limbs[i] = source.get_limb(skip + static_cast<int>(i));
}

long* PolynomialView::get_data() const { return data; }

std::uint16_t PolynomialView::get_flags() const { return flags; }

std::uint16_t PolynomialView::get_backend_index() const { return backend_index; }

std::uint8_t PolynomialView::get_limb_count() const { return limb_count; }

int PolynomialView::get_coefficient_count() const { return coefficient_count; }

// Unchecked, as in the base.
long* PolynomialView::get_limb(int i) const { return limbs[i]; }

long** PolynomialView::get_device_limbs(int) const { return nullptr; }

}  // namespace korvan::fhe
