#pragma once

#include <complex>
#include <cstdint>
#include <vector>

namespace korvan::fhe {

// What kernels, jobs and dispatch read of any polynomial: host, device or view,
// over long residues, doubles or complex doubles.
template <class T>
class PolynomialBaseInterface {
 public:
  // Release jobs may delete a polynomial through this interface.
  virtual ~PolynomialBaseInterface() = default;

  // The first coefficient, and the identity jobs use for dependency tracking.
  virtual T* get_data() const = 0;
  virtual std::uint16_t get_flags() const = 0;
  virtual std::uint16_t get_backend_index() const = 0;
  virtual std::uint8_t get_limb_count() const = 0;
  virtual int get_coefficient_count() const = 0;
  // Start of limb i; i is not checked.
  virtual T* get_limb(int i) const = 0;
  // Device address of entry i of the device limb-pointer table, or null when
  // the polynomial has none. Computed without touching the device.
  virtual T** get_device_limbs(int i) const = 0;
};

// Storage and state shared by the owning containers. A row of doubles or
// complex values keeps its values in `data` and has no limb entries; an RNS
// polynomial keeps one array per limb and no `data`.
template <class T>
class PolynomialBase : public PolynomialBaseInterface<T> {
 public:
  // Frees `data` and every limb as host arrays; device subclasses empty both
  // before this runs.
  ~PolynomialBase() override;

  PolynomialBase(const PolynomialBase&) = delete;
  PolynomialBase& operator=(const PolynomialBase&) = delete;

  T* get_data() const override;
  std::uint16_t get_flags() const override;
  std::uint16_t get_backend_index() const override;
  std::uint8_t get_limb_count() const override;
  int get_coefficient_count() const override;
  T* get_limb(int i) const override;
  T** get_device_limbs(int i) const override;

  // Bytes held: the container and its coefficient storage.
  virtual std::uint64_t nbytes() const = 0;

 protected:
  // Takes ownership of `data` and of every entry of `limbs`.
  PolynomialBase(T* data, std::vector<T*> limbs, std::uint16_t flags, std::uint16_t backend_index,
                 std::uint8_t limb_count, int coefficient_count);

  T* data;
  std::vector<T*> limbs;
  std::uint16_t flags;
  std::uint16_t backend_index;
  std::uint8_t limb_count;
  std::int32_t coefficient_count;
};

extern template class PolynomialBaseInterface<long>;
extern template class PolynomialBaseInterface<double>;
extern template class PolynomialBaseInterface<std::complex<double>>;
extern template class PolynomialBase<long>;
extern template class PolynomialBase<double>;
extern template class PolynomialBase<std::complex<double>>;

}  // namespace korvan::fhe
