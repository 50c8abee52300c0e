#pragma once

#include <cstddef>
#include <utility>
#include <vector>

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

// Releases what a destructor still holds, which happens only while an error
// unwinds: that error is the one to report.
template <class T>
void release_while_unwinding(CKKSEngineCore& core, T* object) noexcept {
  if (object == nullptr) return;
  try {
    release_object(core, object);
  } catch (...) {
  }
}

// Holds a temporary or an unfinished result of a core operation. Work staged
// before it may still read or write it, so it is never deleted directly: the
// normal path calls release() (or take() for a result handed to the caller);
// when an exception leaves the scope first, the destructor releases it.
template <class T>
class ScopedRelease {
 public:
  ScopedRelease(CKKSEngineCore& core, T* object) : core(core), object(object) {}
  ~ScopedRelease() { release_while_unwinding(core, object); }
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

// The temporaries of a loop whose rounds should share the scheduler's stages.
// A release raises the stream's floor, so rounds that each released their own
// temporaries would get stages of their own, one round after another. In
// "parallel" mode nothing is freed before the flush anyway, so there they are
// all held to the end at no cost in memory; in the other modes each round's
// go at the end of that round, as with ScopedRelease. The rounds must write
// their accumulators in the same stage kinds, so that sharing stages keeps
// their order (the scheduler does not order writes after writes).
template <class T>
class RoundTemporaries {
 public:
  explicit RoundTemporaries(CKKSEngineCore& core) : core(core), to_the_end(core.uses_thread_pool()) {}
  ~RoundTemporaries() {
    for (T* object : held) release_while_unwinding(core, object);
  }
  RoundTemporaries(const RoundTemporaries&) = delete;
  RoundTemporaries& operator=(const RoundTemporaries&) = delete;

  // Holds a new temporary and returns it.
  T* hold(T* object) {
    try {
      held.push_back(object);
    } catch (...) {
      release_object(core, object);
      throw;
    }
    return object;
  }
  // The end of a round: its temporaries go now, unless held to the end.
  void end_round() {
    if (!to_the_end) release();
  }
  // Releases every temporary held, in the order they were taken.
  void release() {
    for (std::size_t i = 0; i < held.size(); ++i) {
      if (held[i] != nullptr) release_object(core, std::exchange(held[i], nullptr));
    }
    held.clear();
  }

 private:
  CKKSEngineCore& core;
  bool to_the_end;
  std::vector<T*> held;
};

}  // namespace korvan::fhe
