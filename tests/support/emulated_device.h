#pragma once

// What kernels of the host twin call into the emulator (device_emulator.cpp):
// the built-in indices, the barrier, shared memory, range checks, atomics and
// the registration of each kernel. Free of macros, so the emulator includes it
// too; device_twin.h puts the device spellings on top.

#include <cuda_runtime_api.h>  // dim3 and uint3 only; no runtime call is made here

#include <cstddef>
#include <cstdint>
#include <typeinfo>
#include <type_traits>
#include <utility>

namespace korvan_device_emulation {

struct ThreadState {
  uint3 thread_idx;
  uint3 block_idx;
  dim3 block_dim;
  dim3 grid_dim;
};

// The emulated thread running now.
const ThreadState& current_thread();
// Suspends the calling emulated thread until every thread of its block has
// arrived (or finished).
void sync_threads();
// The dynamic shared memory of the running block.
void* dynamic_shared();
// A kernel touching [p, p + bytes) outside live device memory and outside its
// block's shared memory faults: the running grid stops and the fault surfaces
// at the next synchronisation, as on a device.
void check_range(const void* p, std::size_t bytes);
void check_index(std::int64_t index, std::int64_t n);

using Invoker = void (*)(void (*kernel)(), void** args);
// Called once per kernel at load time; the emulator matches it to the name
// the device code registered ("korvan::fhe::name(parameter types)").
bool register_twin(const char* qualified_name, const std::type_info& function_type, void (*kernel)(), Invoker invoke);

template <class... A, std::size_t... I>
void invoke_with(void (*kernel)(A...), void** args, std::index_sequence<I...>) {
  kernel(*static_cast<std::remove_cv_t<A>*>(args[I])...);
}

// args is the launch's argument array: one pointer to each argument value.
template <class... A>
void invoke(void (*kernel)(), void** args) {
  invoke_with(reinterpret_cast<void (*)(A...)>(kernel), args, std::index_sequence_for<A...>{});
}

template <class... A>
bool register_kernel(const char* qualified_name, void (*kernel)(A...)) {
  return register_twin(qualified_name, typeid(void(A...)), reinterpret_cast<void (*)()>(kernel), &invoke<A...>);
}

// Emulated threads of a block switch only at the barrier, so a plain
// read-modify-write is atomic among them.
template <class T>
T atomic_add(T* p, T value) {
  check_range(p, sizeof(T));
  const T old = *p;
  *p = old + value;
  return old;
}

template <class T>
T atomic_max(T* p, T value) {
  check_range(p, sizeof(T));
  const T old = *p;
  if (value > old) *p = value;
  return old;
}

template <class T>
T atomic_exchange(T* p, T value) {
  check_range(p, sizeof(T));
  const T old = *p;
  *p = value;
  return old;
}

template <class T>
T atomic_compare_exchange(T* p, T expected, T value) {
  check_range(p, sizeof(T));
  const T old = *p;
  if (old == expected) *p = value;
  return old;
}

}  // namespace korvan_device_emulation
