// Device copies of the tables: stream-ordered allocations and copies on one
// context, made once by the engine core in "gpu" mode.

#include "fhe/ckks/ckks_tables.h"
#include "fhe/cuda/cuda_device_context.h"
#include "fhe/cuda/cuda_error.h"

namespace korvan::fhe {

namespace {

// A device copy of a host vector; null for an empty one. The host vector must
// outlive the copy (the tables own both).
template <class T>
T* upload_vector(CudaDeviceContext* context, const std::vector<T>& host) {
  if (host.empty()) return nullptr;
  const int n = static_cast<int>(host.size());
  T* array = context->allocate<T>(n);
  try {
    context->copy_to_device<T>(host.data(), array, n);
  } catch (...) {
    // The first error is the one to report.
    try {
      context->free<T>(array);
    } catch (...) {
    }
    throw;
  }
  return array;
}

template <class T>
void free_array(CudaDeviceContext* context, T*& array) {
  if (array == nullptr) return;
  T* p = array;
  array = nullptr;
  context->free<T>(p);
}

}  // namespace

CKKSTables::~CKKSTables() {
  release_or_terminate([this] { free_device_tables(); });
}

int CKKSTables::get_decoding_scratch_size() const {
  return (top_prime_count + 1) * parameters.get_thread_count() * device.decoding_scratch_factor;
}

void CKKSTables::upload(CudaDeviceContext* context) {
  // A second upload replaces the first instead of leaking it.
  free_device_tables();
  device.context = context;
  device.power_of_two_modulus = power_of_two_modulus;
  try {
    upload_device_tables(context);
  } catch (...) {
    try {
      free_device_tables();
    } catch (...) {
    }
    throw;
  }
}

void CKKSTables::upload_device_tables(CudaDeviceContext* context) {
  device.inverse_slot_permutation = upload_vector(context, inverse_slot_permutation);
  device.slot_permutation = upload_vector(context, slot_permutation);
  device.forward_fft_roots = upload_vector(context, forward_fft_roots);
  device.inverse_fft_roots = upload_vector(context, inverse_fft_roots);
  // Written by the decoding kernel before it is read; not initialised.
  const int scratch = get_decoding_scratch_size();
  if (scratch > 0) device.decoding_scratch = context->allocate<uint128>(scratch);
  if (power_of_two_modulus) return;

  for_each_column([&](auto& array, const auto& host) { array = upload_vector(context, host); }, device.primes, chain);
  device.special_product_residues = upload_vector(context, special_product_residues);

  // Reserved first, so that an append cannot fail after its array exists.
  device.special_prime_inverses.reserve(special_prime_inverses.size());
  device.rescale_prime_inverses.reserve(rescale_prime_inverses.size());
  device.encoding_scale_residues.reserve(encoding_scale_residues.size());
  for (const auto& row : special_prime_inverses) device.special_prime_inverses.push_back(upload_vector(context, row));
  for (const auto& row : rescale_prime_inverses) device.rescale_prime_inverses.push_back(upload_vector(context, row));
  for (const auto& row : encoding_scale_residues)
    device.encoding_scale_residues.push_back(upload_vector(context, row));
}

void CKKSTables::free_device_tables() {
  CudaDeviceContext* context = device.context;
  if (context == nullptr) return;
  free_array(context, device.inverse_slot_permutation);
  free_array(context, device.slot_permutation);
  free_array(context, device.forward_fft_roots);
  free_array(context, device.inverse_fft_roots);
  free_array(context, device.decoding_scratch);
  // A power-of-two-modulus upload made none of these, so they are all null.
  for_each_column([&](auto& array) { free_array(context, array); }, device.primes);
  free_array(context, device.special_product_residues);
  for (auto* rows : {&device.special_prime_inverses, &device.rescale_prime_inverses, &device.encoding_scale_residues}) {
    for (std::int64_t*& array : *rows) free_array(context, array);
    rows->clear();
    rows->shrink_to_fit();
  }
  device.context = nullptr;
  device.power_of_two_modulus = false;
}

}  // namespace korvan::fhe
