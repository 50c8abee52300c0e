#pragma once

#include <memory>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "fhe/data/data.h"
#include "fhe/math/polynomial.h"
#include "fhe/math/polynomial_base.h"
#include "fhe/parallel/job.h"

namespace korvan::fhe {

// Anything a Release stage can run.
class ReleaseJobInterface {
 public:
  virtual ~ReleaseJobInterface() = default;
  // Deletes the held object now.
  virtual void release() = 0;
  // The host polynomials of secret words the held object owns, which the
  // release would clear: the scheduler clears them on its workers first.
  virtual void collect_secrets(std::vector<Polynomial*>& /*secrets*/) const {}
};

// Deletes an object once the work queued before it is done. Destroying the
// job leaves the object alone; only release() or launch() delete it, and the
// pointer is cleared first, so a second call (say after a failed run) does
// nothing.
template <class T>
class ReleaseJob : public Job, public ReleaseJobInterface {
 public:
  explicit ReleaseJob(T* object) : object(object), identity(identity_for(object)) {}

  std::vector<std::unique_ptr<Task>> split(int) const override { return {}; }
  void launch(int, int, CudaDeviceContext*) override { delete_object(); }
  // The identity is both the only input and the output, so the release is
  // never placed before the last writer of a polynomial it frees.
  std::vector<const void*> inputs() const override { return {identity}; }
  const void* output() const override { return identity; }
  void release() override { delete_object(); }
  void collect_secrets(std::vector<Polynomial*>& secrets) const override {
    if (object == nullptr) return;
    if constexpr (std::is_base_of_v<Data, T>) {
      for (Polynomial* polynomial : object->get_polynomials()) add_secret(polynomial, secrets);
    } else if constexpr (std::is_convertible_v<T*, const PolynomialBaseInterface<long>*>) {
      add_secret(dynamic_cast<Polynomial*>(object), secrets);
    }
  }

  T* get_object() const { return object; }

 private:
  // An owning RNS polynomial is known by its data pointer, the one the jobs
  // writing into it report; everything else by its own address.
  static const void* identity_for(T* object) {
    if constexpr (std::is_same_v<T, Polynomial> || std::is_same_v<T, PolynomialBaseInterface<long>>) {
      return identity_of(object);
    } else {
      return object;
    }
  }

  // Only host polynomials that own their limbs: a device form clears its
  // own memory.
  static void add_secret(Polynomial* polynomial, std::vector<Polynomial*>& secrets) {
    if (polynomial != nullptr && polynomial->is_cleared_on_release() && typeid(*polynomial) == typeid(Polynomial)) {
      secrets.push_back(polynomial);
    }
  }

  void delete_object() {
    T* doomed = object;
    object = nullptr;
    delete doomed;
  }

  T* object;
  const void* identity;
};

}  // namespace korvan::fhe
