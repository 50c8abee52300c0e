/*
 * Computes one key-switching partition's mixed-radix constants from the index's moduli with exact
 * big-integer products, then copies each non-empty row to the tables' CUDA context when there is
 * one. The constructor fills three host tables step by step and then uploads; the getters return
 * host or device pointers by flag. free_device_copy runs from the destructor, from a failed
 * constructor and before each new upload, and both move constructors null the source's context so
 * that only the final owner frees.
 */
#include "fhe/ckks/partition_parameters.h"

#include <utility>

#include "fhe/ckks/ckks_tables.h"
#include "fhe/ckks/table_words.h"
#include "fhe/cuda/cuda_device_context.h"
#include "fhe/cuda/cuda_error.h"
#include "fhe/math/big_integer.h"

namespace korvan::fhe {

namespace {

// Montgomery form for an odd modulus, the plain residue for the even one.
std::uint64_t constant_form(std::uint64_t x, std::uint64_t m) {
  return is_even_modulus(m) ? x % m : montgomery_form(x, m);
}

// A device copy of a non-empty host vector (the host vector outlives it).
std::uint64_t* upload_row(CudaDeviceContext* context, const std::vector<std::uint64_t>& row) {
  const int n = static_cast<int>(row.size());
  std::uint64_t* array = context->allocate<std::uint64_t>(n);
  try {
    context->copy_to_device<std::uint64_t>(row.data(), array, n);
  } catch (...) {
    // A failure while freeing is swallowed, so the bare throw below still rethrows the copy's
    // error rather than the free's.
    try {
      context->free<std::uint64_t>(array);
    } catch (...) {
    }
    throw;
  }
  return array;
}

}  // namespace

PartitionDeviceCopy::PartitionDeviceCopy(PartitionDeviceCopy&& other) noexcept
    : context(std::exchange(other.context, nullptr)),
      garner_inverses(std::move(other.garner_inverses)),
      garner_partial_products(std::move(other.garner_partial_products)),
      extension_products(std::move(other.extension_products)) {
  // Moved-from vectors are valid but unspecified; clearing them, with the context already null,
  // leaves the source nothing to free.
  other.garner_partial_products.clear();
  other.extension_products.clear();
}

CKKSPartitionParameters::CKKSPartitionParameters(const CKKSTables& tables, const PartitionDescriptor& descriptor) {
  const CKKSParameters& parameters = tables.get_parameters();
  const int n = parameters.get_prime_count(descriptor.index, true);
  const std::uint64_t* r = tables.get_moduli(descriptor.index, false, 0);
  const std::int64_t* squares = tables.get_montgomery_squares(descriptor.index, false, 0);
  const int c = descriptor.prime_count;
  std::vector<std::uint64_t> q;
  q.reserve(static_cast<std::size_t>(c));
  // q holds the partition's own primes, picked from the full list r by the descriptor's positions.
  for (std::int32_t position : descriptor.prime_positions) q.push_back(r[position]);

  // A one-prime partition needs no lift, so all three tables stay empty.
  if (c >= 2) {
    // P = q_0 * ... * q_(j-1) at step j, exact.
    BigInteger product({q[0]});
    // Worked case c = 3: step 1 stores inv(q_0) mod q_1, one partial product (q_0 mod q_2) and an
    // extension row; step 2 stores inv(q_0 q_1) mod q_2 and a second extension row but no partial
    // product, as no prime lies above q_2.
    for (int j = 1; j < c; ++j) {
      const std::uint64_t qj = q[static_cast<std::size_t>(j)];
      garner_inverses.push_back(constant_form(inverse_mod(BigInteger::mod_word(product, qj), qj), qj));
      if (j < c - 1) {
        std::vector<std::uint64_t> partial;
        for (int i = j + 1; i < c; ++i) {
          const std::uint64_t qi = q[static_cast<std::size_t>(i)];
          partial.push_back(constant_form(BigInteger::mod_word(product, qi), qi));
        }
        garner_partial_products.push_back(std::move(partial));
      }
      std::vector<std::uint64_t> extension;
      extension.reserve(static_cast<std::size_t>(n));
      for (int i = 0; i < n; ++i) {
        // One entry per modulus of the index, n in all; an even modulus keeps the plain residue,
        // the others go through product_mod with that modulus's stored square.
        const std::uint64_t residue = BigInteger::mod_word(product, r[i]);
        extension.push_back(is_even_modulus(r[i])
                                ? residue
                                : product_mod(residue, static_cast<std::uint64_t>(squares[i]), r[i]));
      }
      extension_products.push_back(std::move(extension));
      // Grown only after the step's constants, so step j uses Q_j = q_0 ... q_(j-1).
      product.mul_word_in_place(qj);
    }
  }

  if (CudaDeviceContext* context = tables.get_cuda_context()) {
    try {
      upload(context);
    } catch (...) {
      free_device_copy();
      throw;
    }
  }
}

CKKSPartitionParameters::CKKSPartitionParameters(CKKSPartitionParameters&& other) noexcept
    : garner_inverses(std::move(other.garner_inverses)),
      garner_partial_products(std::move(other.garner_partial_products)),
      extension_products(std::move(other.extension_products)),
      device_copy(std::move(other.device_copy)) {
  other.garner_inverses.clear();
  other.garner_partial_products.clear();
  other.extension_products.clear();
}

const std::uint64_t* CKKSPartitionParameters::get_garner_inverses(int offset, bool device) const {
  if (device) return device_copy.garner_inverses ? *device_copy.garner_inverses + offset : nullptr;
  return garner_inverses.data() + offset;
}

const std::uint64_t* CKKSPartitionParameters::get_garner_partial_products(int step, bool device) const {
  const auto at = static_cast<std::size_t>(step);
  // at() throws std::out_of_range for a step past the table, and on the device side before any
  // upload, while the device table is still empty.
  return device ? device_copy.garner_partial_products.at(at) : garner_partial_products.at(at).data();
}

const std::uint64_t* CKKSPartitionParameters::get_extension_products(int step, bool device) const {
  const auto at = static_cast<std::size_t>(step);
  return device ? device_copy.extension_products.at(at) : extension_products.at(at).data();
}

void CKKSPartitionParameters::upload(CudaDeviceContext* context) {
  // A second upload replaces the first instead of leaking it.
  free_device_copy();
  // The context is set before any allocation, so if an upload_row throws, free_device_copy can
  // reach the arrays already recorded.
  device_copy.context = context;
  if (!garner_inverses.empty()) {
    device_copy.garner_inverses = std::make_unique<std::uint64_t*>(nullptr);
    *device_copy.garner_inverses = upload_row(context, garner_inverses);
  }
  // Reserved first, so that an append cannot fail after its array exists.
  device_copy.garner_partial_products.reserve(garner_partial_products.size());
  device_copy.extension_products.reserve(extension_products.size());
  for (const auto& row : garner_partial_products)
    device_copy.garner_partial_products.push_back(row.empty() ? nullptr : upload_row(context, row));
  for (const auto& row : extension_products)
    device_copy.extension_products.push_back(row.empty() ? nullptr : upload_row(context, row));
}

void CKKSPartitionParameters::free_device_copy() noexcept {
  // Nothing is freed without a context; the fields are reset either way, so a second call frees
  // nothing.
  if (CudaDeviceContext* context = device_copy.context) {
    release_or_terminate([&] {
      if (device_copy.garner_inverses && *device_copy.garner_inverses != nullptr)
        context->free<std::uint64_t>(*device_copy.garner_inverses);
      for (std::uint64_t* array : device_copy.garner_partial_products)
        if (array != nullptr) context->free<std::uint64_t>(array);
      for (std::uint64_t* array : device_copy.extension_products)
        if (array != nullptr) context->free<std::uint64_t>(array);
    });
  }
  device_copy.context = nullptr;
  device_copy.garner_inverses.reset();
  device_copy.garner_partial_products.clear();
  device_copy.extension_products.clear();
}

}  // namespace korvan::fhe
