// Device copies of a data object: synchronous runtime calls on the object's
// own device id, with the calling thread's current device switched for the
// call and restored afterwards.

#include <stdexcept>
#include <vector>

#include "fhe/cuda/device_memory.h"
#include "fhe/cuda/polynomial_cuda.h"
#include "fhe/cuda/run_on_device.h"
#include "fhe/data/data.h"
#include "fhe/math/polynomial.h"

namespace korvan::fhe {

void Data::allocate_on_device(int device_id) {
  if (on_device) throw std::runtime_error("Already allocated on device");
  // Reserved first, so that no append can fail after a copy is built.
  device_polynomials.reserve(polynomials.size());
  // Set before the first allocation, so that free_on_device and the destructor
  // release the copies made so far when one of them fails.
  on_device = true;
  this->device_id = device_id;
  const int n = coefficient_count;
  const int m = limb_count;
  run_on_device(device_id, [&] {
    for (std::size_t p = 0; p < polynomials.size(); ++p) {
      long* block = cuda_malloc<long>(m * n);
      std::vector<long*> addresses(static_cast<std::size_t>(m));
      for (int i = 0; i < m; ++i) addresses[static_cast<std::size_t>(i)] = block + static_cast<std::ptrdiff_t>(i) * n;
      try {
        device_polynomials.push_back(new PolynomialCUDA(std::move(addresses), flags, backend_index, n, device_id));
      } catch (...) {
        // The block is still ours until the polynomial is built; the release
        // error, if any, must not hide the first one.
        try {
          cuda_free<long>(block);
        } catch (...) {
        }
        throw;
      }
    }
  });
}

void Data::free_on_device() {
  if (!on_device) throw std::runtime_error("Not allocated on device");
  // Each copy releases its block and table on its own device.
  for (PolynomialCUDA* polynomial : device_polynomials) delete polynomial;
  device_polynomials.clear();
  on_device = false;
  device_id = 0;
}

void Data::copy_to_device(int device_id) {
  if (!on_device) {
    allocate_on_device(device_id);
  } else if (device_id != this->device_id) {
    throw std::runtime_error("Device id does not match the allocated device");
  }
  run_on_device(device_id, [&] {
    for (std::size_t p = 0; p < polynomials.size(); ++p) {
      for (int j = 0; j < limb_count; ++j) {
        cuda_memcpy_to_device<long>(polynomials[p]->get_limb(j), device_polynomials[p]->get_limb(j), coefficient_count);
      }
    }
  });
}

void Data::copy_to_host() {
  if (!on_device) throw std::runtime_error("Not allocated on device");
  run_on_device(device_id, [&] {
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
