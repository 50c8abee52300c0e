/*
 * Implements the shared owning container. The constructor takes the data row and the limb arrays,
 * the destructor frees both with delete[], and the getters return the stored fields unchanged. A
 * host container answers null for its device limb table.
 */
#include "fhe/math/polynomial_base.h"

#include <utility>

namespace korvan::fhe {

// Fields are kept as given, and limb_count is not checked against limbs.size().
template <class T>
PolynomialBase<T>::PolynomialBase(T* data, std::vector<T*> limbs, std::uint16_t flags, std::uint16_t backend_index,
                                  std::uint8_t limb_count, int coefficient_count)
    : data(data),
      limbs(std::move(limbs)),
      flags(flags),
      backend_index(backend_index),
      limb_count(limb_count),
      coefficient_count(coefficient_count) {}

template <class T>
PolynomialBase<T>::~PolynomialBase() {
  if (data != nullptr) {
    delete[] data;
    data = nullptr;
  }
  // Null entries are harmless to delete[]. A subclass that releases its limbs elsewhere must empty
  // the list before this loop runs, as Polynomial's destructor does.
  for (T* limb : limbs) delete[] limb;
}

template <class T>
T* PolynomialBase<T>::get_data() const {
  // A row of doubles or complex values answers with data, and an RNS polynomial with the start of
  // limb 0.
  if (data != nullptr) return data;
  // A polynomial without limbs has no coefficients, hence no address.
  return limbs.empty() ? nullptr : limbs[0];
}

template <class T>
std::uint16_t PolynomialBase<T>::get_flags() const {
  return flags;
}

template <class T>
std::uint16_t PolynomialBase<T>::get_backend_index() const {
  return backend_index;
}

template <class T>
std::uint8_t PolynomialBase<T>::get_limb_count() const {
  return limb_count;
}

template <class T>
int PolynomialBase<T>::get_coefficient_count() const {
  return coefficient_count;
}

template <class T>
T* PolynomialBase<T>::get_limb(int i) const {
  // No bounds check: i must lie in [0, limbs.size()).
  return limbs[i];
}

template <class T>
T** PolynomialBase<T>::get_device_limbs(int) const {
  return nullptr;
}

// These match the extern declarations in the header, so including files use these definitions
// rather than instantiating their own.
template class PolynomialBaseInterface<long>;
template class PolynomialBaseInterface<double>;
template class PolynomialBaseInterface<std::complex<double>>;
template class PolynomialBase<long>;
template class PolynomialBase<double>;
template class PolynomialBase<std::complex<double>>;

}  // namespace korvan::fhe
