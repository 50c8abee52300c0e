/*
 * Computes a level's CRT constants on the host and mirrors them on a CUDA device. The constructor
 * derives Q, floor(Q/2), the basis elements and -Q^-1 mod R from the primes. upload hands the
 * three integers to DecodeDeviceCopy, which copies each integer's slots, builds device tables of
 * element pointers and slot counts, and on any failure frees what it made through release. release
 * frees only the pointers recorded on the host and resets every field, so it may run again, as the
 * destructor does.
 */
#include "fhe/math/decode_parameters.h"

#include "fhe/cuda/cuda_device_context.h"
#include "fhe/math/number_theory.h"

namespace korvan::fhe {

namespace {

std::uint64_t as_word(std::int64_t x) { return static_cast<std::uint64_t>(x); }

}  // namespace

DecodeParameters::DecodeParameters(const std::int64_t* primes, const std::uint64_t* qinv, std::uint64_t R,
                                   int count) {
  // Starting every loop at first skips an even first prime; with count 0 the product stays 1, the
  // basis is empty and the constant becomes R - 1.
  const int first = count > 0 && primes[0] % 2 == 0 ? 1 : 0;
  product = BigInteger({1});
  for (int j = first; j < count; ++j) product.mul_word_in_place(as_word(primes[j]));
  half_product = BigInteger::div_word(product, 2);

  crt_basis.reserve(count > first ? count - first : 0);
  for (int i = first; i < count; ++i) {
    std::int64_t d = 1;  // (Q / q_i)^-1 mod q_i
    for (int j = first; j < count; ++j)
      if (j != i) d = mul_mod(as_word(d), as_word(mod_inverse(primes[j], primes[i])), primes[i]);
    crt_basis.push_back(BigInteger::mul_word(BigInteger::div_word(product, as_word(primes[i])), as_word(d)));
  }

  // R - qinv_j = q_j^-1 mod R, so c = Q^-1 mod R.
  std::int64_t c = 1;
  const auto sr = static_cast<std::int64_t>(R);
  for (int j = first; j < count; ++j) c = mul_mod(as_word(c), R - qinv[j], sr);
  // Negating c modulo R gives the -Q^-1 mod R stored in the field.
  montgomery_constant = R - as_word(c);
}

void DecodeParameters::upload(CudaDeviceContext* context) {
  device_copy.upload(context, product, half_product, crt_basis);
}

void DecodeDeviceCopy::upload(CudaDeviceContext* context, const BigInteger& product, const BigInteger& half_product,
                              const std::vector<BigInteger>& crt_basis) {
  context_ = context;
  try {
    product_count_ = product.slot_count();
    product_ = context->allocate<uint128>(product_count_);
    context->copy_to_device<uint128>(product.data(), product_, product_count_);

    half_product_count_ = half_product.slot_count();
    half_product_ = context->allocate<uint128>(half_product_count_);
    context->copy_to_device<uint128>(half_product.data(), half_product_, half_product_count_);

    crt_basis_count_ = static_cast<int>(crt_basis.size());
    crt_basis_ = context->allocate<uint128*>(crt_basis_count_);
    // Both host vectors get one entry per element before any element allocation, so release can
    // walk them even if a later allocation throws.
    element_pointers_.assign(crt_basis.size(), nullptr);
    slot_counts_.assign(crt_basis.size(), 0);
    for (std::size_t i = 0; i < crt_basis.size(); ++i) {
      const int n = crt_basis[i].slot_count();
      slot_counts_[i] = n;
      // An element without slots gets no allocation and keeps a null entry in the pointer table.
      if (n == 0) continue;
      element_pointers_[i] = context->allocate<uint128>(n);
      context->copy_to_device<uint128>(crt_basis[i].data(), element_pointers_[i], n);
    }
    // The host vectors are members: they outlive these stream-ordered copies.
    context->copy_to_device<uint128*>(element_pointers_.data(), crt_basis_, crt_basis_count_);

    crt_basis_slot_counts_ = context->allocate<int>(crt_basis_count_);
    context->copy_to_device<int>(slot_counts_.data(), crt_basis_slot_counts_, crt_basis_count_);
  } catch (...) {
    release();
    throw;
  }
}

void DecodeDeviceCopy::release() noexcept {
  if (context_ == nullptr) return;
  // Freed from the host record: the device table may never have been filled.
  if (product_ != nullptr) context_->free<uint128>(product_);
  if (half_product_ != nullptr) context_->free<uint128>(half_product_);
  for (uint128* p : element_pointers_)
    if (p != nullptr) context_->free<uint128>(p);
  if (crt_basis_ != nullptr) context_->free<uint128*>(crt_basis_);
  if (crt_basis_slot_counts_ != nullptr) context_->free<int>(crt_basis_slot_counts_);
  context_ = nullptr;
  product_ = half_product_ = nullptr;
  product_count_ = half_product_count_ = crt_basis_count_ = 0;
  crt_basis_ = nullptr;
  crt_basis_slot_counts_ = nullptr;
  element_pointers_.clear();
  slot_counts_.clear();
}

}  // namespace korvan::fhe
