#pragma once

#include <cstdint>
#include <vector>

#include "fhe/math/big_integer.h"

namespace korvan::fhe {

class CudaDeviceContext;

// The decoding constants on one device: each integer's slots as stored (16
// bytes each, normalised), which the decoding kernel reads in that layout.
// Empty (no context, null arrays) until uploaded and again after release.
class DecodeDeviceCopy {
 public:
  DecodeDeviceCopy() = default;
  ~DecodeDeviceCopy() { release(); }
  DecodeDeviceCopy(const DecodeDeviceCopy&) = delete;
  DecodeDeviceCopy& operator=(const DecodeDeviceCopy&) = delete;

  // Stream-ordered allocations and copies on the context; expects an empty
  // copy. On failure everything allocated so far is freed, the copy is empty
  // again and the error propagates.
  void upload(CudaDeviceContext* context, const BigInteger& product, const BigInteger& half_product,
              const std::vector<BigInteger>& crt_basis);
  // Frees, stream-ordered, exactly what upload allocated (known from the host
  // record, so an upload that failed half-way frees no unset pointer). A CUDA
  // error here ends the process.
  void release() noexcept;

  CudaDeviceContext* context() const { return context_; }
  uint128* product() const { return product_; }
  int product_count() const { return product_count_; }
  uint128* half_product() const { return half_product_; }
  int half_product_count() const { return half_product_count_; }
  // One device pointer per basis element, null for an element without slots.
  uint128** crt_basis() const { return crt_basis_; }
  int crt_basis_count() const { return crt_basis_count_; }
  int* crt_basis_slot_counts() const { return crt_basis_slot_counts_; }

 private:
  CudaDeviceContext* context_ = nullptr;
  uint128* product_ = nullptr;
  int product_count_ = 0;
  uint128* half_product_ = nullptr;
  int half_product_count_ = 0;
  uint128** crt_basis_ = nullptr;
  int crt_basis_count_ = 0;
  int* crt_basis_slot_counts_ = nullptr;
  // Host side: the element pointers as allocated (the source of the device
  // table, and what release frees) and the slot counts (source of their copy).
  std::vector<uint128*> element_pointers_;
  std::vector<int> slot_counts_;
};

// The CRT constants of one level for decoding. An even first prime (the
// power-of-two modulus) is left out of every field.
class DecodeParameters {
 public:
  // primes and their qinv = -q^-1 mod R, count entries; R = 2^62.
  DecodeParameters(const std::int64_t* primes, const std::uint64_t* qinv, std::uint64_t R, int count);
  DecodeParameters(const DecodeParameters&) = delete;
  DecodeParameters& operator=(const DecodeParameters&) = delete;

  // Copies Q, Q/2 and the basis to the device of the context.
  void upload(CudaDeviceContext* context);

  BigInteger product;                  // Q, the product of the odd primes
  BigInteger half_product;             // floor(Q / 2)
  std::vector<BigInteger> crt_basis;   // E_i = (Q/q_i) * ((Q/q_i)^-1 mod q_i), chain order
  DecodeDeviceCopy device_copy;        // released before the host fields are freed
  std::uint64_t montgomery_constant;   // -Q^-1 mod 2^62
};

}  // namespace korvan::fhe
