#include "fhe/math/secure_clear.h"

#include <cstring>

namespace korvan::fhe {

void secure_clear(void* memory, std::size_t bytes) noexcept {
  if (memory == nullptr || bytes == 0) return;
  std::memset(memory, 0, bytes);
  // The compiler must assume the asm reads the zeros, so the memset stays.
  __asm__ __volatile__("" : : "r"(memory) : "memory");
}

}  // namespace korvan::fhe
