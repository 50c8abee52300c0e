// The engine core's allocation of polynomials and data objects, access to
// their polynomials, device residency, and deferred release.

#include <memory>
#include <utility>
#include <vector>

#include "fhe/ckks/ckks_engine_core.h"
#include "fhe/ckks/multiplier.h"
#include "fhe/ckks/partition_parameters.h"
#include "fhe/ckks/permutation_parameters.h"
#include "fhe/cuda/complex_double_polynomial_cuda.h"
#include "fhe/cuda/cuda_device_context.h"
#include "fhe/cuda/cuda_job_queue.h"
#include "fhe/cuda/double_polynomial_cuda.h"
#include "fhe/cuda/polynomial_cuda.h"
#include "fhe/cuda/polynomial_view_cuda.h"
#include "fhe/data/decomposed_unit_ciphertext.h"
#include "fhe/data/key_switcher.h"
#include "fhe/data/key_switching_key.h"
#include "fhe/data/public_key.h"
#include "fhe/data/secret_key.h"
#include "fhe/data/unit_ciphertext.h"
#include "fhe/data/unit_decrypted_share.h"
#include "fhe/data/unit_plaintext.h"
#include "fhe/math/complex_double_polynomial.h"
#include "fhe/math/decode_parameters.h"
#include "fhe/math/double_polynomial.h"
#include "fhe/math/polynomial.h"
#include "fhe/math/polynomial_view.h"
#include "fhe/parallel/job_scheduler.h"

namespace korvan::fhe {

// Off the GPU, the polynomial allocates its own storage. On the GPU, one device block of
// limb_count * n longs holds every limb back to back, and limb i starts at block + i * n. With 3
// limbs and n = 8192, the limbs start at offsets 0, 8192 and 16384. The polynomial is given only
// these addresses.
Polynomial* CKKSEngineCore::new_polynomial(int index, int limb_count, DataFlags flags, int n) {
  const auto flag_word = static_cast<std::uint16_t>(flags);
  if (!use_cuda) return new Polynomial(limb_count, flag_word, index, n);
  CudaDeviceContext* context = current_cuda_context();
  long* block = context->allocate<long>(limb_count * n);
  std::vector<long*> addresses(static_cast<std::size_t>(limb_count));
  for (int i = 0; i < limb_count; ++i)
    addresses[static_cast<std::size_t>(i)] = block + static_cast<std::ptrdiff_t>(i) * n;
  try {
    return new PolynomialCUDA(std::move(addresses), flag_word, index, n, context);
  } catch (...) {
    // Until the polynomial exists the block is ours.
    context->free(block);
    throw;
  }
}

// n is the ring's coefficient count from get_coeff_count.
Polynomial* CKKSEngineCore::new_polynomial(int index, int limb_count, DataFlags flags) {
  return new_polynomial(index, limb_count, flags, get_coeff_count());
}

// The limb count is the index's prime count without the extended basis. new_extended_polynomial
// asks for the extended count and also sets ExtendedBasis, so the flag and the limb count agree.
Polynomial* CKKSEngineCore::new_level_polynomial(int index) {
  return new_polynomial(index, parameters.get_prime_count(index, false), DataFlags{});
}

Polynomial* CKKSEngineCore::new_extended_polynomial(int index) {
  return new_polynomial(index, parameters.get_prime_count(index, true), DataFlags::ExtendedBasis);
}

// Index 0 with one limb per special prime.
Polynomial* CKKSEngineCore::new_special_polynomial() {
  return new_polynomial(0, parameters.get_special_prime_count(), DataFlags{});
}

Polynomial* CKKSEngineCore::new_single_limb_polynomial() { return new_polynomial(0, 1, DataFlags{}); }

// The device variants are bound to the current CUDA context; the host variants take only the
// length n.
DoublePolynomial* CKKSEngineCore::new_double_polynomial(int n) {
  if (use_cuda) return new DoublePolynomialCUDA(n, current_cuda_context());
  return new DoublePolynomial(n);
}

ComplexDoublePolynomial* CKKSEngineCore::new_complex_double_polynomial(int n) {
  if (use_cuda) return new ComplexDoublePolynomialCUDA(n, current_cuda_context());
  return new ComplexDoublePolynomial(n);
}

// Builds any data type from its flags and back-end index. The limb count comes from the index and
// whether the extended basis is set, the level from the index and whether it is rescaled, and the
// ring and slot sizes from the tables. Extra arguments, such as a scale, are passed on after the
// common header fields.
template <class T, class... Extra>
T* CKKSEngineCore::new_data(DataFlags flags, int index, int polynomial_count, Extra... extra) {
  const auto preset = static_cast<std::uint8_t>(parameters.get_scheme_preset());
  // Level -1 is stored as 255.
  const auto level = static_cast<std::uint8_t>(parameters.index_to_level(index, is_rescaled(flags)));
  const int limb_count = parameters.get_prime_count(index, is_extended_basis(flags));
  const int n = tables.get_coeff_count();
  const auto flag_word = static_cast<std::uint16_t>(flags);

  // The unique_ptrs free the polynomials already built if a later construction throws.
  std::vector<std::unique_ptr<Polynomial>> owned;
  owned.reserve(static_cast<std::size_t>(polynomial_count));
  for (int p = 0; p < polynomial_count; ++p)
    owned.push_back(std::make_unique<Polynomial>(limb_count, flag_word, index, n));
  std::vector<Polynomial*> polynomials;
  polynomials.reserve(owned.size());
  // From here until T is built, this raw vector is the only record of the polynomials, which is
  // why the catch below deletes them one by one.
  for (auto& polynomial : owned) polynomials.push_back(polynomial.release());

  std::unique_ptr<T> object;
  try {
    object = std::make_unique<T>(
        std::move(polynomials), flags, preset, static_cast<std::uint8_t>(tables.get_log_slot_count()),
        static_cast<std::uint8_t>(tables.get_log_coeff_count()),
        static_cast<std::uint8_t>(tables.get_special_prime_count()), static_cast<std::uint16_t>(index), level,
        static_cast<std::uint8_t>(limb_count), n, extra...);
  } catch (...) {
    // The object never took the polynomials over.
    for (Polynomial* polynomial : polynomials) delete polynomial;
    throw;
  }
  // The polynomials are always built on the host first; in CUDA mode the object then gets storage
  // on the current device.
  if (use_cuda) object->allocate_on_device(current_device_id());
  return object.release();
}

SecretKey* CKKSEngineCore::new_secret_key(DataFlags flags, int index, int polynomial_count) {
  return new_data<SecretKey>(flags, index, polynomial_count);
}

PublicKey* CKKSEngineCore::new_public_key(DataFlags flags, int index, int polynomial_count) {
  return new_data<PublicKey>(flags, index, polynomial_count);
}

PublicKeyA* CKKSEngineCore::new_public_key_a(DataFlags flags, int index, int polynomial_count) {
  return new_data<PublicKeyA>(flags, index, polynomial_count);
}

PublicKeyB* CKKSEngineCore::new_public_key_b(DataFlags flags, int index, int polynomial_count) {
  return new_data<PublicKeyB>(flags, index, polynomial_count);
}

KeySwitchingKey* CKKSEngineCore::new_key_switching_key(DataFlags flags, int index, int polynomial_count) {
  return new_data<KeySwitchingKey>(flags, index, polynomial_count);
}

UnitPlaintext* CKKSEngineCore::new_unit_plaintext(DataFlags flags, int index, int polynomial_count, long double scale) {
  return new_data<UnitPlaintext>(flags, index, polynomial_count, scale);
}

UnitCiphertext* CKKSEngineCore::new_unit_ciphertext(DataFlags flags, int index, int polynomial_count,
                                                    long double scale) {
  return new_data<UnitCiphertext>(flags, index, polynomial_count, scale);
}

UnitDecryptedShare* CKKSEngineCore::new_unit_decrypted_share(DataFlags flags, int index, int polynomial_count) {
  // A decrypted share is always created with scale 1.
  return new_data<UnitDecryptedShare>(flags, index, polynomial_count, 1.0L);
}

KeySwitcher* CKKSEngineCore::new_key_switcher(DataFlags flags, int index, int polynomial_count) {
  return new_data<KeySwitcher>(flags, index, polynomial_count);
}

DecomposedUnitCiphertext* CKKSEngineCore::new_decomposed_unit_ciphertext(DataFlags flags, int index,
                                                                         int polynomial_count) {
  return new_data<DecomposedUnitCiphertext>(flags, index, polynomial_count);
}

// The copy takes the source's flags, index, polynomial count and scale, and each polynomial is
// copied with the source's limb count. On failure it is handed to the release path rather than
// deleted directly.
UnitPlaintext* CKKSEngineCore::clone_unit_plaintext(const UnitPlaintext* source) {
  UnitPlaintext* copy = new_unit_plaintext(source->get_flags(), source->get_backend_index(),
                                           source->get_polynomial_count(), source->get_scale());
  try {
    for (int i = 0; i < source->get_polynomial_count(); ++i)
      this->copy(get_polynomial(source, i), get_polynomial(copy, i), {.limb_count = source->get_limb_count()});
  } catch (...) {
    // Copies staged so far may still write into it.
    release_unit_plaintext(copy);
    throw;
  }
  return copy;
}

UnitCiphertext* CKKSEngineCore::clone_unit_ciphertext(const UnitCiphertext* source) {
  UnitCiphertext* copy = new_unit_ciphertext(source->get_flags(), source->get_backend_index(),
                                             source->get_polynomial_count(), source->get_scale());
  try {
    for (int i = 0; i < source->get_polynomial_count(); ++i)
      this->copy(get_polynomial(source, i), get_polynomial(copy, i), {.limb_count = source->get_limb_count()});
  } catch (...) {
    // Same reason as in clone_unit_plaintext: the copy is released through the deferred path.
    release_unit_ciphertext(copy);
    throw;
  }
  return copy;
}

// In CUDA mode this returns the device polynomial, otherwise the host one, so callers work on
// whichever side the engine computes on.
Polynomial* CKKSEngineCore::get_polynomial(const Data* data, int i) const {
  if (use_cuda) return data->get_device_polynomial(i);
  return data->get_polynomial(i);
}

// Needs at least two polynomials in data, and get_polynomial_triple needs at least three.
std::pair<Polynomial*, Polynomial*> CKKSEngineCore::get_polynomial_pair(const Data* data) const {
  return {get_polynomial(data, 0), get_polynomial(data, 1)};
}

std::tuple<Polynomial*, Polynomial*, Polynomial*> CKKSEngineCore::get_polynomial_triple(const Data* data) const {
  return {get_polynomial(data, 0), get_polynomial(data, 1), get_polynomial(data, 2)};
}

// The view skips prime_count_difference(data's index, index) limbs, so data stored at one index
// can be read as a polynomial of another. The returned view is new and is handed back through
// release_polynomial_view.
PolynomialView* CKKSEngineCore::get_view(const Data* data, int i, int index) const {
  const int skip = prime_count_difference(data->get_backend_index(), index);
  if (use_cuda) return new PolynomialViewCUDA(*data->get_device_polynomial(i), skip);
  return new PolynomialView(*data->get_polynomial(i), skip);
}

std::pair<PolynomialView*, PolynomialView*> CKKSEngineCore::get_view_pair(const Data* data, int index) const {
  // The first view is held in a unique_ptr so that it is deleted if building the second one
  // throws.
  std::unique_ptr<PolynomialView> first(get_view(data, 0, index));
  PolynomialView* second = get_view(data, 1, index);
  return {first.release(), second};
}

// Keeps the first `borrowed` limbs, skips the next `skip` limbs, then keeps the rest. With
// borrowed 1, skip 2 and 5 limbs, the view holds limbs 0, 3 and 4 of the source. The limbs are
// pointers into the source, which must outlive the view.
PolynomialView* CKKSEngineCore::get_split_view(const Data* data, int i, int index) const {
  const int borrowed = parameters.get_borrowed_prime_count(index);
  const int skip = prime_count_difference(data->get_backend_index(), index);
  const Polynomial* source = get_polynomial(data, i);
  std::vector<long*> limbs;
  for (int j = 0; j < borrowed; ++j) limbs.push_back(source->get_limb(j));
  for (int j = borrowed + skip; j < source->get_limb_count(); ++j) limbs.push_back(source->get_limb(j));
  return new PolynomialView(source->get_data(), std::move(limbs), source->get_flags(), index,
                            source->get_coefficient_count());
}

// An object resident on another device is first copied back to the host and only then freed there,
// so its contents survive the move. It is then copied to the current device.
void CKKSEngineCore::ensure_on_device(CudaData& object) {
  if (!use_cuda) return;
  const int device_id = current_device_id();
  if (object.is_allocated_on_device() && object.get_device_id() != device_id) {
    object.copy_to_host();
    object.free_on_device();
  }
  if (!object.is_allocated_on_device()) object.copy_to_device(device_id);
}

void CKKSEngineCore::ensure_on_host(CudaData& object) {
  if (use_cuda) return;
  if (object.is_allocated_on_device()) object.copy_to_host();
}

void CKKSEngineCore::drop_device_copy(CudaData& object) {
  if (use_cuda) return;
  if (object.is_allocated_on_device()) object.free_on_device();
}

// A null object is ignored. The thread pool is checked before CUDA, so when both are in use the
// job scheduler takes the object; only without either is it deleted at once.
template <class T>
void CKKSEngineCore::release(T* object) {
  if (object == nullptr) return;
  if (use_thread_pool) {
    job_scheduler->release(object);
  } else if (use_cuda) {
    cuda_job_queue->release(object);
  } else {
    delete object;
  }
}

// Each typed wrapper forwards to the release template above, so every object type follows the same
// deferred-release order.
void CKKSEngineCore::release_complex_double_polynomial(ComplexDoublePolynomial* object) { release(object); }
void CKKSEngineCore::release_decode_parameters(DecodeParameters* object) { release(object); }
void CKKSEngineCore::release_decomposed_unit_ciphertext(DecomposedUnitCiphertext* object) { release(object); }
void CKKSEngineCore::release_double_polynomial(DoublePolynomial* object) { release(object); }
void CKKSEngineCore::release_key_switcher(KeySwitcher* object) { release(object); }
void CKKSEngineCore::release_multiplier(Multiplier* object) { release(object); }
void CKKSEngineCore::release_permutation_parameters(PermutationParameters* object) { release(object); }
void CKKSEngineCore::release_polynomial(Polynomial* object) { release(object); }
void CKKSEngineCore::release_polynomial_interface(PolynomialBaseInterface<long>* object) { release(object); }
void CKKSEngineCore::release_polynomial_view(PolynomialView* object) { release(object); }
void CKKSEngineCore::release_public_key(PublicKey* object) { release(object); }
void CKKSEngineCore::release_secret_key(SecretKey* object) { release(object); }
void CKKSEngineCore::release_partition_parameters(std::vector<CKKSPartitionParameters>* object) { release(object); }
void CKKSEngineCore::release_unit_ciphertext(UnitCiphertext* object) { release(object); }
void CKKSEngineCore::release_unit_plaintext(UnitPlaintext* object) { release(object); }

}  // namespace korvan::fhe
