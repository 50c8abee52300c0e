#pragma once

#include <utility>

#include "fhe/ckks/ckks_engine_core.h"

namespace korvan::fhe {

// The core's deferred release, chosen by type.
inline void release_object(CKKSEngineCore& core, Polynomial* object) { core.release_polynomial(object); }
inline void release_object(CKKSEngineCore& core, UnitCiphertext* object) { core.release_unit_ciphertext(object); }
inline void release_object(CKKSEngineCore& core, UnitPlaintext* object) { core.release_unit_plaintext(object); }
inline void release_object(CKKSEngineCore& core, Multiplier* object) { core.release_multiplier(object); }
inline void release_object(CKKSEngineCore& core, PermutationParameters* object) {
  core.release_permutation_parameters(object);
}
inline void release_object(CKKSEngineCore& core, KeySwitcher* object) { core.release_key_switcher(object); }
inline void release_object(CKKSEngineCore& core, DecomposedUnitCiphertext* object) {
  core.release_decomposed_unit_ciphertext(object);
}
inline void release_object(CKKSEngineCore& core, PolynomialView* object) { core.release_polynomial_view(object); }
inline void release_object(CKKSEngineCore& core, DoublePolynomial* object) { core.release_double_polynomial(object); }
inline void release_object(CKKSEngineCore& core, ComplexDoublePolynomial* object) {
  core.release_complex_double_polynomial(object);
}
inline void release_object(CKKSEngineCore& core, DecodeParameters* object) { core.release_decode_parameters(object); }

// Holds a temporary or an unfinished result of a core operation. Work staged
// before it may still read or write it, so it is never deleted directly: the
// normal path calls release() (or take() for a result handed to the caller);
// when an exception leaves the scope first, the destructor releases it.
template <class T>
class ScopedRelease {
 public:
  ScopedRelease(CKKSEngineCore& core, T* object) : core(core), object(object) {}
  ~ScopedRelease() {
    if (object == nullptr) return;
    // Only reached while an error unwinds; that error is the one to report.
    try {
      release_object(core, object);
    } catch (...) {
    }
  }
  ScopedRelease(const ScopedRelease&) = delete;
  ScopedRelease& operator=(const ScopedRelease&) = delete;

  T* get() const { return object; }
  T* operator->() const { return object; }
  // The caller owns it from now on.
  T* take() { return std::exchange(object, nullptr); }
  void release() { release_object(core, take()); }
  // Releases what it holds and holds `next` instead; should the release
  // throw, `next` is already held and goes with the unwinding.
  void replace(T* next) { release_object(core, std::exchange(object, next)); }

 private:
  CKKSEngineCore& core;
  T* object;
};

}  // namespace korvan::fhe
