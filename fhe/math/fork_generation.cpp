#include "fhe/math/fork_generation.h"

#include <pthread.h>

#include <system_error>

namespace korvan::fhe {

namespace {

// Written only by the child handler, which runs in the child's one thread
// before fork() returns there; so no other thread can read it meanwhile.
std::uint64_t forks_seen = 0;

void count_fork() { ++forks_seen; }

}  // namespace

std::uint64_t fork_generation() {
  // A failed registration throws out of the initialiser, so the next call
  // tries again.
  static const bool registered = [] {
    if (const int error = pthread_atfork(nullptr, nullptr, &count_fork)) {
      throw std::system_error(error, std::generic_category(), "pthread_atfork");
    }
    return true;
  }();
  static_cast<void>(registered);
  return forks_seen;
}

}  // namespace korvan::fhe
