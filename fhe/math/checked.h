#pragma once

// Contract checks of the checked builds. CMake defines KORVAN_CHECKED for the
// sanitizer and Debug builds; release builds do not evaluate the condition
// (their -O2 keeps assert() alive, hence a macro of our own). A failed check
// names the condition and the broken contract, then aborts: a wrong limb
// window ends in a sentence instead of a write past a limb found much later.

#include <cstdio>
#include <cstdlib>

namespace korvan::fhe {

[[noreturn]] inline void expectation_failed(const char* condition, const char* message, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: check failed: %s: %s\n", file, line, condition, message);
  std::fflush(stderr);
  std::abort();
}

}  // namespace korvan::fhe

#ifdef KORVAN_CHECKED
#define KORVAN_EXPECT(condition, message) \
  ((condition) ? static_cast<void>(0) : ::korvan::fhe::expectation_failed(#condition, message, __FILE__, __LINE__))
#else
// Not evaluated; sizeof keeps the names used so release builds stay warning-free.
#define KORVAN_EXPECT(condition, message) static_cast<void>(sizeof((condition) ? 1 : 0))
#endif
