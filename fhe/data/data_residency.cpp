// Device copies of a data object: synchronous runtime calls on the object's
// own device id, with the calling thread's current device switched for the
// call and restored afterwards, on failure too. An operation that fails
// leaves the object with the device copies it had before the call.

#include <cstddef>
#include <stdexcept>
#include <vector>

#include "fhe/cuda/device_memory.h"
#include "fhe/cuda/polynomial_cuda.h"
#include "fhe/data/data.h"
#include "fhe/data/device_switch.h"
#include "fhe/math/polynomial.h"

namespace korvan::fhe {

namespace {

// Each copy releases its block and table on its own device; a CUDA error
// there ends the process.
void delete_all(std::vector<PolynomialCUDA*>& copies) noexcept {
  for (PolynomialCUDA* copy : copies) delete copy;
  copies.clear();
}

// One device polynomial of m limbs of n words on the current device, which
// is device_id: one block of m*n words and the polynomial's limb table.
PolynomialCUDA* new_device_polynomial(int m, int n, std::uint16_t flags, std::uint16_t backend_index, int device_id) {
  // Made before the block, so that nothing but the polynomial can fail
  // while the block is ours alone.
  std::vector<long*> addresses(static_cast<std::size_t>(m));
  long* block = cuda_malloc<long>(m * n);
  for (int i = 0; i < m; ++i) addresses[static_cast<std::size_t>(i)] = block + static_cast<std::ptrdiff_t>(i) * n;
  try {
    return new PolynomialCUDA(std::move(addresses), flags, backend_index, n, device_id);
  } catch (...) {
    // The block stays ours until the polynomial is built; a failing release
    // must not hide the first error.
    try {
      cuda_free<long>(block);
    } catch (...) {
    }
    throw;
  }
}

}  // namespace

void Data::allocate_on_device(int device_id) {
  if (on_device) throw std::runtime_error("Already allocated on device");
  std::vector<PolynomialCUDA*> copies;
  copies.reserve(polynomials.size());
  try {
    with_device(device_id, [&] {
      for (std::size_t p = 0; p < polynomials.size(); ++p) {
        copies.push_back(new_device_polynomial(limb_count, coefficient_count, flags, backend_index, device_id));
        if (get_type() == DataType::SecretKey) copies.back()->clear_on_release();
      }
    });
  } catch (...) {
    delete_all(copies);
    throw;
  }
  device_polynomials = std::move(copies);
  on_device = true;
  this->device_id = device_id;
}

void Data::free_on_device() {
  if (!on_device) throw std::runtime_error("Not allocated on device");
  delete_all(device_polynomials);
  on_device = false;
  device_id = 0;
}

void Data::copy_to_device(int device_id) {
  const bool allocating = !on_device;
  if (allocating) {
    allocate_on_device(device_id);
  } else if (device_id != this->device_id) {
    throw std::runtime_error("Device id does not match the allocated device");
  }
  try {
    with_device(device_id, [&] {
      for (std::size_t p = 0; p < polynomials.size(); ++p) {
        for (int j = 0; j < limb_count; ++j) {
          cuda_memcpy_to_device<long>(polynomials[p]->get_limb(j), device_polynomials[p]->get_limb(j),
                                      coefficient_count);
        }
      }
    });
  } catch (...) {
    // Copies made by this call go again; copies the object had stay, with
    // whatever part of the upload reached them.
    if (allocating) Data::free_on_device();
    throw;
  }
}

void Data::copy_to_host() {
  if (!on_device) throw std::runtime_error("Not allocated on device");
  with_device(device_id, [&] {
    for (std::size_t p = 0; p < polynomials.size(); ++p) {
      for (int j = 0; j < limb_count; ++j) {
        cuda_memcpy_to_host<long>(device_polynomials[p]->get_limb(j), polynomials[p]->get_limb(j), coefficient_count);
      }
    }
  });
}

bool Data::is_allocated_on_device() const { return on_device; }

int Data::get_device_id() const { return device_id; }

}  // namespace korvan::fhe
